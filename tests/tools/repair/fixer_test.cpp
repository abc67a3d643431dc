// The whole repair and its removal helpers: non-manifold edges, indices out of range,
// duplicates, unused vertices, and the neighbour table through every removal.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "fixtures.hpp"

namespace tessivar::repair::testing {
namespace {

using Nbr = std::array<uint32_t, 3>;

struct FixCase {
  const char* name;
  std::function<mesh::Mesh()> make;
  uint32_t threshold;
  uint32_t facets;    // after Fix
  uint32_t vertices;  // after Fix
  bool closed;        // every edge on exactly two facets, wound oppositely, volume of the cube
};

class FixTable : public RepairTest, public ::testing::WithParamInterface<FixCase> {};

TEST_P(FixTable, EndsConsistent) {
  const FixCase& c = GetParam();
  Fixer f = Checked(c.make(), c.threshold);
  ASSERT_TRUE(f.Fix());
  const mesh::Mesh& m = f.Mesh();
  EXPECT_EQ(m.Count(), c.facets);
  EXPECT_EQ(m.VertexCount(), c.vertices);
  const mesh::Mesh given = c.make();
  // Facets without vertices end the repair before its stages.
  EXPECT_EQ(f.Stage, given.Count() > 0 && given.VertexCount() == 0 ? 0 : 9);
  for (uint32_t id : m.Tris->T) EXPECT_LT(id, m.VertexCount());
  // No edge on three or more facets, none with a repeated vertex.
  Fixer again(m, 0);
  EXPECT_TRUE(again.Fcts4NonMnfld().empty());
  EXPECT_TRUE(again.evalCrrptdFcts());
  if (c.closed) {
    EXPECT_EQ(OpenSlots(m), 0u);
    EXPECT_TRUE(Oriented(m));
    EXPECT_DOUBLE_EQ(SignedVolume6(m), 6000.0);
  }
}

mesh::Mesh CubeWith(std::vector<Vertex> extraV, std::vector<uint32_t> extraT) {
  auto v = CubeVertices();
  auto t = CubeFacets();
  v.insert(v.end(), extraV.begin(), extraV.end());
  t.insert(t.end(), extraT.begin(), extraT.end());
  return MakeMesh(v, t);
}

// Two closed tetrahedra sharing the edge 0-1: the edge is on four firm facets.
mesh::Mesh TwoTetrahedraOnOneEdge() {
  return MakeMesh({{0, 0, 0}, {0, 0, 10}, {10, 0, 5}, {0, 10, 5}, {-10, 0, 5}, {0, -10, 5}},
                  {0, 2, 1, 0, 3, 2, 0, 1, 3, 1, 2, 3,    // first
                   0, 1, 4, 0, 4, 5, 0, 5, 1, 1, 5, 4});  // second
}

INSTANTIATE_TEST_SUITE_P(
    Repair, FixTable,
    ::testing::Values(
        FixCase{"ClosedCube", [] { return Cube(); }, 0, 12, 8, true},
        FixCase{"EmptyMesh", [] { return MakeMesh({}, {}); }, 0, 0, 0, false},
        FixCase{"VerticesOnly", [] { return MakeMesh(CubeVertices(), {}); }, 0, 0, 0, false},
        FixCase{"FacetsWithoutVertices", [] { return MakeMesh({}, {0, 1, 2}); }, 0, 0, 0, false},
        // A fin: a thirteenth facet on the cube's edge 0-1 whose other two edges are open.
        FixCase{"Fin", [] { return CubeWith({{5, -5, -5}}, {0, 1, 8}); }, 0, 12, 8, true},
        // A facet naming the vertex count and one naming far past it.
        FixCase{"IndexPastVertices", [] { return CubeWith({}, {0, 8, 9, 4000000000u, 2, 5}); }, 0,
                12, 8, true},
        // An unused vertex goes.
        FixCase{"UnusedVertex", [] { return CubeWith({{50, 50, 50}}, {}); }, 0, 12, 8, true},
        // Facet 5 (0, 5, 4) wound inwards.
        FixCase{"OneFlippedFacet",
                [] {
                  auto facets = CubeFacets();
                  std::swap(facets[16], facets[17]);
                  return MakeMesh(CubeVertices(), facets);
                },
                0, 12, 8, true},
        // The seed of the orientation walk is the odd one out.
        FixCase{"FirstFacetFlipped",
                [] {
                  auto facets = CubeFacets();
                  std::swap(facets[1], facets[2]);
                  return MakeMesh(CubeVertices(), facets);
                },
                0, 12, 8, true},
        // Four firm facets on one edge, two running it each way: two solids touching there.
        // Each keeps its facets and gets its own copy of the edge (two vertices more).
        FixCase{"FourFacetsOnOneEdge", TwoTetrahedraOnOneEdge, 0, 8, 8, false},
        // The top face missing: a square hole of four edges.
        FixCase{"SquareHoleFilled",
                [] {
                  auto facets = CubeFacets();
                  facets.erase(facets.begin() + 6, facets.begin() + 12);
                  return MakeMesh(CubeVertices(), facets);
                },
                4, 12, 8, true},
        FixCase{"SquareHoleAboveThreshold",
                [] {
                  auto facets = CubeFacets();
                  facets.erase(facets.begin() + 6, facets.begin() + 12);
                  return MakeMesh(CubeVertices(), facets);
                },
                3, 10, 8, false},
        // A facet and its copy with the indices turned: only the first stays.
        FixCase{"DuplicateLooseFacet",
                [] { return MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 2, 1, 0}); }, 2,
                1, 3, false}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(RepairTest, FourFirmFacetsOnOneEdgeFound) {
  Fixer f = Checked(TwoTetrahedraOnOneEdge(), 0);
  const auto list = f.Fcts4NonMnfld();
  ASSERT_EQ(f.nonMnfldPnts.size(), 1u);
  EXPECT_EQ(f.nonMnfldPnts[0], (pair{0, 1}));
  ASSERT_EQ(f.nonMnfldFcts.size(), 1u);
  EXPECT_EQ(f.nonMnfldFcts[0], (std::vector<uint32_t>{0, 2, 4, 6}));
  // They bound two solids, so none is listed for removal.
  EXPECT_EQ(list, (std::vector<uint32_t>{}));
}

TEST_F(RepairTest, NonManifoldEdgeSortingLastIsFound) {
  // The fin uses the largest vertex index, so its edge sorts last of all.
  auto v = CubeVertices();
  v.push_back({5, 5, 5});
  v.push_back({5, 5, 15});
  auto t = CubeFacets();
  // Three fins on edge 8-9: all loose, so not exactly two firm ones, and all three go.
  t.insert(t.end(), {8, 9, 6, 9, 8, 7, 8, 9, 5});
  Fixer f = Checked(MakeMesh(v, t), 0);
  const auto list = f.Fcts4NonMnfld();
  ASSERT_EQ(f.nonMnfldPnts.size(), 1u);
  EXPECT_EQ(f.nonMnfldPnts.back(), (pair{8, 9}));
  EXPECT_EQ(list, (std::vector<uint32_t>{12, 13, 14}));
}

TEST_F(RepairTest, FinLosesOnlyTheLooseFacet) {
  Fixer f = Checked(CubeWith({{5, -5, -5}}, {0, 1, 8}), 0);
  EXPECT_EQ(f.Fcts4NonMnfld(), (std::vector<uint32_t>{12}));
  EXPECT_EQ(f.nonMnfldPnts, (std::vector<pair>{{0, 1}}));
}

TEST_F(RepairTest, IndicesOutOfRangeListedOnceInFacetOrder) {
  Fixer f = Checked(CubeWith({}, {8, 8, 9, 0, 1, 2, 1, 9, 0}), 0);
  EXPECT_EQ(f.Fcts4RngPnt(), (std::vector<uint32_t>{12, 14}));
}

TEST_F(RepairTest, ZeroThresholdMeansFifty) {
  // A UV sphere without its top fan: a hole of 50 edges is filled, one of 51 is not.
  for (int slices : {50, 51}) {
    auto corners = testmodels::Sphere({0, 0, 20}, 20, 6, slices);
    corners.resize(corners.size() - 3 * size_t(slices));  // the last band is the top fan
    mesh::Mesh m = testmodels::MakeMesh(corners);
    const uint32_t before = m.Count();
    Fixer f = Checked(m, 0);
    ASSERT_TRUE(f.Fix());
    EXPECT_EQ(f.HoleThreshold, 50u);
    EXPECT_EQ(f.Mesh().Count(), slices == 50 ? before + 48 : before) << slices;
  }
}

TEST_F(RepairTest, DuplicatesListTheLaterCopies) {
  // 0, 1, 2 reappears turned and reversed; 3, 4, 5 once; 0, 1, 3 twice in the same order.
  Fixer f(MakeMesh(std::vector<Vertex>(6), {0, 1, 2, 3, 4, 5, 1, 2, 0, 0, 1, 3, 2, 1, 0, 0, 1, 3}), 0);
  auto d = f.Fcts4DplctFct();
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, (std::vector<uint32_t>{2, 4, 5}));
  EXPECT_TRUE(Logged("Start fixing duplicate facets"));
}

TEST_F(RepairTest, UnusedVertexTakesTheLastOnesPlace) {
  // Vertex 1 is unused; the last vertex (4) moves into its position in every facet.
  std::vector<Vertex> v = {{0, 0, 0}, {9, 9, 9}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  Fixer f(MakeMesh(v, {0, 2, 3, 2, 4, 3, 4, 4, 0}), 0);
  ASSERT_TRUE(f.DelUnrefPnts());
  const auto& t = f.Mesh().Tris->T;
  EXPECT_EQ(t, (std::vector<uint32_t>{0, 2, 3, 2, 1, 3, 1, 1, 0}));
  ASSERT_EQ(f.Mesh().VertexCount(), 4u);
  EXPECT_EQ(f.Mesh().Tris->V[1].X, 1.0f);
  EXPECT_EQ(f.Mesh().Tris->V[1].Y, 1.0f);
  EXPECT_TRUE(Logged("Start deleting unreferenced points"));
  EXPECT_TRUE(Logged("End deleting unreferenced points"));
}

TEST_F(RepairTest, UnusedVerticesAtTheEndAndInARow) {
  std::vector<Vertex> v = {{7, 7, 7}, {8, 8, 8}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}};
  Fixer f(MakeMesh(v, {2, 3, 4}), 0);
  ASSERT_TRUE(f.DelUnrefPnts());
  ASSERT_EQ(f.Mesh().VertexCount(), 3u);
  const auto& t = f.Mesh().Tris->T;
  const auto& vv = f.Mesh().Tris->V;
  EXPECT_EQ(vv[t[0]].X, 0.0f);
  EXPECT_EQ(vv[t[1]].X, 1.0f);
  EXPECT_EQ(vv[t[2]].Y, 1.0f);
}

// ---- Removal and the neighbour table ----

struct RemovalCase {
  const char* name;
  std::vector<uint32_t> facets;  // 3 per facet over vertices that do not matter
  std::vector<Nbr> table;
  uint32_t remove;
  std::vector<Nbr> want;
};

class RemovalTable : public RepairTest, public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(RemovalTable, NoSlotPointsAtARemovedFacet) {
  const RemovalCase& c = GetParam();
  Fixer f(MakeMesh(std::vector<Vertex>(9), c.facets), 0);
  f.n = c.table;
  ASSERT_EQ(f.CheckTable(), "");
  auto r = f.DelFacet(c.remove);
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_EQ(f.n, c.want);
  EXPECT_EQ(f.CheckTable(), "");
}

constexpr uint32_t X = kNone;

INSTANTIATE_TEST_SUITE_P(
    Repair, RemovalTable,
    ::testing::Values(
        // Facet 0 goes; the last facet (2), a neighbour of both, moves into its place.
        RemovalCase{"First", {0, 1, 2, 1, 3, 2, 2, 3, 4}, {{2, X, X}, {X, 2, X}, {0, 1, X}}, 0,
                    {{X, 1, X}, {X, 0, X}}},
        // The last facet itself.
        RemovalCase{"Last", {0, 1, 2, 1, 3, 2, 2, 3, 4}, {{1, X, X}, {X, 2, 0}, {1, X, X}}, 2,
                    {{1, X, X}, {X, X, 0}}},
        // Facet 0 is held twice by facet 1; both slots clear.
        RemovalCase{"HeldTwice", {0, 1, 2, 1, 0, 2, 5, 6, 7}, {{1, X, 1}, {0, 0, X}, {X, X, X}}, 0,
                    {{X, X, X}, {X, X, X}}},
        // The moved facet is held twice by facet 0: both slots follow it.
        RemovalCase{"MovedHeldTwice", {0, 1, 2, 5, 6, 7, 1, 0, 2}, {{2, X, 2}, {X, X, X}, {0, 0, X}},
                    1, {{1, X, 1}, {0, 0, X}}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(RepairTest, RemovalPastTheEndIsRefused) {
  Fixer f(Cube(), 0);
  auto r = f.DelFacet(12);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  f.removeTri(12);
  EXPECT_TRUE(f.EraseFacet_alt(12));
  EXPECT_EQ(f.Mesh().Count(), 12u);
  EXPECT_EQ(f.CheckTable(), "");
  Fixer empty(MakeMesh({}, {}), 0);
  empty.removeTri(0);
  EXPECT_TRUE(empty.EraseFacet_alt(0));
  EXPECT_EQ(empty.Mesh().Count(), 0u);
}

TEST_F(RepairTest, TableOutOfStepIsAnError) {
  Fixer f(Cube(), 0);
  f.n.pop_back();
  auto r = f.DelFacet(0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "neighborhood length 10 is NOT consistent with index buffer length  11, why?");
  EXPECT_TRUE(Logged("neighborhood length is NOT consistent with index buffer length"));
}

}  // namespace
}  // namespace tessivar::repair::testing
