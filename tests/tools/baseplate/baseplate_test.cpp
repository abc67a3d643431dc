/*
 * Builds base plates under small models of known size and checks them by measuring the result:
 * enclosed volume, number of shells, and area and box of the flat faces. The meshes come from
 * shape helpers, go through Generate or its list form OldGenerate, and the plate that returns is
 * measured by the functions defined first. The fixture adds a second opinion by saving a plate as
 * STL and reading admesh's report on it. Further tests call the inner steps directly: joining
 * supports to groups, extruding an outline, point keys and the widening factor.
 */
#include "tools/baseplate/baseplate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include "../../common/admesh.hpp"
#include "../../common/temp_dir.hpp"
#include "../split/shapes.hpp"
#include "core/convex/convex.hpp"
#include "core/neighbor/neighbor.hpp"
#include "support/autopoint/autopoint.hpp"
#include "tools/split/split.hpp"

namespace tessivar::baseplate {
namespace {

using shapes::Append;
using shapes::Cone;
using shapes::Cube;
using shapes::Tetra;
using testmodels::MakeMesh;

// Adds up a · (b × c) per facet, six times the signed volume of the tetrahedron from the origin to
// that facet. On a closed surface the parts outside the body cancel; outward winding gives a
// positive sum, and reversing every facet flips its sign.
double signedVolume(const Mesh& m) {
  double v = 0;
  for (uint32_t i = 0; i < m.Count(); ++i) {
    const auto t = m.Tri(i);
    const double ax = t[0].X, ay = t[0].Y, az = t[0].Z, bx = t[1].X, by = t[1].Y, bz = t[1].Z,
                 cx = t[2].X, cy = t[2].Y, cz = t[2].Z;
    v += ax * (by * cz - bz * cy) - ay * (bx * cz - bz * cx) + az * (bx * cy - by * cx);
  }
  return v / 6;
}

// Clusters the facets through a neighbour table built here. The empty mesh is answered first, so
// clustering never sees it.
size_t shellCount(const Mesh& m) {
  if (m.Count() == 0) return 0;
  return autopoint::ClusterFacets(m, {}, neighbor::BuildNbrs(m)).size();
}

// The area and box of the facets facing straight down / up.
struct Face {
  double area = 0;
  boundary::Boundaries box = boundary::New();
};
// Pass nz as 1 or -1. The tolerance keeps the leaning side walls out: a wall that leans 0.1 mm
// over a height of 2 mm still has a normal Z of about -0.05, far beyond 1e-4 from -1. Without a
// matching facet the area stays 0 and the box stays as boundary::New() made it.
Face faceOf(const Mesh& m, float nz) {
  Face f;
  for (uint32_t i = 0; i < m.Count(); ++i)
    if (std::fabs(m.Normal(i).Z - nz) < 1e-4f) {
      f.area += m.Area(i);
      for (const Vertex& v : m.Tri(i)) f.box.Update(v);
    }
  return f;
}

// Drops Z, takes the convex hull and applies the shoelace formula. The modulo joins the last
// corner to the first, and the absolute value makes the hull's direction irrelevant.
double hullArea(const std::vector<Vertex>& vs) {
  std::vector<convex::Point> pts;
  for (const Vertex& v : vs) pts.push_back({v.X, v.Y});
  const auto h = convex::Compute(pts);
  double s = 0;
  for (size_t i = 0; i < h.size(); ++i) {
    const auto& a = h[i];
    const auto& b = h[(i + 1) % h.size()];
    s += a.X * b.Y - b.X * a.Y;
  }
  return std::fabs(s / 2);
}

class BasePlate : public testing::TempDirTest {
 protected:
  // admesh (a separate STL checker) finds every facet connected and consistently wound.
  void admeshAccepts(const Mesh& plate) {
    if (!testing::AdmeshInstalled()) {
      std::cout << "admesh not installed: STL check skipped\n";
      return;
    }
    const std::string stl = file("plate.stl");
    // An ASSERT in a helper leaves only the helper; the calling test records the failure and runs
    // on.
    ASSERT_TRUE(plate.SaveSTL(stl));
    const auto report = testing::Admesh(stl, file("admesh.txt"));
    ASSERT_TRUE(report);
    const std::string& out = *report;
    auto field = [&](const std::string& name) { return testing::AdmeshField(out, name); };
    EXPECT_EQ(field("Number of facets"), long(plate.Count())) << out;
    // admesh counts the parts by itself, so this also cross-checks shellCount.
    EXPECT_EQ(field("Number of parts"), long(shellCount(plate))) << out;
    // From here on the fields must be zero: admesh repairs what it reads, and a repair would mean
    // the plate was faulty as written.
    EXPECT_EQ(field("Degenerate facets"), 0) << out;
    EXPECT_EQ(field("Edges fixed"), 0) << out;
    EXPECT_EQ(field("Facets removed"), 0) << out;
    EXPECT_EQ(field("Backwards edges"), 0) << out;
    EXPECT_EQ(field("Facets reversed"), 0) << out;
    EXPECT_EQ(field("Total disconnected facets"), 0) << out;
  }
};

TEST_F(BasePlate, OneCubeOnThreeCones) {
  for (float size : {10.0f, 40.0f}) {
    // Scales the cones' positions and radii with the cube but leaves their height at 5, so they
    // still end at the cube's underside.
    const float k = size / 10;
    const std::vector<Vertex> cube = Cube({0, 0, 5}, size);
    const std::vector<std::vector<Vertex>> cones = {
        Cone(-1 * k, 5 * k, 1.5f * k, 5), Cone(8 * k, 2 * k, 1 * k, 5),
        Cone(5 * k, 11 * k, 1.5f * k, 5)};
    std::vector<Vertex> all = cube;
    std::vector<Mesh> supports;
    // The cones go two ways: into one soup, from which the expected numbers are taken, and as
    // separate meshes, which Generate receives.
    for (const auto& c : cones) Append(all, c), supports.push_back(MakeMesh(c));
    const Mesh everything = MakeMesh(all);
    const auto& b = *everything.Boundaries;
    const double w = b.XMax - b.XMin, d = b.YMax - b.YMin;
    // One factor serves both axes, the mean of the two that would add 0.4 mm in width and in
    // depth. At size 10 the box is about 12.5 by 12.5 mm, so f is about 12.9 / 12.5 = 1.032 and
    // the area grows by f squared, about 6.5 %.
    const double f = ((w + 0.4) / w + (d + 0.4) / d) / 2;
    const double footprint = hullArea(all) * f * f;

    for (float height : {2.0f, 0.5f}) {
      auto plate = Generate(MakeMesh(cube), supports, height);
      ASSERT_TRUE(plate) << plate.error().Message();
      EXPECT_EQ(shellCount(*plate), 1u);
      // The plate stands on Z = 0 whatever the height of the model above it; the cube here starts
      // at Z = 5.
      EXPECT_EQ(plate->Boundaries->ZMin, 0.0f);
      EXPECT_EQ(plate->Boundaries->ZMax, height);
      const Face bottom = faceOf(*plate, -1), top = faceOf(*plate, 1);
      EXPECT_NEAR(bottom.area, footprint, footprint * 0.01) << height;
      // 0.2 mm wider than the footprint on each side, the top about 0.1 mm wider again.
      EXPECT_NEAR(bottom.box.XMin, b.XMin - 0.2f, 0.05f);
      EXPECT_NEAR(bottom.box.XMax, b.XMax + 0.2f, 0.05f);
      EXPECT_NEAR(bottom.box.YMin, b.YMin - 0.2f, 0.05f);
      EXPECT_NEAR(top.box.XMin, bottom.box.XMin - 0.1f, 0.03f);
      EXPECT_NEAR(top.box.YMax, bottom.box.YMax + 0.1f, 0.03f);
      EXPECT_GT(top.area, bottom.area);
      // Faces outward: a positive volume between the bottom's and the top's prism.
      const double vol = signedVolume(*plate);
      // The 0.1 % on either bound leaves room for float rounding only.
      EXPECT_GT(vol, bottom.area * height * 0.999);
      EXPECT_LT(vol, top.area * height * 1.001);
      // Over a footprint this large the top's lean adds under 1 % to the volume.
      if (size == 40) { EXPECT_NEAR(vol, footprint * height, footprint * height * 0.01); }
      if (height == 2.0f && size == 10) admeshAccepts(*plate);
    }
  }
}

TEST_F(BasePlate, SupportsJoinTheirGroupOrTheNearest) {
  std::vector<Vertex> models = Cube({0, 0, 5}, 10);
  Append(models, Cube({100, 0, 5}, 10));
  const std::vector<Mesh> supports = {
      MakeMesh(Cone(5, 5, 1, 5)), MakeMesh(Cone(105, 5, 1, 5)),
      // Between the two, touching neither box widened by 5 mm, nearer to the first.
      MakeMesh(Cone(31, 5, 1, 5))};
  // The third cone covers X 30 to 32. Widened by 5 mm the cubes' boxes end at 15 and begin at 95,
  // so only distance can decide: 20 mm to the first cube against 68 mm to the second.
  auto plate = Generate(MakeMesh(models), supports, 1);
  ASSERT_TRUE(plate) << plate.error().Message();
  EXPECT_GT(signedVolume(*plate), 0);
  auto slabs = split::Split(*plate).Meshes;
  ASSERT_EQ(slabs.size(), 2u);
  // The middle support's cone is inside the first slab (a long footprint: the mean widening
  // factor widens it by more than 0.2 mm along X).
  EXPECT_LT(slabs[0].Boundaries->XMin, -0.2f);
  // The first footprint is 32 by 10 mm, so the factor is (32.4 / 32 + 10.4 / 10) / 2 = 1.026. That
  // adds about 0.84 mm of length instead of 0.4, before the lean of the top.
  EXPECT_GT(slabs[0].Boundaries->XMax, 32.2f);
  EXPECT_LT(slabs[0].Boundaries->XMax, 33.0f);
  // A 10 mm square grows by 0.2 mm a side, and the top leans out another 0.1 mm: 100 - 0.3 and 110
  // + 0.3.
  EXPECT_NEAR(slabs[1].Boundaries->XMin, 99.7f, 0.1f);
  EXPECT_NEAR(slabs[1].Boundaries->XMax, 110.3f, 0.1f);
  admeshAccepts(*plate);

  // Joining on its own: the middle support is appended to the first group.
  std::vector<Mesh> groups = {MakeMesh(Cube({0, 0, 5}, 10)), MakeMesh(Cube({100, 0, 5}, 10))};
  // Changes groups in place and leaves their number as it was.
  mergeObjectsWithSupports(groups, supports);
  // A cube has 12 facets and each cone 24: two cones join the first group, one the second.
  EXPECT_EQ(groups[0].Count(), 12u + 2 * 24);
  EXPECT_EQ(groups[1].Count(), 12u + 24);
}

TEST_F(BasePlate, OverlappingFootprintsShareOneSlab) {
  std::vector<Vertex> models = Cube({0, 0, 0}, 10);
  Append(models, Cube({6, 6, 20}, 10));  // separate shell, footprint overlapping
  // The cubes are 10 mm apart in Z and never touch, so only their XY overlap, from 6 to 10 on both
  // axes, can bring them together.
  auto plate = Generate(MakeMesh(models), {}, 1);
  ASSERT_TRUE(plate) << plate.error().Message();
  EXPECT_EQ(shellCount(*plate), 1u);
  EXPECT_NEAR(plate->Boundaries->XMax, 16.3f, 0.1f);
}

TEST_F(BasePlate, TheListFormMatchesTheModelForm) {
  const std::vector<Vertex> cube = Cube({0, 0, 5}, 10);
  const Mesh s1 = MakeMesh(Cone(-1, 5, 1.5f, 5)), s2 = MakeMesh(Cone(12, 12, 1, 5));
  auto a = Generate(MakeMesh(cube), {s1, s2}, 2);
  // Types pair with meshes by index. The unknown type "x" must act as a support, or the plates
  // would differ.
  auto b = OldGenerate({s1, MakeMesh(cube), s2}, {"support", "object", "x"}, 2);
  ASSERT_TRUE(a && b);
  // Exact equality of both tables: the two forms must agree in the order of triangles and vertices
  // too, not just in shape.
  EXPECT_EQ(a->Tris->T, b->Tris->T);
  EXPECT_EQ(a->Tris->V, b->Tris->V);

  // The list form drops shells of 3 triangles or fewer from the footprint.
  std::vector<Vertex> withSpeck = cube;
  Append(withSpeck, shapes::Strip(-20, 2));
  auto c = OldGenerate({MakeMesh(withSpeck)}, {"object"}, 2);
  auto d = Generate(MakeMesh(withSpeck), {}, 2);
  ASSERT_TRUE(c && d);
  EXPECT_EQ(shellCount(*c), 1u);
  // The model form keeps the small strip, which then gets a slab of its own.
  EXPECT_EQ(shellCount(*d), 2u);
}

TEST_F(BasePlate, AboveFiftyShellsTheModelIsOneGroup) {
  auto spread = [](int count) {
    std::vector<Vertex> t;
    // Tetrahedra of 2 mm at a pitch of 20 mm: neither their footprints nor their widened slabs
    // meet, so the slab count shows the grouping alone.
    for (int i = 0; i < count; ++i) Append(t, Tetra({20.0f * i, 0, 0}, 2));
    return MakeMesh(t);
  };
  struct Case {
    int count;
    bool list;
    size_t slabs;
  } cases[] = {{50, false, 50}, {51, false, 1}, {51, true, 51}};
  // The limit is inclusive: 50 shells still give 50 slabs, while the 51st turns the model form
  // into one slab. The list form has no such switch at 51.
  for (const auto& c : cases) {
    const Mesh m = spread(c.count);
    auto plate = c.list ? OldGenerate({m}, {"object"}, 1) : Generate(m, {}, 1);
    ASSERT_TRUE(plate) << plate.error().Message();
    EXPECT_EQ(shellCount(*plate), c.slabs) << c.count << (c.list ? " list" : "");
    EXPECT_GT(signedVolume(*plate), 0);
  }
}

TEST_F(BasePlate, Refusals) {
  const Mesh cube = MakeMesh(Cube({0, 0, 0}, 10));
  const Mesh cone = MakeMesh(Cone(0, 0, 1, 5));
  // Upright flat shells: no extent in X, or collinear in XY.
  const Mesh facet = MakeMesh({{0, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  const Mesh wall = MakeMesh({{0, 0, 0}, {0, 4, 0}, {0, 4, 3}, {0, 0, 0}, {0, 4, 3}, {0, 0, 3}});
  // This footprint has extent in both X and Y, so a test of its box would let it through; only its
  // hull has no area.
  const Mesh diagonal = MakeMesh({{0, 0, 0}, {1, 1, 0}, {2, 2, 1}});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    Result<Mesh> got;
    const Error* sentinel;
  } cases[] = {
      {"supports without an object", Generate(Mesh(), {cone}, 1), &ErrNoObject()},
      {"list of supports only", OldGenerate({cone}, {"support"}, 1), &ErrNoObject()},
      {"vertical facet", Generate(facet, {}, 1), &ErrTriangulation()},
      {"vertical wall", Generate(wall, {}, 1), &ErrTriangulation()},
      {"collinear footprint", Generate(diagonal, {}, 1), &ErrTriangulation()},
      {"height 0", Generate(cube, {}, 0), nullptr},
      {"negative height", Generate(cube, {}, -1), nullptr},
      {"NaN height", Generate(cube, {}, nan), nullptr},
      {"types missing", OldGenerate({cube, cone}, {"object"}, 1), nullptr},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got) << c.name;
    // A null sentinel means that the call must fail but the kind of error is left open.
    if (c.sentinel) {
      EXPECT_TRUE(c.got.error().Is(*c.sentinel)) << c.name << ": " << c.got.error().Message();
    }
  }
  // Nothing at all gives an empty plate.
  auto empty = Generate(Mesh(), {}, 1);
  // No input at all is a success with no facets, unlike supports without an object, which are
  // refused above.
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->Count(), 0u);
}

// Open slots of a fresh neighbour table: 0 for a closed slab.
size_t openSlots(const Mesh& m) {
  // Counts the edge slots that found no partner facet. The table is rebuilt from the triangles, so
  // it shows how the facets really join.
  size_t open = 0;
  for (const auto& e : neighbor::BuildNbrs(*m.Tris, neighbor::Exec::Sequential))
    for (uint32_t s : e) open += s == neighbor::kNone;
  return open;
}

TEST_F(BasePlate, OutlinePointsAlmostTogetherAreOnePoint) {
  // A round footprint of 5.5 mm around the origin: the corner at 90 degrees lies 1.7e-16 mm
  // off the axis, and a second point stands on the axis beside it.
  const float r = 2.75f;
  std::vector<Vertex> ring;
  for (int i = 0; i < 32; ++i) {
    const double a = 2 * M_PI * i / 32;
    ring.push_back({float(r * std::cos(a)), float(r * std::sin(a)), 0});
    // Step 8 of 32 is 90 degrees, where the cosine comes out as about 6e-17 rather than 0. The
    // ring thus holds 33 points, two of them nearly equal.
    if (i == 8) ring.push_back({0, r, 0});
  }
  // Guards the setup: were the two points equal as floats, the rest would pass without trying the
  // near-duplicate case.
  ASSERT_NE(ring[8].X, ring[9].X);
  ASSERT_LT(std::fabs(ring[8].X - ring[9].X), 1e-15f);
  {
    auto slab = meshExtrude(ring, 2);
    ASSERT_TRUE(slab) << slab.error().Message();
    EXPECT_EQ(openSlots(*slab), 0u);
    EXPECT_GT(signedVolume(*slab), 0);
  }
  // The same footprint as the model's: a prism on that outline, and a support under it.
  std::vector<Vertex> prism;
  const size_t n = ring.size();
  for (size_t i = 0; i < n; ++i) {
    const Vertex a = ring[i], b = ring[(i + 1) % n];
    const Vertex a1{a.X, a.Y, 3}, b1{b.X, b.Y, 3};
    // Four triangles per outline edge: two for the wall, one for the floor and one for the lid,
    // both fanned around the axis. The floor runs b to a so that it faces down.
    prism.insert(prism.end(), {a, b, b1, a, b1, a1, Vertex{0, 0, 0}, b, a, Vertex{0, 0, 3}, a1, b1});
  }
  auto plate = Generate(MakeMesh(prism), {MakeMesh(Cone(0, 0, 0.5f, 3))}, 1);
  ASSERT_TRUE(plate) << plate.error().Message();
  EXPECT_EQ(openSlots(*plate), 0u);
  EXPECT_GT(signedVolume(*plate), 0);
  admeshAccepts(*plate);
}

TEST(BasePlateKeys, SaturateAndKeepTheLow32Bits) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    Vertex v;
    PointInt want;
  } cases[] = {
      {{1.5f, 0}, {1500, 0}},
      {{-1.5f, 12.25f}, {uint32_t(-1499), 12250}},
      {{1e30f, -1e30f}, {0xFFFFFFFFu, 0}},  // INT64 maximum and minimum, low bits
      {{nan, 5e6f}, {0, 5000000000u & 0xFFFFFFFFu}},
  };
  // Keys count thousandths in 32 bits and wrap: -1499 becomes 4294965797, and 5e6 gives
  // 5000000000, which keeps 705032704. NaN maps to 0.
  for (const auto& c : cases) EXPECT_EQ(PointKey(c.v), c.want) << c.v.X << " " << c.v.Y;
}

TEST(BasePlateKeys, WideningFactor) {
  struct Case {
    boundary::Boundaries box;
    float want;
  } cases[] = {
      {{0, 10, 0, 20, 0, 1}, ((10.4f / 10) + (20.4f / 20)) * 0.5f},
      {{3, 3, 0, 20, 0, 1}, 20.4f / 20},  // no X extent: Y alone
      {{0, 10, 7, 7, 0, 1}, 10.4f / 10},
      {{3, 3, 7, 7, 0, 1}, 1},
  };
  // The margin counts on both sides, hence 0.4 in the table. The first box gives (1.04 + 1.02) / 2
  // = 1.03. An axis without extent is left out instead of being divided by, and with neither axis
  // the factor is 1.
  for (const auto& c : cases) EXPECT_FLOAT_EQ(WideningFactor(c.box, 0.2f), c.want);
}

}  // namespace
}  // namespace tessivar::baseplate
