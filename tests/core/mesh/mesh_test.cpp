/*
 * Checks the Mesh type with its bounding box, merging and copying, then overhang detection and the
 * layer cache that maps vertices to the triangles present. A Mesh holds its triangles and its box
 * through shared pointers, so plain copies see each other's changes while Clone does not. Most
 * mesh tests start from Tall, whose box is known. The layer cache is also run side by side with
 * PlainLayer, a simple model, because the order in which Pop hands out triangles is part of its
 * contract.
 */
#include "core/mesh/mesh.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/cache/layer.hpp"
#include "core/overhang/overhang.hpp"

namespace tessivar::mesh {
namespace {

using boundary::Boundaries;

// Copies the span into a vector, since std::span has no equality operator. The copy also stays
// valid when the cache changes afterwards.
std::vector<uint32_t> Ids(std::span<const uint32_t> s) { return {s.begin(), s.end()}; }

// Two triangles, Z from 5 to 15.
Mesh Tall() {
  // The box of these two triangles is X 0 to 4, Y 0 to 3, Z 5 to 15; the expected numbers in the
  // tests below are derived from it.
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
  // The container has vertices but no triangles: the box is taken over all vertices. Its values
  // are in the order XMin, XMax, YMin, YMax, ZMin, ZMax.
  EXPECT_EQ(*around.Boundaries, (Boundaries{-1, 1, 2, 5, 0, 3}));
}

TEST(Mesh, CalcBoundariesReplacesTheRecord) {
  Mesh m = Tall();
  // Copying the pointer keeps the old record alive. Whoever holds it sees a snapshot, since
  // CalcBoundaries puts a new record in place instead of writing into this one.
  const auto before = m.Boundaries;
  m.ModifyZ(1);
  m.CalcBoundaries();
  EXPECT_NE(m.Boundaries.get(), before.get());
  EXPECT_EQ(before->ZMin, 5);  // the old record keeps its values
  EXPECT_EQ(m.Boundaries->ZMin, 6);
  EXPECT_EQ(m.CalcCenter(), (tri::Vertex{2, 1.5f, 11}));
}

// The whole mesh is shifted so that its lowest point lies at the given height: 5 goes to 0 and 15
// to 10. Box and vertices must move together, so both are checked.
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
  // No triangle may sort before its predecessor, which means ascending order with ties allowed.
  for (uint32_t i = 1; i < one.Count(); ++i) EXPECT_FALSE(one.Less(i, i - 1));

  Mesh low = New();
  low.InsertTri({10, 10, 0}, {11, 10, 0}, {10, 11, 1});
  low.Finalized();
  low.CalcBoundaries();

