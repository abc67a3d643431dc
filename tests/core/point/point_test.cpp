/*
 * Checks the handling of line segments that should form closed outlines: turning the segments of a
 * chain head to tail, point-in-polygon, closeness of ends, and the merging of broken loops into
 * closed ones. Seg and Halves build the inputs, with exact or slightly separated joins.
 * MergeFaultyLoops answers with the loops it closed, a report text and a flag that is false when
 * pieces are left over. The last test covers SupportPoint: distance, JSON round trip and
 * numbering.
 */
#include "core/point/point.hpp"

#include <gtest/gtest.h>

namespace tessivar::point {
namespace {

Point Seg(float x1, float y1, float x2, float y2, uint32_t id = 0) { return {x1, y1, x2, y2, id}; }

// Two open halves of the square (0,0)-(s,s), three segments each (so that neither half's
// first and last segments touch), shifted apart by gap along X at the joins.
std::vector<Points> Halves(float s, float gap) {
  // With s = 10 and gap = 0.3, a ends at (10,10) where b starts at (10.3,10), and b ends at
  // (-0.3,0) where a starts at (0,0): both joins miss by 0.3.
  Points a{Seg(0, 0, s, 0), Seg(s, 0, s, s / 2), Seg(s, s / 2, s, s)};
  Points b{Seg(s + gap, s, 0, s), Seg(0, s, 0, s / 2), Seg(0, s / 2, 0 - gap, 0)};
  return {a, b};
}

TEST(Points, OrderLines) {
  struct Case {
    const char* name;
    Points in, want;
  };
  // In "nearest end" the second segment ends at (5,0). The third has (5.5,0) at 0.5 and (3,3) at
  // about 3.6 from there, so it is turned round.
  const Case cases[] = {
      {"keep, swap, keep",
       {Seg(0, 0, 1, 0), Seg(2, 0, 1, 0), Seg(2, 0, 2, 1)},
       {Seg(0, 0, 1, 0), Seg(1, 0, 2, 0), Seg(2, 0, 2, 1)}},
      {"first reversed towards the second",
       {Seg(1, 0, 0, 0), Seg(1, 0, 1, 1)},
       {Seg(0, 0, 1, 0), Seg(1, 0, 1, 1)}},
      // Start and end of the first are equally near the second: ties swap.
      {"tie swaps the first",
       {Seg(-1, 0, 1, 0), Seg(0, 1, 0, 2)},
       {Seg(1, 0, -1, 0), Seg(0, 1, 0, 2)}},
      // No exact match: the nearer end wins, ties swap.
      {"nearest end",
       {Seg(0, 0, 1, 0), Seg(1.1f, 0, 5, 0), Seg(3, 3, 5.5f, 0)},
       {Seg(0, 0, 1, 0), Seg(1.1f, 0, 5, 0), Seg(5.5f, 0, 3, 3)}},
      {"single segment untouched", {Seg(1, 0, 0, 0)}, {Seg(1, 0, 0, 0)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Points p = c.in;
    p.OrderLines();
    EXPECT_EQ(p, c.want);
  }
}

TEST(Points, InPolygon) {
  const Points square{Seg(0, 0, 1, 0), Seg(1, 0, 1, 1), Seg(1, 1, 0, 1), Seg(0, 1, 0, 0)};
  struct Case {
    float x, y;
    bool want;
  };
  // With the left edge in and the right edge out, a point on the border between two such squares
  // side by side belongs to one only.
  const Case cases[] = {
      {0.5f, 0.5f, true}, {1.5f, 0.5f, false}, {0, 0.5f, true},  // left edge inside
      {1, 0.5f, false},                                          // right edge outside
      {0.5f, -0.1f, false}, {0.5f, 1.1f, false},
  };
  for (const auto& c : cases) EXPECT_EQ(square.InPolygon(c.x, c.y), c.want) << c.x << "," << c.y;
  EXPECT_FALSE(Points{}.InPolygon(0, 0));
}

TEST(Points, Close) {
  EXPECT_FALSE(Close(Seg(0, 0, 1, 0), Seg(1.001f, 0, 3, 3), 0.001f));  // strict
  EXPECT_TRUE(Close(Seg(0, 0, 1, 0), Seg(1.0005f, 0.0005f, 3, 3), 0.001f));
  EXPECT_TRUE(Close(Seg(0, 0, 1, 0), Seg(5, 5, 0, 0.0009f), 0.001f));  // start of a, end of b
  // The second segment starts on the middle of the first, but only ends count, and the nearest two
  // are 0.5 apart.
  EXPECT_FALSE(Close(Seg(0, 0, 1, 0), Seg(0.5f, 0, 0.5f, 1), 0.4f));
}

TEST(MergeFaultyLoops, Cases) {
  struct Case {
    const char* name;
    std::vector<Points> in;
    size_t closed;
    std::string report;
    bool all;
  };
  std::vector<Points> withStray = Halves(10, 0);
  withStray.push_back(Points{Seg(50, 50, 60, 60)});
  std::vector<Points> reversed = Halves(10, 0);
  // Both steps are needed to keep the chain connected: the order is reversed and each segment
  // turned, so the half now runs from (0,0) to (10,10).
  std::reverse(reversed[1].begin(), reversed[1].end());
  for (auto& s : reversed[1]) std::swap(s.X1, s.X2), std::swap(s.Y1, s.Y2);
  // The report starts with the tolerance at which the pieces met: a gap of 0.3 is joined at .5,
  // one of 1.5 at 2. The number after R counts the pieces left over.
  const Case cases[] = {
      {"exact halves", Halves(10, 0), 1, "line: .001:1:1", true},
      {"0.3 mm apart", Halves(10, 0.3f), 1, "line: .5:1:1", true},
      {"1.5 mm apart", Halves(10, 1.5f), 1, "line: 2.:1:1", true},
      {"stray segment dropped", withStray, 1, "line: .001:1:1|R:1", false},
      {"second half reversed", reversed, 1, "line: .001:1:1", true},
      {"nothing", {}, 0, "", true},
      {"only strays", {Points{Seg(0, 0, 1, 1)}, Points{Seg(9, 9, 8, 8)}}, 0, "line: |R:2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MergeResult r = MergeFaultyLoops(c.in);
    EXPECT_EQ(r.loops.size(), c.closed);
    EXPECT_EQ(r.report, c.report);
    EXPECT_EQ(r.allJoined, c.all);
    for (const auto& l : r.loops) EXPECT_EQ(l.size(), 6u);
  }
}

TEST(MergeFaultyLoops, SingleLoopReturnedUnchanged) {
  // The two segments do not touch, yet a lone loop is passed through without any attempt to close
  // it.
  const std::vector<Points> one{Points{Seg(0, 0, 1, 0), Seg(5, 5, 6, 6)}};
  const MergeResult r = MergeFaultyLoops(one);
  ASSERT_EQ(r.loops.size(), 1u);
  EXPECT_EQ(r.loops[0], one[0]);
  EXPECT_EQ(r.report, "");
  EXPECT_TRUE(r.allJoined);
}

TEST(MergeFaultyLoops, JoinsByEveryEndPairing) {
  // A square cut into four single segments in scrambled orientation.
  const std::vector<Points> in{Points{Seg(0, 0, 1, 0)}, Points{Seg(1, 1, 0, 1)},
                               Points{Seg(1, 1, 1, 0)}, Points{Seg(0, 0, 0, 1)}};
  const MergeResult r = MergeFaultyLoops(in);
  ASSERT_EQ(r.loops.size(), 1u);
  EXPECT_EQ(r.loops[0].size(), 4u);
  EXPECT_EQ(r.report, "line: .001:3:1");
  EXPECT_TRUE(r.allJoined);
}

TEST(SupportPoint, DistanceJsonAndNumbering) {
  SupportPoint a{1, 0.4f, false, 0, 0, -1, 0, 0, 0}, b = a;
  // A 3-4-5 triangle puts b exactly 5 from a, so a limit of 5 shows that the comparison is strict.
  b.X = 3, b.Y = 4;
  EXPECT_TRUE(a.IsCloserThan(b, 5.01f));
  EXPECT_FALSE(a.IsCloserThan(b, 5));

  json::Writer w;
  b.WriteJSON(w);
  EXPECT_EQ(w.Text(),
            R"({"id":1,"head_front_radius":0.4,"is_new_island":false,"normal_x":0,"normal_y":0,"normal_z":-1,"x":3,"y":4,"z":0})");
  auto back = SupportPoint::FromJSON(json::Json::parse(w.Text()));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, b);
  EXPECT_FALSE(SupportPoint::FromJSON(json::Json::parse(R"({"x":"1"})")));
  EXPECT_FALSE(SupportPoint::FromJSON(json::Json::parse(R"({"id":-1})")));
  EXPECT_FALSE(SupportPoint::FromJSON(json::Json::parse(R"([1])")));

  // The incoming ids are all 1 and the island flags false; both are replaced, the ids by 10, 11,
  // 12.
  auto pts = JSONPointsToPoints({a, b, a}, 10);
  ASSERT_EQ(pts.size(), 3u);
  for (uint32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(pts[k].ID, 10 + k);
    EXPECT_TRUE(pts[k].IsNewIsland);
  }
}

}  // namespace
}  // namespace tessivar::point
