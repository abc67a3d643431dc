#include "support/autopoint/autopoint.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "../shells_models.hpp"
#include "../test_models.hpp"
#include "support/autopoint/converter/converter.hpp"
#include "support/cluster/cluster.hpp"

namespace tessivar::autopoint {
namespace {

using testmodels::MakeMesh;
using testmodels::SurfaceDistance;
using testmodels::Voxels;

constexpr float kGap = 2;
constexpr float kAngle = 45;
constexpr float kSuppDiam = 0.5f;
constexpr float kSlab = 0.2f;

Result<AutoPoints> run(const mesh::Mesh& m, float gap = kGap) {
  PointGenerator g(m, gap, kAngle, kSuppDiam, kSlab);
  return g.Execute();
}

// Every point lies on the surface and no two are closer than half the gap, the least distance
// any pass keeps.
void expectOnSurfaceAndApart(const mesh::Mesh& m, const AutoPoints& pts, float gap) {
  for (const AutoPoint& p : pts.Points)
    EXPECT_LE(SurfaceDistance(m, p.Position), 0.01)
        << p.Position.X << " " << p.Position.Y << " " << p.Position.Z;
  for (size_t i = 0; i < pts.Points.size(); ++i)
    for (size_t j = i + 1; j < pts.Points.size(); ++j)
      ASSERT_GE(pts.Points[i].Position.Distance(pts.Points[j].Position), gap * 0.5f - 1e-4f)
          << i << " " << j;
}

// The 20 x 20 x 10 mm box on the plate.
mesh::Mesh box() {
  return MakeMesh(Voxels(20, 20, 10, 1, {0, 0, 0}, [](int, int, int) { return true; }));
}

TEST(AutoPoint, FlatBottomedBoxGetsPointsOverItsBottomOnly) {
  const mesh::Mesh m = box();
  auto pts = run(m);
  ASSERT_TRUE(pts) << pts.error().Message();
  expectOnSurfaceAndApart(m, *pts, kGap);
  for (const AutoPoint& p : pts->Points) EXPECT_NEAR(p.Position.Z, 0, 0.01) << p.Position.X;
  // Spread over the whole bottom at about the gap: every spot has a point within the gap.
  for (float x = 0.5f; x < 20; x += 1)
    for (float y = 0.5f; y < 20; y += 1) {
      float best = 1e9f;
      for (const AutoPoint& p : pts->Points) best = std::min(best, p.Position.Distance({x, y, 0}));
      EXPECT_LE(best, kGap) << x << "," << y;
    }
  EXPECT_GE(pts->Points.size(), 100u);
  // Runs are reproducible.
  auto again = run(m);
  ASSERT_TRUE(again);
  ASSERT_EQ(again->Points.size(), pts->Points.size());
  for (size_t i = 0; i < pts->Points.size(); ++i)
    EXPECT_EQ(again->Points[i].Position, pts->Points[i].Position) << i;
}

TEST(AutoPoint, OverhangPassAddsNothingWhereIslandPointsStand) {
  const mesh::Mesh m = box();
  PointGenerator g(m, kGap, kAngle, kSuppDiam, kSlab);
  const auto clusters = g.detectClusters();
  ASSERT_EQ(clusters.size(), 1u);  // the bottom
  const auto islands = g.DetectIsland();
  ASSERT_EQ(islands.size(), 1u);  // the first sub-slab
  auto ip = g.detectSupportPoints(islands, true);
  ASSERT_TRUE(ip);
  EXPECT_FALSE(ip->empty());
  auto op = g.detectSupportPoints(clusters, false);
  ASSERT_TRUE(op);
  EXPECT_TRUE(op->empty());
}

TEST(AutoPoint, TShapeGetsPointsUnderItsArms) {
  // A stem 10 mm wide and 20 mm high under a bar 40 mm wide: the arms overhang by 15 mm.
  const mesh::Mesh m = MakeMesh(Voxels(
      40, 10, 25, 1, {0, 0, 0}, [](int i, int, int k) { return k >= 20 || (i >= 15 && i < 25); }));
  auto pts = run(m);
  ASSERT_TRUE(pts) << pts.error().Message();
  expectOnSurfaceAndApart(m, *pts, kGap);
  int left = 0, right = 0, stem = 0;
  for (const AutoPoint& p : pts->Points) {
    const Vertex v = p.Position;
    if (std::fabs(v.Z - 20) < 0.01f) {
      EXPECT_TRUE(v.X <= 15 || v.X >= 25) << v.X;
      left += v.X < 15;
      right += v.X > 25;
      EXPECT_LT(p.Normal.Z, 0) << "a point under an arm faces down";
    } else {
      EXPECT_NEAR(v.Z, 0, 0.01) << "only the stem's foot and the arms need points";
      stem += 1;
    }
  }
  // Each arm is 15 x 10 mm: at the gap it needs a few rows of points.
  EXPECT_GE(left, 15);
  EXPECT_GE(right, 15);
  EXPECT_GE(stem, 10);
}

TEST(AutoPoint, FloatingArchIsANewIslandAtItsLowestPoint) {
  // A cube on the plate, and away from it a U-shaped arch (the lower half of a ring) that
  // begins in mid-air at Z 10: the arch becomes an island at its lowest point.
  const int nx = 60, nz = 30;
  const mesh::Mesh m = MakeMesh(Voxels(nx, 6, nz, 1, {0, 0, 0}, [](int i, int, int k) {
    if (i < 5) return k < 5;  // the cube
    const float x = i + 0.5f - 40, z = k + 0.5f - 30;
    const float d = std::sqrt(x * x + z * z);
    return k >= 10 && z <= 0 && d <= 20 && d >= 16;
  }));
  PointGenerator g(m, kGap, kAngle, kSuppDiam, kSlab);
  const auto islands = g.DetectIsland();
  ASSERT_EQ(islands.size(), 2u);
  EXPECT_EQ(islands[0].BBox.ZMin, 0);   // the cube, in the first sub-slab
  EXPECT_EQ(islands[1].BBox.ZMin, 10);  // the arch, with every facet of its shell
  EXPECT_GT(islands[1].BBox.XMin, 5);

  auto pts = run(m);
  ASSERT_TRUE(pts) << pts.error().Message();
  expectOnSurfaceAndApart(m, *pts, kGap);
  // The arch's lowest face spans X 36 to 44 at Z 10; points stand on it.
  int lowest = 0;
  for (const AutoPoint& p : pts->Points)
    if (std::fabs(p.Position.Z - 10) < 0.01f) {
      EXPECT_GE(p.Position.X, 36 - 0.01f);
      EXPECT_LE(p.Position.X, 44 + 0.01f);
      lowest += 1;
    }
  EXPECT_GE(lowest, 4);
}

TEST(AutoPoint, SphereGetsPointsFromTheBottomPole) {
  const Vertex c{0, 0, 10};
  const mesh::Mesh m = MakeMesh(testmodels::Sphere(c, 10, 24, 48));
  PointGenerator g(m, kGap, kAngle, kSuppDiam, kSlab);
  auto pts = g.Execute();
  ASSERT_TRUE(pts) << pts.error().Message();
  expectOnSurfaceAndApart(m, *pts, kGap);
  ASSERT_FALSE(pts->Points.empty());
  // The island pass comes first and starts at the pole.
  EXPECT_LT(pts->Points.front().Position.Distance({0, 0, 0}), 0.01f);
  for (const AutoPoint& p : pts->Points) EXPECT_LE(p.Position.Z, c.Z + 0.01f);
  // Under the cap within the overhang angle the cluster pass keeps half the gap apart; the
  // underside beyond it is left to the helpers.
  int cap = 0;
  for (const AutoPoint& p : pts->Points) cap += p.Position.Z < 3;
  EXPECT_GE(cap, 20);
}

TEST(AutoPoint, HelperPointsKeepTheFullGap) {
  // With an overhang angle of 30 degrees most of the underside is left to the helpers.
  const Vertex c{0, 0, 25};
  const mesh::Mesh m = MakeMesh(testmodels::Sphere(c, 25, 32, 64));
  PointGenerator g(m, kGap, 30, kSuppDiam, kSlab);
  const auto clusters = g.detectClusters();
  const auto merged = g.mergeClusters(cluster::ClusterFacetsGroup(m, clusters, kGap), clusters);
  auto ip = g.detectSupportPoints(g.DetectIsland(), true);
  auto op = g.detectSupportPoints(merged, false);
  ASSERT_TRUE(ip && op);
  const std::vector<Hit> hp = g.helperPoints();
  ASSERT_GE(hp.size(), 20u);
  std::vector<Hit> earlier = *ip;
  earlier.insert(earlier.end(), op->begin(), op->end());
  for (size_t i = 0; i < hp.size(); ++i) {
    for (const Hit& e : earlier)
      EXPECT_GE(hp[i].Intersection.Distance(e.Intersection), kGap - 1e-4f);
    for (size_t j = i + 1; j < hp.size(); ++j)
      EXPECT_GE(hp[i].Intersection.Distance(hp[j].Intersection), kGap - 1e-4f);
  }
}

TEST(AutoPoint, ManySmallFeetFuseIntoOneIsland) {
  // 151 separate 1 mm cubes on the plate: the first sub-slab's clusters fuse into one island
  // with the id -1; every cube still gets a point.
  std::vector<Vertex> corners;
  for (int n = 0; n < 151; ++n) {
    auto cube = Voxels(1, 1, 1, 1, {float(n % 13) * 3, float(n / 13) * 3, 0},
                       [](int, int, int) { return true; });
    corners.insert(corners.end(), cube.begin(), cube.end());
  }
  const mesh::Mesh m = MakeMesh(corners);
  PointGenerator g(m, kGap, kAngle, kSuppDiam, kSlab);
  const auto islands = g.DetectIsland();
  ASSERT_EQ(islands.size(), 1u);
  EXPECT_EQ(islands[0].Id, -1);
  auto pts = run(m);
  ASSERT_TRUE(pts);
  expectOnSurfaceAndApart(m, *pts, kGap);
  EXPECT_GE(pts->Points.size(), 151u);
}

TEST(AutoPoint, FusedClusterCoversOnlyItsOwnFacets) {
  // The id -1 of a fused cluster is not the whole mesh: its points stay on its facets.
  auto a = Voxels(4, 4, 1, 1, {0, 0, 0}, [](int, int, int) { return true; });
  auto b = Voxels(4, 4, 1, 1, {10, 0, 0}, [](int, int, int) { return true; });
  a.insert(a.end(), b.begin(), b.end());
  const mesh::Mesh m = MakeMesh(a);
  PointGenerator g(m, kGap, kAngle, kSuppDiam, kSlab);
  FacetsGroup fused;
  fused.Id = -1;
  for (uint32_t f = 0; f < m.Count(); ++f)
    if (m.Tri2DBox(f).XMax <= 4) fused.Facets.push_back(f);
  fused.BBox = mesh::TrisBBox(m, fused.Facets);
  auto pts = g.detectSupportPoints({fused}, true);
  ASSERT_TRUE(pts);
  ASSERT_FALSE(pts->empty());
  for (const Hit& h : *pts) EXPECT_LE(h.Intersection.X, 4) << h.Intersection.X;
}

TEST(AutoPoint, PointsBeyondAStaleBoxJoinTheNearestCells) {
  // A box older than the vertices: points beyond it join the nearest cells of the whole-model
  // grid, where their neighbours look, not cell (0, 0) at the other end of the model.
  const mesh::Mesh m =
      MakeMesh(Voxels(150, 4, 1, 1, {0, 0, 0}, [](int, int, int) { return true; }));
  *m.Boundaries = {0, 100, 0, 4, 0, 1};
  PointGenerator g(m, kGap, kAngle, kSuppDiam, kSlab);
  auto pts = g.Execute();
  ASSERT_TRUE(pts);
  expectOnSurfaceAndApart(m, *pts, kGap);
  const grid::Grid2D& g2 = g.Grid2();
  ASSERT_EQ(g2.ColNum, 5);
  int beyond = 0;
  for (const grid::Cell2D& cell : g2.Cells)
    for (const Hit& h : cell.Hits)
      if (h.Intersection.X > 100) {
        EXPECT_EQ(cell.Pos.Col, 4) << h.Intersection.X;
        beyond += 1;
      }
  EXPECT_GT(beyond, 10);
}

// Overlapping shells: the faces of one shell inside another get no point, and every point
// lies on the surface of their union, at the usual distances.
TEST(AutoPoint, NoPointOnAFaceBuriedInAnotherShell) {
  for (const auto& o : shellmodels::Models()) {
    SCOPED_TRACE(o.name);
    ASSERT_FALSE(shellmodels::BuriedDownFacets(o).empty());  // faces a point would go on
    auto pts = run(o.shells);
    ASSERT_TRUE(pts) << pts.error().Message();
    ASSERT_GE(pts->Points.size(), 4u);
    expectOnSurfaceAndApart(o.solid, *pts, kGap);
  }
}

// Shells apart from each other are each the solid's surface: two copies of the T side by side
// get the points of one T twice, shifted.
TEST(AutoPoint, ShellsApartArePointedAsBefore) {
  auto t = [](float x0) {
    return Voxels(16, 4, 10, 1, {x0, 0, 0}, [](int i, int, int k) { return k >= 7 || (i >= 6 && i < 10); });
  };
  auto one = run(MakeMesh(t(0)));
  std::vector<Vertex> both = t(0), right = t(40);
  both.insert(both.end(), right.begin(), right.end());
  auto two = run(MakeMesh(both));
  ASSERT_TRUE(one && two);
  ASSERT_EQ(two->Points.size(), 2 * one->Points.size());
  for (const AutoPoint& p : one->Points) {
    size_t found = 0;
    for (const AutoPoint& q : two->Points)
      found += q.Position == p.Position || q.Position == p.Position.Add({40, 0, 0});
    EXPECT_EQ(found, 2u) << p.Position.X << " " << p.Position.Y << " " << p.Position.Z;
  }
}

TEST(AutoPoint, ClusterFacetsFloodFillsShells) {
  // Two separate cubes: with an empty list every facet counts, the shell of facet 0 first.
  auto a = Voxels(1, 1, 1, 1, {0, 0, 0}, [](int, int, int) { return true; });
  auto b = Voxels(1, 1, 1, 1, {5, 0, 0}, [](int, int, int) { return true; });
  a.insert(a.end(), b.begin(), b.end());
  const mesh::Mesh m = MakeMesh(a);
  const auto table = neighbor::BuildNbrs(*m.Tris);
  auto all = ClusterFacets(m, {}, table);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].Id, 0);
  EXPECT_EQ(all[1].Id, 1);
  EXPECT_EQ(all[0].Facets.front(), 0u);
  EXPECT_EQ(all[0].Facets.size(), 12u);
  EXPECT_EQ(all[1].BBox.XMin, 5);
  // A list: clusters in the order of their first facets, over the listed facets only.
  auto some = ClusterFacets(m, {20, 2, 3, 21}, table);
  ASSERT_FALSE(some.empty());
  EXPECT_EQ(some[0].Facets.front(), 20u);
  size_t listed = 0;
  for (const auto& c : some) listed += c.Facets.size();
  EXPECT_EQ(listed, 4u);
}

