/*
 * Tests a .cws writer and reader on zip archives held in memory. Encoding gives one PNG per layer
 * and then a G-code member, whose comment lines carry the print's settings and whose commands
 * drive the build. Decoding takes sizes, exposures and the layer count back from those comment
 * lines and finds the PNGs by name. The tests compare the G-code text, send prints through both
 * directions, and feed the reader hand-made archives with faults in them.
 */
#include "vatpress/cws/cws.hpp"

#include <gtest/gtest.h>

#include "../archive_util.hpp"
#include "vatpress/png.hpp"
#include "vatpress/text.hpp"

namespace tessivar::vatpress::cws {
namespace {

using testing::Archive;
using testing::EncodeBytes;
using testing::ErrorOf;
using testing::GreyPrint;
using testing::Member;
using testing::MemberNames;

// 4 x 2 pixels at 0.05 mm: 20 pixels per millimetre.
testing::SamplePrint smallPrint(int layers) {
  auto p = GreyPrint(4, 2, layers);
  p.Properties.Size.Millimeter = {0.2f, 0.1f};
  return p;
}

TEST(CWSTest, GoldenGcode) {
  auto p = smallPrint(2);
  Format f(".cws");
  const std::string zip = EncodeBytes(f, p);
  // Layers come first and the G-code last, an order the held layer failure at the end of these
  // tests relies on.
  EXPECT_EQ(MemberNames(zip), (std::vector<std::string>{"vatpress0000.png", "vatpress0001.png", "vatpress.gcode"}));
  // The header line shows local time, so the expected text converts the fixed time the same way; a
  // literal hour would hold in one time zone only.
  const CivilTime t = LocalTime(testing::FixedTime());
  const std::string want =
      Sprintf("; tessivar/vatpress vatpress v0.0.0 64-bits %d-%02d-%02d %02d:%02d:%02d\n", t.Year, t.Month, t.Day, t.Hour,
              t.Minute, t.Second) +
      ";(****Build and Slicing Parameters****)\n"
      ";(Pix per mm X            = 20.000 )\n"
      ";(Pix per mm Y            = 20.000 )\n"
      ";(X Resolution            = 4 )\n"
      ";(Y Resolution            = 2 )\n"
      ";(Layer Thickness         = 0.050 mm )\n"
      ";(Layer Time              = 8000 ms )\n"
      ";(Render Outlines         = False )\n"
      ";(Outline Width Inset     = 2 )\n"
      ";(Outline Width Outset    = 0 )\n"
      ";(Bottom Layers Time      = 40000 ms )\n"
      ";(Number of Bottom Layers = 1 )\n"
      ";(Blanking Layer Time     = 1500 ms )\n"
      ";(Build Direction         = Bottom_Up )\n"
      ";(Lift Distance           = 6 mm )\n"
      ";(Slide/Tilt Value        = 0 )\n"
      ";(Use Mainlift GCode Tab  = False )\n"
      ";(Anti Aliasing           = True )\n"
      ";(Anti Aliasing Value     = 2.000 )\n"
      ";(Z Lift Feed Rate        = 60.000 mm/min )\n"
      ";(Z Bottom Lift Feed Rate = 40.000 mm/min )\n"
      ";(Z Lift Retract Rate     = 150.000 mm/min )\n"
      ";(Flip X                  = True )\n"
      ";(Flip Y                  = True )\n"
      ";(Number of Slices        = 2 )\n"
      ";(****Machine Configuration ******)\n"
      ";(Platform X Size         = 0.20mm )\n"
      ";(Platform Y Size         = 0.10mm )\n"
      ";(Platform Z Size         = 0.10mm )\n"
      ";(Max X Feedrate          = 200mm/min )\n"
      ";(Max Y Feedrate          = 200mm/min )\n"
      ";(Max Z Feedrate          = 200mm/min )\n"
      ";(Machine Type            = UV_LCD )\n"
      ";Number of Slices = 2\n"
      "\nG28\nG21 ;Set units to be mm\nG91 ;Relative Positioning\nM17 ;Enable motors\n;<Slice> Blank\nM106 S0\n"
      // Layer 0 (bottom): no downward move, no travel delay.
      "\n;<Slice> 0\nM106 S255\n;<Delay> 40000\nM106 S0\n;<Slice> Blank\nG1 Z7.000 F40\n"
      // Layer 1: down by the lift less one layer, 720000 / 60 ms of travel.
      "G1 Z-5.950 F60\n;<Delay> 12000\n"
      "\n;<Slice> 1\nM106 S255\n;<Delay> 8000\nM106 S0\n;<Slice> Blank\nG1 Z6.000 F60\n"
      "\nM18 ;Disable Motors\nM106 S0\nG1 Z80\n;<Completed>\n";
  // The comparison covers the whole member, spacing and line order included. In layer 1, Z-5.950
  // is the 6 mm lift less 0.05 mm, and 720000 / 60 gives its delay of 12000 ms. The last layer has
  // no downward move after it.
  EXPECT_EQ(Member(zip, "vatpress.gcode"), want);
}

TEST(CWSTest, ParameterLinesOfTheElfin) {
  cwsConfig c;
  c.XResolution = 1410;
  c.YResolution = 2550;
  // Pixels per millimetre are stored, not the platform size, which Save works back out: 1410 /
  // (1410 / 73) prints as 73.00mm.
  c.Xppm = 1410.0f / 73.0f;
  c.Yppm = 2550.0f / 132.0f;
  c.LayerThickness = 0.05f;
  c.BottomLayers = 6;
  const std::string text = c.Save();
  for (const char* line : {";(Pix per mm X            = 19.315 )\n", ";(Platform X Size         = 73.00mm )\n",
                           ";(Layer Thickness         = 0.050 mm )\n", ";(Number of Bottom Layers = 6 )\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  EXPECT_EQ(LineName("ZBottomLiftFeedRate"), "Z Bottom Lift Feed Rate");
  // 24 matches the line's place, counted from 1, among the slicing parameters in the golden text.
  // 0 means the name is no such parameter: Platform X Size belongs to the machine block.
  EXPECT_EQ(cwsConfig::ValueByName("Number of Slices"), 24);
  EXPECT_EQ(cwsConfig::ValueByName("Platform X Size"), 0);
}

TEST(CWSTest, BodyEdgeCases) {
  auto p = smallPrint(3);
  // With no bottom layers the first layer already uses the normal exposure, so 2.5 s shows up as a
  // delay of 2500 ms.
  p.Properties.Bottom.Count = 0;
  p.Properties.Exposure.LightOnTime = 2.5f;
  p.Properties.Exposure.LiftSpeed = 0;  // 720000 / 0 has no meaning: no delay
  p.Properties.Exposure.LightPWM = 0;   // unset: full power
  const std::string body = GcodeBody(p, 3);
  EXPECT_NE(body.find("M106 S255\n;<Delay> 2500\n"), std::string::npos);
  EXPECT_NE(body.find("G1 Z-5.950 F0\n;<Delay> 0\n"), std::string::npos);
  // 720000 / -30 would be a delay of -24000 ms, so a negative speed gives 0 too, although the
  // speed itself is still written as F-30.
  p.Properties.Exposure.LiftSpeed = -30;
  EXPECT_NE(GcodeBody(p, 3).find("F-30\n;<Delay> 0\n"), std::string::npos);

  // No layers: the start and end blocks only.
  auto empty = smallPrint(0);
  Format f(".cws");
  const std::string zip = EncodeBytes(f, empty);
  EXPECT_EQ(MemberNames(zip), (std::vector<std::string>{"vatpress.gcode"}));
  const std::string g = Member(zip, "vatpress.gcode");
  // Comparing from the slice count onward leaves out the header line, which holds the date, and
  // the parameter lines.
  EXPECT_EQ(g.substr(g.find(";Number of Slices = 0\n")),
            ";Number of Slices = 0\n\nG28\nG21 ;Set units to be mm\nG91 ;Relative Positioning\nM17 ;Enable motors\n"
            ";<Slice> Blank\nM106 S0\n\nM18 ;Disable Motors\nM106 S0\nG1 Z80\n;<Completed>\n");
}

TEST(CWSTest, LayerNamesGrowPastFourDigits) {
  // One-pixel layers keep 10001 of them cheap. Index 9999 is the last with four digits; 10000 must
  // grow to five and not be cut or wrap round to a name already used.
  std::vector<image::Image> layers(10001, testing::GreyImage(1, 1, [](int, int) { return 7; }));
  testing::SamplePrint p(1, 1, std::move(layers));
  Format f(".cws");
  const auto names = MemberNames(EncodeBytes(f, p));
  ASSERT_EQ(names.size(), 10002u);
  EXPECT_EQ(names[9999], "vatpress9999.png");
  EXPECT_EQ(names[10000], "vatpress10000.png");
}

TEST(CWSTest, RoundTrip) {
  auto p = smallPrint(3);
  p.Properties.Preview.clear();
  Format f(".cws");
  const std::string zip = EncodeBytes(f, p);
  auto r = DecodeBytes(zip);
  ASSERT_TRUE(r) << r.error().Message();
  const Print& got = **r;
  EXPECT_EQ(got.Size().X, 4);
  EXPECT_EQ(got.Size().Y, 2);
  EXPECT_FLOAT_EQ(got.Size().Millimeter.X, 0.2f);
  EXPECT_FLOAT_EQ(got.Size().Millimeter.Y, 0.1f);
  EXPECT_FLOAT_EQ(got.Size().LayerHeight, 0.05f);
  // Times are stored in milliseconds and come back in seconds: "Layer Time = 8000 ms" becomes 8
  // and the blanking time of 1500 ms becomes 1.5.
  EXPECT_EQ(got.Exposure(), (Exposure{8, 1.5f, 255, 6, 60, 0, 150}));
  Bottom b = got.Bottom();
  // The bottom's own lift speed (40) comes back; the file holds no bottom lift height.
  EXPECT_EQ(static_cast<Exposure&>(b), (Exposure{40, 1.5f, 255, 0, 40, 0, 150}));
  // The cast above compares only the Exposure part of Bottom, so the layer count needs a check of
  // its own.
  EXPECT_EQ(b.Count, 1);
  testing::ExpectSameLayers(p, got);

  // Through the registry, from a file.
  auto fmt = NewFormat("x.cws", {});
  ASSERT_TRUE(fmt) << fmt.error().Message();
}

TEST(CWSTest, ReaderTakesTheBaseOfTheGcodeMember) {
  const std::string png = *EncodePNG(testing::GreyImage(2, 1, [](int x, int) { return uint8_t(x * 200); }));
  // The spacing before the equals sign differs between the two parameter lines, and the slice
  // count stands without brackets; the reader must accept all of these forms.
  const std::string gcode = ";(X Resolution            = 2 )\n;(Y Resolution = 1 )\n;Number of Slices = 1\n";
  auto r = DecodeBytes(Archive({{"job0000.png", png}, {"job.gcode", gcode}}));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ((*r)->Size().Layers, 1);
  auto img = (*r)->LayerImage(0);
  ASSERT_TRUE(img) << img.error().Message();
  EXPECT_EQ(img->Pix(), (std::vector<uint8_t>{0, 200}));
}

// The huge count still fits in 64 bits, so parsing lets it through and only the comparison with
// the number of members stops it. In the missing-layer case a count of 2 passes that comparison
// with three members, and the lookup by name then finds no vatpress0001.png; the extra member does
// not stand in for it.
TEST(CWSTest, BrokenArchivesFailWithTheirReason) {
  const std::string png = *EncodePNG(testing::GreyImage(2, 1, [](int, int) { return 9; }));
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> members;
    std::string error;
  } cases[] = {
      {"no gcode", {{"vatpress0000.png", png}}, "vatpress.gcode not found in archive"},
      {"huge count", {{"vatpress.gcode", ";Number of Slices = 9000000000000000000\n"}, {"vatpress0000.png", png}},
       "layer count 9000000000000000000 is more than the archive's 2 members"},
      {"missing layer by name", {{"vatpress.gcode", ";Number of Slices = 2\n"}, {"vatpress0000.png", png}, {"x", ""}},
       "vatpress0001.png: Missing from archive"},
      {"negative", {{"vatpress.gcode", ";Number of Slices = -1\n"}}, "vatpress.gcode: number of slices -1 is negative"},
      {"bad boolean", {{"vatpress.gcode", ";(Flip X                  = maybe )\n;(Number of Bottom Layers = 6 )\n"}},
       "vatpress.gcode: line 1: Flip X: invalid value \"maybe\": parse error"},
      {"bad integer", {{"vatpress.gcode", ";(X Resolution = 12x )\n"}},
       "vatpress.gcode: line 1: X Resolution: invalid value \"12x\": parse error"},
  };
  for (const Case& c : cases) {
    auto r = DecodeBytes(Archive(c.members));
    EXPECT_EQ(ErrorOf(r), c.error) << c.name;
  }
  EXPECT_FALSE(DecodeBytes("not a zip"));

  // A layer whose PNG is not the print's size fails that layer only.
  auto r = DecodeBytes(Archive({{"vatpress.gcode", ";(X Resolution = 3 )\n;(Y Resolution = 1 )\n;Number of Slices = 1\n"},
                                {"vatpress0000.png", png}}));
  // Decoding succeeds because the PNG's size is checked only when the layer is asked for.
  ASSERT_TRUE(r);
  EXPECT_EQ(ErrorOf((*r)->LayerImage(0)), "Layer 0: image is 2 x 1 pixels, the print is 3 x 1");
}

TEST(CWSTest, LayerFailureIsHeldAndTheGcodeStillWritten) {
  class Failing : public testing::SamplePrint {
   public:
    Failing() : SamplePrint(GreyPrint(4, 2, 3)) {}
    // Layer 1 fails while layers 0 and 2 would succeed, which tells stopping at the first failure
    // apart from skipping one layer.
    Result<image::Image> LayerImage(int64_t i) const override {
      if (i == 1) return LayerError(i, Error("no image"));
      return SamplePrint::LayerImage(i);
    }
  } p;
  Format f(".cws");
  StringOutput out;
  EXPECT_EQ(ErrorOf(f.Encode(out, p)), "Layer 1: no image");
  // Layer 2 is absent, so the encoder stops asking for images after the failure. It still writes
  // the G-code and leaves a readable archive, and returns the layer's error afterwards.
  EXPECT_EQ(MemberNames(out.Bytes), (std::vector<std::string>{"vatpress0000.png", "vatpress.gcode"}));
}

}  // namespace
}  // namespace tessivar::vatpress::cws
