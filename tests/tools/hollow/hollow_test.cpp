#include "tools/hollow/hollow.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "../../common/admesh.hpp"
#include "../../common/cancel_at.hpp"
#include "../../common/models.hpp"
#include "../../common/temp_dir.hpp"
#include "../csg/measures.hpp"

namespace tessivar::hollow {
namespace {

using tri::Vertex;

mesh::Mesh Sphere(float r, Vertex c = {0, 0, 0}) {
  return testmodels::MakeMesh(testmodels::Sphere(c, r, 32, 64));
}

mesh::Mesh Cube(float a, Vertex origin = {0, 0, 0}) {
  return testmodels::MakeMesh(testmodels::Voxels(1, 1, 1, a, origin, [](int, int, int) { return true; }));
}

using testmeasures::Volume;

TEST(Hollow, SphereInnerWallAtRadiusMinusThicknessFacingTheCavity) {
  const float R = 10, t = 2;
  const mesh::Mesh in = Sphere(R);
  for (float precision : {2.0f, 3.0f, 4.0f}) {
    SCOPED_TRACE(precision);
    Hollower h(in, t, precision);
    auto out = h.Hollow();
    ASSERT_TRUE(out) << out.error().Message();
    // Cells along the longest side of the cavity's box.
    EXPECT_NEAR(h.Voxel(), (2 * R - 2 * t) / *CellsPerSide(precision), 1e-6);
    // The distance field is negative inside and positive outside.
    EXPECT_LT(h.Cavity().ValueAt(0, 0, 0), 0);
    EXPECT_GT(h.Cavity().ValueAt(0, 0, R - t + 2 * h.Voxel()), 0);
    const uint32_t n = in.Count();
    ASSERT_GT(out->Count(), n);
    double inward = 0;
    for (uint32_t i = n; i < out->Count(); ++i) {
      const auto c = out->Tri(i);
      for (const Vertex& v : c) EXPECT_NEAR(v.Length(), R - t, h.Voxel());
      const Vertex mid = c[0].Add(c[1]).Add(c[2]).MulScalar(1.0f / 3);
      inward += tri::Normal(c[0], c[1], c[2]).Dot(mid) < 0;
    }
    // The inner wall faces the cavity: its facets' normals point to the centre.
    EXPECT_EQ(inward, out->Count() - n);
    EXPECT_LT(Volume(*out, n), 0);
  }
}

TEST(Hollow, InputFacetsComeFirstUnchangedThenTheRenderedSurfaceInsideOut) {
  const mesh::Mesh in = Sphere(8, {3, -2, 10});
  auto out = HollowMesh(in, 1.5f, 3);
  ASSERT_TRUE(out);
  Hollower h(in, 1.5f, 3);
  auto inner = h.carveInside(false);
  ASSERT_TRUE(inner);
  const uint32_t n = in.Count();
  ASSERT_EQ(out->Count(), n + inner->Count());
  for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(out->Tri(i), in.Tri(i)) << i;
  for (uint32_t j = 0; j < inner->Count(); ++j) {
    const auto a = out->Tri(n + j), b = inner->Tri(j);
    ASSERT_EQ(a[0], b[0]);
    ASSERT_EQ(a[1], b[2]);
    ASSERT_EQ(a[2], b[1]);
  }
  // The box still covers the input.
  EXPECT_EQ(out->Boundaries->XMin, in.Boundaries->XMin);
  EXPECT_EQ(out->Boundaries->ZMax, in.Boundaries->ZMax);
}

// The first number after "Volume" in admesh's report, or NaN when admesh is not installed.
double AdmeshVolume(const std::string& stl, const std::string& report) {
  if (!testing::AdmeshInstalled()) return NAN;
  const auto out = testing::Admesh(stl, report);
  return out ? testing::AdmeshNumber(*out, "Volume") : NAN;
}

class HollowFiles : public testing::TempDirTest {};

TEST_F(HollowFiles, CubeMaterialVolumeIsTheShell) {
  const float a = 20, t = 2;
  const mesh::Mesh in = Cube(a, {5, 5, 0});
  auto out = HollowMesh(in, t, 4);
  ASSERT_TRUE(out);
  const double want = a * a * a - std::pow(a - 2 * t, 3);
  EXPECT_NEAR(Volume(*out), want, 0.03 * want);
  const std::string stl = file("shell.stl");
  ASSERT_TRUE(out->SaveSTL(stl));
  const double adm = AdmeshVolume(stl, file("report.txt"));
  if (std::isnan(adm)) GTEST_SKIP() << "admesh not installed";
  EXPECT_NEAR(adm, want, 0.03 * want);
}

TEST(Hollow, InfillLatticeLiesInsideTheCavityBox) {
  const float a = 20, t = 2;
  const mesh::Mesh in = Cube(a);
  Hollower h(in, t, 3);
  auto out = h.HollowWithInfill();
  ASSERT_TRUE(out) << out.error().Message();
  auto shell = HollowMesh(in, t, 3);
  ASSERT_TRUE(shell);
  ASSERT_GT(out->Count(), shell->Count());
  // The shell part is the plain hollowing; the lattice follows it.
  for (uint32_t i = 0; i < in.Count(); ++i) ASSERT_EQ(out->Tri(i), in.Tri(i));
  const double tol = h.Voxel() + 1e-4;
  const auto& box = h.Cavity().Box();
  // The cavity lies the wall and its allowance for the cell size in.
  EXPECT_GE(h.Offset(), t);
  EXPECT_LE(h.Offset(), t + h.Voxel());
  EXPECT_NEAR(box.Min[0], h.Offset(), 1e-6);
  EXPECT_NEAR(box.Max[2], a - h.Offset(), 1e-6);
  for (uint32_t i = shell->Count(); i < out->Count(); ++i)
    for (const Vertex& v : out->Tri(i)) {
      ASSERT_GE(v.X, box.Min[0] - tol);
      ASSERT_GE(v.Y, box.Min[1] - tol);
      ASSERT_GE(v.Z, box.Min[2] - tol);
      ASSERT_LE(v.X, box.Max[0] + tol);
      ASSERT_LE(v.Y, box.Max[1] + tol);
      ASSERT_LE(v.Z, box.Max[2] + tol);
    }
  // The lattice is a solid wound outwards, filling a sizeable part of the cavity.
  const double lattice = Volume(*out, shell->Count());
  const double cavity = std::pow(a - 2 * t, 3);
  EXPECT_GT(lattice, 0.2 * cavity);
  EXPECT_LT(lattice, 0.8 * cavity);
}

TEST(Hollow, GyroidRepeatsCyclesTimesAcrossTheCavity) {
  // Precision 3: 10 periods across a 16 mm cavity, so the lattice field repeats every 1.6 mm.
  const mesh::Mesh in = Cube(20);
  Hollower h(in, 2, 3);
  ASSERT_TRUE(h.carveInside(true));
  const double k = 2 * M_PI / (16.0 / *CyclesPerSide(3));
  const sdf::Gyroid g{k, k, k};
  EXPECT_NEAR(g.Value(4.1, 7.3, 9.9), g.Value(4.1 + 1.6, 7.3, 9.9 - 3.2), 1e-9);
  Control ctl;
  auto r = h.Cavity().Intersect(g, ctl);
  ASSERT_TRUE(r);
  const sdf::Field& lattice = *r;
  // Deep inside the cavity the lattice field is the gyroid (read at a sample, where nothing is
  // interpolated); near the wall the cavity bounds it.
  const double p = 31 * h.Voxel(), q = 27 * h.Voxel();
  EXPECT_NEAR(lattice.ValueAt(p, q, p), g.Value(p, q, p), 1e-4);
  EXPECT_GT(lattice.ValueAt(1, 10, 10), 0);
}

TEST(Hollow, BadArgumentsAreRefused) {
  const mesh::Mesh in = Cube(10);
  struct Case {
    float thickness, precision;
    bool infill;
    const Error* want;
  };
  const Case cases[] = {
      {1, 0, false, &kErrCells},         {1, 6, false, &kErrCells},
      {1, 2.5f, false, &kErrCells},      {1, NAN, false, &kErrCells},
      {1, 6, true, &kErrCycles},         {1, 0, true, &kErrCycles},
      {-1, 3, false, &kErrThickness},    {NAN, 3, false, &kErrThickness},
      {INFINITY, 3, true, &kErrThickness}, {-1, 6, true, &kErrCycles},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.thickness << " " << c.precision << " " << c.infill);
    auto r = c.infill ? HollowWithInfill(in, c.thickness, c.precision) : HollowMesh(in, c.thickness, c.precision);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(*c.want)) << r.error().Message();
  }
  EXPECT_EQ(HollowWithInfill(in, 1, 6).error().Message(), "cycles per side could not be zero");
}

