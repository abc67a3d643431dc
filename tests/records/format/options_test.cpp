#include "records/format/files.hpp"
#include "records/format/options_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../common/golden.hpp"
#include "../../common/temp_dir.hpp"

namespace tessivar::format {
namespace {

using testing::ExpectGolden;
using testing::ExpectGoldenRoundTrip;
using testing::GoldenPath;
using testing::ReadText;

void fill(OptionsFile& o) {
  o.Type = "stl";
  o.File = "/tmp/model.stl";
  o.FileSize = 684;
  o.PWidth = 1920;
  o.PHeight = 1080;
  o.ScaleFactor = 1;
  o.SupportDepth = 50;
  o.SupportLayerNumber = 5;
  o.Thickness = 50;
  o.XOffset = 960.5f;
  o.YOffset = 540;
  o.ZOffset = 0.05f;
  o.XPixelSize = 0.05;
  o.YPixelSize = 0.05;
  o.Mask = {0, 1, 254, 255};
  o.AutoCenter = boundary::Placement::kOriginAtCentre;
  o.Running = true;
  o.PreviewColor = "#a0a0a0";
  o.FaultyLayers = {7, 3, 7};
  o.IsFaulty = true;
  o.LayerStatus = {{12, 1}, {3, 2}};
  o.Boundary = boundary::Boundaries{-5, 5, -2.5f, 2.5f, 0, 10};
  o.Area = OptionsFile::AreaTable{9, {}, false};
  o.MC.Count = 2;
  o.MC.MultiCureGap = 7;
  o.MultiThickness = "0,50";
  o.FillColor = "#ffffff";
  o.DimBorder = 0.1f;
  o.DisplayController = machine::DisplayControllerMode::kMonoRGBA;
  o.LightOutputFormula = "x";
  o.ObjectCount = 2;
  o.PlateID = 9;
  o.LayerCount = 200;
  o.UUID = "job-1";
  o.DynamicThickness = {0.05f, 0.1f};
  o.XRes = 50;
  o.FillColorRGB = {255, 255, 255, 255};
  o.BlankColorRGB = {0, 0, 0, 255};
  o.OutputPath = "/tmp/out";
  o.Suffix = "-1";
}

// The options file keeps its form: every key once, in order, with the same number texts and
// nulls, reading back to the same text; neither "YRes" (the profile's and the raster's hid
// each other) nor the job's pause and kill flags are ever written.
TEST(OptionsFile, GoldenJsonAndRoundTrip) {
  OptionsFile o;
  fill(o);
  OptionsFile back;
  ASSERT_NO_FATAL_FAILURE(ExpectGoldenRoundTrip("options.json", o, back));
  const std::string text = field::ToJson(o, true);
  EXPECT_EQ(text.find("\"YRes\""), std::string::npos);
  EXPECT_EQ(text.find("PauseKey"), std::string::npos);
  EXPECT_EQ(text.find("KillKey"), std::string::npos);
  ExpectGolden("options_empty.json", field::ToJson(OptionsFile{}, true));
  auto keys = OptionsFile::Fields().Keys();
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
  // The area rows and the overhang layers read back as written.
  o.OverhangLayers = {4};
  o.Area->Kill = true;
  o.Area->Layers.push_back(area::LayerInfo{2.5f, 2.5f, 2.5f, 0, 0, 3, 4, 1});
  OptionsFile again;
  ASSERT_TRUE(field::FromJson(again, field::ToJson(o)));
  EXPECT_EQ(field::ToJson(again), field::ToJson(o));
  ASSERT_TRUE(again.Area);
  EXPECT_EQ(again.Area->Layers, o.Area->Layers);
  EXPECT_TRUE(again.Area->Kill);
}

// The settings as the profile and the screen hold them go to their own keys, each once.
TEST(OptionsFile, RecordsTheSettingsAsSet) {
  profile::SliceOptions p;
  p.ElephantBorder = 0.3f;
  p.DimAmount = 12.5;
  p.ImageRotate = 3;
  p.YRes = 33;  // never written
  machine::ConfigSlicerOptions m;
  m.BarrelX = 7;
  m.LightOutputFormula = "x*0.9";
  OptionsFile f;
  f.Record(p);
  f.Record(m);
  EXPECT_EQ(f.ElephantBorder, 0.3f);
  EXPECT_EQ(f.DimAmount, 12.5);
  EXPECT_EQ(f.ImageRotate, 3);
  EXPECT_EQ(f.BarrelX, 7);
  EXPECT_EQ(f.LightOutputFormula, "x*0.9");
  EXPECT_EQ(field::ToJson(f).find("\"YRes\""), std::string::npos);
  OptionsFile none;
  none.ElephantBorder = 0.3f;
  none.DimAmount = 12.5;
  none.ImageRotate = 3;
  none.BarrelX = 7;
  none.LightOutputFormula = "x*0.9";
  EXPECT_EQ(field::ToJson(f), field::ToJson(none));
}

// A stored file of another age: unknown and hidden keys are ignored, missing ones keep their
// values, legacy keys of other spellings still match.
TEST(OptionsFile, UnknownMissingAndLegacyKeys) {
  OptionsFile f;
  f.Thickness = 25;
  f.OutputPath = "kept";
  Status s = field::FromJson(f, ReadText(GoldenPath("options_partial.json")));
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(f.Thickness, 25);
  EXPECT_EQ(f.OutputPath, "kept");
  EXPECT_EQ(f.PWidth, 3840);
  EXPECT_EQ(f.Mask, (std::vector<uint8_t>{'M', 'a'}));
  ASSERT_TRUE(f.Boundary);
  EXPECT_EQ(f.Boundary->ZMax, 0.05f);
  EXPECT_EQ(f.Boundary->ZMin, 0);
  EXPECT_FALSE(f.Area);
  EXPECT_EQ(f.LayerStatus.at(7), 2);

  OptionsFile old;
  s = field::FromJson(old, R"({"pwidth": 1440, "xpixelsize": 0.035, "ElephantWall": 3, "Running": true,
                               "Area": {"PlateID": 4}, "Boundary": null, "DynamicThickness": null})");
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(old.PWidth, 1440);
  EXPECT_EQ(old.XPixelSize, 0.035);
  EXPECT_EQ(old.ElephantWall, 3);
  EXPECT_TRUE(old.Running);
  ASSERT_TRUE(old.Area);
  EXPECT_EQ(old.Area->PlateID, 4);
  EXPECT_TRUE(old.Area->Layers.empty());
  EXPECT_FALSE(old.Boundary);

