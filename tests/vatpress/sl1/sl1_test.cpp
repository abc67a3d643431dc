#include "vatpress/sl1/sl1.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>

#include "../../common/temp_dir.hpp"
#include "../archive_util.hpp"
#include "vatpress/png.hpp"

namespace tessivar::vatpress::sl1 {
namespace {

using testing::Archive;
using testing::EncodeBytes;
using testing::ErrorOf;
using testing::GreyPrint;
using testing::Member;
using testing::MemberNames;

TEST(SL1Test, GoldenConfigIni) {
  auto p = GreyPrint(4, 2, 2);
  p.Properties.Bottom.LightOnTime = 60;
  p.Properties.Bottom.Count = 3;
  Format f(".sl1");
  ASSERT_TRUE(f.Parse({}));
  const std::string zip = EncodeBytes(f, p);
  EXPECT_EQ(MemberNames(zip),
            (std::vector<std::string>{"config.ini", "vatpress00000.png", "vatpress00001.png", "prusaslicer.ini"}));
  // Three bottom layers asked of a print of two: both layers are slow ones, none is fast.
  EXPECT_EQ(Member(zip, "config.ini"),
            "action = print\n"
            "expTime = 8\n"
            "expTimeFirst = 60\n"
            "fileCreationTimestamp = 2021-03-04 at 05:06:07 UTC\n"
            "jobDir = vatpress\n"
            "layerHeight = 0.05\n"
            "materialName = 3DM-ABS @0.05\n"
            "numFade = 0\n"
            "numFast = 0\n"
            "numSlow = 2\n"
            "printProfile = 0.05 Normal\n"
            "printTime = 150.600\n"  // two bottom layers of 75.3 s
            "printerModel = SL1\n"
            "printerProfile = Original Prusa SL1\n"
            "prusaSlicerVersion = vatpress\n"
            "usedMaterial = 0.0\n");
  // The display as the printer's own files give it: upright, its x axis along the image's height.
  EXPECT_EQ(Member(zip, "prusaslicer.ini"),
            "display_height = 68.04\n"
            "display_orientation = portrait\n"
            "display_pixels_x = 2\n"
            "display_pixels_y = 4\n"
            "display_width = 120.96\n");
}

// The printer takes numFast + numSlow as the number of layers: that is the number of layer
// images, whatever bottom count the print asks for; read back, the counts are the print's.
TEST(SL1Test, FastAndSlowLayersAddUpToTheLayerImages) {
  struct Case {
    int layers;
    int64_t bottom;
    int64_t fast, slow;
  } cases[] = {{4, 1, 3, 1}, {3, 0, 3, 0}, {2, 3, 0, 2}, {3, -2, 3, 0}, {0, 5, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.layers) + " layers, " + std::to_string(c.bottom) + " bottom");
    auto p = GreyPrint(3, 2, c.layers);
    p.Properties.Bottom.Count = c.bottom;
    Format f(".sl1");
    const std::string zip = EncodeBytes(f, p);
    auto ini = read_ini(Member(zip, "config.ini"));
    EXPECT_EQ(ini["numFast"], std::to_string(c.fast));
    EXPECT_EQ(ini["numSlow"], std::to_string(c.slow));
    const auto names = MemberNames(zip);
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.rfind("vatpress", 0) == 0; }),
              c.layers);
    auto r = DecodeBytes(zip);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ((*r)->Size().Layers, c.layers);
    EXPECT_EQ((*r)->Bottom().Count, c.slow);
    if (c.layers > 0) testing::ExpectSameLayers(p, **r);
  }
}

TEST(SL1Test, ValueForms) {
  struct Case {
    std::vector<std::string> args;
    float lightOn;
    std::string line;
  } cases[] = {
      {{}, 1234, "expTime = 1.23e+03\n"},
      {{}, 12.34f, "expTime = 12.3\n"},
      {{}, 2.5f, "expTime = 2.5\n"},
      {{"-m", "Tough"}, 8, "materialName = Tough\n"},
      {{"--material-name", " @"}, 8, "materialName =  @0.05\n"},
      {{"-material-name=x@"}, 8, "materialName = x@\n"},
  };
  for (const Case& c : cases) {
    auto p = GreyPrint(1, 1, 0);
    p.Properties.Exposure.LightOnTime = c.lightOn;
    Format f(".sl1");
    ASSERT_TRUE(f.Parse(c.args));
    const std::string ini = Member(EncodeBytes(f, p), "config.ini");
    EXPECT_NE(ini.find(c.line), std::string::npos) << c.line << "\n" << ini;
  }
}