TEST(Hollow, AMeshNamingMissingVerticesIsRefused) {
  mesh::Mesh m = Cube(10);
  m.Tris->T[7] = 500;
  for (bool infill : {false, true}) {
    auto r = infill ? HollowWithInfill(m, 1, 2) : HollowMesh(m, 1, 2);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "cannot hollow: triangle 2 names vertex 500 of 8");
  }
}

TEST(Hollow, NoCavityGivesTheInputAlone) {
  const mesh::Mesh cube = Cube(10);
  // Walls that meet, and a model without a facet of positive area.
  mesh::Mesh flat = testmodels::MakeMesh({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {0, 0, 0}, {0, 0, 0}, {5, 0, 0}});
  struct Case {
    const mesh::Mesh* m;
    float thickness;
  } cases[] = {{&cube, 5}, {&cube, 7}, {&flat, 0.5f}};
  for (const Case& c : cases)
    for (bool infill : {false, true}) {
      auto r = infill ? HollowWithInfill(*c.m, c.thickness, 5) : HollowMesh(*c.m, c.thickness, 5);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->Count(), c.m->Count());
    }
}

TEST(Hollow, WallsAreNeverThinnerThanAsked) {
  // A 100 mm block, square to the axes and tilted: at precision 3 a cell is about 2 mm, as
  // thick as the wall.
  const float a = 100, t = 2;
  for (double tilt : {0.0, 0.5}) {
    const double c = std::cos(tilt), s = std::sin(tilt);
    // About X by tilt, then about Z by tilt; back the other way.
    // Forward from the block's corner frame to the model, centred on the origin; back from the
    // model to the block's centred frame.
    auto turn = [&](Vertex v, double sign) {
      const double off = sign > 0 ? a / 2 : 0;
      const double x = v.X - off, y = v.Y - off, z = v.Z - off;
      if (sign > 0) {
        const double y1 = c * y - s * z, z1 = s * y + c * z;
        return Vertex{float(c * x - s * y1), float(s * x + c * y1), float(z1)};
      }
      const double x1 = c * x + s * y, y1 = -s * x + c * y;
      return Vertex{float(x1), float(c * y1 + s * z), float(-s * y1 + c * z)};
    };
    std::vector<Vertex> corners = testmodels::Voxels(1, 1, 1, a, {0, 0, 0}, [](int, int, int) { return true; });
    for (Vertex& v : corners) v = turn(v, 1);
    const mesh::Mesh in = testmodels::MakeMesh(corners);
    for (float precision : {2.0f, 3.0f, 4.0f}) {
      SCOPED_TRACE(std::to_string(tilt) + " " + std::to_string(precision));
      std::string nothing;
      auto out = HollowMesh(in, t, precision, &nothing);
      ASSERT_TRUE(out) << out.error().Message();
      EXPECT_EQ(nothing, "");
      ASSERT_GT(out->Count(), in.Count());
      // The distance to the nearest face of the block, in the block's own frame.
      double nearest = a;
      for (uint32_t i = in.Count(); i < out->Count(); ++i)
        for (const Vertex& v : out->Tri(i)) {
          const Vertex b = turn(v, -1);
          const double h = a / 2;
          nearest = std::min({nearest, h - std::fabs(double(b.X)), h - std::fabs(double(b.Y)), h - std::fabs(double(b.Z))});
        }
      EXPECT_GE(nearest, t * (1 - 1e-3));
      // Not much thicker either: within a cell or so of the asked wall.
      EXPECT_LE(nearest, t + 1.5 * a / *CellsPerSide(precision));
    }
  }
}

