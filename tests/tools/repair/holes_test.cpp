// Hole filling (stage 9): border loops, their splitting at pinched vertices, the minimum-area
// triangulation and the size limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>

#include "../../common/cancel_at.hpp"
#include "fixtures.hpp"

namespace tessivar::repair::testing {
namespace {

using Loop = std::vector<uint32_t>;

// The chaining rule written plainly: after each extension the scan starts again from the first
// remaining edge. Quadratic, for comparing on small inputs only.
std::vector<Loop> PlainBorders(const Fixer& f) {
  const auto& t = f.Mesh().Tris->T;
  std::vector<std::pair<uint32_t, uint32_t>> rest;
  std::vector<int> ends(f.Mesh().VertexCount(), 0);
  for (uint32_t j = 0; j < f.n.size(); ++j)
    for (int k = 0; k < 3; ++k)
      if (f.n[j][k] == kNone) {
        rest.emplace_back(t[3 * j + k], t[3 * j + (k + 1) % 3]);
        ++ends[rest.back().first];
        ++ends[rest.back().second];
      }
  std::vector<Loop> loops;
  while (!rest.empty()) {
    std::deque<uint32_t> c{rest[0].first, rest[0].second};
    rest.erase(rest.begin());
    bool grew = true;
    while (c.front() != c.back() && grew && !rest.empty()) {
      grew = false;
      for (size_t i = 0; i < rest.size(); ++i) {
        const auto [d, e] = rest[i];
        if (d == c.back()) c.push_back(e);
        else if (e == c.front()) c.push_front(d);
        else if (e == c.back()) c.push_back(d);
        else if (d == c.front()) c.push_front(e);
        else continue;
        rest.erase(rest.begin() + long(i));
        grew = true;
        break;
      }
    }
    loops.emplace_back(c.begin(), c.end());
  }
  std::vector<Loop> out;
  for (const Loop& l : loops) {
    if (std::none_of(l.begin(), l.end(), [&](uint32_t v) { return ends[v] > 2; })) {
      out.push_back(l);
      continue;
    }
    Loop path;
    for (uint32_t v : l) {
      const auto at = std::find(path.begin(), path.end(), v);
      if (at != path.end()) {
        Loop piece(at, path.end());
        piece.push_back(v);
        out.push_back(piece);
        path.erase(at, path.end());
      }
      path.push_back(v);
    }
  }
  return out;
}

// A flat n x n grid of unit squares, two facets each, wound upwards.
mesh::Mesh Grid(int n) {
  std::vector<Vertex> v;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) v.push_back({float(i), float(j), 0});
  std::vector<uint32_t> t;
  auto id = [n](int i, int j) { return uint32_t(j * (n + 1) + i); };
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      t.insert(t.end(), {id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j), id(i + 1, j + 1), id(i, j + 1)});
  return MakeMesh(v, t);
}

mesh::Mesh Without(mesh::Mesh m, std::vector<uint32_t> facets) {
  std::sort(facets.begin(), facets.end(), std::greater<>());
  auto& t = m.Tris->T;
  for (uint32_t f : facets) t.erase(t.begin() + 3 * f, t.begin() + 3 * f + 3);
  return m;
}

// Two cubes of side 10 touching at the corner (10, 10, 10), each missing one facet there.
mesh::Mesh BowTie() {
  mesh::Mesh m = testmodels::MakeMesh(testmodels::Voxels(2, 2, 2, 10, {0, 0, 0}, [](int i, int j, int k) {
    return i == j && j == k;
  }));
  const auto& t = m.Tris->T;
  uint32_t corner = kNone;
  for (uint32_t id = 0; id < m.VertexCount(); ++id) {
    const Vertex p = m.Tris->V[id];
    if (p.X == 10 && p.Y == 10 && p.Z == 10) corner = id;
  }
  std::vector<uint32_t> drop;
  bool low = false, high = false;
  for (uint32_t f = 0; f < m.Count(); ++f) {
    if (t[3 * f] != corner && t[3 * f + 1] != corner && t[3 * f + 2] != corner) continue;
    const auto p = m.Tris->Tri(f);
    // Every coordinate of the lower cube is at most 10.
    bool& side = std::max({p[0].MaxComponent(), p[1].MaxComponent(), p[2].MaxComponent()}) > 10
                     ? high
                     : low;
    if (!side) drop.push_back(f);
    side = true;
  }
  return Without(m, drop);
}

