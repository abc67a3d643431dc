#include "slicing/cut/poly/poly.hpp"

#include <gtest/gtest.h>

#include "core/mlog/mlog.hpp"

namespace tessivar::poly {
namespace {

std::vector<Point> rect(float x0, float y0, float x1, float y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

TEST(Poly, AreaCalc) {
  EXPECT_EQ(AreaCalc({}), 0);
  EXPECT_EQ(AreaCalc({{0, 0}, {5, 5}}), 0);
  EXPECT_FLOAT_EQ(AreaCalc(rect(0, 0, 200, 200)), 40000);
  // Orientation does not matter; a repeated closing point changes nothing.
  auto r = rect(1, 2, 4, 7);
  std::reverse(r.begin(), r.end());
  r.push_back(r.front());
  EXPECT_FLOAT_EQ(AreaCalc(r), 15);
}

TEST(Poly, OffsetsGrowMaterial) {
  // Either orientation: positive distances grow outer loops and shrink holes.
  for (bool reversed : {false, true}) {
    auto r = rect(10, 10, 30, 20);
    if (reversed) std::reverse(r.begin(), r.end());
    auto out = ErodeOffset(r, true, 1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(AreaCalc(out[0]), 22 * 12, 1e-3);
    out = ErodeOffset(r, false, 1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(AreaCalc(out[0]), 18 * 8, 1e-3);
  }
}

TEST(Poly, SplitLoops) {
  mlog::ResetForTest();
  // Two squares joined by a thin neck: shrinking parts it in two, both kept with the loop's
  // area and flag.
  std::vector<Point> two = {{0, 0}, {10, 0}, {10, 4}, {12, 4}, {12, 0}, {22, 0}, {22, 10}, {12, 10}, {12, 6}, {10, 6}, {10, 10}, {0, 10}};
  Polygon p{two, true, true, AreaCalc(two)};
  auto out = OffsetPolygons({p}, -1.5);
  ASSERT_EQ(out.size(), 2u);
  for (const Polygon& q : out) {
    EXPECT_TRUE(q.Filled);
    EXPECT_FALSE(q.Faulty);
    EXPECT_EQ(q.Area, p.Area);
  }
  // Three parts: the loop stays as it was, with a log record.
  const std::vector<Point> three = {{0, 0}, {10, 0}, {10, 4}, {12, 4}, {12, 0}, {22, 0}, {22, 4}, {24, 4}, {24, 0}, {34, 0}, {34, 10},
           {24, 10}, {24, 6}, {22, 6}, {22, 10}, {12, 10}, {12, 6}, {10, 6}, {10, 10}, {0, 10}};
  auto kept = ErodeOffset(three, true, -1.5);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0], three);
  EXPECT_NE(mlog::Display().find("Erode algorithm split polygon into many parts"), std::string::npos);
}

}  // namespace
}  // namespace tessivar::poly
