#include "records/area/area.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "../common/golden.hpp"

namespace tessivar::area {
namespace {

TEST(AreaStatistics, AddGrowsAndReplaces) {
  AreaStruct a(4, "out", 0);
  EXPECT_TRUE(a.Layers.empty());
  EXPECT_GE(a.Layers.capacity(), 99999u);
  auto r = a.Add(5, 10.5f, 8, 2.5f, 2, 1, 2, 30, 40);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->AreaCount, 2);
  EXPECT_EQ(r->MaxY, 40);
  ASSERT_EQ(a.Layers.size(), 5u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a.Layers[i], LayerInfo{});
  ASSERT_TRUE(a.Add(3, 1, 1, 1, 1, 0, 0, 0, 0));
  EXPECT_EQ(a.Layers.size(), 5u);
  EXPECT_EQ(a.Layers[2].TotalSolidArea, 1);
  ASSERT_TRUE(a.Add(3, 2, 2, 2, 1, 0, 0, 0, 0));
  EXPECT_EQ(a.Layers[2].TotalSolidArea, 2);
  EXPECT_EQ(a.LayerPath(12), "out/12.png");
}

TEST(AreaStatistics, LayerBelowOneIsRefused) {
  AreaStruct a(1, "out", 3);
  for (int64_t layer : {int64_t(0), int64_t(-1), INT64_MIN}) {
    auto r = a.Add(layer, 1, 1, 1, 1, 0, 0, 0, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message().find("area statistics: layer"), 0u);
  }
  EXPECT_EQ(a.Layers.size(), 3u);
}

TEST(AreaStatistics, JsonForms) {
  AreaStruct empty(7, "out", 0);
  EXPECT_EQ(field::ToJson(empty), R"({"PlateID":7,"Layers":[],"Kill":false})");
  AreaStruct a(9, "out", -4);
  EXPECT_TRUE(a.Layers.empty());
  ASSERT_TRUE(a.Add(1, 0.05f, 0.05f, 0.05f, 1, 10, 20, 30, 40));
  ASSERT_TRUE(a.Add(2, 1234.5f, 1000, 0.25f, 3, -1, 0, 1919, 1079));
  a.Kill = true;
  const std::string text = field::ToJson(a.Layers, true);
  testing::ExpectGolden("info.json", text);
  std::vector<LayerInfo> back;
  ASSERT_TRUE(field::FromJson(back, text));
  EXPECT_EQ(back, a.Layers);
  AreaStruct b;
  ASSERT_TRUE(field::FromJson(b, field::ToJson(a)));
  EXPECT_EQ(b.PlateID, 9);
  EXPECT_TRUE(b.Kill);
  EXPECT_EQ(b.Layers, a.Layers);
}

TEST(AreaStatistics, ConcurrentAdds) {
  AreaStruct a(1, "out", 0);
  std::vector<std::thread> ts;
  for (int w = 0; w < 8; ++w)
    ts.emplace_back([&, w] {
      for (int l = 1 + w; l <= 800; l += 8) ASSERT_TRUE(a.Add(l, float(l), 0, 0, 1, 0, 0, 0, 0));
    });
  for (auto& t : ts) t.join();
  auto s = a.Snapshot();
  ASSERT_EQ(s.size(), 800u);
  for (int l = 1; l <= 800; ++l) EXPECT_EQ(s[l - 1].TotalSolidArea, float(l));
}

}  // namespace
}  // namespace tessivar::area