TEST(SL1Test, ThumbnailsAreNamedAfterTheirSize) {
  // Previews of one size (the exporter gives the job's one preview as both): one member, no
  // second member of that name.
  {
    auto p = GreyPrint(2, 2, 1);
    p.Properties.Preview[PreviewType::Tiny] = testing::RgbaImage(4, 3, [](int, int y) { return image::NRGBA{0, uint8_t(y), 0, 255}; });
    p.Properties.Preview[PreviewType::Huge] = p.Properties.Preview[PreviewType::Tiny];
    Format f(".sl1");
    const std::string zip = EncodeBytes(f, p);
    EXPECT_EQ(MemberNames(zip), (std::vector<std::string>{"config.ini", "vatpress00000.png", "thumbnail/thumbnail4x3.png",
                                                          "prusaslicer.ini"}));
    auto r = DecodeBytes(zip);
    ASSERT_TRUE(r) << r.error().Message();
    ASSERT_NE((*r)->Preview(PreviewType::Tiny), nullptr);
    EXPECT_EQ((*r)->Preview(PreviewType::Tiny)->Pix(), p.Properties.Preview[PreviewType::Tiny].Pix());
  }
  auto p = GreyPrint(2, 2, 1);
  p.Properties.Preview[PreviewType::Huge] = testing::RgbaImage(8, 4, [](int x, int) { return image::NRGBA{uint8_t(x), 0, 0, 255}; });
  p.Properties.Preview[PreviewType::Tiny] = testing::RgbaImage(4, 3, [](int, int y) { return image::NRGBA{0, uint8_t(y), 0, 255}; });
  Format f(".sl1");
  const std::string zip = EncodeBytes(f, p);
  EXPECT_EQ(MemberNames(zip), (std::vector<std::string>{"config.ini", "vatpress00000.png", "thumbnail/thumbnail4x3.png",
                                                        "thumbnail/thumbnail8x4.png", "prusaslicer.ini"}));
  auto r = DecodeBytes(zip);
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_NE((*r)->Preview(PreviewType::Tiny), nullptr);
  ASSERT_NE((*r)->Preview(PreviewType::Huge), nullptr);
  EXPECT_EQ((*r)->Preview(PreviewType::Tiny)->Bounds().Dx(), 4);
  EXPECT_EQ((*r)->Preview(PreviewType::Huge)->Bounds().Dx(), 8);
}

TEST(SL1Test, RoundTrip) {
  auto p = GreyPrint(5, 3, 4);
  p.Properties.Bottom.Transition = 1;
  Format f(".sl1");
  const std::string zip = EncodeBytes(f, p);
  auto r = DecodeBytes(zip);
  ASSERT_TRUE(r) << r.error().Message();
  const Print& got = **r;
  EXPECT_EQ(got.Size().X, 5);
  EXPECT_EQ(got.Size().Y, 3);
  EXPECT_EQ(got.Size().Millimeter.X, 68.04f);  // from the display the file names
  EXPECT_EQ(got.Size().Millimeter.Y, 120.96f);
  EXPECT_EQ(got.Size().Layers, 4);
  EXPECT_FLOAT_EQ(got.Size().LayerHeight, 0.05f);
  EXPECT_FLOAT_EQ(got.Exposure().LightOnTime, 8);
  EXPECT_FLOAT_EQ(got.Bottom().LightOnTime, 40);
  EXPECT_EQ(got.Bottom().Count, 1);
  EXPECT_EQ(got.Bottom().Transition, 1);
  // The left-over time spread over the layers, in thousandths (the settings' units).
  auto ini = read_ini(Member(zip, "config.ini"));
  const double printTime = std::stod(ini["printTime"]);
  EXPECT_NEAR(got.Exposure().LightOffTime, (printTime - 1 * 40 - 3 * 8) / 4 / 1000, 1e-6);
  EXPECT_EQ(got.Exposure().LiftHeight, 4);
  EXPECT_EQ(got.Exposure().LiftSpeed, 60);
  testing::ExpectSameLayers(p, got);

  // A square image of pixels that are not square: the orientation, not the pixel counts, tells
  // which millimetres are the image's width.
  auto square = GreyPrint(4, 4, 1);
  square.Properties.Size.Millimeter = {2, 3};
  auto sq = DecodeBytes(EncodeBytes(f, square));
  ASSERT_TRUE(sq) << sq.error().Message();
  EXPECT_EQ((*sq)->Size().Millimeter.X, 2);
  EXPECT_EQ((*sq)->Size().Millimeter.Y, 3);
}

