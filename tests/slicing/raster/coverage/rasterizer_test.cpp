#include "slicing/raster/coverage/rasterizer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "slicing/raster/context/graphic_context.hpp"

namespace tessivar::coverage {
namespace {

struct Recorder final : Painter {
  std::vector<Span> spans;
  int calls = 0;
  bool lastDone = false;
  void Paint(std::span<const Span> s, bool done) override {
    spans.insert(spans.end(), s.begin(), s.end());
    ++calls;
    lastDone = done;
  }
  void SetColor(paths::Color) override {}
  void SetConfig(paths::Config) override {}
};

using Poly = std::vector<std::pair<double, double>>;

// rule: 0 even-odd, 1 non-zero, 2 positive winding. With bandRows, even small paths go band
// by band, into dense sums or (bandList) a cell list per band.
std::vector<Span> fill(int w, int h, const std::vector<Poly>& polys, int rule = 0, bool skip = true,
                       int bandRows = 0, bool bandList = false) {
  Rasterizer r(w, h);
  r.UseNonZeroWinding = rule == 1;
  r.PositiveWinding = rule == 2;
  r.SkipOutside = skip;
  r.BandRows = bandRows;
  if (bandRows > 0) {
    r.SmallPathEdges = 0;
    r.BandListEdges = bandList ? SIZE_MAX : 0;
  }
  context::FtLineBuilder b(r);
  for (const Poly& p : polys) {
    b.MoveTo(p[0].first, p[0].second);
    for (size_t i = 1; i < p.size(); ++i) b.LineTo(p[i].first, p[i].second);
    b.LineTo(p[0].first, p[0].second);
    b.End();
  }
  Recorder rec;
  r.Rasterize(rec);
  EXPECT_TRUE(rec.lastDone);
  return rec.spans;
}

bool same(const Span& a, const Span& b) {
  return a.Y == b.Y && a.X0 == b.X0 && a.X1 == b.X1 && a.Alpha == b.Alpha;
}

TEST(Rasterizer, SquareGivesEdgeCellAndRunPerRow) {
  auto spans = fill(20, 20, {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}});
  ASSERT_EQ(spans.size(), 20u);
  for (int y = 0; y < 10; ++y) {
    EXPECT_TRUE(same(spans[2 * y], {y, 0, 1, 65535}));
    EXPECT_TRUE(same(spans[2 * y + 1], {y, 1, 10, 65535}));
  }
}

TEST(Rasterizer, HalfPixelShiftGivesHalfCoverageAtBothEdges) {
  auto spans = fill(20, 20, {{{0.5, 0}, {10.5, 0}, {10.5, 10}, {0.5, 10}}});
  ASSERT_EQ(spans.size(), 30u);
  for (int y = 0; y < 10; ++y) {
    EXPECT_TRUE(same(spans[3 * y], {y, 0, 1, 32776}));  // 2048 widened to 16 bits
    EXPECT_TRUE(same(spans[3 * y + 1], {y, 1, 10, 65535}));
    EXPECT_TRUE(same(spans[3 * y + 2], {y, 10, 11, 32776}));
  }
}

TEST(Rasterizer, NestedSquaresByFillRule) {
  const Poly outer{{0, 0}, {8, 0}, {8, 8}, {0, 8}}, inner{{2, 2}, {6, 2}, {6, 6}, {2, 6}};
  const Poly innerReversed{{2, 2}, {2, 6}, {6, 6}, {6, 2}};
  auto covered = [](const std::vector<Span>& spans, int x, int y) {
    for (const Span& s : spans)
      if (s.Y == y && s.X0 <= x && x < s.X1) return s.Alpha;
    return 0u;
  };
  auto eo = fill(8, 8, {outer, inner});
  auto nzSame = fill(8, 8, {outer, inner}, true);
  auto nzOpposite = fill(8, 8, {outer, innerReversed}, true);
  EXPECT_EQ(covered(eo, 4, 4), 0u);
  EXPECT_EQ(covered(eo, 1, 4), 65535u);
  EXPECT_EQ(covered(nzSame, 4, 4), 65535u);
  EXPECT_EQ(covered(nzOpposite, 4, 4), 0u);
  // Positive winding: the outer square (positive shoelace sum) counts +1, a square wound the
  // other way -1, so only where the sum is above zero is lit.
  const Poly outerReversed{{0, 0}, {0, 8}, {8, 8}, {8, 0}};
  EXPECT_EQ(covered(fill(8, 8, {outer, inner}, 2), 4, 4), 65535u);
  EXPECT_EQ(covered(fill(8, 8, {outer, innerReversed}, 2), 4, 4), 0u);
  EXPECT_EQ(covered(fill(8, 8, {outer, innerReversed}, 2), 1, 4), 65535u);
  EXPECT_TRUE(fill(8, 8, {outerReversed}, 2).empty());
  EXPECT_TRUE(fill(8, 8, {outerReversed, innerReversed}, 2).empty());
  EXPECT_EQ(covered(nzOpposite, 7, 7), 65535u);
}

TEST(Rasterizer, ContourLeftOfCanvasStillCounts) {
  auto spans = fill(10, 4, {{{-5, 0}, {5, 0}, {5, 2}, {-5, 2}}});
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_TRUE(same(spans[0], {0, 0, 5, 65535}));
  EXPECT_TRUE(same(spans[1], {1, 0, 5, 65535}));
}

TEST(Rasterizer, SpansComeInBatchesAndAClearedRasterizerPaintsNothing) {
  Rasterizer r(200, 200);
  context::FtLineBuilder b(r);
  b.MoveTo(0.5, 0);
  b.LineTo(150.5, 0);
  b.LineTo(150.5, 150);
  b.LineTo(0.5, 150);
  b.LineTo(0.5, 0);
  b.End();
  Recorder rec;
  r.Rasterize(rec);
  EXPECT_EQ(rec.spans.size(), 450u);
  EXPECT_GE(rec.calls, 450 / 63);
  r.Clear();
  Recorder none;
  r.Rasterize(none);
  EXPECT_TRUE(none.spans.empty());
  EXPECT_EQ(none.calls, 1);
}

// Edges far outside the canvas are summed in runs, and the canvas is walked in bands of rows;
// the result must equal walking every cell of the whole canvas in one go.
TEST(Rasterizer, SkippingOutsideMatchesWalkingEveryCell) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> coord(-300, 400);
  for (int round = 0; round < 400; ++round) {
    std::vector<Poly> polys(1 + round % 3);
    for (Poly& p : polys) {
      p.resize(3 + rng() % 6);
      for (auto& pt : p) {
        pt = {coord(rng), coord(rng)};
        // Every other round on half pixels: edges share rows, columns and cells more often.
        if (round % 4 >= 2) pt = {std::round(pt.first * 2) / 2, std::round(pt.second * 2) / 2};
      }
    }
    const int rule = round % 3;
    auto slow = fill(100, 80, polys, rule, false);
    for (int band : {0, 1, 3, 7, 64})
      for (bool list : {false, true}) {
        if (band == 0 && list) continue;
        auto fast = fill(100, 80, polys, rule, true, band, list);
        ASSERT_EQ(fast.size(), slow.size()) << round << " band " << band << " list " << list;
        for (size_t i = 0; i < fast.size(); ++i)
          ASSERT_TRUE(same(fast[i], slow[i])) << round << " " << i << " band " << band << " list " << list;
      }
  }
}

