/*
 * Covers the plate record and the list that holds the plates. The record's JSON form is compared
 * with golden files, and the PlateDisk tests work in a temporary current folder because plate
 * folders are relative paths. There the list keeps two copies on disk, one file for the whole list
 * and one record in each plate's folder, and the tests read both back after changes. The rest
 * checks new ids, print time estimates from past prints, and use of one list by several threads at
 * once.
 */
#include "records/plate/plate.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <fstream>
#include <limits>

#include "../common/golden.hpp"
#include "../../common/temp_dir.hpp"

namespace tessivar::plate {
namespace {

namespace fs = std::filesystem;
using testing::ExpectGolden;
using testing::ExpectGoldenRoundTrip;
using testing::GoldenPath;
using testing::ReadText;

// Besides ordinary values it holds limits and special cases: the lowest finite float in YMin, a
// negative PrintID and markup characters in the path. FillAreas, CustomDir and Status are filled
// although they are not written, so that the round trip can show them coming back empty.
PlateStruct filled() {
  PlateStruct p;
  p.PlateID = 12;
  p.ProfileID = 3;
  p.Profile = std::make_shared<profile::Struct>();
  p.Profile->ProfileID = 3;
  p.Profile->Title = "resin";
  p.Profile->Depth = 50;
  p.CreatedDate = 1700000000;
  p.StopLayers = "10,20";
  p.Path = "cube <1>.stl";
  p.AutoCenter = boundary::Placement::kOriginAtCentre;
  p.Updated = 1700000100;
  p.PrintTime = 3600;
  p.PrintEst = 3500;
  p.ImageRotate = 2;
  p.MaskEffect = 0.05f;
  p.XRes = 35.5;
  p.MultiThickness = "0,50,10,100";
  p.CureTimes = {2.5, 3};
  p.DynamicThickness = {0.05f, 0.1f};
  p.Offset = 0.1f;
  p.OverHangs = {};  // empty: null
  p.FaultyLayers = {3, 9};
  p.IsFaulty = true;
  p.TotalSolidArea = 1.25f;
  p.FillAreas = {area::LayerInfo{1, 1, 1, 0, 0, 1, 1, 1}};  // not in the record's form
  p.BlackoutData = R"([{"x1":1,"x2":2,"y1":3,"y2":4}])";
  p.LayersCount = 200;
  p.Processed = true;
  p.CustomDir = "/tmp/never-written";
  p.Status = 9;
  p.PrintID = -1;
  p.MC.Count = 2;
  p.MC.X = {10, 20};
  p.MC.Y = {5, 5};
  p.MC.MultiCureGap = 7;
  p.XMin = -10.5f;
  p.XMax = 10.5f;
  p.YMin = -3.4028235e38f;
  p.YMax = 0.05f;
  p.ZMin = 0;
  p.ZMax = 20;
  return p;
}

TEST(Plate, GoldenJsonAndRoundTrip) {
  PlateStruct back;
  // A fatal failure in the helper must end this test too, because the checks below dereference the
  // profile that was read back.
  ASSERT_NO_FATAL_FAILURE(ExpectGoldenRoundTrip("plate.json", filled(), back));
  EXPECT_TRUE(back.FillAreas.empty());
  EXPECT_EQ(back.CustomDir, "");
  EXPECT_EQ(back.Status, 0);
  EXPECT_EQ(back.Profile->Title, "resin");
  ExpectGolden("plate_empty.json", field::ToJson(PlateStruct{}, true));
}

TEST(Plate, UnknownAndMissingKeys) {
  PlateStruct p;
  p.Path = "kept";
  // A profile is attached first, so that the check below can tell a dropped profile from one that
  // was never there.
  p.Profile = std::make_shared<profile::Struct>();
  Status s = field::FromJson(p, ReadText(GoldenPath("plate_partial.json")));
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(p.Path, "kept");
  EXPECT_EQ(p.PlateID, 5);
  EXPECT_FALSE(p.Profile);  // null drops the profile
  EXPECT_TRUE(p.CureTimes.empty());
  EXPECT_EQ(p.OverHangs, (std::vector<int64_t>{}));
  EXPECT_EQ(p.ZMax, 12.5f);
  EXPECT_EQ(p.MC.Count, 3);
  EXPECT_TRUE(p.FillAreas.empty());  // kept in "info.json", not in the record
}

// Runs each test in a fresh working folder: plate folders are relative to it.
class PlateDisk : public testing::TempDirTest {
 protected:
  void SetUp() override {
    // The old folder is remembered before anything changes. The current folder belongs to the
    // whole process, so tests of this class cannot share a process at the same time.
    old = fs::current_path();
    TempDirTest::SetUp();
    fs::current_path(dir);
  }
  void TearDown() override {
    // The test leaves the temporary folder before the base class clears up, and later tests start
    // where this one did.
    fs::current_path(old);
    TempDirTest::TearDown();
  }
  fs::path old;
};

TEST_F(PlateDisk, DirAndSources) {
  PlateStruct p;
  p.PlateID = 12;
  EXPECT_EQ(p.Dir(), "public/plates/12");
  EXPECT_EQ(p.Folder(), "public/plates/12/");
  EXPECT_EQ(PlatesStruct::Path(12), "public/plates/12/");
  p.CustomDir = "/tmp/job";
  EXPECT_EQ(p.Dir(), "/tmp/job");
  // CustomDir redirects Dir() but not Mkdir(), which still creates and returns the plate's regular
  // folder.
  EXPECT_EQ(p.Mkdir(), "public/plates/12");
  EXPECT_TRUE(fs::is_directory("public/plates/12"));
  // The folder exists but holds no source yet, and that alone does not count as found.
  EXPECT_FALSE(std::get<2>(HasSource(12)));
  std::ofstream("public/plates/12/plate.mesh") << "meshdata";
  std::ofstream("public/plates/12/plate.stl") << "solid";
  auto [kind, size, found] = HasSource(12);
  EXPECT_TRUE(found);
  // With both files present the STL is chosen over the mesh. The size is that of the chosen file:
  // "solid" has 5 bytes, "meshdata" 8.
  EXPECT_EQ(kind, "stl");
  EXPECT_EQ(size, 5);
}

TEST_F(PlateDisk, ListAddUpdateDeleteRoundTripThroughFiles) {
  PlatesStruct list;
  list.Init("plates.json", 0);
  EXPECT_EQ(list.NewID(), 1);
  // The ids are added out of order on purpose. ListNames gives them from the highest down, not in
  // the order of adding.
  for (int64_t id : {2, 9, 3}) {
    auto p = std::make_shared<PlateStruct>();
    p->PlateID = id;
    p->Path = "plate " + std::to_string(id);
    p->ProfileID = 4;
    list.Add(p, 10 * id, false);
    EXPECT_GT(p->CreatedDate, 0u);
    EXPECT_GT(p->Updated, 0u);
  }
  EXPECT_EQ(list.ListNames().first, (std::vector<std::string>{"9", "3", "2"}));
  // One more than the largest id, 9; the free numbers between 3 and 9 are not used.
  EXPECT_EQ(list.NewID(), 10);
  auto fresh = list.New(5);
  EXPECT_EQ(fresh->PlateID, 10);
  EXPECT_EQ(list.List.front()->PlateID, 10);

  // Every plate has its own record file, and the list file holds them all.
  PlateStruct onDisk;
  // The id has to be set before the read, as it decides which folder the record is read from.
  onDisk.PlateID = 9;
  ASSERT_TRUE(onDisk.UpdateFromJSON());
  EXPECT_EQ(onDisk.Path, "plate 9");
  EXPECT_EQ(onDisk.LayersCount, 90);
  PlatesStruct again;
  // The second argument names a plate to mark while loading: plate 3 comes back as both corrupted
  // and processed. The other calls pass 0.
  again.Init("plates.json", 3);
  ASSERT_EQ(again.List.size(), 4u);
  EXPECT_EQ(field::ToJson(again.List[1]->PlateID), "9");
  EXPECT_TRUE(again.Select(3)->Corrupted);
  EXPECT_TRUE(again.Select(3)->Processed);

  // Update replaces the listed plate by id.
  auto changed = std::make_shared<PlateStruct>(*list.Select(3));
  changed->Path = "renamed";
  list.Update(changed, 31);
  EXPECT_EQ(list.Select(3)->Path, "renamed");
  EXPECT_EQ(list.Select(3)->LayersCount, 31);
  EXPECT_EQ(list.List.size(), 4u);

  list.TagSliceProfile(4);
  for (auto& p : list.List) EXPECT_EQ(p->ReSliceNeeded, p->ProfileID == 4);

  // Delete removes the plate's folder and also rewrites the list file, as loading it afresh below
  // shows.
  list.Delete(9);
  EXPECT_FALSE(fs::exists("public/plates/9"));
  EXPECT_TRUE(fs::exists("public/plates/3/plate.json"));
  PlatesStruct afterDelete;
  afterDelete.Init("plates.json", 0);
  EXPECT_EQ(afterDelete.ListNames().first, (std::vector<std::string>{"10", "3", "2"}));
  EXPECT_EQ(afterDelete.Select(3)->Path, "renamed");

  // Select of an unknown id is a fresh record outside the list.
  auto unknown = list.Select(77);
  unknown->Path = "x";
  EXPECT_EQ(list.List.size(), 3u);

  list.DeleteAll();
  EXPECT_TRUE(list.List.empty());
  // The file is rewritten as an empty list and not removed.
  EXPECT_EQ(ReadText("plates.json"), "[]");
}

TEST_F(PlateDisk, UpdateFromJSONKeepsIdentity) {
  PlateStruct p;
  p.PlateID = 7;
  p.ProfileID = 2;
  p.LowQualityLayerNumber = 4;
  p.CureTimes = {1, 2};
  p.CustomDir = "somewhere";
  // The file disagrees with the plate in nearly every field, which shows the side that wins. Both
  // ids, LowQualityLayerNumber and CureTimes stay as they were, while Path and LayersCount come
  // from the file. CustomDir is cleared.
  std::ofstream("other.json")
      << R"({"PlateID":5,"ProfileID":9,"Path":"file","LowQualityLayerNumber":0,"CureTimes":[9],"LayersCount":33})";
  ASSERT_TRUE(p.UpdateFromJSON("other.json"));
  EXPECT_EQ(p.PlateID, 7);
  EXPECT_EQ(p.ProfileID, 2);
  EXPECT_EQ(p.Path, "file");
  EXPECT_EQ(p.LowQualityLayerNumber, 4);
  EXPECT_EQ(p.CureTimes, (std::vector<double>{1, 2}));
  EXPECT_EQ(p.LayersCount, 33);
  EXPECT_EQ(p.CustomDir, "");
  // A failed read leaves the plate unchanged.
  Status bad = p.UpdateFromJSON("missing.json");
  EXPECT_FALSE(bad);
  EXPECT_EQ(p.LayersCount, 33);
}

TEST_F(PlateDisk, FillAreasAndImages) {
  PlateStruct p;
  p.PlateID = 1;
  p.Mkdir();
  p.FillAreas = {area::LayerInfo{1000, 0, 0, 0, 0, 0, 0, 1},
                 area::LayerInfo{1000, 0, 0, 0, 0, 0, 0, 1}};
  ASSERT_TRUE(p.SaveFillAreas(50));
  // (1000 + 1000) x 50 = 100000, kept in millionths as 0.1.
  EXPECT_FLOAT_EQ(p.TotalSolidArea, 0.1f);
  PlateStruct q;
  q.PlateID = 1;
  q.LoadFillAreas();
  EXPECT_EQ(q.FillAreas, p.FillAreas);

  fs::create_directories("public/plates/1/sub");
  for (const char* f : {"1.png", "2.png", "3d.png", "sub/4.png", "xblackout.png", "plate.stl"})
    std::ofstream(std::string("public/plates/1/") + f) << "x";
  // The listing goes into subfolders but returns bare names, and it sorts them in descending
  // order: "sub/4.png" appears as "4.png".
  EXPECT_EQ(p.FileList(".png"),
            (std::vector<std::string>{"xblackout.png", "4.png", "3d.png", "2.png", "1.png"}));
  ASSERT_TRUE(p.RemoveCoverFiles());
  EXPECT_FALSE(fs::exists("public/plates/1/xblackout.png"));
  ASSERT_TRUE(p.RemoveImages());
  // Names made of a number are layer images and are removed, also in the subfolder. "3d.png" only
  // begins with a digit and stays.
  EXPECT_EQ(p.FileList(".png"), (std::vector<std::string>{"3d.png"}));
  EXPECT_TRUE(fs::exists("public/plates/1/plate.stl"));
  PlateStruct none;
  none.PlateID = 99;
  // A missing folder is an error when removing but an empty result when listing.
  EXPECT_FALSE(none.RemoveImages());
  EXPECT_TRUE(none.FileList(".png").empty());
}

TEST_F(PlateDisk, EstimatesFromPastPrints) {
  PlatesStruct list;
  // Puts plates straight into the list without Add, so the times are exactly those given and no
  // files are written.
  auto add = [&](int64_t id, int64_t layers, int64_t time, uint64_t last) {
    auto p = std::make_shared<PlateStruct>();
    p->PlateID = id;
    p->ProfileID = 1;
    p->LayersCount = layers;
    p->PrintTime = time;
    p->LastPrint = last;
    list.List.push_back(p);
  };
  add(1, 100, 1000, 200);  // newest
  EXPECT_EQ(list.estimateUsingPast(1, 150), 0);  // a single past plate
  add(2, 200, 1900, 100);
  // The estimate lies on the line through both prints: from 100 to 200 layers the time grows by
  // 900 s, or 9 s a layer, so 150 layers take 1000 + 50 x 9 = 1450 s.
  EXPECT_EQ(list.estimateUsingPast(1, 150), 1450);
  EXPECT_EQ(list.TimeEstimate(1, 150, 3), 0);
  EXPECT_EQ(list.TimeEstimate(1, 150, 0), 1450);
  EXPECT_EQ(list.estimateUsingPast(2, 150), 0);  // another profile
  list.List[1]->PrintTime = 4000;  // 10 s against 20 s a layer: they disagree
  EXPECT_EQ(list.estimateUsingPast(1, 150), 0);
  list.List[1]->PrintTime = 1900;
  list.PlateTimeEstimate(1);
  EXPECT_EQ(list.List[0]->PrintEst, 1000);  // the estimate for its own layer count
  EXPECT_TRUE(list.IsSliced({1, 2, 5}) == false);
  for (auto& p : list.List) p->Processed = true;
  // Id 5 is not in the list and does not hold the answer back; only listed plates that are not
  // processed do.
  EXPECT_TRUE(list.IsSliced({1, 2, 5}));
  EXPECT_EQ(list.FirstPendingPlate(), 0);
}

TEST(PlateList, NewIDPastTheLargestPossibleTakesTheSmallestFree) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // The usual answer is the largest id plus 1. With kMax in the list that sum would overflow, so
  // the smallest free positive id is taken: in the last case 1 and 2 are in use, -4 does not
  // matter, and 3 is free.
  struct Case {
    std::vector<int64_t> ids;
    int64_t want;
  } cases[] = {
      {{}, 1},
      {{3, 9}, 10},
      {{kMax - 1}, kMax},
      {{kMax}, 1},
      {{2, kMax, 1, -4, 4}, 3},
  };
  for (const Case& c : cases) {
    PlatesStruct list;
    for (int64_t id : c.ids) {
      auto p = std::make_shared<PlateStruct>();
      p->PlateID = id;
      list.List.push_back(p);
    }
    EXPECT_EQ(list.NewID(), c.want) << c.ids.size();
  }
}

TEST_F(PlateDisk, EstimatesFromAbsurdStoredCountsDoNotOverflow) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // Differences of these values do not fit in 64 bits, as with kMax - (-10), and signed overflow
  // is undefined in C++. Where the prints agree, the estimate for the first plate's own layer
  // count is that plate's time.
  struct Case {
    int64_t layers1, time1, layers2, time2, want;
  } cases[] = {
      // A second per-layer time of minus the first: the two disagree.
      {1, kMax, -1, kMax, 0},
      // Layer counts far apart in sign: both take under a second a layer, and agree.
      {kMax, 5, -10, 3, 5},
      {kMax, 9, -kMax, 7, 9},
  };
  for (const Case& c : cases) {
    PlatesStruct list;
    for (int k = 0; k < 2; ++k) {
      auto p = std::make_shared<PlateStruct>();
      p->PlateID = k + 1;
      p->ProfileID = 1;
      p->LayersCount = k == 0 ? c.layers1 : c.layers2;
      p->PrintTime = k == 0 ? c.time1 : c.time2;
      p->LastPrint = k == 0 ? 200 : 100;
      list.List.push_back(p);
    }
    EXPECT_EQ(list.estimateUsingPast(1, c.layers1), c.want) << c.layers1 << " " << c.layers2;
  }
}

}  // namespace
}  // namespace tessivar::plate

