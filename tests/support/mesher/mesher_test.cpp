/*
 * Checks the primitive builders by their exact output: point order, face indices, face counts and
 * winding. Cylinder, Halfcone and Pinhead can refuse their inputs, so their results are tested
 * before the contour is read, while Sphere and Cube hand back their shape directly.
 * closedSurface() judges a contour by its indices alone and is shared by the tests of the three
 * refusing builders. The last tests cover joining contours, turning one into a mesh, and the cube,
 * which is a mesh from the start.
 */
#include "support/mesher/mesher.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

namespace tessivar::mesher {
namespace {

using Face = std::array<int64_t, 3>;

// Every edge of a closed, consistently wound surface is used once in each direction.
bool closedSurface(const Contour3D& c) {
  // Counts directed edges: face {0, 4, 5} adds 0-4, 4-5 and 5-0, and its neighbour across 4-5 must
  // supply 5-4. Points at the same place under different indices do not match, quads are not
  // looked at, and a contour without triangles passes, so the callers check face counts too.
  std::map<std::pair<int64_t, int64_t>, int> edges;
  for (const auto& f : c.Faces3)
    for (int k = 0; k < 3; ++k) edges[{f[k], f[(k + 1) % 3]}] += 1;
  for (const auto& [e, n] : edges) {
    // A face that repeats an index has an edge from a point to itself, which has no opposite to
    // look for.
    if (e.first == e.second) continue;
    auto back = edges.find({e.second, e.first});
    if (n != 1 || back == edges.end() || back->second != 1) return false;
  }
  return true;
}

TEST(Primitives, CylinderLayout) {
  auto c = Cylinder(4, 1, 2, 0, 0, 0);
  ASSERT_TRUE(c);
  // Two rings of 4 and two cap centres make 10 points. The faces come to 4 per step: two on the
  // side and one in each cap.
  ASSERT_EQ(c->Points.size(), 10u);
  EXPECT_EQ(c->Faces3.size(), 16u);
  EXPECT_EQ(c->Faces3.front(), (Face{0, 4, 5}));
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(c->Points[k].Z, 2);
    EXPECT_EQ(c->Points[4 + k].Z, 0);
  }
  EXPECT_EQ(c->Points[8], (Vertex{0, 0, 0}));
  EXPECT_EQ(c->Points[9], (Vertex{0, 0, 2}));
  EXPECT_TRUE(closedSurface(*c));
  auto flat = Cylinder(6, 1, 0, 1, 2, 3);
  ASSERT_TRUE(flat);
  // Zero height is accepted and still yields all 4 x 6 faces.
  EXPECT_EQ(flat->Faces3.size(), 24u);
}

TEST(Primitives, RefusedInputs) {
  EXPECT_EQ(Cylinder(0, 1, 1, 0, 0, 0).error().Message(), "most inputs must be positive");
  // Each refused Halfcone and Pinhead call differs in one argument from a call that succeeds in a
  // later test, so the refusal is down to that argument.
  EXPECT_FALSE(Halfcone(12, 0, 2, 1, 0, 0, 0));
  EXPECT_FALSE(Halfcone(0, 1, 2, 1, 0, 0, 0));
  EXPECT_FALSE(Halfcone(12, -1, 2, 1, 0, 0, 0));
  EXPECT_FALSE(Pinhead(8, 0.2f, 0, 1));
  EXPECT_FALSE(Pinhead(8, 0, 0.5f, 1));
  EXPECT_FALSE(Pinhead(8, 0.2f, 0.5f, -1));
  // NaN is neither above nor below zero, so a check for "zero or less" alone would not catch it.
  EXPECT_FALSE(Pinhead(8, 0.2f, 0.5f, NAN));
  EXPECT_FALSE(Pinhead(0, 0.2f, 0.5f, 1));
}

TEST(Primitives, HalfconeRings) {
  auto c = Halfcone(12, 1, 2, 1, 0, 0, 0);
  ASSERT_TRUE(c);
  ASSERT_EQ(c->Points.size(), 26u);
  EXPECT_EQ(c->Faces3.size(), 48u);
  for (int k = 0; k < 12; ++k) {
    EXPECT_NEAR(std::hypot(c->Points[k].X, c->Points[k].Y), 1, 1e-6);
    EXPECT_EQ(c->Points[k].Z, 1);
    EXPECT_NEAR(std::hypot(c->Points[12 + k].X, c->Points[12 + k].Y), 2, 1e-6);
    EXPECT_EQ(c->Points[12 + k].Z, 0);
  }
  // The same faces as the cylinder's, in another order.
  auto cyl = Cylinder(12, 1, 1, 0, 0, 0);
  // Turns each face until its smallest index leads, so {5, 0, 4} becomes {0, 4, 5}. Turning keeps
  // the winding, so a flipped face still shows up as a difference.
  auto canon = [](const std::vector<Face>& fs) {
    std::set<Face> out;
    for (Face f : fs) {
      while (f[0] != std::min({f[0], f[1], f[2]})) f = {f[1], f[2], f[0]};
      out.insert(f);
    }
    return out;
  };
  EXPECT_EQ(canon(c->Faces3), canon(cyl->Faces3));
  EXPECT_TRUE(closedSurface(*c));
}

TEST(Primitives, SphereOfEightSteps) {
  const float rho = 2;
  const Contour3D s = Sphere(rho, 0, kPi32, kTwoPi32 / 8);
  // Eight ring angles, the last at 2pi: levels at -0.75, -0.5, -0.25, 0, 0.25 rho.
  std::set<float> levels;
  for (const Vertex& p : s.Points) levels.insert(p.Z);
  // Five rings and a single point at each end give seven heights. The set merges a ring's eight
  // points only if their Z values are exactly equal.
  EXPECT_EQ(levels, (std::set<float>{-rho, -0.75f * rho, -0.5f * rho, -0.25f * rho, 0,
                                     0.25f * rho, 0.75f * rho}));
  EXPECT_EQ(s.Points.front(), (Vertex{0, 0, -rho}));
  EXPECT_EQ(s.Points.back(), (Vertex{0, 0, 0.75f * rho}));
  EXPECT_EQ(s.Points.size(), 1 + 5 * 8 + 1u);
  // A zero radius gives an empty contour, not an error.
  EXPECT_TRUE(Sphere(0, 0, kPi32, kTwoPi32 / 8).Points.empty());
  // Starting half a step up: no south pole and no triangles on the first ring.
  const Contour3D cap = Sphere(rho, kPi32 / 7, kPi32, kTwoPi32 / 8);
  EXPECT_NE(cap.Points.front(), (Vertex{0, 0, -rho}));
}

TEST(Primitives, PinheadNeck) {
  auto p = Pinhead(8, 0.2f, 0.5f, 1);
  ASSERT_TRUE(p);
  // The distance between the ball centres: the gap of 1 plus both radii, 1.7 in all. The pin
  // ball's top can therefore reach 1.9.
  const float H = 1 + 0.5f + 0.2f;
  float top = -1;
  for (const Vertex& v : p->Points) top = std::max(top, v.Z);
  EXPECT_LE(top, H + 0.2f + 1e-5f);
  EXPECT_GT(top, H);
  // Back ball, pin ball and 16 neck triangles close the surface.
  size_t balls = 0;
  {
    const float fa = kTwoPi32 / 8;
    // The angle at which a cone touching both balls leaves them: a quarter turn plus asin(0.3 /
    // 1.7), about 1.748. The back ball is swept up to it and the pin ball from it onwards.
    const float phi = 1.5707964f -
                      static_cast<float>(M_PI / 2 - std::asin(double((0.5f - 0.2f) / H))) +
                      1.5707964f;
    balls = Sphere(0.5f, 0, phi, fa).Faces3.size() + Sphere(0.2f, phi, kPi32, fa).Faces3.size();
  }
  EXPECT_EQ(p->Faces3.size(), balls + 16);
  EXPECT_TRUE(closedSurface(*p));
}

TEST(Primitives, MergeShiftsAndToMeshDeduplicates) {
  Contour3D a, b;
  for (int i = 0; i < 5; ++i) a.Points.push_back({float(i), 0, 0});
  for (int i = 0; i < 10; ++i) b.Points.push_back({0, float(i), 0});
  b.Faces3.push_back({0, 1, 2});
  b.Faces4.push_back({3, 4, 5, 6});
  // The shift is a's point count before b's points are appended, 5; taken afterwards it would be
  // 15.
  a.Merge(b);
  EXPECT_EQ(a.Points.size(), 15u);
  EXPECT_EQ(a.Faces3.back(), (Face{5, 6, 7}));
  EXPECT_EQ(a.Faces4.back(), (std::array<int64_t, 4>{8, 9, 10, 11}));
  EXPECT_EQ(b.Faces3.back(), (Face{0, 1, 2}));

  Contour3D q;
  // The fifth point repeats the second and no face uses it, so the mesh must end up with four
  // vertices.
  q.Points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 0, 0}};
  q.Faces3 = {{0, 1, 2}, {0, 2, 3}};
  const mesh::Mesh m = q.ToMesh();
  EXPECT_EQ(m.Count(), 2u);
  EXPECT_EQ(m.VertexCount(), 4u);
  EXPECT_EQ(m.Boundaries->XMax, 1);
  EXPECT_EQ(m.Boundaries->YMin, 0);
}

