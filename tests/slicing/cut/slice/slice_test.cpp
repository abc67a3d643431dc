#include "slicing/cut/slice/slice.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>

#include "core/mlog/mlog.hpp"
#include "models.hpp"

namespace tessivar::slice {
namespace {

using slicetest::Box;
using slicetest::Ring;
using slicetest::Sphere;
using tri::Vertex;

struct Loop {
  point::Points pts;
  bool filled, faulty;
};

struct NoDrawer {
  int boundaries = 0;
  void CalcBoundary() { ++boundaries; }
};

// Cuts one layer of m at z the way the engine does.
std::pair<bool, std::vector<Loop>> CutAt(const mesh::Mesh& m, float z) {
  Slicer s(m);
  auto [a, b] = s.AtHeight(z, 0, 0);
  std::vector<Loop> loops;
  NoDrawer d;
  const bool ok = s.SliceLayer(
      d, [&](point::Points p, bool f, bool x) { loops.push_back({std::move(p), f, x}); }, 1, z, a,
      b);
  EXPECT_EQ(d.boundaries, 1);
  return {ok, loops};
}

double SignedArea(const point::Points& p) {
  double a = 0;
  for (const auto& s : p) a += double(s.X1) * s.Y2 - double(s.X2) * s.Y1;
  return a / 2;
}

TEST(PlaneSlicer, CubeAndRingGiveClosedClassifiedLoops) {
  {
    auto [ok, loops] = CutAt(Box({0, 0, 0}, {10, 10, 10}), 5);
    EXPECT_TRUE(ok);
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_EQ(loops[0].pts.size(), 8u);
    EXPECT_TRUE(loops[0].filled);
    EXPECT_FALSE(loops[0].faulty);
    EXPECT_NEAR(std::fabs(SignedArea(loops[0].pts)), 100, 1e-3);
    // Oriented head to tail.
    const auto& p = loops[0].pts;
    for (size_t i = 0; i < p.size(); ++i) {
      const auto& n = p[(i + 1) % p.size()];
      EXPECT_FLOAT_EQ(p[i].X2, n.X1);
      EXPECT_FLOAT_EQ(p[i].Y2, n.Y1);
    }
  }
  {
    auto [ok, loops] = CutAt(Ring(10, 5), 2.5f);
    EXPECT_TRUE(ok);
    ASSERT_EQ(loops.size(), 2u);
    int outer = 0, holes = 0;
    for (const auto& l : loops) {
      const double a = std::fabs(SignedArea(l.pts));
      if (l.filled) {
        ++outer;
        EXPECT_NEAR(a, 900, 1e-2);
      } else {
        ++holes;
        EXPECT_NEAR(a, 100, 1e-2);
      }
      EXPECT_FALSE(l.faulty);
    }
    EXPECT_EQ(outer, 1);
    EXPECT_EQ(holes, 1);
  }
}

TEST(PlaneSlicer, SphereLoopHasTheCircleArea) {
  const float r = 10;
  const auto m = Sphere({0, 0, r}, r, 40, 64);
  for (float z : {1.0f, 5.0f, 10.1f, 17.3f}) {
    auto [ok, loops] = CutAt(m, z);
    EXPECT_TRUE(ok);
    ASSERT_EQ(loops.size(), 1u) << z;
    EXPECT_TRUE(loops[0].filled);
    const double rr = r * r - double(z - r) * (z - r);
    EXPECT_NEAR(std::fabs(SignedArea(loops[0].pts)), M_PI * rr, 0.02 * M_PI * rr) << z;
  }
}

// A plane exactly through a ring of vertices (a sphere's latitude ring, a box's bottom face)
// still gives the full cross-section, not degenerate segments.
TEST(PlaneSlicer, PlaneThroughVerticesKeepsTheSection) {
  const float r = 10;
  const auto m = Sphere({0, 0, r}, r, 40, 64);
  std::vector<float> rings;
  for (uint32_t i = 0; i < m.Tris->Count(); ++i) {
    const float z = m.Tris->TriZ(i)[0];
    if (z > 2 && z < 18 && (rings.empty() || rings.back() != z)) rings.push_back(z);
  }
  ASSERT_GT(rings.size(), 3u);
  for (float z : {rings[0], rings[rings.size() / 2], rings.back()}) {
    auto [ok, loops] = CutAt(m, z);
    ASSERT_EQ(loops.size(), 1u) << z;
    EXPECT_TRUE(loops[0].filled);
    const double rr = r * r - double(z - r) * (z - r);
    EXPECT_NEAR(std::fabs(SignedArea(loops[0].pts)), M_PI * rr, 0.02 * M_PI * rr) << z;
  }
  auto [ok, bottom] = CutAt(Box({0, 0, 0}, {10, 10, 10}), 0);
  ASSERT_EQ(bottom.size(), 1u);
  EXPECT_NEAR(std::fabs(SignedArea(bottom[0].pts)), 100, 1e-3);
  auto [ok2, top] = CutAt(Box({0, 0, 0}, {10, 10, 10}), 10);
  EXPECT_TRUE(top.empty());
}

// The solid area of a layer's loops: outer contours add, holes take away.
double SolidArea(const std::vector<Loop>& loops) {
  double a = 0;
  for (const auto& l : loops) a += (l.filled ? 1 : -1) * std::fabs(SignedArea(l.pts));
  return a;
}

// Parts that touch: where four facets share an edge the section has a node of degree four,
// where parts share a vertex on the plane their loops meet in one point. Every loop closes,
// none is lost and each is classified on its own, whatever the facets' order.
TEST(PlaneSlicer, TouchingPartsKeepEveryLoop) {
  struct Case {
    const char* name;
    std::vector<Vertex> corners;
    std::vector<float> heights;
    double area;  // mm2 at every height
    size_t loops;
  };
  // Two octahedra side by side whose equators (z = 1) share the corner (10, 10, 1).
  auto diamond = [](float cx, float cy, std::vector<Vertex>& t) {
    const Vertex e[4] = {{cx - 5, cy, 1}, {cx, cy - 5, 1}, {cx + 5, cy, 1}, {cx, cy + 5, 1}};
    const Vertex top{cx, cy, 2}, bottom{cx, cy, 0};
    for (int k = 0; k < 4; ++k) {
      const Vertex a = e[k], b = e[(k + 1) % 4];
      t.insert(t.end(), {a, b, top, b, a, bottom});
    }
  };
  std::vector<Vertex> diamonds;
  diamond(5, 10, diamonds);
  diamond(15, 10, diamonds);
  const std::vector<Case> cases{
      {"two boxes on an edge", slicetest::TwoBoxesOnAnEdge(), {0.05f, 0.5f, 1.0f, 1.37f, 1.95f}, 200, 2},
      {"two octahedra on a vertex", diamonds, {1.0f}, 100, 2},
  };
  for (const Case& c : cases)
    for (unsigned seed = 0; seed <= 40; ++seed) {
      const auto corners = seed == 0 ? c.corners : slicetest::ShuffledFacets(c.corners, seed);
      const auto m = slicetest::Finish(corners);
      for (float z : c.heights) {
        SCOPED_TRACE(std::string(c.name) + ", order " + std::to_string(seed) + ", z " + std::to_string(z));
        auto [ok, loops] = CutAt(m, z);
        EXPECT_TRUE(ok);
        EXPECT_EQ(loops.size(), c.loops);
        for (const auto& l : loops) {
          EXPECT_TRUE(l.filled);
          EXPECT_FALSE(l.faulty);
        }
        EXPECT_NEAR(SolidArea(loops), c.area, 1e-3);
      }
    }
}

TEST(PlaneSlicer, WindowAndCandidates) {
  // Two stacked boxes: 0..1 and 5..6.
  auto a = Box({0, 0, 0}, {1, 1, 1});
  a.Merge(Box({0, 0, 5}, {1, 1, 6}));
  a.SortByZ();
  Slicer s(a);
  // Below everything: start stays, end moves only over triangles within 0.2 mm.
  auto [s0, e0] = s.AtHeight(-0.5f, 0, 0);
  EXPECT_EQ(s0, 0u);
  EXPECT_EQ(e0, 0u);
  auto [s1, e1] = s.AtHeight(-0.1f, 0, 0);
  EXPECT_EQ(s1, 0u);
  EXPECT_LT(e1, 12u);
  for (uint32_t t = 0; t <= e1; ++t) EXPECT_LE(s.TriZ(t)[0], 0.1f);
  // A plane at the bottom face's height cuts the walls whose lowest vertex is at z but not
  // the bottom face (both upper vertices at z).
  auto [s2, e2] = s.AtHeight(0, 0, 0);
  const auto cut = s.SelectTris(0, s2, e2);
  EXPECT_EQ(cut.size(), 8u);
  for (uint32_t t : cut) EXPECT_GT(s.BiggestZ(t), 0);
  // The window moves up: at 5.5 everything of the lower box lies before start.
  auto [s3, e3] = s.AtHeight(5.5f, s2, e2);
  EXPECT_LE(s.TriZ(e3)[0], 5.7f);
  for (uint32_t t = e3 + 1; t < s.Count(); ++t) EXPECT_GT(s.TriZ(t)[0], 5.7f);
  EXPECT_EQ(s.SelectTris(5.5f, s3, e3).size(), 8u);
  auto [s4, e4] = s.AtHeightBiDir(5.5f, 0, 0);
  EXPECT_LE(s4, s3);
  EXPECT_EQ(e4, e3);
}

// The one-pass selection the cut uses gives the height and candidates of ClearOfVertices
// then SelectTris: at every corner height (where the plane must move) and next to it, below
// and above everything, at heights that are not numbers, over windows cut short, empty or
// reaching past the mesh.
TEST(PlaneSlicer, OnePassSelectionIsClearThenSelect) {
  auto m = Sphere({0, 0, 10}, 10, 12, 16);
  m.Merge(Box({30, 0, 2}, {35, 5, 7}));
  m.SortByZ();
  const Slicer s(m);
  const uint32_t n = s.Count();
  std::vector<float> heights = {-1, 25, NAN, INFINITY, -INFINITY};
  for (uint32_t t = 0; t < n; t += 7)
    for (float z : s.TriZ(t)) heights.insert(heights.end(), {z, std::nextafter(z, 100.f), std::nextafter(z, -100.f)});
  const std::vector<std::pair<uint32_t, uint32_t>> windows = {{0, n - 1}, {0, n + 50}, {n / 3, n / 2}, {n / 2, n / 3}, {n - 1, n - 1}, {n + 5, n + 9}};
  for (float z : heights)
    for (auto [a, b] : windows) {
      const float want = s.ClearOfVertices(z, a, b);
      const auto wantTris = s.SelectTris(want, a, b);
      std::vector<uint32_t> got = {12345};  // what the list held before is dropped
      const float gotZ = s.clearAndSelect(z, a, b, got);
      EXPECT_TRUE(gotZ == want || (std::isnan(gotZ) && std::isnan(want))) << z;
      EXPECT_EQ(got, wantTris) << z << " window " << a << "-" << b;
    }
  const mesh::Mesh empty;
  const Slicer none(empty);
  std::vector<uint32_t> got = {1};
  EXPECT_EQ(none.clearAndSelect(1, 0, 0, got), 1.0f);
  EXPECT_TRUE(got.empty());
}

TEST(PlaneSlicer, EmptyMeshGivesNoLoops) {
  mesh::Mesh empty;
  Slicer s(empty);
  auto [a, b] = s.AtHeight(1, 0, 0);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 0u);
  EXPECT_TRUE(s.SelectTris(1, a, b).empty());
  int calls = 0;
  NoDrawer d;
  EXPECT_TRUE(s.SliceLayer(d, [&](point::Points, bool, bool) { ++calls; }, 1, 1, a, b));
  EXPECT_EQ(calls, 0);
}

TEST(PlaneSlicer, NeighbourTestAndQualifiedMatch) {
  const auto m = Box({0, 0, 0}, {1, 1, 1});
  Slicer s(m);
  // Same shared vertices at the same positions: not neighbours.
  EXPECT_FALSE(s.IsConnected(0, 1, {0, 1, 2}, {0, 1, 5}, 0.5f).first);
  EXPECT_FALSE(s.IsConnected(3, 3, {0, 1, 2}, {0, 1, 2}, 0.5f).first);
  EXPECT_FALSE(s.IsConnected(0, 1, {0, 1, 2}, {7, 8, 9}, 0.5f).first);
  // A triangle and a neighbour across an edge that straddles the plane.
  uint32_t a = 0, b = 0;
  bool found = false;
  const auto cut = s.SelectTris(0.5f, 0, s.Count() - 1);
  for (uint32_t x : cut)
    for (uint32_t y : cut)
      if (!found && s.IsConnected(x, y, s.VertexIDs(x), s.VertexIDs(y), 0.5f).first)
        a = x, b = y, found = true;
  ASSERT_TRUE(found);
  const auto [ok, far] = s.IsConnected(a, b, s.VertexIDs(a), s.VertexIDs(b), 0.5f);
  EXPECT_TRUE(ok);
  const auto va = s.VertexIDs(a), vb = s.VertexIDs(b);
  EXPECT_TRUE(vb[far] != va[0] && vb[far] != va[1] && vb[far] != va[2]);
  EXPECT_FALSE(s.IsConnected(a, b, va, vb, 2.0f).first);  // the plane misses the edge
  EXPECT_TRUE(Slicer::IsQualifiedMatch(1, 3, 2, 0, 1, 2, 3));
  EXPECT_TRUE(Slicer::IsQualifiedMatch(3, 1, 3, 0, 1, 2, 3));
  EXPECT_FALSE(Slicer::IsQualifiedMatch(1, 3, 4, 0, 1, 2, 3));
  EXPECT_FALSE(Slicer::IsQualifiedMatch(1, 3, 2, 0, 1, 0, 1));
}

// A box with side triangles removed: open chains.
mesh::Mesh Holed(const std::vector<Vertex>& corners, const std::vector<int>& drop) {
  std::vector<Vertex> keep;
  for (size_t t = 0; t * 3 < corners.size(); ++t) {
    if (std::find(drop.begin(), drop.end(), int(t)) != drop.end()) continue;
    keep.insert(keep.end(), corners.begin() + 3 * t, corners.begin() + 3 * t + 3);
  }
  return slicetest::Finish(keep);
}

TEST(PlaneSlicer, OpenChainsAreMergedOrDropped) {
  // One box missing one wall: a single open chain, handed on unchanged as faulty.
  const auto cube = slicetest::Voxels(1, 1, 1, {10, 10, 10}, {0, 0, 0},
                                      [](int, int, int) { return true; });
  {
    auto [ok, loops] = CutAt(Holed(cube, {0, 1}), 5);
    EXPECT_TRUE(ok);
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_TRUE(loops[0].faulty);
    EXPECT_EQ(loops[0].pts.size(), 6u);
  }
  // Two boxes far apart, each missing both triangles of one wall: two open chains whose ends
  // lie 10 mm apart; the merge cannot close them and the layer is not whole.
  {
    std::vector<Vertex> two = cube;
    const auto other = slicetest::Voxels(1, 1, 1, {10, 10, 10}, {50, 0, 0},
                                         [](int, int, int) { return true; });
    two.insert(two.end(), other.begin(), other.end());
    auto [ok, loops] = CutAt(Holed(two, {0, 1, 12, 13}), 5);
    EXPECT_FALSE(ok);
  }
}

// A layer is named in the log once, at the level of what happened to it: an error when open
// chains were dropped (the job lists it as faulty), a warning when every gap was bridged.
TEST(PlaneSlicer, LayerIssuesAreLoggedAtTheirLevel) {
  const auto cube = slicetest::Voxels(1, 1, 1, {10, 10, 10}, {0, 0, 0}, [](int, int, int) { return true; });
  std::vector<Vertex> two = cube;
  const auto other = slicetest::Voxels(1, 1, 1, {10, 10, 10}, {50, 0, 0}, [](int, int, int) { return true; });
  two.insert(two.end(), other.begin(), other.end());
  struct Case {
    const char* name;
    mesh::Mesh m;
    bool whole;
    const char* level;
  };
  const Case cases[] = {
      {"one open chain, kept", Holed(cube, {0, 1}), true, "\"level\":\"Warning\""},
      {"two open chains, dropped", Holed(two, {0, 1, 12, 13}), false, "\"level\":\"Error\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mlog::ResetForTest();
    auto [ok, loops] = CutAt(c.m, 5);
    EXPECT_EQ(ok, c.whole);
    const std::string log = mlog::Display();
    size_t lines = 0, at = 0;
    for (size_t from = 0; (at = log.find("Issue on layer 1 ", from)) != std::string::npos; from = at + 1) {
      ++lines;
      const size_t start = log.rfind('\n', at), end = log.find('\n', at);
      const std::string line = log.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
      EXPECT_NE(line.find(c.level), std::string::npos) << line;
    }
    EXPECT_EQ(lines, 1u) << log;
  }
  mlog::ResetForTest();
}

TEST(PlaneSlicer, FillTestOnManySegments) {
  // A 70-segment circle, cut from a 70-slice cylinder made of a sphere's equator band.
  const auto m = Sphere({0, 0, 10}, 10, 20, 70);
  Slicer s(m);
  auto [a, b] = s.AtHeight(10.2f, 0, 0);
  const auto cut = s.SelectTris(10.2f, a, b);
  EXPECT_EQ(cut.size(), 140u);
  auto [ok, loops] = CutAt(m, 10.2f);
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_TRUE(loops[0].filled);
  point::Points rev;
  for (auto it = loops[0].pts.rbegin(); it != loops[0].pts.rend(); ++it) rev.push_back(*it);
  EXPECT_TRUE(s.isFilled(rev));  // the probes follow the triangles' normals, not the winding
}

TEST(PlaneSlicer, ConcurrentCutsMatchSerialOnes) {
  const auto m = Sphere({0, 0, 10}, 10, 30, 48);
  std::vector<std::vector<Loop>> serial(40), parallel(40);
  for (int i = 0; i < 40; ++i) serial[i] = CutAt(m, 0.25f + 0.5f * i).second;
  std::vector<std::thread> th;
  for (int k = 0; k < 4; ++k)
    th.emplace_back([&, k] {
      for (int i = k; i < 40; i += 4) parallel[i] = CutAt(m, 0.25f + 0.5f * i).second;
    });
  for (auto& t : th) t.join();
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(serial[i].size(), parallel[i].size());
    for (size_t j = 0; j < serial[i].size(); ++j) EXPECT_EQ(serial[i][j].pts, parallel[i][j].pts);
  }
}

TEST(PlaneSlicer, ChangeRating) {
  // Vertical walls only: the slope terms are 0 and only the count term is left.
  const auto m = Box({0, 0, 0}, {10, 10, 10});
  Slicer s(m);
  const auto ids = s.SelectTris(5, 0, s.Count() - 1);
  const float a = 100;
  const float k = float(ids.size());
  const float countTerm = k / (float(s.Count()) / a) / 10;
  float slopes = 0;
  for (uint32_t t : ids) slopes += s.triangleDiff(t, 0.01f);
  EXPECT_FLOAT_EQ(s.CompareTrisDetails(a, 0.01f, ids, ids), slopes * 90 / k + countTerm);
  // Disjoint sets: every id unmatched.
  const std::vector<uint32_t> lower{0}, upper{1000};
  EXPECT_FLOAT_EQ(s.CompareTrisDetails(a, 0.01f, lower, upper), 5 * 1 * 90.0f / 1 +
                                                                    1 / (float(s.Count()) / a) / 10);
  EXPECT_FLOAT_EQ(s.CompareTrisDetails(a, 0.01f, {}, ids), 0);  // the first probe
  EXPECT_FLOAT_EQ(s.CompareTrisDetails(a, 0.01f, {}, {}), 0);
  // A wall's diagonal edge (XY length 10 over a rise of 10) adds 0.01 at step 0.01 when it
  // ends at vertex 2; vertical and level edges add nothing.
  for (uint32_t t : ids) {
    const float d = s.triangleDiff(t, 0.01f);
    EXPECT_TRUE(d == 0 || std::fabs(d - 0.01f) < 1e-6) << d;
  }
}

}  // namespace
}  // namespace tessivar::slice
