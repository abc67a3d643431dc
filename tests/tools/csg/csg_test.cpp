/*
 * Checks the way from a triangle mesh to a polygon solid, through the subtraction of a cylinder,
 * and back to a mesh. The conversions are first tried alone on hand-made polygons, including ones
 * that cannot be triangulated normally. The subtraction tests then run the whole chain and judge
 * the result by how far its surface is from closed and by its volume, compared with a formula.
 * Tests that read the log reset it first, because it is shared by the whole process.
 */
#include "tools/csg/csg.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <numbers>

#include "../../common/models.hpp"
#include "core/mlog/mlog.hpp"
#include "measures.hpp"

namespace tessivar::csg {
namespace {

// Takes the plane from the first three points, so there must be at least three and those must not
// lie on one line. Later points are not checked against that plane.
Polygon MakePolygon(std::vector<Vec3> pts) {
  Polygon p;
  const Plane pl = Plane::FromPoints(pts[0], pts[1], pts[2]);
  for (Vec3 q : pts) p.Vertices.push_back({q, pl.N});
  p.P = pl;
  return p;
}

// The triangle's corners equal (a, b, c) up to a rotation (the mesh stores the lowest first).
bool SameTriangle(std::array<Vertex, 3> t, Vertex a, Vertex b, Vertex c) {
  // Tries the three rotations only; a triangle with reversed winding does not match.
  for (int r = 0; r < 3; ++r)
    if (t[r] == a && t[(r + 1) % 3] == b && t[(r + 2) % 3] == c) return true;
  return false;
}

using testmeasures::Leak;
using testmeasures::Volume;

// The area of a regular polygon times the height. With r = 2, h = 5 and 16 slices it gives about
// 61.2, where a true cylinder would have 62.8, so tests must compare with the prism.
double PrismVolume(double r, double h, int slices = 16) {
  return 0.5 * slices * r * r * std::sin(2 * std::numbers::pi / slices) * h;
}

TEST(Solid2Mesh, SquareBecomesTwoTrianglesInPolygonOrder) {
  const Vec3 a{0, 0, 1}, b{2, 0, 1}, c{2, 2, 1}, d{0, 2, 1};
  auto m = Solid2Mesh(Solid{{MakePolygon({a, b, c, d})}});
  ASSERT_TRUE(m);
  ASSERT_EQ(m->Count(), 2u);
  auto v = [](Vec3 p) { return Vertex{float(p.X), float(p.Y), float(p.Z)}; };
  // The square is cut along the diagonal a-c, and both halves keep its winding.
  EXPECT_TRUE(SameTriangle(m->Tri(0), v(a), v(b), v(c)));
  EXPECT_TRUE(SameTriangle(m->Tri(1), v(c), v(d), v(a)));
}

TEST(Solid2Mesh, EmptySolidGivesAnEmptyMeshAndTheNotice) {
  mlog::ResetForTest();
  auto m = Solid2Mesh(Solid{});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Count(), 0u);
  EXPECT_NE(mlog::Display().find("polygon with max vertex count: -2147483647"), std::string::npos);
}

TEST(Solid2Mesh, ManySidedPolygonsAreTriangulatedInTheirPlaneWithTheirWinding) {
  for (int n : {5, 7, 12}) {
    SCOPED_TRACE(n);
    // A sign of -1 lists the corners clockwise, which turns the normal to -Z; the triangles have
    // to follow.
    for (double sign : {1.0, -1.0}) {
      std::vector<Vec3> pts;
      for (int i = 0; i < n; ++i) {
        const double a = sign * 2 * std::numbers::pi * i / n;
        pts.push_back({3 + 4 * std::cos(a), -1 + 4 * std::sin(a), 5});
      }
      mlog::ResetForTest();
      auto m = Solid2Mesh(Solid{{MakePolygon(pts)}});
      ASSERT_TRUE(m);
      ASSERT_EQ(m->Count(), uint32_t(n - 2));
      double area = 0;
      for (uint32_t i = 0; i < m->Count(); ++i) {
        const auto t = m->Tri(i);
        for (const Vertex& c : t) EXPECT_NEAR(c.Z, 5, 1e-5);
        const Vertex nrm = t[1].Sub(t[0]).Cross(t[2].Sub(t[0]));
        EXPECT_GT(nrm.Z * sign, 0) << "triangle " << i;
        area += 0.5 * nrm.Length();
      }
      // The corners lie on a circle of radius 4, hence the 16. For n = 12 the area is 0.5 * 12 *
      // 16 * 0.5 = 48.
      EXPECT_NEAR(area, 0.5 * n * 16 * std::sin(2 * std::numbers::pi / n), 1e-3);
      // A plain fan of a convex polygon would give the same count and area, so only the log shows
      // that the fallback was not used.
      EXPECT_EQ(mlog::Display().find("polygon skipped"), std::string::npos);
    }
  }
}

TEST(Solid2Mesh, PolygonsTheTriangulationCannotTakeAreFannedAndLogged) {
  struct Case {
    std::vector<Vec3> pts;
    const char* why;
  };
  const Case cases[] = {
      // One corner 0.01 off the plane of the first three.
      {{{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {2, 2, 0.01}, {0, 2, 0}}, "on-plane z-component isn't zero"},
      // The first three corners within 1e-4 of each other.
      {{{0, 0, 0}, {0.00001, 0, 0}, {0.00002, 0, 0}, {2, 2, 0}, {0, 2, 0}},
       "cannot find a non-zero AB vector"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    mlog::ResetForTest();
    // The plane comes from a sound triangle and the corners are swapped afterwards. Taken from the
    // case's own points it would rest on three nearly coincident corners in the second case.
    Polygon p = MakePolygon({{0, 0, 0}, {2, 0, 0}, {0, 2, 0}});
    p.Vertices.clear();
    for (Vec3 q : c.pts) p.Vertices.push_back({q, p.P.N});
    auto m = Solid2Mesh(Solid{{p}});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Count(), 3u);  // the fan: no gap where the polygon was
    const std::string log = mlog::Display();
    EXPECT_NE(log.find("polygon skipped: "), std::string::npos);
    EXPECT_NE(log.find(c.why), std::string::npos) << log;
  }
}

TEST(Solid2Mesh, FewerThanThreeVerticesFailsTheConversion) {
  Polygon p = MakePolygon({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  p.Vertices.pop_back();
  // The sound first polygon does not save the result: one polygon with two vertices fails the
  // whole conversion.
  auto m = Solid2Mesh(Solid{{MakePolygon({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}), p}});
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().Message(), "polygon cannot have less than 3 vertices: 2");
}

TEST(Mesh2Solid, DegenerateTrianglesAreLeftOut) {
  const mesh::Mesh m = testmodels::MakeMesh({
      {0, 0, 0}, {1, 0, 0}, {0, 1, 0},           // kept
      {0, 0, 0}, {1, 0, 0}, {0, 0, 0},           // a corner repeated
      {0, 0, 0}, {1, 0, 0}, {2, 0, 0},           // flat
      {0, 0, 0}, {0.0005f, 0, 0}, {0, 1, 0},     // an edge of 0.5 um
  });
  const Solid s = Mesh2Solid(m);
  ASSERT_EQ(s.Polygons.size(), 1u);
  const Polygon& p = s.Polygons[0];
  EXPECT_NEAR(p.P.N.Z, 1, 1e-12);
  EXPECT_NEAR(p.P.W, 0, 1e-12);
  for (const SolidVertex& v : p.Vertices) EXPECT_NEAR(v.Normal.Z, 1, 1e-6);
}

TEST(Csg, CylinderIsAClosedSixteenSidedPrism) {
  // The axis is a 3-4-5 triangle's hypotenuse, so its length is 5. The 48 polygons are three for
  // each of the 16 slices.
  const Solid c = Cylinder({1, 2, 3}, {4, 6, 3}, 2);
  EXPECT_EQ(c.Polygons.size(), 48u);
  auto m = Solid2Mesh(c);
  ASSERT_TRUE(m);
  EXPECT_LT(Leak(*m), 1e-6);
  EXPECT_NEAR(Volume(*m), PrismVolume(2, 5), 1e-3 * PrismVolume(2, 5));
  // No length or no radius gives an empty solid rather than an error.
  EXPECT_TRUE(Cylinder({1, 1, 1}, {1, 1, 1}, 2).Polygons.empty());
  EXPECT_TRUE(Cylinder({0, 0, 0}, {0, 0, 1}, 0).Polygons.empty());
}

TEST(Csg, CylinderFromClosedBoxLeavesAClosedSolidLessTheCylinder) {
  const mesh::Mesh box =
      testmodels::MakeMesh(testmodels::Voxels(1, 1, 1, Vertex{20, 16, 10}, {0, 0, 0}, [](int, int, int) { return true; }));
  struct Case {
    Vec3 start, end;
    double r, inside;  // the cylinder's length inside the box
  } cases[] = {
      {{10, 8, -5}, {10, 8, 15}, 3, 10},    // straight through
      {{10, 8, 4}, {10, 8, 15}, 2.5, 6},    // a blind hole from the top
      {{-3, 8, 5}, {23, 8, 5}, 3.5, 20},    // through the sides
      {{5, 5, 3}, {12, 9, 6}, 1.5, -1},     // wholly inside: a closed void
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.r);
    const Solid out = Subtract(Mesh2Solid(box), Cylinder(c.start, c.end, c.r));
    auto m = Solid2Mesh(out);
    ASSERT_TRUE(m);
    EXPECT_LT(Leak(*m), 1e-6);
    // Closed: the enclosed volume does not depend on the origin.
    EXPECT_NEAR(Volume(*m), Volume(*m, 0, UINT32_MAX, {-7, 30, 11}), 1e-6 * Volume(*m));
    // A negative entry stands for the full axis: from (5, 5, 3) to (12, 9, 6) that is the root of
    // 74, about 8.6.
    const double len = c.inside > 0 ? c.inside : (c.end - c.start).Length();
    const double want = 20 * 16 * 10 - PrismVolume(c.r, len);
    // The tolerance is 1 % of the volume removed, not of the box. For the first case that is about
    // 2.8 out of 275, while 1 % of the box would be 32 and could hide a badly cut hole.
    EXPECT_NEAR(Volume(*m), want, 0.01 * PrismVolume(c.r, len));
  }
}

// Subtracts a cylinder from a convex patch of about 10k triangles on a 256 KiB stack: every
// triangle lies behind every other's plane, so the tree is as deep as the patch is large.
TEST(Csg, DeepTreesNeedNoDeepStack) {
  const mesh::Mesh sphere = testmodels::MakeMesh(testmodels::Sphere({0, 0, 0}, 10, 72, 72));
  ASSERT_GT(sphere.Count(), 10000u);
  // Carries the mesh into the thread and the polygon count out, since the thread function takes a
  // single pointer.
  struct Job {
    const mesh::Mesh* m;
    size_t polygons = 0;
  } job{&sphere};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Spread over 10000 levels, 256 KiB leaves about 26 bytes a level, less than a call frame needs,
  // so a walk that recursed once per level would crash here.
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t th;
  ASSERT_EQ(pthread_create(
                &th, &attr,
                [](void* p) -> void* {
                  auto* j = static_cast<Job*>(p);
                  const Solid out = Subtract(Mesh2Solid(*j->m), Cylinder({0, 0, 5}, {0, 0, 15}, 2));
                  j->polygons = out.Polygons.size();
                  return nullptr;
                },
                &job),
            0);
  // The join must come before job is read: the thread writes into this function's local.
  pthread_join(th, nullptr);
  pthread_attr_destroy(&attr);
  // The cylinder reaches only the cap around +Z, so most of the sphere's facets must survive.
  EXPECT_GT(job.polygons, sphere.Count() / 2);
}

}  // namespace
}  // namespace tessivar::csg
