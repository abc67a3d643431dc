/*
 * Drills round holes into generated cubes and spheres and checks the result by geometry instead of
 * against stored meshes. The usual path builds a solid, measures its volume where needed, calls
 * HoleMesh and compares the volume lost with that of a 16-sided prism, the shape a bore is
 * expected to have. Further checks count open edges, look for surface left in a bore and, where
 * admesh is installed, have it examine the saved STL. HoleMesh changes the mesh it is given, so
 * whatever a test compares with later has to be copied or measured before the call. Other tests
 * cover refusals, the choice of facets around a hole and reading a hole from JSON.
 */
#include "tools/hole/hole.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <functional>

#include "../../common/admesh.hpp"
#include "../../common/models.hpp"
#include "../../common/temp_dir.hpp"
#include "core/neighbor/neighbor.hpp"
#include "core/json/json.hpp"
#include "core/manipulate/polygon.hpp"
#include "../csg/measures.hpp"

namespace tessivar::hole {
namespace {

using csg::Vec3;
using tessivar::testing::Admesh;
using tessivar::testing::AdmeshField;
using tessivar::testing::AdmeshInstalled;
using tri::Vertex;

mesh::Mesh Cube(float a) {
  return testmodels::MakeMesh(testmodels::Voxels(1, 1, 1, a, {0, 0, 0}, [](int, int, int) { return true; }));
}
mesh::Mesh Sphere(float r) { return testmodels::MakeMesh(testmodels::Sphere({0, 0, 0}, r, 32, 64)); }

// Argument order is radius, start point, end point; the drilling direction runs from s to e.
Hole H(float r, Vertex s, Vertex e) { return {r, s.X, s.Y, s.Z, e.X, e.Y, e.Z}; }

using testmeasures::Leak;
using testmeasures::Volume;

// A regular 16-gon of circumradius r has the area 16/2 * r * r * sin(2 pi / 16). For r = 3 and h =
// 5 this gives about 137.8, where a true cylinder would have 141.4. That gap of 2.6 % is wider
// than the 1 % the tests allow, so a bore with a clearly different number of sides fails.
double Prism(double r, double h) { return 8 * r * r * std::sin(std::numbers::pi / 8) * h; }

// The volume of the 16-sided prism of a hole inside the ball of radius R, by sampling.
double PrismInBall(const Hole& h, double R) {
  const Vec3 s{h.StartX, h.StartY, h.StartZ}, e{h.EndX, h.EndY, h.EndZ};
  // The frame follows the bore: z along its axis, x and y across it. The helper axis is switched
  // when z leans towards Y, because the cross product of two parallel vectors is zero and has no
  // unit vector.
  const Vec3 z = (e - s).Unit();
  const Vec3 x = (std::fabs(z.Y) > 0.5 ? Vec3{1, 0, 0} : Vec3{0, 1, 0}).Cross(z).Unit();
  const Vec3 y = z.Cross(x);
  // Distance from the axis to the middle of a side; for radius 2 it is about 1.96.
  const double len = (e - s).Length(), apothem = h.Radius * std::cos(std::numbers::pi / 16);
  const int n = 160;
  double inside = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) {
        // Samples sit at cell midpoints: u and v run over -1..1 across the bore, w over 0..1 along
        // it. With n = 160 the first u is -0.99375.
        const double u = (i + 0.5) / n * 2 - 1, v = (j + 0.5) / n * 2 - 1, w = (k + 0.5) / n;
        const double px = u * h.Radius, py = v * h.Radius;
        // Inside the 16-gon: within the apothem of every side's normal.
        bool in = true;
        for (int f = 0; f < 16 && in; ++f) {
          // Side normals lie at odd multiples of pi/16, which puts a corner of the polygon on the
          // x axis.
          const double a = std::numbers::pi * (2 * f + 1) / 16;
          in = px * std::cos(a) + py * std::sin(a) <= apothem;
        }
        if (!in) continue;
        const Vec3 p = s + x * px + y * py + z * (w * len);
        // The length of p is its distance from the origin, so the result holds only for a ball
        // centred there.
        inside += p.Length() <= R;
      }
  // The share of samples that hit, times the volume of the sampled box, which is 2r by 2r by len:
  // 96 for radius 2 and length 6.
  return inside / (double(n) * n * n) * (4.0 * h.Radius * h.Radius * len);
}

// Slots without a neighbour over the mesh's indices: 0 when every edge is on two facets.
size_t OpenEdges(const mesh::Mesh& m) {
  size_t open = 0;
  for (const auto& e : neighbor::BuildNbrs(*m.Tris, neighbor::Exec::Sequential))
    for (uint32_t s : e) open += s == neighbor::kNone;
  return open;
}

TEST(Hole, NoHolesLeaveTheMeshAsItIs) {
  mesh::Mesh m = Sphere(10);
  const auto t = m.Tris->T;
  auto r = HoleMesh(m, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Tris->T, t);
}

TEST(Hole, DrillsTheTwelveTriangleCube) {
  // No corner of the cube lies near any of these holes: each crosses large facets only.
  struct Case {
    // The removed volume counts only the part of a hole within the cube. The blind hole runs from
    // z = 15 to 25 but leaves the cube at 20, hence 5. In the last case the bores keep clear of
    // each other, so their volumes simply add up.
    const char* name;
    std::vector<Hole> holes;
    double removed;
  } cases[] = {
      {"blind from the top", {H(3, {10, 10, 15}, {10, 10, 25})}, Prism(3, 5)},
      {"through", {H(3, {10, 10, -5}, {10, 10, 25})}, Prism(3, 20)},
      {"top and side",
       {H(2.5f, {10, 10, 14}, {10, 10, 26}), H(2, {24, 8, 9}, {16, 8, 9})},
       Prism(2.5, 6) + Prism(2, 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mesh::Mesh m = Cube(20);
    auto r = HoleMesh(m, c.holes);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->Tris.get(), m.Tris.get());  // drilled in place
    EXPECT_LT(Leak(*r), 1e-6);
    EXPECT_NEAR(8000 - Volume(*r), c.removed, 0.01 * c.removed);
    // Only a strict descent fails; neighbours that compare equal may stand in either order.
    for (uint32_t i = 1; i < r->Count(); ++i) ASSERT_FALSE(r->Less(i, i - 1));  // sorted again
  }
}

TEST(Hole, DrillsTheSphere) {
  const float R = 10;
  struct Case {
    const char* name;
    std::vector<Hole> holes;
  } cases[] = {
      {"one", {H(2, {0, 0, 7}, {0, 0, 13})}},
      {"two apart", {H(2, {0, 0, 7}, {0, 0, 13}), H(1.5f, {12, 0, 0}, {6, 0, 0})}},
      {"slanted", {H(1, {0, 5, 5}, {0, 9, 9})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mesh::Mesh m = Sphere(R);
    // Has to be taken before HoleMesh, which drills this same mesh.
    const double before = Volume(m);
    auto r = HoleMesh(m, c.holes);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_LT(Leak(*r), 1e-6);
    EXPECT_EQ(OpenEdges(*r), 0u);
    double removed = 0;
    for (const Hole& h : c.holes) removed += PrismInBall(h, R);
    // The reference is a sampled exact ball while the mesh is made of flat facets, so the
    // tolerance is 5 % here against 1 % for the cube.
    EXPECT_NEAR(before - Volume(*r), removed, 0.05 * removed);
    // Nothing of the surface is left inside a bore.
    for (const Hole& h : c.holes) {
      const Vertex s{h.StartX, h.StartY, h.StartZ}, e{h.EndX, h.EndY, h.EndZ};
      for (uint32_t i = 0; i < r->Count(); ++i)
        for (const Vertex& v : r->Tri(i)) {
          // The bore's own walls come as near the axis as 0.98 of the radius, at the middle of a
          // side. Testing at 0.9 leaves them out and still catches remains of the old surface.
          if (!manipulate::IsInCylinder(s, e, h.Radius * 0.9f, v)) continue;
          // Only the bore's bottom cap, on an end plane, may lie there.
          const float along = v.Sub(s).Dot(e.Sub(s).Normalize());
          ASSERT_TRUE(std::fabs(along) < 1e-3 || std::fabs(along - e.Distance(s)) < 1e-3) << along;
        }
    }
  }
}

TEST(Hole, HolesThatMissOrAreMalformedAreRefused) {
  // A hole that misses and a malformed one end in the same error and message, so a caller cannot
  // tell them apart by either.
  const Hole cases[] = {
      H(2, {30, 30, 30}, {30, 30, 40}),          // far from the model
      H(2, {0, 0, 9}, {0, 0, 9}),                // no length
      H(0, {0, 0, 7}, {0, 0, 13}),               // no radius
      H(NAN, {0, 0, 7}, {0, 0, 13}),
      H(2, {0, 0, 7}, {0, 0, INFINITY}),
  };
  for (const Hole& h : cases) {
    mesh::Mesh m = Sphere(10);
    auto r = HoleMesh(m, {h});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(kErrNotIntersecting));
    EXPECT_EQ(r.error().Message(), "hole is not intersecting the 3D model, hole is not valid");
  }
}

TEST(Hole, AMeshNamingMissingVerticesIsRefusedUntouched) {
  mesh::Mesh m = Cube(20);
  // The cube has 8 vertices, so 99 names none. Index 4 belongs to triangle 4 / 3 = 1, which is the
  // one the message reports.
  m.Tris->T[4] = 99;
  const auto t = m.Tris->T;
  auto r = HoleMesh(m, {H(3, {10, 10, 15}, {10, 10, 25})});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "cannot drill: triangle 1 names vertex 99 of 8");
  EXPECT_EQ(m.Tris->T, t);
}

TEST(Hole, NeighbourhoodSelection) {
  // One facet per case against the enlarged hole along z from (0, 0, 0) to (0, 0, 10), radius 2.
  const Hole e = Enlarged(H(1.6f, {0, 0, 1.5f}, {0, 0, 8.5f}));
  // The enlargement adds 0.4 to this radius and 1.5 at each end, which gives the round limits the
  // table below is laid out around.
  EXPECT_FLOAT_EQ(e.Radius, 2);
  EXPECT_FLOAT_EQ(e.StartZ, 0);
  EXPECT_FLOAT_EQ(e.EndZ, 10);
  // Large facets are judged by where they pass, not by their corners. The nearer tilted one has x
  // = 1.5 + (z + 1) / 6 and so lies within radius 2 for z from 0 to 2; the farther one is already
  // at x = 2.67 at z = 0. The facet across the end plane meets the axis at z = 9.5, just short of
  // 10.
  struct Case {
    const char* name;
    Vertex a, b, c;
    bool selected;
  } cases[] = {
      {"one corner in the cylinder", {1.9f, 0, 5}, {6, 0, 5}, {6, 3, 5}, true},
      {"all corners out, nearby", {2.1f, 0, 5}, {6, 0, 5}, {6, 3, 5}, false},
      {"large facet crossed, corners far", {-50, -50, 5}, {50, -50, 5}, {0, 50, 5}, true},
      // Beyond an end plane nothing is taken, however close to the end of the axis.
      {"large facet just past the far end", {-50, -50, 10.5f}, {50, -50, 10.5f}, {0, 50, 10.5f}, false},
      {"large facet across the far end plane", {-50, -50, 8.5f}, {50, -50, 10.5f}, {0, 50, 9.5f}, true},
      {"large tilted facet off the axis", {1.5f, -50, -1}, {1.5f, 50, -1}, {3.5f, 0, 11}, true},
      {"large tilted facet farther off", {2.5f, -50, -1}, {2.5f, 50, -1}, {4.5f, 0, 11}, false},
      {"long sliver through the axis", {-40, 0.5f, 3}, {40, 0.5f, 3}, {40, 0.6f, 3}, true},
      {"long sliver beside it", {-40, 2.5f, 3}, {40, 2.5f, 3}, {40, 2.6f, 3}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second triangle, around (100, 100, 100), is out of reach of the hole and stays in m in
    // each case.
    mesh::Mesh m = testmodels::MakeMesh({c.a, c.b, c.c, {100, 100, 100}, {101, 100, 100}, {100, 101, 100}});
    const mesh::Mesh n = neighbor(m, e);
    EXPECT_EQ(n.Count(), c.selected ? 1u : 0u);
    // A selected facet is moved, not copied: it leaves m, whose count drops from 2 to 1.
    EXPECT_EQ(m.Count(), c.selected ? 1u : 2u);
  }
}

TEST(Hole, CloseHolesShareNoTriangle) {
  const mesh::Mesh m = Sphere(10);
  const uint32_t n = m.Count();
  // The axes are 1.5 apart with radii of 2, so both holes want some of the same triangles.
  auto d = newDriller(m.Clone(), {H(2, {0, 0, 7}, {0, 0, 13}), H(2, {0, 1.5f, 7}, {0, 1.5f, 13})});
  ASSERT_TRUE(d) << d.error().Message();
  ASSERT_EQ(d->nbrs.size(), 2u);
  EXPECT_GT(d->nbrs[0].Count(), 0u);
  EXPECT_GT(d->nbrs[1].Count(), 0u);
  // The two neighbourhoods and the remaining mesh add up to the original count, so no triangle is
  // lost or handed out twice.
  EXPECT_EQ(d->nbrs[0].Count() + d->nbrs[1].Count() + d->m.Count(), n);
}

// A cube of side 20 in 4 x 4 squares a side, so that holes apart take facets of their own.
mesh::Mesh FineCube() {
  return testmodels::MakeMesh(testmodels::Voxels(4, 4, 4, 5, {0, 0, 0}, [](int, int, int) { return true; }));
}

// The same with a cavity of side 16 inside (walls of 2 mm), the cavity wound inwards.
mesh::Mesh HollowCube() {
  auto all = [](int, int, int) { return true; };
  auto outer = testmodels::Voxels(4, 4, 4, 5, {0, 0, 0}, all);
  auto inner = testmodels::Voxels(4, 4, 4, 4, {2, 2, 2}, all);
  // Swapping two corners of each triangle reverses its winding. The cavity then counts as negative
  // volume, leaving 8000 - 4096 = 3904 for the walls.
  for (size_t i = 0; i < inner.size(); i += 3) std::swap(inner[i + 1], inner[i + 2]);
  outer.insert(outer.end(), inner.begin(), inner.end());
  return testmodels::MakeMesh(outer);
}

class HoleFiles : public testing::TempDirTest {};

TEST_F(HoleFiles, DrilledClosedMeshesStayClosed) {
  struct Case {
    const char* name;
    // Builds a new mesh for the case, as drilling would spoil a shared one.
    std::function<mesh::Mesh()> make;
    std::vector<Hole> holes;
    // A drain hole removes material only where it crosses a wall: from z = 16 to 23 it meets the
    // top wall between 18 and 20, hence a height of 2.
    double removed;
  } cases[] = {
      {"cube, one hole", [] { return Cube(20); }, {H(3, {10, 10, -5}, {10, 10, 25})}, Prism(3, 20)},
      {"cube, three holes",
       FineCube,
       {H(2, {6.3f, 6.7f, -5}, {6.3f, 6.7f, 25}), H(2, {13.6f, 7.2f, -5}, {13.6f, 7.2f, 25}),
        H(1.5f, {24, 14.3f, 11.2f}, {-4, 14.3f, 11.2f})},
       2 * Prism(2, 20) + Prism(1.5, 20)},
      // Axes through vertices and along edges of the mesh.
      {"cube, holes through its grid",
       FineCube,
       {H(2, {5, 5, -5}, {5, 5, 25}), H(2, {14, 6, -5}, {14, 6, 25}), H(1.5f, {24, 14, 10}, {-4, 14, 10})},
       2 * Prism(2, 20) + Prism(1.5, 20)},
      {"hollow cube, one drain hole", HollowCube, {H(1.5f, {10, 10, 16}, {10, 10, 23})}, Prism(1.5, 2)},
      {"hollow cube, three drain holes",
       HollowCube,
       {H(1.5f, {6, 6, 16}, {6, 6, 23}), H(1.5f, {14, 14, 16}, {14, 14, 23}), H(1, {10, 10, -3}, {10, 10, 4})},
       2 * Prism(1.5, 2) + Prism(1, 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mesh::Mesh m = c.make();
    // The solid must be closed to begin with, or open edges found later could not be blamed on the
    // drilling.
    ASSERT_EQ(OpenEdges(m), 0u);
    const double before = Volume(m);
    const boundary::Boundaries box = *m.Boundaries;
    auto r = HoleMesh(m, c.holes);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(OpenEdges(*r), 0u);
    EXPECT_NEAR(before - Volume(*r), c.removed, 0.01 * c.removed);
    // Nothing reaches out of the model's box (beyond float rounding of the cut points).
    r->CalcBoundaries();
    // The holes themselves reach to z = -5 and 25, so a bore wall not cut off at the surface would
    // widen the box.
    EXPECT_GE(r->Boundaries->ZMin, box.ZMin - 1e-4f);
    EXPECT_LE(r->Boundaries->ZMax, box.ZMax + 1e-4f);
    // Drilled once more beside the first holes: still closed.
    auto again = HoleMesh(*r, {H(1, {17, 17, -5}, {17, 17, 25})});
    ASSERT_TRUE(again) << again.error().Message();
    EXPECT_EQ(OpenEdges(*again), 0u);

    // Without admesh only the external check is left out; the loop goes on, so the checks above
    // still run for the remaining cases.
    if (!AdmeshInstalled()) continue;
    const std::string stl = file("drilled.stl");
    ASSERT_TRUE(r->SaveSTL(stl));
    const auto report = Admesh(stl, file("admesh.txt"));
    ASSERT_TRUE(report);
    const std::string& out = *report;
    auto field = [&](const std::string& name) { return AdmeshField(out, name); };
    EXPECT_EQ(field("Number of facets"), long(r->Count())) << out;
    // Zeros here and below mean that admesh had nothing to turn round, add or join.
    EXPECT_EQ(field("Backwards edges"), 0) << out;
    EXPECT_EQ(field("Facets reversed"), 0) << out;
    EXPECT_EQ(field("Facets added"), 0) << out;
    EXPECT_EQ(field("Edges fixed"), 0) << out;
  }
}

TEST(Hole, RadiusTooSmallForTheModelIsRefused) {
  mesh::Mesh m = Cube(20);
  const auto t = m.Tris->T;
  auto r = HoleMesh(m, {H(0.01f, {10, 10, -5}, {10, 10, 25})});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "hole radius 0.01 mm is too small for a model of 20 mm: at least 0.05 mm");
  EXPECT_EQ(m.Tris->T, t);
  // Computed afresh from the mesh, so pieces left behind by a hole running from -5 to 25 would
  // show in the box.
  m.CalcBoundaries();
  EXPECT_EQ(m.Boundaries->ZMin, 0);
  EXPECT_EQ(m.Boundaries->ZMax, 20);
}

TEST(Hole, RecordsReadFromTheRequestList) {
  const auto j = field::Json::parse(
      R"([{"radius":1.5,"start_x":1,"start_y":2,"start_z":3,"end_x":4,"end_y":5,"end_z":6}])");
  Hole h;
  ASSERT_TRUE(Hole::Fields().Read(h, j[0]));
  // Exact comparison works because 1.5 and the small integers have exact float values.
  EXPECT_EQ(h, H(1.5f, {1, 2, 3}, {4, 5, 6}));
}

}  // namespace
}  // namespace tessivar::hole