TEST(AutoPoint, NoOverhangFacetMeansOneClusterPerShell) {
  auto a = Voxels(2, 2, 2, 1, {0, 0, 0}, [](int, int, int) { return true; });
  auto b = Voxels(1, 1, 1, 1, {5, 0, 0}, [](int, int, int) { return true; });
  a.insert(a.end(), b.begin(), b.end());
  const mesh::Mesh m = MakeMesh(a);
  // An angle of 0 degrees admits no facet.
  PointGenerator g(m, kGap, 0, kSuppDiam, kSlab);
  const auto clusters = g.detectClusters();
  ASSERT_EQ(clusters.size(), 2u);
  EXPECT_EQ(clusters[0].Facets.size() + clusters[1].Facets.size(), m.Count());
}

TEST(AutoPoint, MergeClustersFollowsLinks) {
  const mesh::Mesh m = box();
  PointGenerator g(m, kGap, kAngle, kSuppDiam, kSlab);
  auto group = [](int64_t id, std::vector<uint32_t> f, boundary::Boundaries b) {
    FacetsGroup c;
    c.Id = id;
    c.Facets = std::move(f);
    c.BBox = b;
    return c;
  };
  const std::vector<FacetsGroup> clusters = {
      group(0, {1}, {0, 1, 0, 1, 0, 1}), group(1, {2}, {1, 2, 0, 1, 0, 1}),
      group(2, {3}, {2, 3, 0, 1, 0, 1}), group(3, {4}, {9, 10, 0, 1, 0, 1})};
  // 0 represents 1 and 2 and itself (a self-link adds no second copy); 3 stands alone.
  const auto merged = g.mergeClusters({{0, 0}, {1, 0}, {2, 0}}, clusters);
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].Id, 0);
  EXPECT_EQ(merged[0].Facets, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(merged[0].BBox.XMax, 3);
  EXPECT_EQ(merged[1].Id, 3);
  EXPECT_EQ(merged[1].Facets, (std::vector<uint32_t>{4}));
}

