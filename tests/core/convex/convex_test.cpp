/*
 * Checks a planar convex hull against fixed cases, random clouds and points with NaN. With four or
 * more points Compute sorts its argument in place by X, then Y, and returns the corners
 * counter-clockwise from the smallest point. Shorter lists come back as given, neither sorted nor
 * reduced. Since the argument may be reordered, the tests pass a copy and keep the original to
 * compare with.
 */
#include "core/convex/convex.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace tessivar::convex {
namespace {

using Pts = std::vector<Point>;

struct HullCase {
  const char* name;
  Pts in;
  Pts want;
};

TEST(ConvexCompute, Table) {
  const Pts square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  // The limit of four points shows in the collinear rows: five points on a line shrink to their
  // two ends, while three stay as they are. Four equal points give that point twice.
  const std::vector<HullCase> cases = {
      {"square and centre", {{0.5, 0.5}, {1, 1}, {0, 0}, {0, 1}, {1, 0}}, square},
      {"square and centre, other order", {{1, 0}, {0, 1}, {0.5, 0.5}, {1, 1}, {0, 0}}, square},
      {"square with points on its edges", {{0.5, 0}, {1, 1}, {0, 0.5}, {0, 0}, {1, 0.5}, {0, 1}, {1, 0}, {0.5, 1}},
       square},
      {"square with a repeated corner", {{1, 1}, {0, 0}, {1, 1}, {0, 1}, {1, 0}, {0, 0}}, square},
      {"five on a line", {{2, 2}, {0, 0}, {4, 4}, {1, 1}, {3, 3}}, {{0, 0}, {4, 4}}},
      {"vertical line", {{0, 3}, {0, 1}, {0, 0}, {0, 2}}, {{0, 0}, {0, 3}}},
      {"four equal points", {{2, 3}, {2, 3}, {2, 3}, {2, 3}}, {{2, 3}, {2, 3}}},
      {"three collinear kept as given", {{2, 2}, {0, 0}, {1, 1}}, {{2, 2}, {0, 0}, {1, 1}}},
      {"three equal kept", {{1, 1}, {1, 1}, {1, 1}}, {{1, 1}, {1, 1}, {1, 1}}},
      {"one point", {{5, -1}}, {{5, -1}}},
      {"empty", {}, {}},
      {"triangle with inner point", {{0, 0}, {4, 0}, {1, 1}, {2, 3}}, {{0, 0}, {4, 0}, {2, 3}}},
      {"smallest Y among equal X first", {{0, 2}, {3, 1}, {0, -1}, {1, 0}, {3, 0}}, {{0, -1}, {3, 0}, {3, 1}, {0, 2}}},
  };
  for (const auto& c : cases) {
    Pts in = c.in;
    EXPECT_EQ(Compute(in), c.want) << c.name;
    if (c.in.size() >= 4) {
      EXPECT_TRUE(std::is_sorted(in.begin(), in.end(), Less)) << c.name;
      // Sorting may only reorder the input; a lost or doubled point would fail here.
      EXPECT_TRUE(std::is_permutation(in.begin(), in.end(), c.in.begin(), c.in.end())) << c.name;
    } else {
      EXPECT_EQ(in, c.in) << c.name << ": short lists are not sorted";
    }
  }
}

TEST(ConvexCompute, RandomCloudsGiveStrictlyConvexEnclosingHull) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> coord(-20, 20);  // small grid: many ties and collinear points
  for (int round = 0; round < 200; ++round) {
    Pts pts(4 + round % 60);
    // Whole-number coordinates keep the cross products below exact, so comparing them with 0 needs
    // no tolerance.
    for (auto& p : pts) p = {double(coord(rng)), double(coord(rng))};
    Pts work = pts;
    const Pts hull = Compute(work);
    ASSERT_GE(hull.size(), 1u);
    EXPECT_EQ(hull.front(), *std::min_element(pts.begin(), pts.end(), Less));
    // A cloud lying on one line has only two hull points and no turns to test.
    if (hull.size() < 3) continue;
    const size_t n = hull.size();
    for (size_t i = 0; i < n; ++i) {
      const Point& a = hull[i];
      const Point& b = hull[(i + 1) % n];
      const Point& c = hull[(i + 2) % n];
      // Strict left turns: counter-clockwise, no collinear or repeated hull points.
      EXPECT_GT((b.X - a.X) * (c.Y - b.Y) - (b.Y - a.Y) * (c.X - b.X), 0) << "round " << round;
      // Each point must lie to the left of the edge from a to b or on it, so zero is allowed here
      // though not for the turns.
      for (const Point& p : pts)
        EXPECT_GE((b.X - a.X) * (p.Y - a.Y) - (b.Y - a.Y) * (p.X - a.X), 0) << "point outside, round " << round;
    }
  }
}

TEST(ConvexCompute, NaNCoordinatesSortLastWithoutFault) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1, 1);
  // Every comparison with NaN is false, so a plain less-than would break the ordering a sort
  // relies on; Less has to give NaN a fixed place. Indices divisible by 77 get it in both
  // coordinates.
  Pts pts(5000);
  for (size_t i = 0; i < pts.size(); ++i) {
    pts[i] = {u(rng), u(rng)};
    if (i % 7 == 0) pts[i].X = nan;
    if (i % 11 == 0) pts[i].Y = nan;
  }
  Pts work = pts;
  (void)Compute(work);
  ASSERT_EQ(work.size(), pts.size());
  // From the first NaN in X onwards all others must have one too, which proves that they form the
  // tail.
  const auto firstNaN = std::find_if(work.begin(), work.end(), [](const Point& p) { return std::isnan(p.X); });
  EXPECT_TRUE(std::all_of(firstNaN, work.end(), [](const Point& p) { return std::isnan(p.X); }));
  EXPECT_TRUE(std::is_sorted(work.begin(), work.end(), Less));
}

TEST(ConvexPointList, SortInterface) {
  Pts pts = {{1, 2}, {1, 1}, {0, 5}};
  // The list works on pts itself, not on a copy, so the swap below is visible there.
  PointList l(pts);
  EXPECT_EQ(l.Len(), 3u);
  EXPECT_TRUE(l.Less(1, 0));   // equal X: Y decides
  EXPECT_FALSE(l.Less(0, 1));
  EXPECT_TRUE(l.Less(2, 1));   // X decides
  // A point is not less than itself, as a strict ordering requires.
  EXPECT_FALSE(l.Less(0, 0));
  l.Swap(0, 2);
  EXPECT_EQ(pts[0], (Point{0, 5}));
  EXPECT_EQ(pts[2], (Point{1, 2}));
}

}  // namespace
}  // namespace tessivar::convex
