/*
 * Tests the facet octree by building a mesh, passing it to GenerateVoxel and querying the root
 * that comes back. Expected answers come from outside the tree: hand-placed geometry, a cast
 * against every facet, or a scan over every vertex. Three tests gather the leaves through
 * leaves(), which checks depth, parent links and emptied inner nodes on the way, so they test the
 * build as well as their own subject. Random models and rays use fixed seeds, which makes a
 * failure repeatable.
 */
#include "support/grid/voxel.hpp"

#include <gtest/gtest.h>

#include <random>

#include "../test_models.hpp"

namespace tessivar::grid {
namespace {

using testmodels::MakeMesh;

// n separate small triangles spread over a 10 mm cube.
mesh::Mesh scattered(int n, unsigned seed = 1) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0, 10);
  std::vector<Vertex> c;
  for (int i = 0; i < n; ++i) {
    const Vertex p{u(rng), u(rng), u(rng)};
    // The other corners reach up to 0.3 mm past p in X and Y and 0.1 mm in Z, so the model can
    // stick out slightly beyond the cube.
    c.insert(c.end(), {p, p.Add({0.3f, 0, 0}), p.Add({0, 0.3f, 0.1f})});
  }
  return MakeMesh(c);
}

// s is a float, so s / n keeps its fraction: 10 over 6 cells gives cells of about 1.67 mm.
mesh::Mesh box(Vertex o, float s, int n = 4) {
  return MakeMesh(testmodels::Voxels(n, n, n, s / n, o, [](int, int, int) { return true; }));
}

// Every leaf, with the invariants of the build checked on the way.
void leaves(const Voxel& v, std::vector<const Voxel*>& out) {
  EXPECT_LE(v.Depth, 10);
  if (!v.Divided) {
    out.push_back(&v);
    return;
  }
  // A divided node must have handed its facets down and kept none; otherwise gathering only the
  // leaves would miss some.
  EXPECT_TRUE(v.Data.empty());
  for (const auto& c : v.Voxels) {
    EXPECT_EQ(c->Parent, &v);
    EXPECT_EQ(c->Depth, v.Depth + 1);
    leaves(*c, out);
  }
}

TEST(FacetOctree, SmallMeshIsOneLeaf) {
  mesh::Mesh m = scattered(66);
  auto root = GenerateVoxel(m);
  EXPECT_FALSE(root->Divided);
  const VoxelFind in = root->AllPointsNear(root->Center());
  ASSERT_TRUE(in.Found);
  // An undivided root answers with its own depth, 0, and -1 where a child index would stand.
  EXPECT_EQ(in.Path, (std::vector<VoxelAddress>{{0, -1}}));
  EXPECT_EQ(in.Facets.size(), 66u);
  EXPECT_FALSE(root->AllPointsNear({root->XMax + 1, root->YMin, root->ZMin}).Found);
  int64_t counted = 0;
  // CountLeafs prints while it counts, so stdout is captured around the call; the count comes back
  // through the variable passed in.
  testing::internal::CaptureStdout();
  root->CountLeafs(counted);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "vertices in leaf:  66\n");
  EXPECT_EQ(counted, 1);
}