TEST(AutoPoint, EmptyAndBadInput) {
  const mesh::Mesh empty = MakeMesh({});
  auto none = run(empty);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->Points.empty());
  const mesh::Mesh m = box();
  for (float gap : {0.0f, -1.0f, std::nanf("")}) {
    auto r = run(m, gap);
    ASSERT_FALSE(r) << gap;
    EXPECT_NE(r.error().Message().find("positive"), std::string::npos);
  }
}

TEST(AutoPoint, PointsConvertAndSerialise) {
  AutoPoints pts;
  pts.Points.push_back({{1, 2, 3}, {0, 0, -1}});
  pts.Points.push_back({{4, 5, 6.5f}, {0, 1, 0}});
  const auto sp = converter::AutoPointToSupportPoint(pts, 0.4f);
  ASSERT_EQ(sp.size(), 2u);
  EXPECT_EQ(sp[1].ID, 1u);
  EXPECT_TRUE(sp[0].IsNewIsland && sp[1].IsNewIsland);
  EXPECT_EQ(sp[1].HeadFrontRadius, 0.4f);
  EXPECT_EQ(sp[0].Nz, -1);
  EXPECT_EQ(sp[1].Z, 6.5f);
  json::Writer w;
  pts.WriteJSON(w);
  EXPECT_EQ(w.Text(), R"({"points":[{"p":{"X":1,"Y":2,"Z":3},"n":{"X":0,"Y":0,"Z":-1}},)"
                      R"({"p":{"X":4,"Y":5,"Z":6.5},"n":{"X":0,"Y":1,"Z":0}}]})");
  json::Writer e;
  AutoPoints{}.WriteJSON(e);
  EXPECT_EQ(e.Text(), R"({"points":[]})");
}

}  // namespace
}  // namespace tessivar::autopoint

