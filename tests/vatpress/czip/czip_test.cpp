/*
 * Tests the CZIP print format, a zip holding numbered layer PNGs, optional previews and a
 * run.gcode text whose leading ";key:value" lines carry the print settings. Most tests build a
 * small print, encode it to bytes in memory, then inspect the member list or the gcode text, or
 * decode the bytes again and compare. Others drive czipConfig directly, since its Unmarshal takes
 * one header line at a time and its Marshal writes the header back. The last test assembles
 * archives by hand to pin down which faults stop decoding and which show up only when a layer is
 * requested.
 */
#include "vatpress/czip/czip.hpp"

#include <gtest/gtest.h>

#include "../archive_util.hpp"
#include "vatpress/png.hpp"

namespace tessivar::vatpress::czip {
namespace {

using testing::Archive;
using testing::EncodeBytes;
using testing::ErrorOf;
using testing::GreyPrint;
using testing::Member;
using testing::MemberNames;

// 4 x 2 pixels over 0.2 x 0.1 mm. The golden text below repeats these four numbers as
// resolutionX/Y and machineX/Y, so changing them here breaks it.
testing::SamplePrint smallPrint(int layers) {
  auto p = GreyPrint(4, 2, layers);
  p.Properties.Size.Millimeter = {0.2f, 0.1f};
  return p;
}

TEST(CZIPTest, GoldenRunGcode) {
  auto p = smallPrint(2);
  Format f(".zip");
  const std::string zip = EncodeBytes(f, p);
  EXPECT_EQ(MemberNames(zip), (std::vector<std::string>{"1.png", "2.png", "run.gcode"}));
  EXPECT_EQ(Member(zip, "run.gcode"),
            ";fileName:\n"
            ";machineType:default\n"
            ";estimatedPrintTime:73\n"  // 55.3 s bottom layer + 17.9 s, whole seconds
            ";volume:0\n"
            ";resin:default\n"
            ";weight:0\n"
            ";price:0\n"
            ";layerHeight:0.05\n"
            ";resolutionX:4\n"
            ";resolutionY:2\n"
            ";machineX:0.2\n"
            ";machineY:0.1\n"
            ";machineZ:0.1\n"
            ";projectType:mirror_LCD\n"
            ";normalExposureTime:8\n"
            ";bottomLayExposureTime:40\n"
            ";bottomLayerExposureTime:40\n"
            ";normalDropSpeed:150\n"
            ";normalLayerLiftHeight:6\n"
            ";zSlowUpDistance:0\n"
            ";normalLayerLiftSpeed:60\n"
            ";bottomLayCount:1\n"
            ";bottomLayerCount:1\n"
            ";mirror:1\n"
            ";totalLayer:2\n"
            ";bottomLayerLiftHeight:7\n"
            ";bottomLayerLiftSpeed:40\n"
            ";bottomLightOffTime:2\n"
            ";lightOffTime:1.5\n"
            ";START_GCODE_BEGIN\nG21;\nG90;\nM106 S0;\nG28 Z0;\n\n;START_GCODE_END\n"
            "\n;LAYER_START:0\n;currPos:0.05\nM6054 \"1.png\";show Image\nG0 Z7.05 F40;\nG0 Z0.05 F150;\nG4 P2000;\n"
            "M106 S255;light on\nG4 P40000;\nM106 S0; light off\n\n;LAYER_END\n"
            "\n;LAYER_START:1\n;currPos:0.10\nM6054 \"2.png\";show Image\nG0 Z6.10 F60;\nG0 Z0.10 F150;\nG4 P1500;\n"
            "M106 S255;light on\nG4 P8000;\nM106 S0; light off\n\n;LAYER_END\n"
            "\n;END_GCODE_BEGIN\nM106 S0;\nG1 Z6.10 F25\nM18;\n\n;END_GCODE_END\n");
}

TEST(CZIPTest, HeaderAndLayerLines) {
  auto p = smallPrint(1);
  // With no bottom layers the only layer takes the normal exposure set on the next line.
  p.Properties.Bottom.Count = 0;
  p.Properties.Exposure = {2.5f, 1, 0, 5, 60.9f, 0, 150};  // PWM 0: unset, full power
  czipConfig h;
  h.TotalLayer = 1;
  const std::string g = RunGcode(p, h);
  // The lift goes to 0.05 + 5 = 5.05, the speed 60.9 loses its fraction and becomes F60, and 2.5 s
  // of light becomes P2500.
  EXPECT_NE(g.find("G0 Z5.05 F60;\nG0 Z0.05 F150;\nG4 P1000;\nM106 S255;light on\nG4 P2500;\nM106 S0; light off\n"),
            std::string::npos)
      << g;

  struct Case {
    const char* name;
    std::function<void(testing::SamplePrint&)> change;
    // Text that must occur somewhere in run.gcode. A machine entry that isn't text gives an empty
    // value, unlike a missing one, which the golden test shows as "default". With no layers the
    // closing lift starts from height 0, hence Z6.00.
    std::string line;
  } cases[] = {
      {"machine text", [](auto& q) { q.Properties.Metadata["Machine"] = std::string("Shuffle"); }, ";machineType:Shuffle\n"},
      {"machine not text", [](auto& q) { q.Properties.Metadata["Machine"] = int64_t(3); }, ";machineType:\n"},
      {"big time",
       [](auto& q) {
         // Drops the bottom settings of smallPrint, so their lift and light-off times don't add to
         // the 1.2e6 s expected below.
         q.Properties.Bottom = Bottom{};
         q.Properties.Bottom.LightOnTime = 1.2e6f;
         q.Properties.Bottom.Count = 1;
       },
       ";estimatedPrintTime:1.2e+06\n"},
      {"small float", [](auto& q) { q.Properties.Size.LayerHeight = 0.00005f; }, ";layerHeight:5e-05\n"},
      {"no layers", [](auto& q) { q.Properties.Size.Layers = 0; }, "G1 Z6.00 F25\n"},
  };
  for (const Case& c : cases) {
    auto q = smallPrint(1);
    c.change(q);
    Format f(".zip");
    const std::string run = Member(EncodeBytes(f, q), "run.gcode");
    EXPECT_NE(run.find(c.line), std::string::npos) << c.name << "\n" << run;
  }
}

TEST(CZIPTest, PreviewMembers) {
  // The two previews differ in size, so mixing them up on the way out or back would show in the
  // bounds. Pixel (4, 3), read at the end, exists only in the huge one.
  const image::Image tiny = testing::RgbaImage(3, 2, [](int x, int y) { return image::NRGBA{uint8_t(x * 80), uint8_t(y * 90), 7, 255}; });
  const image::Image huge = testing::RgbaImage(5, 4, [](int x, int) { return image::NRGBA{1, 2, uint8_t(x), 255}; });
  auto p = smallPrint(1);
  p.Properties.Preview[PreviewType::Huge] = huge;
  Format f(".zip");
  EXPECT_EQ(MemberNames(EncodeBytes(f, p)), (std::vector<std::string>{"1.png", "run.gcode", "preview.png"}));
  p.Properties.Preview[PreviewType::Tiny] = tiny;
  const std::string zip = EncodeBytes(f, p);
  EXPECT_EQ(MemberNames(zip), (std::vector<std::string>{"1.png", "run.gcode", "preview_cropping.png", "preview.png"}));
  // Decoding needs both previews under their own types, not merely present in the archive.
  auto r = DecodeBytes(zip);
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_NE((*r)->Preview(PreviewType::Tiny), nullptr);
  ASSERT_NE((*r)->Preview(PreviewType::Huge), nullptr);
  EXPECT_EQ((*r)->Preview(PreviewType::Tiny)->Bounds(), tiny.Bounds());
  EXPECT_EQ((*r)->Preview(PreviewType::Huge)->At(4, 3).B, huge.At(4, 3).B);
}

TEST(CZIPTest, RoundTrip) {
  auto p = smallPrint(3);
  // Set on the normal exposure only, yet expected in the bottom one as well: the header has no
  // retract field for bottom layers.
  p.Properties.Exposure.RetractHeight = 2;
  p.Properties.Metadata["Machine"] = std::string("S400");
  Format f(".zip");
  auto r = DecodeBytes(EncodeBytes(f, p));
  ASSERT_TRUE(r) << r.error().Message();
  const Print& got = **r;
  const Size s = got.Size();
  EXPECT_EQ(s.X, 4);
  EXPECT_EQ(s.Y, 2);
  EXPECT_EQ(s.Layers, 3);
  EXPECT_FLOAT_EQ(s.LayerHeight, 0.05f);
  EXPECT_FLOAT_EQ(s.Millimeter.X, 0.2f);
  EXPECT_EQ(got.Exposure(), (Exposure{8, 1.5f, 255, 6, 60, 2, 150}));
  Bottom b = got.Bottom();
  // Compares just the Exposure part of Bottom; Count is checked on its own below.
  EXPECT_EQ(static_cast<Exposure&>(b), (Exposure{40, 2, 255, 7, 40, 2, 150}));
  EXPECT_EQ(b.Count, 1);
  ASSERT_NE(got.Metadata("Machine"), nullptr);
  EXPECT_EQ(*MetadataText(*got.Metadata("Machine")), "S400");
  testing::ExpectSameLayers(p, got);
}

TEST(CZIPTest, HeaderLines) {
  struct Case {
    std::string line;
    // What Unmarshal must return. An empty value is fine for a text field but not for a number,
    // which is why ";fileName:" passes and ";layerHeight: 0.05" doesn't.
    bool taken;
  } cases[] = {
      {";fileName:", true},              // our writer's first line: an empty text
      {";machineType:default", true},
      {";layerHeight:0.05", true},
      {";resolutionX:0x10", true},       // base prefixes
      {";layerHeight: 0.05", false},     // the value stops at the blank: empty
      {";START_GCODE_BEGIN", false},     // no key
      {";unknownKey:5", false},
      {";ResolutionX:5", true},          // first letter in either case
      {";resolutionx:5", false},
      {";resolutionX:5#comment", true},
      {";resolutionX:abc", false},
      {"resolutionX:5", false},
      {";a:", false},
  };
  for (const Case& c : cases) {
    czipConfig h;
    EXPECT_EQ(h.Unmarshal(c.line), c.taken) << c.line;
  }
  czipConfig h;
  ASSERT_TRUE(h.Unmarshal(";resolutionX:0x10"));
  EXPECT_EQ(h.ResolutionX, 16);
  // The key is the word right before the last colon; whatever stands ahead of it is ignored.
  ASSERT_TRUE(h.Unmarshal(";x:y:resolutionY:7"));
  EXPECT_EQ(h.ResolutionY, 7);
}

TEST(CZIPTest, MirrorCodesAreKeptAsRead) {
  // Named or not, a mirror code is written back the way it was read.
  struct Case {
    const char* value;
    int64_t code;
    // The number survives, not its spelling: "0x10" comes back as 16.
    const char* written;
  } cases[] = {{"0", 0, "0"}, {"1", 1, "1"}, {"7", 7, "7"}, {"-2", -2, "-2"}, {"0x10", 16, "16"}};
  for (const Case& c : cases) {
    czipConfig h;
    ASSERT_TRUE(h.Unmarshal(std::string(";mirror:") + c.value)) << c.value;
    EXPECT_EQ(static_cast<int64_t>(h.Mirror), c.code) << c.value;
    // The line breaks on both sides make this match a whole line, so 1 can't pass for 16.
    EXPECT_NE(h.Marshal().find(std::string("\n;mirror:") + c.written + "\n"), std::string::npos)
        << c.value;
  }
  czipConfig h;
  EXPECT_FALSE(h.Unmarshal(";mirror:yes"));
  // A refused value leaves the field at its default.
  EXPECT_EQ(h.Mirror, MirrorMode::kNone);
}

TEST(CZIPTest, BrokenArchivesFailWithTheirReason) {
  const std::string png = *EncodePNG(testing::GreyImage(2, 1, [](int, int) { return 9; }));
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> members;
    std::string error;
  } cases[] = {
      {"no gcode", {{"1.png", png}}, "run.gcode not found in archive"},
      {"missing", {{"run.gcode", ";totalLayer:5\n"}, {"1.png", png}, {"2.png", png}, {"3.png", png}, {"4.png", png}, {"x", ""}},
       "5.png: Missing from archive"},
      {"negative", {{"run.gcode", ";totalLayer:-1\n"}}, "layer count -1 is negative"},
      {"huge", {{"run.gcode", ";totalLayer:4611686018427387904\n"}}, "layer count 4611686018427387904 is more than the archive's 1 members"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(DecodeBytes(Archive(c.members))), c.error) << c.name;

  // The header ends at the first line that is not one: the fields after it stay zero.
  auto r = DecodeBytes(Archive({{"run.gcode", ";resolutionX:2\n;layerHeight: 0.05\n;totalLayer:1\n"}}));
  // The blank in ";layerHeight: 0.05" ends the header, so totalLayer is never read and the absent
  // 1.png is no error.
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->Size().X, 2);
  EXPECT_EQ((*r)->Size().Layers, 0);

  r = DecodeBytes(Archive({{"run.gcode", ";resolutionX:2\n;resolutionY:1\n;totalLayer:1\n"}, {"1.png", "not png"}}));
  // Decoding succeeds although 1.png is no PNG, because its content is first examined by
  // LayerImage(0). Index 1 fails for another reason: it lies past the only layer.
  ASSERT_TRUE(r);
  EXPECT_FALSE((*r)->LayerImage(0));
  EXPECT_FALSE((*r)->LayerImage(1));
}

}  // namespace
}  // namespace tessivar::vatpress::czip