TEST(FacetOctree, DividedTreeCoversEveryFacet) {
  mesh::Mesh m = scattered(3000);
  auto root = GenerateVoxel(m);
  ASSERT_TRUE(root->Divided);
  std::vector<const Voxel*> all;
  leaves(*root, all);
  // The leaf holding a facet's corner lists the facet.
  for (uint32_t i = 0; i < m.Count(); i += 7) {
    const Vertex c = m.Tri(i)[0];
    const VoxelFind f = root->AllPointsNear(c);
    ASSERT_TRUE(f.Found) << i;
    EXPECT_NE(std::find(f.Facets.begin(), f.Facets.end(), i), f.Facets.end()) << i;
    EXPECT_EQ(f.Leaf, root->Locate(c.X, c.Y, c.Z));
    // The path leads to the same leaf.
    const Voxel* v = root.get();
    // Every address is used as a child index, so the path of a divided tree must not end in a -1
    // entry like the single leaf's {0, -1}.
    for (const VoxelAddress& a : f.Path) {
      EXPECT_EQ(a.Depth, v->Depth);
      v = v->Voxels[size_t(a.Index)].get();
    }
    EXPECT_EQ(v, f.Leaf);
  }
  // The root's maximum corner is found, a point beyond it is not.
  EXPECT_TRUE(root->AllPointsNear({root->XMax, root->YMax, root->ZMax}).Found);
  EXPECT_FALSE(root->AllPointsNear({root->XMax + 0.01f, root->YMax, root->ZMax}).Found);
  // On the centre planes the point lands in the upper halves.
  const VoxelFind mid = root->AllPointsNear({root->MeanX, root->MeanY, root->MeanZ});
  ASSERT_TRUE(mid.Found);
  // Child 7 is the one in the upper half on all three axes.
  EXPECT_EQ(mid.Path.front(), (VoxelAddress{0, 7}));
  // Comparisons with NaN are false, so a bounds test written as "outside if less or greater" would
  // let this point in.
  EXPECT_FALSE(root->AllPointsNear({NAN, 1, 1}).Found);
}

TEST(FacetOctree, StraddlingFacetInBothChildren) {
  // Many small facets and one long one across the X centre plane.
  std::vector<Vertex> c;
  for (int i = 0; i < 200; ++i) {
    // For i = 37 this gives x = 0.5, y = 7, z = 1. Within a block of 20, i and i + 10 give the
    // same triangle, so each position is filled twice.
    const float x = (i % 2 ? 0.5f : 9.0f), y = float(i % 10), z = float(i / 20);
    c.insert(c.end(), {{x, y, z}, {x + 0.2f, y, z}, {x, y + 0.2f, z + 0.1f}});
  }
  // The facets span X from 0.5 to 9.2, with the middle at 4.85, well between this facet's ends at
  // 1 and 9.
  c.insert(c.end(), {{1, 5, 5}, {9, 5, 5}, {5, 5.1f, 5.1f}});
  mesh::Mesh m = MakeMesh(c);
  auto root = GenerateVoxel(m);
  ASSERT_TRUE(root->Divided);
  // Relies on MakeMesh keeping the facets in the order of the corner list, where the long one was
  // added last.
  const uint32_t longOne = m.Count() - 1;
  size_t holders = 0;
  std::vector<const Voxel*> all;
  leaves(*root, all);
  for (const Voxel* v : all)
    holders += std::count(v->Data.begin(), v->Data.end(), longOne);
  EXPECT_GE(holders, 2u);
}