namespace tessivar::plate {
namespace {

TEST_F(PlateDisk, SelectParsesBlackoutAndRacesWithChanges) {
  PlatesStruct list;
  auto p = std::make_shared<PlateStruct>();
  p->PlateID = 3;
  p->BlackoutData = R"([{"x1":1,"x2":2,"y1":3,"y2":4}])";
  list.Add(p, 1, false);
  EXPECT_TRUE(p->Covered());
  // Select returns the listed plate itself and fills Rectangles from the blackout text. The
  // changes made through got below are therefore seen by the next Select.
  auto got = list.Select(3);
  ASSERT_EQ(got->Rectangles.size(), 1u);
  EXPECT_EQ(got->Rectangles[0].Y2, 4u);
  got->BlackoutData = "not json";
  got->Rectangles.clear();
  EXPECT_TRUE(list.Select(3)->Rectangles.empty());  // a bad text is ignored
  // Valid text again, so the readers have something to parse on each Select while the main thread
  // adds plates.
  got->BlackoutData = R"([{"x1":5}])";

  std::atomic<bool> stop{false};
  // Four threads read without pause while plates are added. The list must do its own locking, as
  // nothing here guards it.
  std::vector<std::thread> readers;
  for (int w = 0; w < 4; ++w)
    readers.emplace_back([&] {
      while (!stop.load()) {
        (void)list.Select(3);
        (void)list.NewID();
        (void)list.IsSliced({3, 4});
        (void)list.ListNames();
      }
    });
  for (int i = 0; i < 20; ++i) list.New(2);
  // The flag has to be set before joining, since the readers loop until they see it. The list is
  // looked at directly only after they have ended.
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(list.List.size(), 21u);
  // Twenty new plates after id 3 take the ids 4 to 23, each placed at the front. A lost or
  // repeated id would change this number or the count.
  EXPECT_EQ(list.List.front()->PlateID, 23);
}

}  // namespace
}  // namespace tessivar::plate
