#include "core/tri/tris.hpp"

#include "core/reader/reader.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <set>

namespace tessivar::tri {
namespace {

using Ids = std::array<uint32_t, 3>;

// A finished container from explicit lists.
Tris Make(std::vector<Vertex> v, std::vector<uint32_t> t) {
  Tris out;
  out.V = std::move(v);
  out.T = std::move(t);
  return out;
}

TEST(Tris, InsertTriPutsLowestVertexFirstKeepingWinding) {
  struct Case {
    const char* name;
    Vertex p1, p2, p3;
    int first;  // which input vertex comes first
  };
  const Case cases[] = {
      {"p1 lowest", {0, 0, 0}, {1, 0, 1}, {0, 1, 2}, 1},
      {"p2 lowest", {0, 0, 1}, {1, 0, 0}, {0, 1, 2}, 2},
      {"p3 lowest", {0, 0, 1}, {1, 0, 2}, {0, 1, 0}, 3},
      {"tie p1=p2 goes to p2", {0, 0, 0}, {1, 0, 0}, {0, 1, 2}, 2},
      {"tie p1=p3 goes to p3", {0, 0, 0}, {1, 0, 2}, {0, 1, 0}, 3},
      {"all equal goes to p3", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tris t = Tris::New();
    t.InsertTri(c.p1, c.p2, c.p3);
    const Vertex in[3] = {c.p1, c.p2, c.p3};
    const auto got = t.Tri(0);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(got[k], in[(c.first - 1 + k) % 3]);
    // New vertices are numbered in the rotated order.
    EXPECT_EQ(t.VertexIDs(0), (Ids{0, 1, 2}));
    EXPECT_EQ(t.Normal(0), Normal(c.p1, c.p2, c.p3));
  }
}

TEST(Tris, SortVertexesKeepsTieOnFirst) {
  // Given as (p1, p2, p3) with Z1 = Z2 = 0 < Z3: InsertTri would start with p2, SortVertexes
  // leaves it.
  Tris t = Make({{0, 0, 0}, {1, 0, 0}, {0, 1, 2}, {0, 0, 2}, {1, 0, 0.5f}, {0, 1, 1}},
                {0, 1, 2, 3, 4, 5, 5, 3, 4});
  t.SortVertexes();
  EXPECT_EQ(t.VertexIDs(0), (Ids{0, 1, 2}));
  EXPECT_EQ(t.VertexIDs(1), (Ids{4, 5, 3}));  // Z3 > Z2: rotate by one
  EXPECT_EQ(t.VertexIDs(2), (Ids{4, 5, 3}));  // Z3 <= Z2: rotate by two
}

TEST(Tris, AddVertexGrid) {
  struct Case {
    float a, b;
    bool same;
  };
  const Case cases[] = {
      {0.000001f, 0.000003f, true},
      {0.0000089f, 0.0000091f, false},  // keys 0 and 1
      {-0.000005f, 0.000005f, true},    // both in the double-wide cell 0
      {1.00001f, 1.00002f, false},
      {10.000011f, 10.000012f, true},
      // Beyond the int32 range the key saturates: far values share the edge cell.
      {30000, 1e30f, true},
      {-30000, -std::numeric_limits<float>::infinity(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
    Tris t = Tris::New();
    const uint32_t ia = t.AddVertex({c.a, 0, 0});
    const uint32_t ib = t.AddVertex({c.b, 0, 0});
    EXPECT_EQ(ia == ib, c.same);
    // The first vertex of a cell keeps its exact coordinates.
    EXPECT_EQ(t.V[ia].X, c.a);
    EXPECT_EQ(t.V.size(), c.same ? 1u : 2u);
  }
  EXPECT_EQ(KeyOf({NAN, 0, 0}).X, 0);
  EXPECT_EQ(KeyOf({1e30f, -1e30f, 0}), (VertexKey{INT32_MAX, INT32_MIN, 0}));
}

TEST(Tris, IndexGrowsAndFindsEveryVertex) {
  Tris t = Tris::New();
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(-100, 100);
  std::vector<Vertex> pts(20000);
  for (auto& p : pts) p = {d(rng), d(rng), d(rng)};
  std::vector<uint32_t> ids;
  for (const auto& p : pts) ids.push_back(t.AddVertex(p));
  for (size_t k = 0; k < pts.size(); ++k) ASSERT_EQ(t.AddVertex(pts[k]), ids[k]);
  EXPECT_EQ(t.Sort->Size(), t.V.size());
}

TEST(Tris, AllocateAddTriFinalized) {
  // Four triangles over six distinct vertices: more than the 2 * (4 / 3) pre-sized ones.
  const Vertex a{0, 0, 0}, b{1, 0, 0}, c{0, 1, 0}, d{0, 0, 1}, e{5, 5, 5}, f{6, 5, 5};
  Tris t = Tris::New();
  t.Allocate(4);
  EXPECT_EQ(t.T.size(), 12u);
  EXPECT_EQ(t.V.size(), 2u);
  t.AddTri(0, a, b, c);
  t.AddTri(1, a, b, d);
  t.AddTri(2, b, c, d);
  t.AddTri(3, d, e, f);
  t.Finalized();
  EXPECT_FALSE(t.Building());
  EXPECT_EQ(t.V.size(), 6u);
  EXPECT_EQ(t.Count(), 4u);
  EXPECT_EQ(t.SizeByte(), 4u * 12 + 12u * 6);
  EXPECT_THROW(t.AddVertex(a), std::logic_error);
  EXPECT_THROW(t.AddTri(4, a, b, c), std::out_of_range);
}

TEST(Tris, ReImportDeduplicatesAgainAndStartsNumberingAfresh) {
  // Duplicated vertices as a parser would leave them.
  Tris src = Make({{0, 0, 2}, {1, 0, 0}, {0, 1, 1}, {0, 0, 2}, {1, 0, 0}, {5, 5, 5}},
                  {0, 1, 2, 3, 4, 5});
  Tris t = Tris::New();
  t.InsertTri({9, 9, 9}, {8, 8, 8}, {7, 7, 7});  // an earlier build: three vertices
  t.Finalized();
  t.ReImport(src);
  EXPECT_EQ(t.V.size(), 4u);  // no stale vertices from the earlier build
  EXPECT_EQ(t.Count(), 2u);
  EXPECT_EQ(t.Tri(0)[0], (Vertex{1, 0, 0}));  // lowest first
  EXPECT_EQ(t.VertexID(0, 0), t.VertexID(1, 0));  // (1, 0, 0) shared again
  t.ReImport(t);  // aliasing is safe
  EXPECT_EQ(t.V.size(), 4u);
  EXPECT_EQ(t.Count(), 2u);
}

TEST(Tris, SortByZOrdersByTenthMillimetre) {
  Tris t = Tris::New();
  for (float z : {0.15f, 0.05f, 0.19f, -0.05f, -0.15f, 12.3f}) t.InsertTri({0, 0, z}, {1, 0, z + 1}, {0, 1, z + 1});
  t.Finalized();
  t.SortByZ();
  std::vector<float> got;
  for (uint32_t i = 0; i < t.Count(); ++i) got.push_back(t.Tri(i)[0].Z);
  // Keys: -1, 0 (-0.05 and 0.05 both truncate to 0), 1, 1, 123.
  EXPECT_EQ(got[0], -0.15f);
  EXPECT_EQ((std::set<float>{got[1], got[2]}), (std::set<float>{-0.05f, 0.05f}));
  EXPECT_EQ((std::set<float>{got[3], got[4]}), (std::set<float>{0.15f, 0.19f}));
  EXPECT_EQ(got[5], 12.3f);
  EXPECT_TRUE(t.Less(0, 1));
  EXPECT_FALSE(t.Less(3, 4));
}

TEST(Tris, SortByZWideRangeAndHugeHeights) {
  // Spread keys take the comparison sort; infinities and NaN saturate rather than overflow.
  std::vector<Vertex> v;
  std::vector<uint32_t> idx;
  const float zs[] = {1e20f, -1e20f, 0, std::numeric_limits<float>::infinity(), 5, NAN, -3e9f};
  for (float z : zs) {
    const uint32_t b = static_cast<uint32_t>(v.size());
    v.push_back({0, 0, z});
    v.push_back({1, 0, z});
    v.push_back({0, 1, z});
    idx.insert(idx.end(), {b, b + 1, b + 2});
  }
  Tris t = Make(v, idx);
  t.SortByZ();
  for (uint32_t i = 1; i < t.Count(); ++i) EXPECT_FALSE(t.Less(i, i - 1)) << i;
  EXPECT_EQ(t.Tri(0)[0].Z, -1e20f);
  // 1e20 and infinity both saturate to the largest key.
  EXPECT_EQ((std::set<float>{t.Tri(5)[0].Z, t.Tri(6)[0].Z}),
            (std::set<float>{1e20f, std::numeric_limits<float>::infinity()}));
}

TEST(Tris, MergeOffsetsIndices) {
  Tris a = Make({{0, 0, 5}, {1, 0, 5}}, {0, 1, 0});
  Tris b = Make({{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}, {0, 1, 2});
  Tris m = a;
  m.MergeNoSort(b);
  EXPECT_EQ(m.T, (std::vector<uint32_t>{0, 1, 0, 2, 3, 4}));
  EXPECT_EQ(m.V.size(), 5u);
  a.Merge(b);
  EXPECT_EQ(a.VertexIDs(0), (Ids{2, 3, 4}));  // height order: the Z 1 triangle first
  Tris self = b;
  self.MergeNoSort(self);
  EXPECT_EQ(self.T, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
}

TEST(Tris, Del) {
  Tris t = Make({{0, 0, 0}}, {0, 0, 0, 1, 1, 1, 2, 2, 2});
  t.Del(2);  // the last: only shortens
  EXPECT_EQ(t.T, (std::vector<uint32_t>{0, 0, 0, 1, 1, 1}));
  t = Make({{0, 0, 0}}, {0, 0, 0, 1, 1, 1, 2, 2, 2});
  t.Del(0);
  EXPECT_EQ(t.T, (std::vector<uint32_t>{2, 2, 2, 1, 1, 1}));
  t.Del(7);
  EXPECT_EQ(t.Count(), 2u);
  Tris empty;
  empty.Del(0);
  EXPECT_EQ(empty.Count(), 0u);
}

TEST(Tris, DelTrisRemovesExactlyTheListedTriangles) {
  struct Case {
    std::vector<uint32_t> del;
    std::set<uint32_t> wantLeft;  // original numbers of the triangles left
  };
  const Case cases[] = {
      {{0, 5}, {1, 2, 3, 4}},            // walking in list order would delete 0 then miss 5
      {{4, 5, 3}, {0, 1, 2}},
      {{1, 1, 9, 3}, {0, 2, 4, 5}},      // repeats and out-of-range ignored
      {{0, 1, 2, 3, 4, 5}, {}},
      {{}, {0, 1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    Tris t;
    t.V = {{0, 0, 0}};
    for (uint32_t i = 0; i < 6; ++i) t.T.insert(t.T.end(), {i, i, i});  // triangle i names i
    t.DelTris(c.del);
    std::set<uint32_t> left;
    for (uint32_t i = 0; i < t.Count(); ++i) left.insert(t.VertexID(i, 0));
    EXPECT_EQ(left, c.wantLeft);
  }
}

TEST(Tris, FlipAndModify) {
  Tris t = Make({{0, 0, 0}, {1, 0, 0}, {0, 1, 1}}, {0, 1, 2, 0, 2, 1});
  const Vertex n0 = t.Normal(0);
  t.FlipNormal(0);
  EXPECT_EQ(t.Normal(0), n0.Negate());
  EXPECT_EQ(t.VertexID(0, 0), 0u);  // lowest stays first
  t.FlipNormals();
  EXPECT_EQ(t.T, (std::vector<uint32_t>{0, 1, 2, 0, 1, 2}));
  t.ModifyZ(2);
  EXPECT_EQ(t.TriZ(0), (std::array<float, 3>{2, 2, 3}));
}

TEST(Tris, CleanUps) {
  Tris t = Make({{0, 0, 0}}, {0, 1, 2, 3, 4, 5, 2, 0, 1, 1, 1, 2, 0, 1, 2, 7, 7, 7, 3, 4, 6});
  Tris u = t;
  t.DelDupTris();
  EXPECT_EQ(t.T, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 1, 1, 2, 7, 7, 7, 3, 4, 6}));
  u.DelTrisWithDupVerts();
  EXPECT_EQ(u.T, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 2, 0, 1, 0, 1, 2, 3, 4, 6}));
}

TEST(Tris, RemoveDuplicateWithinRuns) {
  // Vertices 0..2 at Z 0, 3..5 at Z 1; runs by the first vertex's exact height.
  Tris t = Make({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 0, 1}, {1, 0, 1}, {2, 0, 1}},
                {0, 1, 2, 1, 2, 0, 0, 2, 1, 3, 4, 5, 0, 1, 2, 4, 5, 3});
  // Run 1: tris 0..2 (all the same triple: keep the first); run 2 (Z 1): tri 3;
  // run 3 (Z 0 again): tri 4, a repeat of tri 0 but in a new run: kept; run 4: tri 5 repeats
  // tri 3 but its run began anew.
  const uint32_t w = t.RemoveDuplicate();
  EXPECT_EQ(w, 12u);
  EXPECT_EQ(t.T.size(), 18u);
  t.T.resize(w);
  EXPECT_EQ(t.T, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 0, 1, 2, 4, 5, 3}));
}

TEST(Tris, Queries) {
  Tris t = Make({{0, 0, 0}, {2, 0, 1}, {0, 2, 3}}, {0, 1, 2});
  EXPECT_EQ(t.BiggestZ(0), 3);
  EXPECT_EQ(t.Area(0), Area({0, 0, 0}, {2, 0, 1}, {0, 2, 3}));
  const uint32_t both[] = {0, 0};
  EXPECT_EQ(t.TrisArea(both), 2 * t.Area(0));
  Vertex a, b, c;
  t.TriInPlace(0, a, b, c);
  EXPECT_EQ(c, (Vertex{0, 2, 3}));
  t.Vertex(0, 1).X = 5;  // moves the shared vertex
  EXPECT_EQ(t.VertexByID(1).X, 5);
  t.VertexIDSlice(0)[2] = 0;
  EXPECT_EQ(t.VertexID(0, 2), 0u);
  EXPECT_FALSE(Make({{0, 0, 0}}, {}).IsEmpty());  // vertices, not triangles, count
  EXPECT_TRUE(Tris().IsEmpty());
}

TEST(Tris, InvalidNumbersThrowInsteadOfReadingOutside) {
  Tris t = Make({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 0, 1, 9});
  EXPECT_THROW(t.Tri(2), std::out_of_range);
  EXPECT_THROW(t.VertexID(0, 3), std::out_of_range);
  EXPECT_THROW(t.VertexByID(3), std::out_of_range);
  EXPECT_THROW(t.Tri(1), std::out_of_range);  // names vertex 9
  EXPECT_THROW(t.FlipNormal(2), std::out_of_range);
  EXPECT_NO_THROW(t.Tri(0));
}

TEST(Tris, IsCuttable) {
  Tris t = Make({{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {0, 0, 0}, {1, 0, 1}, {0, 1, 2}},
                {0, 1, 2, 3, 4, 5});
  for (float z : {0.5f, 1.0f, 1.5f}) EXPECT_FALSE(t.IsCuttable(0, z)) << z;  // horizontal
  struct Case {
    float z;
    bool want;
  };
  for (const Case& c : {Case{-0.1f, false}, {0, true}, {1, true}, {1.9f, true}, {2, false}})
    EXPECT_EQ(t.IsCuttable(1, c.z), c.want) << c.z;
}

TEST(Tris, CalculateIntersections) {
  // Corners at heights 0, 1, 2.
  Tris t = Make({{0, 0, 0}, {2, 0, 1}, {0, 4, 2}}, {0, 1, 2});
  struct Case {
    float z;
    point::Point want;
  };
  const Case cases[] = {
      // Edge 1-2 at its upper end, midpoint of edge 1-3.
      {1, {2, 0, 0, 2, 0}},
      // Below the middle vertex: edges 1-2 and 1-3.
      {0.5f, {1, 0, 0, 1, 0}},
      // Above it: edge 1-3 first, then 2-3.
      {1.5f, {0, 3, 1, 2, 0}},
      // At the bottom vertex: both edges 1-2 and 1-3 cross at it.
      {0, {0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.z);
    EXPECT_EQ(t.CalculateIntersections(c.z, 0), c.want);
  }
  // A horizontal edge 1-2 at the plane: t = 0 takes the first corner.
  Tris flat = Make({{0, 0, 1}, {2, 0, 1}, {0, 4, 3}}, {0, 1, 2});
  EXPECT_EQ(flat.CalculateIntersections(1, 0), (point::Point{0, 0, 0, 0, 0}));
  EXPECT_EQ(t.CalculateIntersections(1, 0).TriID, 0u);
}

}  // namespace
}  // namespace tessivar::tri

namespace tessivar::tri {
namespace {

TEST(Tris, FusedArrangeMatchesTheTwoSteps) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> d(-5, 5);
  Tris t;
  for (int k = 0; k < 3000; ++k) t.V.push_back({d(rng), d(rng), d(rng)});
  std::uniform_int_distribution<uint32_t> pick(0, 2999);
  for (int k = 0; k < 3 * 5000; ++k) t.T.push_back(pick(rng));
  Tris a = t, b = t;
  a.SortVertexes();
  a.SortByZ();
  b.SortVertexesAndByZ();
  EXPECT_EQ(a.T, b.T);
}

}  // namespace
}  // namespace tessivar::tri

namespace tessivar::tri {
namespace {

TEST(Tris, ImportArrangedMatchesTheTwoSteps) {
  std::mt19937 rng(5);
  for (float spread : {5.0f, 1e12f}) {  // counting sort and comparison sort
    std::uniform_real_distribution<float> d(-spread, spread);
    Tris t;
    for (int k = 0; k < 2000; ++k) t.V.push_back({d(rng), d(rng), d(rng)});
    std::uniform_int_distribution<uint32_t> pick(0, 1999);
    for (int k = 0; k < 3 * 4000; ++k) t.T.push_back(pick(rng));
    Tris ref = t;
    ref.SortVertexes();
    ref.SortByZ();
    Tris got;
    got.V = t.V;
    ASSERT_TRUE(got.ImportArranged(t.Binary().first, "test"));
    EXPECT_EQ(got.T, ref.T) << spread;
  }
  Tris bad;
  bad.V.resize(2);
  auto st = bad.ImportArranged(reader::UInt32ToStr(0) + reader::UInt32ToStr(1) + reader::UInt32ToStr(2), "test");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "test triangle 0 names vertex 2 of 2");
  EXPECT_EQ(st.error().Kind(), ErrorKind::kBadInput);
  EXPECT_TRUE(bad.T.empty());
}

}  // namespace
}  // namespace tessivar::tri
