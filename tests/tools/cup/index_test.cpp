#include "tools/cup/index.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace tessivar::cup {
namespace {

int scan(const std::vector<Rect>& rects, const Rect& q) {
  for (size_t i = 0; i < rects.size(); ++i)
    if (overlap(rects[i], q)) return int(i);
  return -1;
}

TEST(RectIndex, FindsWhatAScanFinds) {
  // Layers of many small boxes (as infill gives), some inverted by the shrinking, a few
  // large, a few not finite; every query must get the first overlapping box of a full scan.
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> pos(-50, 50), size(0.05f, 3), big(20, 80);
  for (size_t n : {5u, 60u, 2000u}) {
    std::vector<Rect> rects;
    for (size_t i = 0; i < n; ++i) {
      boundary::Boundaries b;
      b.XMin = pos(gen);
      b.YMin = pos(gen);
      b.XMax = b.XMin + (i % 50 == 7 ? big(gen) : size(gen));
      b.YMax = b.YMin + (i % 3 == 0 ? size(gen) * 0.1f : size(gen));  // flat: inverted
      rects.push_back(shrunk(b));
    }
    if (n > 100) {
      rects[17].x0 = NAN;
      rects[40].y1 = INFINITY;
    }
    const RectIndex idx(rects);
    for (int k = 0; k < 3000; ++k) {
      boundary::Boundaries b;
      b.XMin = pos(gen) * 1.2f;
      b.YMin = pos(gen) * 1.2f;
      b.XMax = b.XMin + (k % 100 == 0 ? big(gen) : size(gen));
      b.YMax = b.YMin + (k % 4 == 0 ? size(gen) * 0.1f : size(gen));
      const Rect q = shrunk(b);
      ASSERT_EQ(idx.First(q), scan(rects, q)) << n << " " << k;
    }
    const Rect nanQuery{NAN, 0, 1, 1};
    EXPECT_EQ(idx.First(nanQuery), scan(rects, nanQuery));
  }
  EXPECT_EQ(RectIndex({}).First({0, 0, 1, 1}), -1);
}

TEST(RectIndex, ShrunkBoxesAndTouching) {
  // A tenth of the X extent off every side, Y included.
  boundary::Boundaries b{0, 10, 0, 4, 0, 0};
  const Rect r = shrunk(b);
  EXPECT_EQ(r.x0, 1);
  EXPECT_EQ(r.x1, 9);
  EXPECT_EQ(r.y0, 1);
  EXPECT_EQ(r.y1, 3);
  EXPECT_TRUE(overlap(r, {9, 3, 12, 12}));  // touching overlaps
  EXPECT_FALSE(overlap(r, {9.001f, 0, 12, 12}));
}

}  // namespace
}  // namespace tessivar::cup