TEST(Primitives, CubeCorners) {
  const mesh::Mesh c = Cube(1, 2, 3, 2, 4, 6);
  ASSERT_EQ(c.VertexCount(), 8u);
  ASSERT_EQ(c.Count(), 12u);
  EXPECT_EQ(c.VertexByID(0), (Vertex{0, 0, 0}));
  EXPECT_EQ(c.VertexByID(1), (Vertex{0, 0, 6}));
  // The ids checked here fit 4x + 2y + z, with 0 for the low and 1 for the high side of an axis:
  // id 2 is high in Y only.
  EXPECT_EQ(c.VertexByID(2), (Vertex{0, 4, 0}));
  EXPECT_EQ(c.VertexByID(7), (Vertex{2, 4, 6}));
  // Unlike ToMesh, Cube leaves the bounds as a new mesh has them, so they say nothing about its
  // size.
  EXPECT_EQ(*c.Boundaries, boundary::New());
  // Wound inward, every face alike (the octree's view turns them round).
  for (uint32_t i = 0; i < 12; ++i) {
    const auto t = c.Tri(i);
    // The facet's centroid as seen from the cube's centre. On the side x = 0 its X is -1, and an
    // inward normal (1, 0, 0) gives a dot product of -1.
    const Vertex mid = t[0].Add(t[1]).Add(t[2]).MulScalar(1.0f / 3).Sub({1, 2, 3});
    EXPECT_LT(c.Normal(i).Dot(mid), 0) << i;
  }
}

}  // namespace
}  // namespace tessivar::mesher