TEST(Hollow, CurvedWallsAreNeverThinnerThanAsked) {
  // A ball of 100 mm: the distance of a point inside a convex solid to its surface is the
  // least distance to the planes of its facets.
  const float R = 50, t = 2;
  const mesh::Mesh in = testmodels::MakeMesh(testmodels::Sphere({0, 0, 0}, R, 24, 48));
  std::vector<std::pair<Vertex, double>> planes;
  for (uint32_t i = 0; i < in.Count(); ++i) {
    const auto c = in.Tri(i);
    const Vertex n = tri::Normal(c[0], c[1], c[2]);
    planes.push_back({n, double(n.Dot(c[0]))});
  }
  for (float precision : {3.0f, 4.0f}) {
    auto out = HollowMesh(in, t, precision);
    ASSERT_TRUE(out) << out.error().Message();
    ASSERT_GT(out->Count(), in.Count());
    double nearest = R;
    for (uint32_t id = 0; id < out->Tris->V.size(); id += 3) {
      const Vertex v = out->Tris->V[id];
      if (v.Length() > R - 1) continue;  // a corner of the outer surface
      for (const auto& [n, d] : planes) nearest = std::min(nearest, d - double(n.Dot(v)));
    }
    EXPECT_GE(nearest, t * (1 - 1e-3)) << precision;
  }
}

