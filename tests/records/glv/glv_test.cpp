#include "records/glv/glv.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../common/fake_host.hpp"
#include "../../common/temp_dir.hpp"
#include "records/button/button.hpp"
#include "records/monitor/monitor.hpp"

namespace tessivar::glv {
namespace {

namespace fs = std::filesystem;

TEST(ProcessRecords, StartEmptyAndLinked) {
  Records& r = Get();
  EXPECT_EQ(&r, &Get());
  EXPECT_TRUE(r.Plates.List.empty());
  EXPECT_TRUE(r.Profiles.List.empty());
  EXPECT_EQ(field::ToJson(r.Plates.List, false), "null");
  EXPECT_EQ(r.Layer.Plate, r.Plate);
  EXPECT_EQ(r.Layer.Profile, r.Profile);
  EXPECT_EQ(r.Config.ProjectorWidth, 0);
  EXPECT_EQ(r.SecConfig.Username, "");
  EXPECT_EQ(r.BasicProfile.Flags.size(), profile::Struct::Fields().Keys().size());
  EXPECT_FALSE(r.BasicProfile.Flags.at("Depth"));
  EXPECT_EQ(field::ToJson(r.Stats),
            R"({"TotalCureTime":0,"TotalPrintTime":0,"TotalLayers":0,"TotalPlatePrints":0,)"
            R"("TotalCompletePrints":0,"Date":0,"Last":{"TotalCureTime":0,"TotalPrintTime":0,)"
            R"("TotalLayers":0,"TotalPlatePrints":0,"TotalCompletePrints":0,"Date":0},"Stats":null})");
}

TEST(ProcessRecords, TimeEstimate) {
  plate::PlatesStruct none;
  profile::Struct p;
  p.Depth = 50;
  p.CureTime = 2.5;
  EXPECT_EQ(TimeEstimate(none, p, 10), 2000);
  EXPECT_EQ(TimeEstimate(p, 10), 2000);  // the process's plate list is empty
  p.Depth = 0;
  EXPECT_EQ(TimeEstimate(none, p, 10), 0);
  // Past prints of the same profile win.
  p.Depth = 50;
  p.ProfileID = 4;
  plate::PlatesStruct past;
  for (auto [id, layers, time, last] : {std::tuple{1, 100, 1000, 20}, std::tuple{2, 300, 2800, 10}}) {
    auto q = std::make_shared<plate::PlateStruct>();
    q->PlateID = id;
    q->ProfileID = 4;
    q->LayersCount = layers;
    q->PrintTime = time;
    q->LastPrint = uint64_t(last);
    past.List.push_back(q);
  }
  EXPECT_EQ(TimeEstimate(past, p, 10), 1000 + 9 * 100);
}

TEST(ProcessRecords, ResinColor) {
  EXPECT_EQ(ResinColor(3), "");
  std::vector<glv::data::Resin> rs(2);
  rs[0].ID = 2;
  rs[0].Color = "#ff0000";
  rs[1].ID = 3;
  rs[1].Color = "#000000";
  EXPECT_EQ(ResinColor(rs, 3), "#333333");
  EXPECT_EQ(ResinColor(rs, 2), "#ff0000");
  EXPECT_EQ(ResinColor(rs, 9), "");
}

TEST(Monitor, UsableCores) {
  testing::ScopedHost host;
  machine::Configuration c;
  c.ProjectorWidth = 3840;
  c.ProjectorHeight = 2400;  // 35 MiB a frame
  EXPECT_EQ(monitor::UsableCores(c, 0), 6);
  EXPECT_EQ(monitor::UsableCores(c, 1 << 20), 6);  // memory unknown
  host.fake->memory = 1000;
  EXPECT_EQ(monitor::UsableCores(c, int64_t(100) << 20), 6);  // 19 would fit: capped
  host.fake->cpus = 64;
  EXPECT_EQ(monitor::UsableCores(c, int64_t(100) << 20), 19);
  host.fake->memory = 250;  // less than one worker needs: still one
  EXPECT_EQ(monitor::UsableCores(c, int64_t(100) << 20), 1);
  c.ProjectorWidth = -1;
  c.ProjectorHeight = 1048576;
  EXPECT_GE(monitor::UsableCores(c, 1), 1);
  host.fake->cpus = 0;  // a host that reports none
  EXPECT_EQ(monitor::UsableCores(c, 0), 1);
}

TEST(ProcessRecords, StartUpRemovesTrackingDatabaseAndButtonsSave) {
  const fs::path old = fs::current_path();
  const testing::TempFolder folder;
  const fs::path& dir = folder.path();
  fs::create_directories(dir / "db");
  fs::current_path(dir);
  std::ofstream("db/tracking.db") << "x";
  Init();
  EXPECT_FALSE(fs::exists("db/tracking.db"));
  glv::analytic::RemoveTrackingDB();  // already gone: nothing happens
  button::ButtonsList b;
  b.List.push_back({});
  b.List[0].Name = "Home";
  b.Save("buttons.json");
  std::ifstream in("buttons.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("\"Name\": \"Home\""), std::string::npos);
  fs::current_path(old);
}

}  // namespace
}  // namespace tessivar::glv
