#include "records/format/options.hpp"
#include "records/format/options_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "records/task/task.hpp"
#include "../common/golden.hpp"
#include "../../common/temp_dir.hpp"
#include "../../common/wait_until.hpp"

namespace tessivar::format {
namespace {

namespace fs = std::filesystem;
using testing::ExpectGolden;
using testing::ExpectGoldenRoundTrip;
using testing::GoldenPath;
using testing::ReadText;

void fill(Options& o) {
  o.Type = "stl";
  o.File = "/tmp/model.stl";
  o.FileSize = 684;
  o.KillKey = true;  // never written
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
  o.Pause();  // never written
  o.Running = true;
  o.PreviewColor = "#a0a0a0";
  o.FaultyLayers = {7, 3, 7};
  o.IsFaulty = true;
  o.LayerStatus = {{12, 1}, {3, 2}};
  o.Boundary = std::make_shared<boundary::Boundaries>(
      boundary::Boundaries{-5, 5, -2.5f, 2.5f, 0, 10});
  o.Area = std::make_shared<area::AreaStruct>(9, "/tmp/out", 0);
  o.MC.Count = 2;
  o.MC.MultiCureGap = 7;
  o.MultiThickness = "0,50";
  o.FillColor = "#ffffff";
  o.DimBorder = 0.1f;
  o.profile::SliceOptions::YRes = 33;  // hidden by the clash: never written
  o.DisplayController = machine::DisplayControllerMode::kMonoRGBA;
  o.LightOutputFormula = "x";
  o.ObjectCount = 2;
  o.PlateID = 9;
  o.LayerCount = 200;
  o.UUID = "job-1";
  o.DynamicThickness = {0.05f, 0.1f};
  o.XRes = 50;
  o.Raster::YRes = 44;  // hidden by the clash
  o.FillColorRGB = {255, 255, 255, 255};
  o.BlankColorRGB = {0, 0, 0, 255};
  o.OutputPath = "/tmp/out";
  o.Suffix = "-1";
}

TEST(Options, GoldenJsonAndRoundTrip) {
  Options o;
  fill(o);
  Options back;
  ASSERT_NO_FATAL_FAILURE(ExpectGoldenRoundTrip("options.json", o, back));
  const std::string text = field::ToJson(o, true);
  EXPECT_EQ(text.find("\"YRes\""), std::string::npos);
  EXPECT_EQ(text.find("PauseKey"), std::string::npos);
  EXPECT_EQ(text.find("KillKey"), std::string::npos);
  EXPECT_EQ(back.Raster::YRes, 0);
  EXPECT_EQ(back.profile::SliceOptions::YRes, 0);
  EXPECT_FALSE(back.IsKilled());
  ExpectGolden("options_empty.json", field::ToJson(Options{}, true));
  auto keys = Options::Fields().Keys();
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
}

// The options file keeps the job's record as the job's options write it: every key, in order,
// with the same number texts and nulls, and reads back to the same text.
TEST(OptionsFile, SameFormAsTheJobsOptions) {
  Options o;
  fill(o);
  o.OverhangLayers = {4};
  o.Area->Kill = true;
  ASSERT_TRUE(o.Area->Add(1, 2.5f, 2.5f, 2.5f, 1, 0, 0, 3, 4));
  const OptionsFile f = OptionsFile::From(o);
  EXPECT_EQ(field::ToJson(f, true), field::ToJson(o, true));
  EXPECT_EQ(field::ToJson(f), field::ToJson(o));
  EXPECT_EQ(OptionsFile::Fields().Keys(), Options::Fields().Keys());

  Options golden;
  fill(golden);
  OptionsFile back;
  ASSERT_NO_FATAL_FAILURE(ExpectGoldenRoundTrip("options.json", OptionsFile::From(golden), back));
  ExpectGolden("options_empty.json", field::ToJson(OptionsFile{}, true));
  ExpectGolden("options_empty.json", field::ToJson(OptionsFile::From(Options{}), true));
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

TEST(Options, UnknownAndMissingKeys) {
  Options o;
  o.Thickness = 25;
  o.OutputPath = "kept";
  Status s = field::FromJson(o, ReadText(GoldenPath("options_partial.json")));
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(o.Thickness, 25);
  EXPECT_EQ(o.OutputPath, "kept");
  EXPECT_EQ(o.PWidth, 3840);
  EXPECT_EQ(o.Raster::YRes, 0);
  EXPECT_EQ(o.profile::SliceOptions::YRes, 0);
  EXPECT_EQ(o.Mask, (std::vector<uint8_t>{'M', 'a'}));
  ASSERT_TRUE(o.Boundary);
  EXPECT_EQ(o.Boundary->ZMax, 0.05f);
  EXPECT_FALSE(o.Area);
  EXPECT_EQ(o.LayerStatus.at(7), 2);
}

TEST(Options, LayerHeights) {
  Options o;
  o.Thickness = 50;
  o.Boundary = std::make_shared<boundary::Boundaries>(boundary::Boundaries{0, 1, 0, 1, 2, 12});
  EXPECT_FLOAT_EQ(o.LayerToZ(1), 2.025f);
  EXPECT_EQ(o.LayerToZ(0), o.LayerToZ(1));
  EXPECT_FLOAT_EQ(o.LayerToZ(3), 2.125f);
  o.SliceFromZero = true;
  EXPECT_FLOAT_EQ(o.LayerToZ(1), 0.025f);
  o.DynamicThickness = {0.05f, 0.1f};
  EXPECT_FLOAT_EQ(o.LayerToZ(2), 0.1f);
  EXPECT_FLOAT_EQ(o.LayerToZ(9), 0.1f);  // past the list: clamped to its last layer
  EXPECT_EQ(o.CountLayers(), 2);

  Options c;
  c.Thickness = 100;
  c.Boundary = std::make_shared<boundary::Boundaries>(boundary::Boundaries{0, 1, 0, 1, 0, 10});
  EXPECT_EQ(c.CountLayers(), 100);
  EXPECT_EQ(c.UpdateLayerCount(), 100);
  EXPECT_FLOAT_EQ(c.PlateHeight(), 9.95f);
  c.Thickness = 0;  // no thickness: no layers, and no undefined conversion
  EXPECT_EQ(c.CountLayers(), 0);
  EXPECT_EQ(c.MMToLayers(1), INT64_MAX);
  // The empty box keeps the stored count; a negative one becomes 0 first.
  Options e;
  e.Thickness = 50;
  e.LayerCount = -3;
  e.Boundary = std::make_shared<boundary::Boundaries>(boundary::New());
  EXPECT_EQ(e.UpdateLayerCount(), 0);
  e.LayerCount = 17;
  EXPECT_EQ(e.UpdateLayerCount(), 17);
  Options none;  // no box at all reads as the empty box
  none.LayerCount = 4;
  EXPECT_EQ(none.UpdateLayerCount(), 4);
  // An input that brings its own count keeps it.
  Options k;
  k.Type = "kettcut";
  k.Thickness = 100;
  k.LayerCount = 7;
  k.Boundary = std::make_shared<boundary::Boundaries>(boundary::Boundaries{0, 1, 0, 1, 0, 10});
  EXPECT_EQ(k.UpdateLayerCount(), 7);
  EXPECT_EQ(k.LayerCount, 7);
}

TEST(Options, Verify) {
  struct Case {
    const char* name;
    std::function<void(Options&)> change;
    const char* error;
  };
  auto good = [](Options& o) {
    o.FillColorRGB = {255, 255, 255, 255};
    o.BlankColorRGB = {0, 0, 0, 255};
    o.XPixelSize = o.YPixelSize = 0.05;
    o.PWidth = 1920;
    o.PHeight = 1080;
    o.XRes = 50;
    o.Thickness = 50;
  };
  const Case cases[] = {
      {"ok", [](Options&) {}, ""},
      {"colours first", [](Options& o) { o.BlankColorRGB = o.FillColorRGB; o.PHeight = 0; },
       "same color for fill and background: {255 255 255 255}"},
      {"pixel", [](Options& o) { o.YPixelSize = 0; }, "pixel size is zero: 0.05 0"},
      {"height first", [](Options& o) { o.PHeight = 0; o.PWidth = 0; }, "screen size is zero: 0 0"},
      {"width", [](Options& o) { o.PWidth = 0; }, "screen size is zero: 1080 0"},
      {"thickness", [](Options& o) { o.Thickness = 0; o.Raster::YRes = 1e-5; },
       "screen size is zero. Resolution: 50, Raster Resolution: 1e-05, Thickness: 0"},
      {"negative passes", [](Options& o) { o.Thickness = -1; }, ""},
  };
  for (const Case& c : cases) {
    Options o;
    good(o);
    c.change(o);
    Status s = o.Verify();
    if (*c.error == 0) {
      EXPECT_TRUE(s) << c.name;
    } else {
      ASSERT_FALSE(s) << c.name;
      EXPECT_EQ(s.error().Message(), c.error) << c.name;
    }
  }
}

TEST(Options, ConversionsAndMulti) {
  Options o;
  o.XPixelSize = 0.05;
  o.YPixelSize = 0.1;
  o.XOffset = 100;
  o.YOffset = 50;
  o.Thickness = 50;
  auto [x, y] = o.ToPix(1, 1);
  EXPECT_FLOAT_EQ(x, 120);
  EXPECT_FLOAT_EQ(y, 40);
  EXPECT_EQ(o.PlaneToPix(1, -1), (std::pair<int64_t, int64_t>{20, -10}));
  EXPECT_EQ(o.MMToPix(1), 20);
  EXPECT_EQ(o.MMToLayers(1), 20);
  EXPECT_FLOAT_EQ(o.PixToMM(20), 1);
  o.PWidth = 3840;
  o.PHeight = 2400;
  o.DisplayController = machine::DisplayControllerMode::kMonoBGRA;
  EXPECT_EQ(o.DisplayDataSize(), (std::pair<int64_t, int64_t>{1280, 2400}));
  o.DisplayController = machine::DisplayControllerMode::k3bit;
  EXPECT_EQ(o.DisplayDataSize(), (std::pair<int64_t, int64_t>{3840, 2400}));

  o.OutputPath = "/tmp/job";
  o.Suffix = "keep";
  o.SetDefaultMulti("id", 0);
  EXPECT_EQ(o.Suffix, "keep");
  EXPECT_EQ(o.UUID, "id");
  EXPECT_EQ(o.AdaptExport, "/tmp/job");
  EXPECT_TRUE(o.SliceFromZero && o.DisableValidator && o.MultiMaterial);
  EXPECT_EQ(o.AutoCenter, boundary::Placement::kOriginAtCentre);
  EXPECT_EQ(o.SkipEmpty, 1);
  o.SetDefaultMulti("id", 2);
  EXPECT_EQ(o.Suffix, "-2");
}

void multi(Options& o, float w, float h, int64_t count) {
  o.PWidth = 100;
  o.PHeight = 50;
  o.XPixelSize = o.YPixelSize = 1;
  o.Boundary = std::make_shared<boundary::Boundaries>(boundary::Boundaries{0, w, 0, h, 0, 1});
  o.MC.Count = count;
}

TEST(Options, PackMultiCure) {
  Options zero;
  multi(zero, 10, 10, 0);
  zero.PackMultiCure();
  EXPECT_EQ(zero.MC.MultiCureGap, 0);  // untouched
  EXPECT_TRUE(zero.MC.X.empty());

  // Gap 0 becomes 7 px here; cells of 17 px: 5 columns and 2 rows fit, placed row by row.
  Options o;
  multi(o, 10, 10, 3);
  o.PackMultiCure();
  EXPECT_EQ(o.MC.MultiCureGap, 7);
  EXPECT_EQ(o.MC.Count, 3);
  EXPECT_EQ(o.MC.Width, 10);
  // Extent 7..51 wide (44), 7..17 high: centred at dx = (100-44)/2-7, dy = (50-10)/2-7.
  EXPECT_EQ(o.MC.X, (std::vector<int64_t>{7 + 21, 24 + 21, 41 + 21}));
  EXPECT_EQ(o.MC.Y, (std::vector<int64_t>{7 + 13, 7 + 13, 7 + 13}));

  Options many;
  multi(many, 10, 10, 50);
  many.PackMultiCure();
  EXPECT_EQ(many.MC.Count, 10);  // as many as fit

  Options rot;
  multi(rot, 20, 4, 1);
  rot.ImageRotate = 1;
  rot.PackMultiCure();
  EXPECT_EQ(rot.MC.Width, 4);
  EXPECT_EQ(rot.MC.Height, 20);

  // A model narrower than a pixel with a gap below one pixel: no copies, no division by zero.
  Options thin;
  multi(thin, 0.5f, 0.5f, 4);
  thin.MC.MultiCureGap = 0.5f;
  thin.PackMultiCure();
  EXPECT_EQ(thin.MC.Count, 0);
  EXPECT_TRUE(thin.MC.X.empty());
}

TEST(Options, PackMultiCureWithAbsurdSizesStaysInRange) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* what;
    double pixel;
    int64_t width, height;
    int64_t count;
  } cases[] = {
      {"pixels too small: copy and gap saturate", 1e-30, 100, 50, 2},
      {"negative tiny pixels", -1e-30, 100, 50, 2},
      {"negative screen", 1, kMin, kMin, 2},
      {"huge screen", 1, kMax, kMax, 1},
  };
  for (const Case& c : cases) {
    Options o;
    multi(o, 10, 10, c.count);
    o.XPixelSize = o.YPixelSize = c.pixel;
    o.PWidth = c.width;
    o.PHeight = c.height;
    o.PackMultiCure();
    EXPECT_LE(o.MC.Count, c.count) << c.what;
    EXPECT_EQ(o.MC.X.size(), size_t(o.MC.Count)) << c.what;
    for (int64_t x : o.MC.X) EXPECT_GE(x, 0) << c.what;
  }
}

TEST(Options, FlagsKillAndFaulty) {
  using namespace std::chrono_literals;
  Options o;
  o.Kill();  // not running: returns at once
  EXPECT_TRUE(o.IsKilled());
  EXPECT_TRUE(o.Ctl.Cancelled());
  o.Pause();
  EXPECT_TRUE(o.Ctl.Paused());
  std::thread resumer([&] {
    std::this_thread::sleep_for(5ms);
    o.Resume();
  });
  o.PauseEnforce();
  resumer.join();

  // A job given a task id is cancelled with that task.
  Options byTask;
  byTask.ControlledBy("options-flags-task");
  EXPECT_EQ(byTask.UUID, "options-flags-task");
  EXPECT_FALSE(byTask.Ctl.Cancelled());
  task::Cancel("options-flags-task");
  EXPECT_TRUE(byTask.Ctl.Cancelled());
  EXPECT_FALSE(byTask.IsKilled());

  // Running is cleared however the job ends, so Kill cannot wait forever.
  Options job;
  std::thread runner([&] {
    try {
      RunningScope running(job);
      EXPECT_TRUE(tessivar::testing::WaitUntil([&] { return job.IsKilled(); }));
      throw std::runtime_error("stopped");
    } catch (const std::exception&) {
    }
  });
  ASSERT_TRUE(tessivar::testing::WaitUntil([&] { return job.Running.load(); }));
  job.Kill();
  EXPECT_FALSE(job.Running.load());
  runner.join();

  Options f;
  std::vector<std::thread> ts;
  for (int w = 0; w < 4; ++w)
    ts.emplace_back([&, w] {
      for (int i = 0; i < 100; ++i) f.AddFaulty(w * 100 + i);
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(f.Faulty().size(), 400u);
  EXPECT_TRUE(f.IsFaulty);
}

class OptionsFiles : public testing::TempDirTest {};

TEST_F(OptionsFiles, TemporaryOutputAndFileHelpers) {
  Options o;
  ASSERT_TRUE(o.SetTemporaryOutput());
  EXPECT_NE(o.OutputPath.find("zuvo-slicer"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(o.OutputPath));
  const std::string made = o.OutputPath;
  ASSERT_TRUE(o.SetTemporaryOutput());
  EXPECT_EQ(o.OutputPath, made);
  fs::remove_all(made);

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