TEST_F(RepairTest, ChainingPicksTheSameEdgesAsTheScan) {
  // Random facets out of a grid: holes of every size, pinched vertices, the open outer rim.
  for (uint32_t seed : {1u, 7u, 42u}) {
    mesh::Mesh g = Grid(24);
    std::vector<uint32_t> drop;
    uint32_t x = seed;
    for (uint32_t f = 0; f < g.Count(); ++f) {
      x = x * 1664525u + 1013904223u;
      if ((x >> 24) < 40) drop.push_back(f);
    }
    Fixer f(Without(g, drop), 0);
    const auto loops = f.facetBorders();
    EXPECT_EQ(loops, PlainBorders(f)) << "seed " << seed;
    EXPECT_GT(loops.size(), 10u);
  }
}

TEST_F(RepairTest, BordersOfSmallMeshes) {
  struct Case {
    const char* name;
    mesh::Mesh m;
    std::vector<size_t> loopSizes;  // vertices listed per loop, the closing repeat included
  };
  const Case cases[] = {
      {"Closed", Cube(), {}},
      {"OneFacetMissing", Without(Cube(), {4}), {4}},
      {"FaceMissing", Without(Cube(), {2, 3}), {5}},
      {"LoneFacet", MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}), {4}},
      // Two holes meeting at one vertex (four border edges there): two loops.
      {"BowTie", BowTie(), {4, 4}},
  };
  for (const auto& c : cases) {
    Fixer f(c.m, 0);
    const auto loops = f.facetBorders();
    std::vector<size_t> sizes;
    for (const auto& l : loops) {
      sizes.push_back(l.size());
      EXPECT_EQ(l.front(), l.back()) << c.name;
    }
    EXPECT_EQ(sizes, c.loopSizes) << c.name;
  }
}

TEST_F(RepairTest, TriangleHoleGetsTheReversedLoop) {
  Fixer f(MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}), 0);
  f.FillHoleLiepa({0, 1, 2, 0}, "area");
  EXPECT_EQ(f.Mesh().Tris->T, (std::vector<uint32_t>{2, 1, 0}));
  // An open chain is covered the same way; two vertices are not.
  f.FillHoleLiepa({0, 1}, "area");
  f.FillHoleLiepa({0, 1, 0}, "area");
  EXPECT_EQ(f.Mesh().Tris->T.size(), 3u);
}

TEST_F(RepairTest, EqualSumsTakeTheSmallerMiddle) {
  // A unit square: both diagonals give the area 1; the middle position 1 wins.
  Fixer f(MakeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {}), 0);
  f.FillHoleLiepa({0, 1, 2, 3, 0}, "area");
  EXPECT_EQ(f.Mesh().Tris->T, (std::vector<uint32_t>{3, 1, 0, 3, 2, 1}));
}

TEST_F(RepairTest, LeastAreaTriangulation) {
  // A bent quadrilateral: the diagonal 0-2 folds it into two triangles of area 50 each; the
  // diagonal 1-3 would give 61.2 each.
  Fixer f(MakeMesh({{0, 0, 0}, {-10, 0, 5}, {0, 0, 10}, {0, -10, 5}}, {}), 0);
  f.FillHoleLiepa({0, 1, 2, 3, 0}, "area");
  EXPECT_EQ(f.Mesh().Tris->T, (std::vector<uint32_t>{3, 2, 0, 2, 1, 0}));
  EXPECT_FLOAT_EQ(f.computeTriangleArea(0, 1, 2), 50.0f);
}

struct HoleCase {
  const char* name;
  std::function<mesh::Mesh()> make;
  uint32_t threshold;
  uint32_t added;  // facets
  bool closed;
};

class HoleTable : public RepairTest, public ::testing::WithParamInterface<HoleCase> {};