TEST(SL1Test, SettingsAreCheckedAndMerged) {
  const std::string png = *EncodePNG(testing::GreyImage(3, 2, [](int x, int) { return uint8_t(x); }));
  const std::string base =
      "jobDir = j\nexpTime = 2\nexpTimeFirst = 5\nlayerHeight = 0.1\nprintTime = 1\nusedMaterial = 0\n"
      "numFade = 0\nnumSlow = 0\n";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> members;
    std::string error;
  } cases[] = {
      {"no config", {{"j00000.png", png}}, "config.ini not found in archive"},
      {"no count", {{"config.ini", base}}, "config.ini: Parameter 'numFast' missing"},
      {"blank kept", {{"config.ini", base + "numFast = 12 \n"}}, "config.ini: Parameter 'numFast' invalid"},
      {"signed", {{"config.ini", base + "numFast = +1\n"}}, "config.ini: Parameter 'numFast' invalid"},
      {"too big", {{"config.ini", base + "numFast = 4294967296\n"}}, "config.ini: Parameter 'numFast' invalid"},
      {"bad width", {{"config.ini", base + "numFast = 0\ndisplay_width = wide\n"}}, "config.ini: Parameter 'display_width' invalid"},
      {"no job", {{"config.ini", "expTime = 1\n"}}, "config.ini: Parameter 'jobDir' missing"},
      {"from second", {{"config.ini", base}, {"prusaslicer.ini", "numFast = x\n"}}, "config.ini: Parameter 'numFast' invalid"},
      {"count beyond", {{"config.ini", base + "numFast = 7\n"}}, "layer count 7 is more than the archive's 1 members"},
      {"missing layer", {{"config.ini", base + "numFast = 2\n"}, {"j00000.png", png}, {"x", ""}}, "j00001.png: Missing from archive"},
      {"slow layers count", {{"config.ini", base + "numFast = 1\nnumSlow = 1\n"}, {"j00000.png", png}, {"x", ""}}, "j00001.png: Missing from archive"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(DecodeBytes(Archive(c.members))), c.error) << c.name;

  // config.ini wins over prusaslicer.ini; lines without " = " are skipped; no layers leaves
  // the light-off time at 0 (no division by zero).
  auto r = DecodeBytes(Archive({{"config.ini", base + "[section]\n\n# note\nnumFast = 0\n"},
                                {"prusaslicer.ini", "numFast = 9\nexpTime = 7\ndisplay_pixels_x = 4\n"}}));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ((*r)->Size().Layers, 0);
  EXPECT_FLOAT_EQ((*r)->Exposure().LightOnTime, 2);
  EXPECT_EQ((*r)->Exposure().LightOffTime, 0);

  // Exposures longer than the print time give no negative off-time.
  r = DecodeBytes(Archive({{"config.ini", base + "numFast = 1\n"}, {"j00000.png", png}}));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ((*r)->Exposure().LightOffTime, 0);
  EXPECT_EQ((*r)->Size().X, 3);
  EXPECT_EQ((*r)->Size().Y, 2);
}

// The printer maker's own slicer writes real SL1 files: ours must have its member layout and
// config.ini form (see the closing notes for what differs), and our reader must read its file.
class SL1SlicerTest : public tessivar::testing::TempDirTest {};

