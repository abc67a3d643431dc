#include "tools/detect/detect.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "shapes.hpp"

namespace tessivar::detect {
namespace {

using testmodels::MakeMesh;
using testmodels::Voxels;

auto all = [](int, int, int) { return true; };

mesh::Mesh box(float z0, float height) {
  return MakeMesh(Voxels(1, 1, 1, Vertex{10, 10, height}, Vertex{0, 0, z0}, all));
}

TEST(SliceVector, LayerCountFollowsFloat32Sums) {
  // Heights are summed in float32 from the box's bottom while at most its top: 0.35 at 0.1
  // gives the bottom and 0.1, 0.2, 0.3; 0.7 is a multiple of 0.1 but its top layer is lost
  // (seven sums of 0.1f pass 0.7f).
  struct Case {
    float z0, height, step;
    size_t layers;
  } cases[] = {
      {0, 0.35f, 0.1f, 4}, {0, 0.3f, 0.1f, 4},    {0, 0.7f, 0.1f, 7},  {0, 1.0f, 0.1f, 10},
      {10, 0.35f, 0.1f, 4}, {10, 0.7f, 0.1f, 7}, {0, 2.0f, 0.5f, 5}, {0, 0.05f, 0.1f, 1},
  };
  for (const Case& c : cases) {
    mesh::Mesh m = box(c.z0, c.height);
    auto ex = SliceVector(m, "job", c.step);
    ASSERT_TRUE(ex) << ex.error().Message();
    EXPECT_EQ(ex->Layers.size(), c.layers) << c.z0 << " + " << c.height << " step " << c.step;
    EXPECT_EQ(ex->Name, "job");
    // A solid box: one outer contour per layer, no holes, at the layer's height; a cut
    // exactly through the top face finds nothing.
    for (const Layer& l : ex->Layers) {
      if (&l == &ex->Layers.back() && l.Expolygons.empty()) continue;
      ASSERT_EQ(l.Expolygons.size(), 1u);
      EXPECT_TRUE(l.Expolygons[0].Holes.empty());
      EXPECT_EQ(l.Expolygons[0].ZMin, l.Expolygons[0].ZMax);
    }
    EXPECT_EQ(ex->Layers[0].Expolygons[0].ZMin, c.z0 == 0 ? 0.0f : m.Boundaries->ZMin);
  }
}

TEST(SliceVector, RefusesEmptyMeshesAndSteps) {
  mesh::Mesh empty = mesh::New();
  empty.Finalized();
  auto e = SliceVector(empty, "x", 0.1f);
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().Is(ErrNoTriangle()));
  EXPECT_EQ(e.error().Message(), "mesh has no triangle");
  // A step that cannot raise the height would loop for ever.
  for (float step : {0.0f, -0.1f, NAN, 1e-9f}) {
    mesh::Mesh m = box(1000, 1);
    EXPECT_FALSE(SliceVector(m, "x", step)) << step;
  }
  // A model far taller than any vat (here one facet 12 m high; a client's can reach
  // kilometres) would be cut into as many layers as its height allows, gigabytes and minutes
  // before anything is answered: refused unsliced.
  tri::Tris tall;
  tall.V = {{0, 0, 0}, {1, 0, 0}, {0, 1, 12000}};
  tall.T = {0, 1, 2};
  mesh::Mesh m = mesh::TriToMesh(std::move(tall));
  auto t = SliceVector(m, "x", 0.1f);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Message(), "model of 12000 mm is too tall to cut into layers of 0.1 mm (at most 100000 layers)");
  // The same facet at a step that gives few layers is cut.
  EXPECT_TRUE(SliceVector(m, "x", 1000));
}