TEST(Hollow, NothingHollowedSaysWhy) {
  mesh::Mesh open = Cube(20);
  open.Tris->T.resize(open.Tris->T.size() - 6);  // one side missing
  const mesh::Mesh cube = Cube(10);
  struct Case {
    const char* name;
    const mesh::Mesh* m;
    float thickness;
    std::string why;
  } cases[] = {
      {"open", &open, 2, "the model is not closed (4 open edges): repair it first"},
      {"walls meet", &cube, 5, "the walls meet: the model is not thicker than twice the wall"},
  };
  for (const Case& c : cases)
    for (bool infill : {false, true}) {
      SCOPED_TRACE(c.name);
      std::string nothing;
      auto r = infill ? HollowWithInfill(*c.m, c.thickness, 3, &nothing) : HollowMesh(*c.m, c.thickness, 3, &nothing);
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(r->Count(), c.m->Count());
      EXPECT_EQ(nothing, c.why);
    }
}

TEST(Hollow, DegenerateFacetsTakeNoPart) {
  // A zero-area facet far away would otherwise stretch the field's box and coarsen the cells.
  std::vector<Vertex> corners = testmodels::Sphere({0, 0, 0}, 10, 16, 32);
  const size_t n = corners.size() / 3;
  corners.insert(corners.end(), {{100, 100, 100}, {100, 100, 100}, {101, 101, 101}});
  const mesh::Mesh with = testmodels::MakeMesh(corners);
  corners.resize(3 * n);
  const mesh::Mesh without = testmodels::MakeMesh(corners);
  Hollower a(with, 2, 3), b(without, 2, 3);
  auto ra = a.carveInside(false), rb = b.carveInside(false);
  ASSERT_TRUE(ra && rb);
  EXPECT_EQ(a.Voxel(), b.Voxel());
  EXPECT_EQ(ra->Count(), rb->Count());
}