TEST_P(HoleTable, FillsUpToTheThreshold) {
  const HoleCase& c = GetParam();
  const mesh::Mesh given = c.make();
  const uint32_t before = given.Count();
  Fixer f = Checked(given, c.threshold);
  ASSERT_TRUE(f.Fix());
  EXPECT_EQ(f.Mesh().Count(), before + c.added);
  EXPECT_EQ(OpenSlots(f.Mesh()) == 0, c.closed);
  EXPECT_TRUE(Oriented(f.Mesh()));
}

mesh::Mesh SphereWithoutTop(int slices) {
  auto corners = testmodels::Sphere({0, 0, 20}, 20, 8, slices);
  corners.resize(corners.size() - 3 * size_t(slices));
  return testmodels::MakeMesh(corners);
}

INSTANTIATE_TEST_SUITE_P(
    Repair, HoleTable,
    ::testing::Values(HoleCase{"Closed", [] { return Cube(); }, 50, 0, true},
                      HoleCase{"Three", [] { return Without(Cube(), {7}); }, 3, 1, true},
                      HoleCase{"Four", [] { return Without(Cube(), {8, 9}); }, 4, 2, true},
                      HoleCase{"FourAboveThreshold", [] { return Without(Cube(), {8, 9}); }, 3, 0, false},
                      HoleCase{"Many", [] { return SphereWithoutTop(40); }, 40, 38, true},
                      HoleCase{"ManyAboveThreshold", [] { return SphereWithoutTop(40); }, 39, 0, false},
                      HoleCase{"BowTie", BowTie, 50, 2, true},
                      // Three open edges in a row along the rim of a grid and more: the outer
                      // rim of 4 x 4 squares has 16 edges.
                      HoleCase{"OpenRim", [] { return Grid(4); }, 16, 14, true}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(RepairTest, HoleAboveTheSafeSizeStaysOpenWithAWarning) {
  const uint32_t slices = kMaxFillEdges + 1;
  // The rim made wavy, so that the hole does not lie in a plane.
  mesh::Mesh m = SphereWithoutTop(int(slices));
  float top = -1e9f;
  for (const Vertex& p : m.Tris->V) top = std::max(top, p.Z);
  for (size_t i = 0; i < m.Tris->V.size(); ++i)
    if (m.Tris->V[i].Z == top && i % 2) m.Tris->V[i].Z -= 1;
  Fixer f = Checked(m, 100000);
  const uint32_t before = f.Mesh().Count();
  ASSERT_TRUE(f.Fix());
  EXPECT_EQ(f.Mesh().Count(), before);
  EXPECT_TRUE(Logged("Hole of " + std::to_string(slices) + " border edges left open"));
}

TEST_F(RepairTest, PinchedHolesAreCoveredFacingOut) {
  // Two triangular holes of a grid meeting at one vertex, in every combination of the two
  // facets of the squares around vertex (2, 2): the chain through the shared vertex takes
  // some edges backwards, and the patches must still face like the grid.
  const uint32_t below[] = {2 * (1 * 4 + 1), 2 * (1 * 4 + 1) + 1};  // square (1, 1)
  const uint32_t above[] = {2 * (2 * 4 + 2), 2 * (2 * 4 + 2) + 1};  // square (2, 2)
  for (uint32_t a : below)
    for (uint32_t b : above)
      for (bool swapped : {false, true}) {
        mesh::Mesh g = Without(Grid(4), {a, b});
        if (swapped) {
          // The same holes with the border edges listed in the other order.
          auto& t = g.Tris->T;
          std::vector<uint32_t> r;
          for (size_t f = t.size() / 3; f-- > 0;) r.insert(r.end(), t.begin() + 3 * f, t.begin() + 3 * f + 3);
          t = r;
        }
        Fixer f = Checked(g, 3);
        ASSERT_TRUE(f.Fix());
        EXPECT_EQ(f.Mesh().Count(), 32u) << a << " " << b;
        EXPECT_TRUE(Oriented(f.Mesh())) << a << " " << b << " " << swapped;
      }
}

TEST_F(RepairTest, CoverAvoidsEdgesOfTheMesh) {
  // A box without its top, corner 5 raised so that the top hole is cheapest to cover across
  // 4-6, and a tent of two facets standing on exactly that diagonal: covering across it would
  // put four facets on 4-6, so the hole is covered across 5-7 and the tent across its ridge.
  auto v = CubeVertices();
  v[5].Z = 15;
  v.push_back({5, 5, 20});
  v.push_back({5, 5, 25});
  auto t = CubeFacets();
  t.erase(t.begin() + 6, t.begin() + 12);
  t.insert(t.end(), {4, 6, 8, 6, 4, 9});
  {
    // The cover the area alone picks uses 4-6.
    Fixer plain(MakeMesh(v, {}), 0);
    plain.FillHoleLiepa({4, 7, 6, 5, 4}, "area");
    const auto& p = plain.Mesh().Tris->T;
    EXPECT_TRUE(std::find(p.begin(), p.end(), 5u) != p.end());
    EXPECT_EQ(std::count(p.begin(), p.end(), 4u) + std::count(p.begin(), p.end(), 6u), 4);
  }
  Fixer f = Checked(MakeMesh(v, t), 0);
  ASSERT_TRUE(f.Fix());
  EXPECT_EQ(f.Mesh().Count(), 16u);
  EXPECT_EQ(OpenSlots(f.Mesh()), 0u);
  EXPECT_TRUE(Oriented(f.Mesh()));
  Fixer again(f.Mesh(), 0);
  EXPECT_TRUE(again.Fcts4NonMnfld().empty());
}

TEST_F(RepairTest, BowTieClosesBothCubes) {
  Fixer f = Checked(BowTie(), 0);
  ASSERT_TRUE(f.Fix());
  EXPECT_EQ(f.Mesh().Count(), 24u);
  EXPECT_DOUBLE_EQ(SignedVolume6(f.Mesh()), 12000.0);
}

// The sphere without its top, the rim made wavy so that its hole lies in no plane.
mesh::Mesh WavyOpenSphere(int slices) {
  mesh::Mesh m = SphereWithoutTop(slices);
  float top = -1e9f;
  for (const Vertex& p : m.Tris->V) top = std::max(top, p.Z);
  for (size_t i = 0; i < m.Tris->V.size(); ++i)
    if (m.Tris->V[i].Z == top && i % 2) m.Tris->V[i].Z -= 1;
  return m;
}

TEST_F(RepairTest, ACancelByTaskIDStopsTheRepairWhereItIs) {
  // Held at its report of stage k done, the repair is cancelled by its task id from another
  // thread: it ends cancelled in stage k + 1 and reports nothing more. Cancelled before the
  // hole filling, the cover of the 500-edge hole is stopped before it adds a facet.
  const mesh::Mesh given = WavyOpenSphere(500);
  for (int k = 1; k <= 8; ++k) {
    SCOPED_TRACE(k);
    tessivar::testing::CancelAt cancel(tessivar::testing::UniqueTaskID("repair"), 100 * k / 9);
    Fixer f = Checked(given.Clone(), 100000);
    uint32_t before9 = 0;
    f.SetObserver([&](const Fixer& fx, std::string_view where) {
      EXPECT_EQ(fx.CheckTable(), "") << where;
      if (where == "stage 8") before9 = fx.FacetCount();
    });
    const Status st = f.Fix(cancel.Ctl());
    ASSERT_TRUE(cancel.Cancelled());
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(ErrCancelled())) << st.error().Message();
    EXPECT_EQ(int(f.Stage), k + 1);
    EXPECT_EQ(cancel.Later(), 0);
    if (k == 8) {
      EXPECT_EQ(f.FacetCount(), before9);
      EXPECT_FALSE(Logged("left open"));
    }
  }
}

TEST_F(RepairTest, AControlNeverCancelledReportsEveryStageAndChangesNothing) {
  const mesh::Mesh given = WavyOpenSphere(500);
  std::vector<int64_t> seen;
  Control::Hooks h;
  h.progress = [&](int64_t done, int64_t total) {
    EXPECT_EQ(total, 9);
    seen.push_back(done);
  };
  Control ctl(std::move(h));
  Fixer with(given.Clone(), 100000), without(given.Clone(), 100000);
  ASSERT_TRUE(with.Fix(ctl));
  ASSERT_TRUE(without.Fix());
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(with.Mesh().Tris->T, without.Mesh().Tris->T);
  EXPECT_EQ(OpenSlots(with.Mesh()), 0u);
}

}  // namespace
}  // namespace tessivar::repair::testing