TEST(Rasterizer, OneContourGivesTheSamePixelsByEveryRule) {
  // A single shell drawn under positive winding keeps the pixels that filling it on its own
  // gave: random triangles, turned to a positive shoelace sum, partly beyond the right and
  // lower edges.
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> coord(0, 120);
  for (int round = 0; round < 300; ++round) {
    Poly t(3);
    for (auto& pt : t) pt = {coord(rng), coord(rng)};
    const double s = (t[1].first - t[0].first) * (t[2].second - t[0].second) -
                     (t[2].first - t[0].first) * (t[1].second - t[0].second);
    if (s < 0) std::swap(t[1], t[2]);
    const auto eo = fill(100, 80, {t}), pos = fill(100, 80, {t}, 2);
    ASSERT_EQ(eo.size(), pos.size()) << round;
    for (size_t i = 0; i < eo.size(); ++i) ASSERT_TRUE(same(eo[i], pos[i])) << round << " " << i;
  }
}

TEST(Rasterizer, ResizedRasterizerKeepsItsSumsInBounds) {
  // A narrow canvas with tall bands, then a wide one: the band buffers follow the new width.
  Rasterizer r(40, 300);
  r.SmallPathEdges = 0;
  for (auto [w, h] : {std::pair{40, 300}, std::pair{5000, 30}, std::pair{64, 64}}) {
    r.SetBounds(w, h);
    context::FtLineBuilder b(r);
    b.MoveTo(0.5, 0.5);
    b.LineTo(w - 0.5, 0.5);
    b.LineTo(w - 0.5, h - 0.5);
    b.LineTo(0.5, h - 0.5);
    b.LineTo(0.5, 0.5);
    b.End();
    Recorder rec;
    r.Rasterize(rec);
    r.Clear();
    ASSERT_FALSE(rec.spans.empty());
    EXPECT_EQ(rec.spans.back().Y, h - 1);
    EXPECT_EQ(rec.spans.back().X1, w);
  }
}

TEST(Rasterizer, HugeAndNonFiniteCoordinatesStayBounded) {
  // A polygon millions of pixels across covers the whole canvas and takes no time per pixel
  // outside it; a point that is not finite is dropped and its contour still closes.
  auto spans = fill(64, 8, {{{-1e7, -1e7}, {1e7, -1e7}, {1e7, 1e7}, {-1e7, 1e7}}});
  ASSERT_EQ(spans.size(), 8u);
  for (const Span& s : spans) EXPECT_TRUE(s.X0 == 0 && s.X1 == 64 && s.Alpha == 65535);
  auto dropped = fill(16, 4, {{{0, 0}, {8, 0}, {NAN, 3}, {8, 2}, {0, 2}}});
  auto plain = fill(16, 4, {{{0, 0}, {8, 0}, {8, 2}, {0, 2}}});
  ASSERT_EQ(dropped.size(), plain.size());
  for (size_t i = 0; i < plain.size(); ++i) EXPECT_TRUE(same(dropped[i], plain[i]));
  auto lostStart = fill(16, 4, {{{INFINITY, 0}, {8, 0}, {8, 2}, {0, 2}, {0, 0}}});
  ASSERT_EQ(lostStart.size(), plain.size());
  for (size_t i = 0; i < plain.size(); ++i) EXPECT_TRUE(same(lostStart[i], plain[i]));
}

}  // namespace
}  // namespace tessivar::coverage