TEST(Hollow, ThickWallsKeepTheSamplingBounded) {
  // The cavity is 0.2 mm wide: its 100 cells would be 2 um voxels across a 20 mm model.
  const mesh::Mesh in = Cube(20);
  Hollower h(in, 9.9f, 4);
  auto r = h.HollowWithInfill();
  ASSERT_TRUE(r);
  EXPECT_GE(h.Voxel(), 20.0 / 125 - 1e-9);
  EXPECT_LE(h.Cavity().ActiveSamples(), uint64_t(132) * 132 * 132);
}

TEST(Hollow, ACancelByTaskIDStopsTheStageWhereItIs) {
  // Held at the first report of at least `percent`, the hollowing is cancelled by its task id
  // from another thread. It must end cancelled with no mesh and report nothing more: it
  // stopped in the stage that made the report, not after running the rest. The reports below
  // 40 percent come from inside the distance-field conversion.
  const mesh::Mesh in = Sphere(10);
  struct Case {
    const char* stage;
    bool infill;
    float precision;
    int64_t percent;
    int64_t heldBelow;  // the held report lies below this
  } cases[] = {
      {"checks", false, 3, 1, 3},
      {"distance field", false, 3, 3, 40},
      {"distance field, finest", false, 5, 3, 40},
      {"inner surface", false, 3, 60, 97},
      {"join", false, 3, 97, 101},
      {"distance field for the infill, finest", true, 5, 3, 40},
      {"inner surface before the infill", true, 3, 40, 55},
      {"gyroid", true, 3, 55, 65},
      {"lattice", true, 3, 65, 97},
      {"join with the lattice", true, 3, 97, 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage);
    testing::CancelAt cancel(testing::UniqueTaskID("hollow"), c.percent);
    std::string nothing = "unset";
    auto r = c.infill ? HollowWithInfill(in, 2, c.precision, cancel.Ctl(), &nothing)
                      : HollowMesh(in, 2, c.precision, cancel.Ctl(), &nothing);
    ASSERT_TRUE(cancel.Cancelled());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Kind(), ErrorKind::kCancelled);
    EXPECT_EQ(r.error().Message(), "request canceled");
    EXPECT_GE(cancel.Held(), c.percent);
    EXPECT_LT(cancel.Held(), c.heldBelow);
    EXPECT_EQ(cancel.Later(), 0);
  }
}

TEST(Hollow, AControlNeverCancelledChangesNothingAndProgressEndsAtAHundred) {
  const mesh::Mesh in = Sphere(10);
  for (bool infill : {false, true}) {
    SCOPED_TRACE(infill);
    std::vector<int64_t> seen;
    Control::Hooks h;
    h.progress = [&](int64_t done, int64_t total) {
      ASSERT_EQ(total, 100);
      seen.push_back(done);
    };
    Control ctl(std::move(h));
    auto with = infill ? HollowWithInfill(in, 2, 3, ctl) : HollowMesh(in, 2, 3, ctl);
    auto without = infill ? HollowWithInfill(in, 2, 3) : HollowMesh(in, 2, 3);
    ASSERT_TRUE(with && without);
    EXPECT_EQ(with->Tris->T, without->Tris->T);
    EXPECT_EQ(with->Tris->V.size(), without->Tris->V.size());
    EXPECT_TRUE(std::equal(with->Tris->V.begin(), with->Tris->V.end(), without->Tris->V.begin(),
                           [](const Vertex& a, const Vertex& b) { return a.X == b.X && a.Y == b.Y && a.Z == b.Z; }));
    ASSERT_GE(seen.size(), 4u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_LE(seen.front(), 2);
    EXPECT_EQ(seen.back(), 100);
  }
}

}  // namespace
}  // namespace tessivar::hollow