TEST(SliceVector, TubeHolesMatchTheInnerPolygon) {
  // Inner radius r, 64 sides: every layer has the outer contour with one hole whose area is
  // the inscribed polygon's within 1 % and whose centre lies on the axis.
  const float cx = 12.5f, cy = -7.25f;
  for (float r : {1.0f, 4.0f}) {
    mesh::Mesh m = MakeMesh(testshapes::Tube(cx, cy, r, r + 2, 0, 3, 64));
    auto ex = SliceVector(m, "tube", 0.1f);
    ASSERT_TRUE(ex);
    ASSERT_GE(ex->Layers.size(), 30u);
    const double want = testshapes::NgonArea(r, 64);
    for (size_t i = 0; i < ex->Layers.size(); ++i) {
      const Layer& l = ex->Layers[i];
      ASSERT_EQ(l.Expolygons.size(), 1u) << "layer " << i;
      ASSERT_EQ(l.Expolygons[0].Holes.size(), 1u) << "layer " << i;
      const Hole& h = l.Expolygons[0].Holes[0];
      EXPECT_NEAR(h.Area, want, 0.01 * want) << "layer " << i;
      EXPECT_NEAR(h.Center.X, cx, 1e-3) << "layer " << i;
      EXPECT_NEAR(h.Center.Y, cy, 1e-3) << "layer " << i;
      EXPECT_EQ(h.Center.Z, l.Expolygons[0].ZMin);
      // The cut points lie on the polygon's sides, between its apothem and its radius.
      for (const Vertex& p : h.Points) {
        const double d = std::hypot(p.X - cx, p.Y - cy);
        EXPECT_GE(d, r * std::cos(M_PI / 64) - 1e-4);
        EXPECT_LE(d, r + 1e-4);
        EXPECT_EQ(p.Z, h.Center.Z);
      }
      EXPECT_LE(h.XMin, h.XMax);
      EXPECT_NEAR(h.XMax - h.XMin, 2 * r, 1e-3);
    }
  }
}

poly::Polygon square(float x0, float y0, float side, bool filled) {
  poly::Polygon p;
  p.Points = {{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}};
  p.Filled = filled;
  return p;
}

TEST(PolygonHoles, HolesGoToEveryContourAroundThem) {
  // A (0..100) with hole H (10..90), inside it B (20..80) with hole G (30..70), and a hole
  // outside everything.
  const std::vector<poly::Polygon> polys = {
      square(30, 30, 40, false),  // G
      square(0, 0, 100, true),    // A
      square(10, 10, 80, false),  // H
      square(20, 20, 60, true),   // B
      square(200, 0, 5, false),   // outside
  };
  const auto ex = PolygonHoles(polys, 2.5f);
  ASSERT_EQ(ex.size(), 2u);
  // A keeps list order: G, then H; B has only G.
  ASSERT_EQ(ex[0].Holes.size(), 2u);
  EXPECT_EQ(ex[0].Holes[0].Polygon, 0);
  EXPECT_EQ(ex[0].Holes[1].Polygon, 2);
  ASSERT_EQ(ex[1].Holes.size(), 1u);
  EXPECT_EQ(ex[1].Holes[0].Polygon, 0);
  EXPECT_EQ(ex[0].XMin, 0);
  EXPECT_EQ(ex[0].XMax, 100);
  EXPECT_EQ(ex[0].ZMin, 2.5f);
  EXPECT_EQ(ex[0].Contour.size(), 4u);
  const Hole& g = ex[1].Holes[0];
  EXPECT_EQ(g.Area, 1600);
  EXPECT_EQ(g.Center, (Vertex{50, 50, 2.5f}));
  EXPECT_EQ(g.XMin, 30);
  EXPECT_EQ(g.YMax, 70);
  // Without any outer contour the holes are dropped.
  EXPECT_TRUE(PolygonHoles({square(0, 0, 1, false)}, 0).empty());
}

TEST(Hole, AreaAndJSON) {
  struct Case {
    std::vector<Vertex> pts;
    float area;
  } cases[] = {
      {{{0, 0, 0}, {4, 0, 0}, {4, 3, 0}}, 6},
      {{{0, 0, 0}, {0, 3, 0}, {4, 3, 0}, {4, 0, 0}}, 12},  // clockwise: still positive
      {{{0, 0, 0}, {4, 0, 0}, {4, 3, 0}, {0, 0, 0}}, 6},   // closing repeat adds nothing
      {{{1, 1, 0}, {2, 2, 0}}, 0},
      {{}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(HoleArea(c.pts), c.area);

  Hole h;
  h.Center = {1.5f, 0.25f, 0.1f};
  h.Area = 0.05f;
  h.Points = {{1, 0, 0.1f}, {2, 0.5f, 0.1f}};
  h.XMin = 1;
  json::Writer w;
  h.WriteJSON(w);
  EXPECT_EQ(w.Text(),
            R"({"center":{"X":1.5,"Y":0.25,"Z":0.1},"area":0.05,"points":[{"X":1,"Y":0,"Z":0.1},)"
            R"({"X":2,"Y":0.5,"Z":0.1}]})");
}

}  // namespace
}  // namespace tessivar::detect
