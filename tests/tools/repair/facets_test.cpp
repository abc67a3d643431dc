// Facet orientation, corrupted facets and degenerate facets (stages 3 to 5).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "fixtures.hpp"

namespace tessivar::repair::testing {
namespace {

using Nbr = std::array<uint32_t, 3>;
constexpr uint32_t X = kNone;

// ---- Orientation ----

struct OrientCase {
  const char* name;
  std::function<mesh::Mesh()> make;
  std::vector<uint32_t> flipped;  // what badNormals lists
};

mesh::Mesh CubeFlipping(std::vector<uint32_t> facets) {
  auto t = CubeFacets();
  for (uint32_t f : facets) std::swap(t[3 * f + 1], t[3 * f + 2]);
  return MakeMesh(CubeVertices(), t);
}

class OrientTable : public RepairTest, public ::testing::WithParamInterface<OrientCase> {};

TEST_P(OrientTable, FlipsTheSmallerClass) {
  const OrientCase& c = GetParam();
  Fixer f = Checked(c.make(), 0);
  auto bad = f.badNormals();
  ASSERT_TRUE(bad);
  std::sort(bad->begin(), bad->end());
  EXPECT_EQ(*bad, c.flipped);
  ASSERT_TRUE(f.HrmnzNrml());
  EXPECT_EQ(f.CheckTable(), "");
  EXPECT_TRUE(f.EvalNrml());
  EXPECT_TRUE(Oriented(f.Mesh()));
  // The table follows the flips: it is what a fresh build gives.
  EXPECT_EQ(f.n, neighbor::BuildNbrs(*f.Mesh().Tris, neighbor::Exec::Sequential));
  EXPECT_TRUE(Logged("Start harmonizing normals"));
  EXPECT_EQ(Logged("End: harmonize normals"), !c.flipped.empty());
  EXPECT_FALSE(Logged("More than 60% of triangles have wrong normal"));
}

INSTANTIATE_TEST_SUITE_P(
    Repair, OrientTable,
    ::testing::Values(
        OrientCase{"Consistent", [] { return Cube(); }, {}},
        OrientCase{"OneFlipped", [] { return CubeFlipping({5}); }, {5}},
        OrientCase{"SeedFlipped", [] { return CubeFlipping({0}); }, {0}},
        OrientCase{"FiveFlipped", [] { return CubeFlipping({1, 4, 7, 8, 11}); }, {1, 4, 7, 8, 11}},
        // Seven of twelve wound inwards: the five others are the smaller class and follow
        // them (consistent, if inside out: nothing tells inside from outside here).
        OrientCase{"MostFlipped", [] { return CubeFlipping({0, 2, 3, 5, 6, 9, 10}); },
                   {1, 4, 7, 8, 11}},
        // A second cube with one facet flipped: only that component lists a facet.
        OrientCase{"TwoComponents",
                   [] {
                     auto v = CubeVertices();
                     auto facets = CubeFacets();
                     for (auto p : CubeVertices()) v.push_back({p.X + 20, p.Y, p.Z});
                     auto t2 = CubeFacets();
                     std::swap(t2[3 * 7 + 1], t2[3 * 7 + 2]);
                     for (uint32_t id : t2) facets.push_back(id + 8);
                     return MakeMesh(v, facets);
                   },
                   {19}},
        // Two facets wound alike over the same three vertices: a tie, and the class against
        // the seed (facet 1) is flipped.
        OrientCase{"Tie",
                   [] { return MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 1, 2, 0}); },
                   {1}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(RepairTest, OneFlippedFacetStaysOutward) {
  Fixer f = Checked(CubeFlipping({5}), 0);
  ASSERT_TRUE(f.HrmnzNrml());
  EXPECT_DOUBLE_EQ(SignedVolume6(f.Mesh()), 6000.0);
}

TEST_F(RepairTest, ComponentsStartAtTheirLowestFacet) {
  auto v = CubeVertices();
  for (auto p : CubeVertices()) v.push_back({p.X + 20, p.Y, p.Z});
  std::vector<uint32_t> t;
  // Facets of the two cubes interleaved: even ones of the first, odd ones of the second.
  const auto c = CubeFacets();
  for (size_t f = 0; f < 12; ++f) {
    t.insert(t.end(), c.begin() + 3 * f, c.begin() + 3 * f + 3);
    for (int k = 0; k < 3; ++k) t.push_back(c[3 * f + k] + 8);
  }
  Fixer f(MakeMesh(v, t), 0);
  auto comps = f.compos();
  ASSERT_TRUE(comps);
  ASSERT_EQ(comps->size(), 2u);
  EXPECT_EQ((*comps)[0].facets.front(), 0u);
  EXPECT_EQ((*comps)[1].facets.front(), 1u);
  for (const auto& comp : *comps) {
    EXPECT_EQ(comp.facets.size(), 12u);
    for (int8_t l : comp.labels) EXPECT_EQ(l, 1);
  }
}

// ---- Corrupted facets ----

struct CorruptCase {
  const char* name;
  std::vector<uint32_t> facets;
  std::vector<Nbr> table;
  std::vector<uint32_t> wantFacets;
  std::vector<Nbr> want;
};

class CorruptTable : public RepairTest, public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(CorruptTable, NeighboursMeetAcrossTheRemovedFacet) {
  const CorruptCase& c = GetParam();
  Fixer f(MakeMesh(std::vector<Vertex>(9), c.facets), 0);
  f.n = c.table;
  ASSERT_EQ(f.CheckTable(), "");
  auto r = f.removeCrrptdFct(0);
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_EQ(f.Mesh().Tris->T, c.wantFacets);
  EXPECT_EQ(f.n, c.want);
  EXPECT_EQ(f.CheckTable(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Repair, CorruptTable,
    ::testing::Values(
        // Facet 0 repeats vertex 1; its neighbours across slots 0 and 2 become neighbours.
        CorruptCase{"TwoNeighbours",
                    {0, 1, 1, 1, 0, 3, 1, 0, 4},
                    {{1, X, 2}, {0, X, X}, {X, 0, X}},
                    {1, 0, 4, 1, 0, 3},
                    {{X, 1, X}, {0, X, X}}},
        // Both slots hold the same facet: it is left without that neighbour, not its own.
        CorruptCase{"SameNeighbourTwice",
                    {0, 1, 1, 1, 0, 3, 5, 6, 7},
                    {{1, X, 1}, {0, 0, X}, {X, X, X}},
                    {5, 6, 7, 1, 0, 3},
                    {{X, X, X}, {X, X, X}}},
        // One side open: the other neighbour's slot clears.
        CorruptCase{"OneSideOpen",
                    {0, 1, 1, 1, 0, 3},
                    {{1, X, X}, {0, X, X}},
                    {1, 0, 3},
                    {{X, X, X}}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(RepairTest, CorruptedFacetsOfAMeshGo) {
  // Two facets naming a vertex twice, one of them the last facet.
  auto t = CubeFacets();
  t.insert(t.end(), {3, 3, 6, 4, 5, 4});
  Fixer f = Checked(MakeMesh(CubeVertices(), t), 0);
  EXPECT_FALSE(f.evalCrrptdFcts());
  ASSERT_TRUE(f.FixCrrptdFcts());
  EXPECT_EQ(f.Mesh().Count(), 12u);
  EXPECT_TRUE(f.evalCrrptdFcts());
}

TEST_F(RepairTest, CleanMeshHasNoCorruptedFacets) {
  Fixer f(Cube(), 0);
  EXPECT_TRUE(f.evalCrrptdFcts());
  auto r = f.removeCrrptdFct(3);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  ASSERT_TRUE(f.FixCrrptdFcts());
  EXPECT_EQ(f.Mesh().Count(), 12u);
}

// ---- Degenerate facets ----

struct DegenerateCase {
  const char* name;
  std::vector<Vertex> v;
  std::vector<uint32_t> facets;
  std::vector<uint32_t> wantFacets;
  std::vector<Nbr> want;
  bool tableIsFresh;  // the table is then what a new build of the facets gives
};

class DegenerateTable : public RepairTest, public ::testing::WithParamInterface<DegenerateCase> {};

TEST_P(DegenerateTable, FlipsOrRemoves) {
  const DegenerateCase& c = GetParam();
  Fixer f = Checked(MakeMesh(c.v, c.facets), 0);
  ASSERT_TRUE(f.FixDgnrt());
  EXPECT_EQ(f.Mesh().Tris->T, c.wantFacets);
  EXPECT_EQ(f.n, c.want);
  if (c.tableIsFresh) {
    EXPECT_EQ(f.n, neighbor::BuildNbrs(*f.Mesh().Tris, neighbor::Exec::Sequential));
  }
  EXPECT_TRUE(Logged("Start fixing degenerations"));
}

// p (0) lies halfway between x (1) and y (2); q (3) below, e (4) above, g (5) beside.
const std::vector<Vertex> kSliver = {{1, 0, 0}, {0, 0, 0}, {2, 0, 0}, {1, -1, 0}, {1, 1, 0}, {0, -1, 0}};

INSTANTIATE_TEST_SUITE_P(
    Repair, DegenerateTable,
    ::testing::Values(
        // The sliver p x y shares its long edge with y x q: the diagonal turns to p q.
        DegenerateCase{"SliverFlip",
                       kSliver,
                       {0, 1, 2, 2, 1, 3, 0, 2, 4, 3, 1, 5},
                       {0, 1, 3, 2, 0, 3, 0, 2, 4, 3, 1, 5},
                       {{X, 3, 1}, {2, 0, X}, {1, X, X}, {0, X, X}},
                       true},
        // The long edge is open: the sliver goes.
        DegenerateCase{"SliverAtBorder",
                       kSliver,
                       {0, 1, 2, 0, 2, 4},
                       {0, 2, 4},
                       {{X, X, X}},
                       true},
        // Vertices 1 and 4 coincide: the facet collapses and its neighbours across 0-1 and
        // 4-0 become neighbours.
        DegenerateCase{"ZeroLengthEdge",
                       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {1, 0, 0}},
                       {0, 1, 4, 1, 0, 2, 0, 4, 3},
                       {0, 4, 3, 1, 0, 2},
                       {{1, X, X}, {0, X, X}},
                       false},
        // Degenerate by size but with no short edge in relative terms and no obtuse corner.
        DegenerateCase{"TinyButEven",
                       {{0, 0, 0}, {5e-7f, 0, 0}, {2.5e-7f, 4.3e-7f, 0}},
                       {0, 1, 2},
                       {0, 1, 2},
                       {{X, X, X}},
                       true},
        // A facet naming a vertex twice (left by stage 4 or not): collapsed.
        DegenerateCase{"EqualIndices",
                       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                       {0, 1, 2, 1, 1, 2},
                       {0, 1, 2},
                       {{X, X, X}},
                       true}),
    [](const auto& test) { return std::string(test.param.name); });

struct DgnrtCase {
  const char* name;
  std::array<float, 9> p;
  float t;
  bool want;
};

class IsDgnrtTable : public ::testing::TestWithParam<DgnrtCase> {};

TEST_P(IsDgnrtTable, Float32Order) {
  const auto& c = GetParam();
  const auto& p = c.p;
  EXPECT_EQ(IsDgnrt(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], c.t), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Repair, IsDgnrtTable,
    ::testing::Values(DgnrtCase{"RightTriangle", {0, 0, 0, 1, 0, 0, 0, 1, 0}, 1e-12f, false},
                      DgnrtCase{"Collinear", {0, 0, 0, 1, 1, 1, 2, 2, 2}, 1e-12f, true},
                      DgnrtCase{"ShortEdge", {0, 0, 0, 1e-7f, 0, 0, 0, 1, 0}, 1e-12f, true},
                      // Exactly 1e-8 in real numbers, 0 in float32 (|e2|^2 rounds to 1).
                      DgnrtCase{"CancelsInFloat32", {0, 0, 0, 1, 0, 0, 1, 1e-4f, 0}, 1e-12f, true},
                      DgnrtCase{"SmallAtLooseTolerance", {0, 0, 0, 5e-4f, 0, 0, 0, 5e-4f, 0}, 1e-6f, true},
                      DgnrtCase{"SmallAtTightTolerance", {0, 0, 0, 5e-4f, 0, 0, 0, 5e-4f, 0}, 1e-12f, false}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(AlmostEqual, RelativeTolerance) {
  struct Case {
    float u, v;
    bool want;
  };
  const Case cases[] = {{1, 1, true},       {1, 1.0000001f, true}, {1, 1.00001f, false},
                        {-1, 1, false},     {1000, 1000.0001f, true}, {0, 1e-45f, true},
                        {0, 1e-40f, false}, {0, 0, true}};
  for (const auto& c : cases) EXPECT_EQ(AlmostEqual(c.u, c.v), c.want) << c.u << " " << c.v;
}

}  // namespace
}  // namespace tessivar::repair::testing