  OptionsFile bad;
  s = field::FromJson(bad, R"({"PWidth": "wide", "PHeight": 900})");
  EXPECT_FALSE(s);
  EXPECT_EQ(bad.PWidth, 0);
  EXPECT_EQ(bad.PHeight, 900);  // the rest of the record is still read
}

class OptionsFiles : public testing::TempDirTest {};

TEST_F(OptionsFiles, FileHelpers) {
  const std::string src = (dir / "a.bin").string(), dst = (dir / "b.bin").string();
  std::string data(5000, 'x');
  data[4999] = 'y';
  std::ofstream(src, std::ios::binary) << data;
  EXPECT_EQ(FileSize(src), 5000);
  EXPECT_EQ(FileExists(src), (std::pair<int64_t, bool>{5000, true}));
  EXPECT_EQ(FileExists((dir / "none").string()), (std::pair<int64_t, bool>{0, false}));
  EXPECT_EQ(FileSize((dir / "none").string()), 0);
  std::ofstream(dst) << "older and longer content than nothing";
  ASSERT_TRUE(CopyFile(src, dst));
  EXPECT_EQ(ReadText(dst), data);
  Status missing = CopyFile((dir / "none").string(), dst);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message().find("error opening src file "), 0u);
  Status badDest = CopyFile(src, (dir / "no" / "such").string());
  ASSERT_FALSE(badDest);
  EXPECT_EQ(badDest.error().Message().find("error creating dest "), 0u);
}

}  // namespace
}  // namespace tessivar::format