namespace tessivar::autopoint {
namespace {

// A gap far below the cell size makes every sub-cell's point acceptable; the distance test must
// not compare each against all the points before it (minutes here before the buckets).
TEST(PointGeneratorHostile, TinyGapFinishesQuickly) {
  const auto m = MakeMesh(Voxels(1, 1, 1, 2, {0, 0, 5}, [](int, int, int) { return true; }));
  const float gap = 1e-4f;
  const auto start = std::chrono::steady_clock::now();
  PointGenerator g(m, gap, kAngle, kSuppDiam, kSlab);
  auto r = g.Execute();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_GT(r->Points.size(), 10000u);
  EXPECT_LT(seconds, 5.0);
}

}  // namespace
}  // namespace tessivar::autopoint

namespace tessivar::autopoint {
namespace {

// A single facet spanning an enormous area, or a large one under a tiny gap, would lay out
// many GiB of sub-cells: refused with an error instead.
TEST(PointGeneratorHostile, HugeModelForTheGapIsRefused) {
  struct Case {
    float size, gap;
  };
  for (const Case c : {Case{1e30f, 2}, Case{1000, 0.01f}}) {
    const auto m = MakeMesh({{0, 0, 5}, {c.size, 0, 5}, {0, c.size, 6}});
    PointGenerator g(m, c.gap, kAngle, kSuppDiam, kSlab);
    auto r = g.Execute();
    ASSERT_FALSE(r) << c.size;
    EXPECT_EQ(r.error().Message(), "model too large for the minimum distance between support points");
  }
}

}  // namespace
}  // namespace tessivar::autopoint