TEST_F(SL1SlicerTest, AgreesWithTheSlicersOwnFile) {
  if (std::system("command -v prusa-slicer >/dev/null 2>&1") != 0) GTEST_SKIP() << "prusa-slicer is not installed";
  {
    // A 2 mm cube.
    std::ofstream stl(file("cube.stl"));
    const float v[8][3] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {0, 0, 2}, {2, 0, 2}, {2, 2, 2}, {0, 2, 2}};
    const int f[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                          {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    stl << "solid c\n";
    for (auto& t : f) {
      stl << "facet normal 0 0 0\nouter loop\n";
      for (int k : t) stl << "vertex " << v[k][0] << ' ' << v[k][1] << ' ' << v[k][2] << "\n";
      stl << "endloop\nendfacet\n";
    }
    stl << "endsolid c\n";
  }
  const std::string cmd = "cd '" + dir.string() + "' && HOME='" + dir.string() +
                          "' timeout 300 prusa-slicer --export-sla --output theirs.sl1 cube.stl >log.txt 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "prusa-slicer failed, see " << file("log.txt");
  std::ifstream in(file("theirs.sl1"), std::ios::binary);
  const std::string theirs((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  auto ours = GreyPrint(4, 2, 3);
  Format fmt(".sl1");
  const std::string mine = EncodeBytes(fmt, ours);

  // Members: config.ini first, then "<jobDir>%05d.png" for every layer, prusaslicer.ini and
  // thumbnails, no name twice; numFast + numSlow is the number of layers in both.
  const auto theirIni = read_ini(Member(theirs, "config.ini"));
  const auto myIni = read_ini(Member(mine, "config.ini"));
  for (const std::string* file : {&theirs, &mine}) {
    SCOPED_TRACE(file == &theirs ? "theirs" : "ours");
    const auto names = MemberNames(*file);
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[0], "config.ini");
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    const auto ini = read_ini(Member(*file, "config.ini"));
    const std::string jobDir = ini.at("jobDir");
    const std::regex digits("[0-9]{5}\\.png");
    uint64_t layers = 0;
    for (const auto& n : names) {
      if (n.rfind(jobDir, 0) == 0 && std::regex_match(n.substr(jobDir.size()), digits)) ++layers;
      else EXPECT_TRUE(n == "config.ini" || n == "prusaslicer.ini" || n.rfind("thumbnail/", 0) == 0) << n;
    }
    EXPECT_EQ(layers, std::stoull(ini.at("numFast")) + std::stoull(ini.at("numSlow")));
  }
  EXPECT_EQ(MemberNames(mine)[1], "vatpress00000.png");

  // Every key we write is one of theirs, with a value of the same form; theirs has a few more.
  const std::regex number("-?[0-9]+(\\.[0-9]+)?(e[-+][0-9]+)?"), count("[0-9]+");
  const std::regex stamp("[0-9]{4}-[0-9]{2}-[0-9]{2} at [0-9]{2}:[0-9]{2}:[0-9]{2} UTC");
  std::set<std::string> extra;
  for (const auto& [k, v] : theirIni)
    if (!myIni.count(k)) extra.insert(k);
  EXPECT_EQ(extra, (std::set<std::string>{"expUserProfile", "hollow", "printerVariant"}));
  for (const auto& [k, v] : myIni) {
    ASSERT_TRUE(theirIni.count(k)) << k;
    const std::string& t = theirIni.at(k);
    if (k == "numFade" || k == "numFast" || k == "numSlow") {
      EXPECT_TRUE(std::regex_match(t, count) && std::regex_match(v, count)) << k << ": " << t << " / " << v;
    } else if (k == "expTime" || k == "expTimeFirst" || k == "layerHeight" || k == "printTime" || k == "usedMaterial") {
      EXPECT_TRUE(std::regex_match(t, number) && std::regex_match(v, number)) << k << ": " << t << " / " << v;
    } else if (k == "fileCreationTimestamp") {
      EXPECT_TRUE(std::regex_match(t, stamp) && std::regex_match(v, stamp)) << t << " / " << v;
    }
  }
  // Both files are sorted by key, one "key = value" line each.
  for (const std::string& text : {Member(theirs, "config.ini"), Member(mine, "config.ini")}) {
    std::string prev;
    size_t at = 0;
    while (at < text.size()) {
      const size_t nl = text.find('\n', at);
      const std::string line = text.substr(at, nl - at);
      at = nl == std::string::npos ? text.size() : nl + 1;
      const size_t eq = line.find(" = ");
      ASSERT_NE(eq, std::string::npos) << line;
      EXPECT_LT(prev, line.substr(0, eq));
      prev = line.substr(0, eq);
    }
  }

  // Our reader reads their file: the layer size from the images, the display's millimetres
  // on the image's axes.
  auto r = DecodeBytes(theirs);
  ASSERT_TRUE(r) << r.error().Message();
  const Size s = (*r)->Size();
  EXPECT_EQ(uint64_t(s.Layers), std::stoull(theirIni.at("numFast")) + std::stoull(theirIni.at("numSlow")));
  const auto theirSettings = read_ini(Member(theirs, "prusaslicer.ini"));
  auto img = (*r)->LayerImage(0);
  ASSERT_TRUE(img) << img.error().Message();
  EXPECT_EQ(std::to_string(s.X), theirSettings.at("display_pixels_y"));
  EXPECT_EQ(std::to_string(s.Y), theirSettings.at("display_pixels_x"));
  EXPECT_FLOAT_EQ(s.Millimeter.X, std::stof(theirSettings.at("display_height")));
  EXPECT_FLOAT_EQ(s.Millimeter.Y, std::stof(theirSettings.at("display_width")));

  // Their display keys are the ones we write, with values of the same form.
  const auto myDisplay = read_ini(Member(mine, "prusaslicer.ini"));
  for (const auto& [k, v] : myDisplay) {
    ASSERT_TRUE(theirSettings.count(k)) << k;
    const std::string& t = theirSettings.at(k);
    if (k == "display_orientation") EXPECT_EQ(v, t);
    else EXPECT_TRUE(std::regex_match(t, number) && std::regex_match(v, number)) << k << ": " << t << " / " << v;
  }
}

}  // namespace
}  // namespace tessivar::vatpress::sl1