TEST(FacetOctree, RayMarches) {
  mesh::Mesh m = box({0, 0, 0}, 10, 6);
  auto root = GenerateVoxel(m);
  raycast::RayCast rc(m);
  // Some random origins below lie inside the box and meet its walls from within, the others from
  // outside, so hits must count from either side.
  rc.SetFace(raycast::kBoth);
  // Down onto the top face from above.
  VoxelMarch hit = root->IntersectFcts({5, 5, 15}, {0, 0, -1}, {5, 5, 15}, rc);
  ASSERT_FALSE(hit.Hits.empty());
  EXPECT_NEAR(hit.Hits.front().Distance, 5, 1e-4);
  EXPECT_FALSE(hit.Visited.empty());
  EXPECT_TRUE(root->DoesIntersectFcts({5, 5, 15}, {0, 0, -1}, {5, 5, 15}, rc));
  EXPECT_FALSE(root->AllIntersectFcts({5, 5, 15}, {0, 0, -1}, {5, 5, 15}, 100, rc).empty());
  // Pointing away, and past the box.
  EXPECT_TRUE(root->IntersectFcts({5, 5, 15}, {0, 0, 1}, {5, 5, 15}, rc).Hits.empty());
  EXPECT_FALSE(root->DoesIntersectFcts({20, 5, 5}, {0, 1, 0}, {20, 5, 5}, rc));
  // Within a threshold too short to reach the box.
  EXPECT_TRUE(root->IntersectFctsWithInThresh({5, 5, 25}, {0, 0, -1}, {5, 5, 25}, rc, 5).Hits.empty());
  // The top face is 15 mm below the start, which 5 cannot reach and 50 can.
  EXPECT_FALSE(root->IntersectFctsWithInThresh({5, 5, 25}, {0, 0, -1}, {5, 5, 25}, rc, 50).Hits.empty());
  // Degenerate directions answer at once.
  EXPECT_TRUE(root->IntersectFcts({5, 5, 15}, {0, 0, 0}, {5, 5, 15}, rc).Hits.empty());
  EXPECT_FALSE(root->DoesIntersectFcts({5, 5, 15}, {NAN, 0, 0}, {5, 5, 15}, rc));
  // This direction does point at the box, but its square, 1e-60, underflows to 0 in a float, so it
  // has to be treated like the zero vector.
  EXPECT_TRUE(root->IntersectFcts({5, 5, 15}, {0, 0, -1e-30f}, {5, 5, 15}, rc).Hits.empty());
  // The march agrees with a cast against every facet on a few hundred random rays.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-5, 15);
  int agree = 0, total = 0;
  for (int i = 0; i < 300; ++i) {
    const Vertex o{u(rng), u(rng), u(rng)};
    // Each ray is aimed at the middle of the closed box, so it must cross the surface whether it
    // starts inside or outside. Origins are at most about 17.3 mm from the middle, well within the
    // cast's 1000.
    const Vertex d = Vertex{5, 5, 5}.Sub(o).Normalize();
    auto all = rc.Cast(o, d, 1000);
    ASSERT_TRUE(all);
    const auto got = root->FirstHits(o, d, o, rc);
    ++total;
    // Comparing emptiness first keeps front() valid: once got is known to hold a hit, all holds
    // one too.
    if (all->empty() == got.empty() &&
        (got.empty() || std::fabs(got.front().Distance - all->front().Distance) < 1e-3f))
      ++agree;
  }
  EXPECT_EQ(agree, total);
}

TEST(FacetOctree, NearestPointIsTheNearestVertex) {
  mesh::Mesh m = scattered(4000, 9);
  auto root = GenerateVoxel(m);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-3, 13);
  for (int i = 0; i < 200; ++i) {
    const Vertex p{u(rng), u(rng), u(rng)};
    float best = std::numeric_limits<float>::max();
    for (const Vertex& v : m.Tris->V) best = std::min(best, v.DistanceSquared(p));
    // Distances are compared instead of vertices, so a tie between two vertices is no failure.
    // Exact equality holds because both sides run the same float computation on a stored vertex; a
    // point that was rounded or interpolated would fail.
    EXPECT_EQ(root->NearestPoint(p, *m.Tris).DistanceSquared(p), best) << i;
  }
  mesh::Mesh small = scattered(20);
  auto leaf = GenerateVoxel(small);
  EXPECT_FALSE(leaf->Divided);
  EXPECT_EQ(leaf->NearestPoint(small.Tris->V[4], *small.Tris), small.Tris->V[4]);
}

TEST(FacetOctree, VisualizeAddsOneInwardBoxPerLeaf) {
  mesh::Mesh m = scattered(3000);
  auto root = GenerateVoxel(m);
  std::vector<const Voxel*> all;
  leaves(*root, all);
  size_t filled = 0;
  // Leaves without facets get no box. Each box has 12 triangles, two to a side, and the view
  // starts from an empty mesh, so nothing else adds to the count.
  for (const Voxel* v : all) filled += v->LenData != 0;
  const mesh::Mesh view = root->Visualize(mesh::New());
  EXPECT_EQ(view.Count(), 12 * filled);
}

}  // namespace
}  // namespace tessivar::grid