  Mesh ns = a.Clone();
  // Appends the argument's triangles and widens the box to cover both meshes. The result is in
  // general not ordered by height: here the lowest triangle ends up last.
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
  // Receiver and argument are the same object, so the merge must not keep reading a list that
  // grows under it. Two triangles become four and the box stays as it was.
  self.MergeWithBoundaries(self);
  EXPECT_EQ(self.Count(), 4u);
  EXPECT_EQ(*self.Boundaries, *a.Boundaries);
}

TEST(Mesh, CloneIsSeparate) {
  Mesh a = Tall();
  Mesh c = a.Clone();
  // The source was finalised, but its clone is open for building again and starts with a VCount of
  // 0, even though it already holds the source's vertices.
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
  // Starting from zeros shows that the in-place forms overwrite their target. If they only widened
  // it, XMin would stay 0 instead of becoming 1.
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

// Detect lists the triangles whose normal is tilted from straight down by less than the given
// angle.
TEST(Overhang, Detect) {
  // Triangles with normals tilted from straight down by 0, 30, 60 and 90 degrees, one facing
  // up and one degenerate.
  Mesh m = New();
  auto facing = [&](float deg) {
    const float r = deg * 3.14159265f / 180;
    // Normal (sin r, 0, -cos r): the triangle spans Y and the direction (cos r, 0, sin r).
    const tri::Vertex u{std::cos(r), 0, std::sin(r)}, v{0, 1, 0};
    const tri::Vertex o{0, 0, 50};
    // The corner order o, o + v, o + u sets the side the triangle faces: v x u = (sin r, 0, -cos
    // r). Swapping the last two would turn every normal round.
    m.Tris->T.insert(m.Tris->T.end(), {m.AddVertex(o), m.AddVertex(o.Add(v)), m.AddVertex(o.Add(u))});
  };
  for (float deg : {0.0f, 30.0f, 60.0f, 90.0f, 180.0f}) facing(deg);
  m.Tris->T.insert(m.Tris->T.end(), {0, 0, 0});  // degenerate: zero normal
  m.Finalized();
  ASSERT_NEAR(m.Normal(0).Z, -1, 1e-6);
  ASSERT_NEAR(m.Normal(1).Z, -std::cos(3.14159265 / 6), 1e-6);
  EXPECT_EQ(overhang::Detect(m, 45), (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(overhang::Detect(m, 89), (std::vector<uint32_t>{0, 1, 2}));
  // A zero normal has no downward part and so counts like a vertical wall: triangle 5 appears
  // together with the 90 degree one, at 91 but not at 89.
  EXPECT_EQ(overhang::Detect(m, 91), (std::vector<uint32_t>{0, 1, 2, 3, 5}));
  // The comparison is strict: even the triangle facing straight down is not below an angle of 0.
  EXPECT_TRUE(overhang::Detect(m, 0).empty());
}

TEST(LayerCache, AddRemoveFindPop) {
  tri::Tris t;
  t.V.resize(20);
  // Triangle i uses vertices i, i + 1 and i + 2, so triangles 4 and 6 meet only in vertex 6.
  for (uint32_t i = 0; i < 12; ++i) t.T.insert(t.T.end(), {i, i + 1, i + 2});
  cache::Layer c = cache::New(t, 7);
  EXPECT_EQ(c.LayerID, 7);
  c.Add(4);  // vertices 4, 5, 6
  c.Add(6);  // vertices 6, 7, 8
  EXPECT_EQ(c.Length, 2);
  EXPECT_EQ(Ids(c.Find(6)), (std::vector<uint32_t>{4, 6}));
  c.Remove(4);
  EXPECT_EQ(Ids(c.Find(6)), (std::vector<uint32_t>{6}));
  EXPECT_TRUE(c.Find(4).empty());
  EXPECT_TRUE(c.Find(19).empty());
  EXPECT_EQ(c.Length, 1);
  EXPECT_FALSE(c.Has(4));
  EXPECT_TRUE(c.Has(6));
  EXPECT_EQ(c.Pop(), 6u);
  EXPECT_EQ(c.Length, 0);
  // An empty cache also returns 0, which is a valid triangle index. Only Length tells the two
  // apart, so loops must test it before calling Pop, as the one below does.
  EXPECT_EQ(c.Pop(), 0u);

  // A triangle naming a vertex twice is listed twice under it.
  tri::Tris d;
  d.V.resize(3);
  d.T = {0, 0, 1};
  cache::Layer dc(d, 1);
  dc.Add(0);
  EXPECT_EQ(Ids(dc.Find(0)), (std::vector<uint32_t>{0, 0}));
  // One Remove has to take out both entries, or a triangle that is gone would still be found under
  // the vertex.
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

// The cache as it was with a plain map of vectors: Pop's order sets where loops start, so
// the cache must hand out exactly what this did.
class PlainLayer {
 public:
  // Keeps a pointer to t and does not own it, so t must outlive this object and keep its
  // triangles.
  explicit PlainLayer(const tri::Tris& t) : t_(&t), present_(t.Count(), false) {
    // The reserve sets the bucket count, which decides the map's iteration order and with it what
    // Pop returns. The division is an integer one: 40000 vertices reserve 266 entries, 20 reserve
    // none.
    m_.reserve(t.V.size() / 150);
  }
  // Pushes one entry for each corner, so a vertex named twice lists the triangle twice. The
  // triangle must not be present already, or its entries would pile up.
  void Add(uint32_t i) {
    present_[i] = true;
    for (uint32_t v : t_->VertexIDs(i)) m_[v].push_back(i);
  }
  // Takes out one entry per corner by overwriting it with the last one: removing 4 from {4, 6, 9}
  // leaves {9, 6}. This reordering shows in Find and Pop, so the cache has to do the same.
  void Remove(uint32_t i) {
    present_[i] = false;
    for (uint32_t v : t_->VertexIDs(i)) {
      auto it = m_.find(v);
      if (it == m_.end()) continue;
      auto& l = it->second;
      auto pos = std::find(l.begin(), l.end(), i);
      if (pos == l.end()) continue;
      *pos = l.back();
      // A list that becomes empty stays under its key. Erasing the key would alter the order in
      // which Pop walks the map.
      l.pop_back();
    }
  }
  std::vector<uint32_t> Find(uint32_t v) const {
    auto it = m_.find(v);
    return it == m_.end() ? std::vector<uint32_t>{} : it->second;
  }
  uint32_t Pop() {
    for (auto& [v, l] : m_) {
      for (uint32_t i : l) {
        if (present_[i]) {
          // Remove reorders the very list being walked here, so the loop must end at once and not
          // read on.
          Remove(i);
          return i;
        }
      }
    }
    return 0;
  }

 private:
  const tri::Tris* t_;
  std::vector<bool> present_;
  std::unordered_map<uint32_t, std::vector<uint32_t>> m_;
};

TEST(LayerCache, SameSequenceAsPlainMap) {
  // Vertex counts set the bucket reserve (none up to far more than used); the used range
  // sets the valence, up to lists far longer than the node holds.
  struct Case {
    size_t vertices, used, tris;
  };
  const Case cases[] = {{3, 3, 40},          {20, 8, 300},        {500, 500, 2000},
                        {40000, 300, 3000},  {40000, 40000, 6000}, {300000, 5000, 20000},
                        {2000000, 60000, 30000}};
  // One generator runs through all cases, so changing or reordering a case changes the random
  // input of those after it.
  std::mt19937 rng(42);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.vertices);
    tri::Tris t;
    t.V.resize(k.vertices);
    // Corners are drawn independently, so some triangles name a vertex twice. In the second case
    // 900 corners fall on 8 vertices, which makes about 112 entries per list.
    for (size_t i = 0; i < k.tris * 3; ++i) t.T.push_back(uint32_t(rng() % k.used));
    cache::Layer got(t, 1);
    PlainLayer want(t);
    std::vector<bool> in(k.tris, false);
    int length = 0;
    for (int step = 0; step < int(k.tris) * 4; ++step) {
      const uint32_t i = uint32_t(rng() % k.tris);
      // Of eight draws three add, one removes, two look up and two pop. A step that does not fit
      // the state, such as adding a triangle already in, is skipped, which keeps the precondition
      // of Add.
      switch (rng() % 8) {
        case 0:
        case 1:
        case 2:
          if (in[i]) break;
          got.Add(i), want.Add(i), in[i] = true, ++length;
          break;
        case 3:
          if (!in[i]) break;
          got.Remove(i), want.Remove(i), in[i] = false, --length;
          break;
        case 4:
        case 5: {
          const uint32_t v = uint32_t(rng() % k.used);
          ASSERT_EQ(Ids(got.Find(v)), want.Find(v)) << "step " << step;
          break;
        }
        default: {
          if (length == 0) break;
          const uint32_t p = got.Pop();
          // Fatal on purpose: once the two pop different triangles their contents differ, and
          // later comparisons would say nothing.
          ASSERT_EQ(p, want.Pop()) << "step " << step;
          in[p] = false, --length;
        }
      }
      ASSERT_EQ(got.Length, length);
    }
    for (uint32_t v = 0; v < k.used; ++v) ASSERT_EQ(Ids(got.Find(v)), want.Find(v));
    // Drained to the end, in the same order.
    while (length > 0) {
      const uint32_t p = got.Pop();
      ASSERT_EQ(p, want.Pop());
      ASSERT_TRUE(in[p]);
      in[p] = false, --length;
    }
    EXPECT_EQ(got.Length, 0);
  }
}

}  // namespace
}  // namespace tessivar::mesh
