#include "core/mesh/mesh.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/cache/layer.hpp"
#include "core/overhang/overhang.hpp"

namespace tessivar::mesh {
namespace {

using boundary::Boundaries;

// Two triangles, Z from 5 to 15.
Mesh Tall() {
  Mesh m = New();
  m.InsertTri({0, 0, 5}, {4, 0, 10}, {0, 2, 15});
  m.InsertTri({1, 1, 12}, {3, 1, 12}, {1, 3, 14});
  m.Finalized();
  m.CalcBoundaries();
  return m;
}

TEST(Mesh, NewAndTriToMesh) {
  Mesh m = New();
  EXPECT_TRUE(m.Tris->Building());
  EXPECT_EQ(*m.Boundaries, boundary::New());
  Mesh e = TriToMesh(tri::Tris());
  EXPECT_EQ(*e.Boundaries, boundary::New());

  auto t = std::make_shared<tri::Tris>();
  t->V = {{1, 2, 3}, {-1, 5, 0}};
  Mesh around = TriToMesh(t);
  EXPECT_EQ(around.Tris.get(), t.get());  // the container itself, not a copy
  EXPECT_EQ(*around.Boundaries, (Boundaries{-1, 1, 2, 5, 0, 3}));
}

TEST(Mesh, CalcBoundariesReplacesTheRecord) {
  Mesh m = Tall();
  const auto before = m.Boundaries;
  m.ModifyZ(1);
  m.CalcBoundaries();
  EXPECT_NE(m.Boundaries.get(), before.get());
  EXPECT_EQ(before->ZMin, 5);  // the old record keeps its values
  EXPECT_EQ(m.Boundaries->ZMin, 6);
  EXPECT_EQ(m.CalcCenter(), (tri::Vertex{2, 1.5f, 11}));
}

TEST(Mesh, ApplyMinZ) {
  Mesh m = Tall();
  m.ApplyMinZ(0);
  EXPECT_EQ(*m.Boundaries, (Boundaries{0, 4, 0, 3, 0, 10}));
  float lo = 1e9f;
  for (const auto& v : m.Tris->V) lo = std::min(lo, v.Z);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(m.Tri(0)[2].Z, 10);
}

TEST(Mesh, MergeFunctionAndOperations) {
  Mesh a = Tall();
  const auto tBefore = a.Tris->T;
  Mesh one = Merge(std::vector<Mesh>{a});
  EXPECT_EQ(*one.Boundaries, *a.Boundaries);
  EXPECT_EQ(one.Count(), a.Count());
  EXPECT_EQ(a.Tris->T, tBefore);  // input unchanged
  for (uint32_t i = 1; i < one.Count(); ++i) EXPECT_FALSE(one.Less(i, i - 1));

  Mesh low = New();
  low.InsertTri({10, 10, 0}, {11, 10, 0}, {10, 11, 1});
  low.Finalized();
  low.CalcBoundaries();

  Mesh ns = a.Clone();
  ns.MergeNoSort(low);
  EXPECT_EQ(ns.Count(), 3u);
  EXPECT_EQ(ns.Tri(0), a.Tri(0));  // receiver's triangles first
  EXPECT_EQ(ns.Tri(2), low.Tri(0));
  EXPECT_EQ(*ns.Boundaries, (Boundaries{0, 11, 0, 11, 0, 15}));

  Mesh sorted = a.Clone();
  sorted.Merge(low);
  EXPECT_EQ(sorted.Tri(0), low.Tri(0));  // the lowest triangle first
  EXPECT_EQ(*sorted.Boundaries, *ns.Boundaries);

  Mesh self = a.Clone();
  self.MergeWithBoundaries(self);
  EXPECT_EQ(self.Count(), 4u);
  EXPECT_EQ(*self.Boundaries, *a.Boundaries);
}

TEST(Mesh, CloneIsSeparate) {
  Mesh a = Tall();
  Mesh c = a.Clone();
  EXPECT_TRUE(c.Tris->Building());
  EXPECT_EQ(c.Tris->VCount(), 0u);
  c.VertexByID(0).X = 99;
  c.Boundaries->XMax = 99;
  EXPECT_EQ(a.VertexByID(0).X, 0);
  EXPECT_EQ(a.Boundaries->XMax, 4);
  Mesh shallow = a;  // copies of a Mesh share
  shallow.VertexByID(0).X = 7;
  EXPECT_EQ(a.VertexByID(0).X, 7);
}

TEST(Mesh, TriangleBoxes) {
  Mesh m = Tall();
  EXPECT_EQ(m.Tri2DBox(0), (boundary::Boundary2D{0, 4, 0, 2}));
  EXPECT_EQ(m.TriBox(1), (Boundaries{1, 3, 1, 3, 12, 14}));
  boundary::Boundary2D b2{};
  m.Tri2DBoxInPlace(b2, 1);
  EXPECT_EQ(b2, (boundary::Boundary2D{1, 3, 1, 3}));
  Boundaries b3{};
  m.TriBoxInPlace(b3, 0);
  EXPECT_EQ(b3, (Boundaries{0, 4, 0, 2, 5, 15}));
  EXPECT_EQ(NewBox({1, 1, 1}, {0, 2, 0}, {3, -1, 2}), (Boundaries{0, 3, -1, 2, 0, 2}));
  EXPECT_EQ(TrisBBox(m, {}), boundary::New());
  const uint32_t both[] = {0, 1};
  EXPECT_EQ(TrisBBox(m, both), *m.Boundaries);
}

TEST(Overhang, Detect) {
  // Triangles with normals tilted from straight down by 0, 30, 60 and 90 degrees, one facing
  // up and one degenerate.
  Mesh m = New();
  auto facing = [&](float deg) {
    const float r = deg * 3.14159265f / 180;
    // Normal (sin r, 0, -cos r): the triangle spans Y and the direction (cos r, 0, sin r).
    const tri::Vertex u{std::cos(r), 0, std::sin(r)}, v{0, 1, 0};
    const tri::Vertex o{0, 0, 50};
    m.Tris->T.insert(m.Tris->T.end(), {m.AddVertex(o), m.AddVertex(o.Add(v)), m.AddVertex(o.Add(u))});
  };
  for (float deg : {0.0f, 30.0f, 60.0f, 90.0f, 180.0f}) facing(deg);
  m.Tris->T.insert(m.Tris->T.end(), {0, 0, 0});  // degenerate: zero normal
  m.Finalized();
  ASSERT_NEAR(m.Normal(0).Z, -1, 1e-6);
  ASSERT_NEAR(m.Normal(1).Z, -std::cos(3.14159265 / 6), 1e-6);
  EXPECT_EQ(overhang::Detect(m, 45), (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(overhang::Detect(m, 89), (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(overhang::Detect(m, 91), (std::vector<uint32_t>{0, 1, 2, 3, 5}));
  EXPECT_TRUE(overhang::Detect(m, 0).empty());
}

TEST(LayerCache, AddRemoveFindPop) {
  tri::Tris t;
  t.V.resize(20);
  for (uint32_t i = 0; i < 12; ++i) t.T.insert(t.T.end(), {i, i + 1, i + 2});
  cache::Layer c = cache::New(t, 7);
  EXPECT_EQ(c.LayerID, 7);
  c.Add(4);  // vertices 4, 5, 6
  c.Add(6);  // vertices 6, 7, 8
  EXPECT_EQ(c.Length, 2);
  EXPECT_EQ(c.Find(6), (std::vector<uint32_t>{4, 6}));
  c.Remove(4);
  EXPECT_EQ(c.Find(6), (std::vector<uint32_t>{6}));
  EXPECT_TRUE(c.Find(4).empty());
  EXPECT_TRUE(c.Find(19).empty());
  EXPECT_EQ(c.Length, 1);
  EXPECT_FALSE(c.Has(4));
  EXPECT_TRUE(c.Has(6));
  EXPECT_EQ(c.Pop(), 6u);
  EXPECT_EQ(c.Length, 0);
  EXPECT_EQ(c.Pop(), 0u);

  // A triangle naming a vertex twice is listed twice under it.
  tri::Tris d;
  d.V.resize(3);
  d.T = {0, 0, 1};
  cache::Layer dc(d, 1);
  dc.Add(0);
  EXPECT_EQ(dc.Find(0), (std::vector<uint32_t>{0, 0}));
  dc.Remove(0);
  EXPECT_TRUE(dc.Find(0).empty());

  // Every triangle comes out of Pop exactly once.
  cache::Layer all(t, 2);
  for (uint32_t i = 0; i < 12; ++i) all.Add(i);
  std::vector<bool> seen(12, false);
  while (all.Length > 0) {
    const uint32_t i = all.Pop();
    ASSERT_FALSE(seen[i]);
    seen[i] = true;
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 12);
}

}  // namespace
}  // namespace tessivar::mesh
