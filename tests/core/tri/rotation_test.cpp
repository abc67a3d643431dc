/*
 * Pins down the plane normal of a point list, the rotation that brings a normal onto +Z, and the
 * polygon test that lays its list flat before deciding. Known shapes are checked against exact
 * answers, and seeded random vectors against properties a rotation must keep. The polygon test
 * writes to the list it is given, so the cases that reuse a shape hand it a fresh list each time.
 */
#include "core/tri/rotation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <random>
#include <vector>

namespace tessivar::tri {
namespace {

using Poly = std::vector<Vertex>;

TEST(Rotation, FindPlaneFromPointsIsTheTriangleNormal) {
  const Poly tris[] = {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                       {{0.3f, 1.7f, -2}, {5, 0.1f, 3}, {-1, 2, 0.25f}},
                       {{1, 1, 1}, {1, 2, 1}, {1, 1, 7}}};
  for (const auto& t : tris) {
    const Vertex n = FindPlaneFromPoints(t);
    EXPECT_EQ(n, Normal(t[0], t[1], t[2]));
  }
  // The fourth point lies off the plane of the first three, yet the result stays (0, 0, 1): just
  // the first three points define the plane.
  EXPECT_EQ(FindPlaneFromPoints({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {9, 9, 9}}), (Vertex{0, 0, 1}));
  // Unlike Normal, which gives a zero vector for collinear points, this function gives NaN, so
  // callers can detect a missing plane with isnan.
  EXPECT_TRUE(std::isnan(FindPlaneFromPoints({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}).X)) << "collinear";
  EXPECT_TRUE(std::isnan(FindPlaneFromPoints({{0, 0, 0}, {1, 1, 1}}).X)) << "two points";
}

TEST(Rotation, TurnsTheNormalOntoUp) {
  std::mt19937 rng(2);
  std::normal_distribution<float> g;
  for (int i = 0; i < 300; ++i) {
    const Vertex n{g(rng), g(rng), g(rng)};
    // The normal itself is the first point, so its image must be (0, 0, |n|), which tests the
    // direction of the turn directly.
    const Poly pts = {n, {g(rng), g(rng), g(rng)}, {g(rng), g(rng), g(rng)}};
    const Poly out = RotateVertices(pts, n);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_NEAR(out[0].X, 0, 1e-5f * n.Length());
    EXPECT_NEAR(out[0].Y, 0, 1e-5f * n.Length());
    EXPECT_NEAR(out[0].Z, n.Length(), 1e-5f * n.Length());
    // A rotation keeps lengths. The added 1 stops the tolerance from shrinking to nothing for very
    // short vectors.
    for (int k = 1; k < 3; ++k) EXPECT_NEAR(out[k].Length(), pts[k].Length(), 1e-5f * (1 + pts[k].Length()));
    Poly inPlace = pts;
    RotateVerticesInPlace(inPlace, n);
    EXPECT_EQ(inPlace, out);
  }
  // Straight up changes nothing; straight down turns the points over about X.
  const Poly p = {{1, 2, 3}, {-4, 5, -6}};
  // The normal has length 2, so it need not be a unit vector, and the match is exact, without
  // rounding.
  EXPECT_EQ(RotateVertices(p, {0, 0, 2}), p);
  const Poly down = RotateVertices(p, {0, 0, -1});
  for (size_t i = 0; i < p.size(); ++i) {
    EXPECT_NEAR(down[i].X, p[i].X, 1e-6f);
    EXPECT_NEAR(down[i].Y, -p[i].Y, 1e-6f);
    EXPECT_NEAR(down[i].Z, -p[i].Z, 1e-6f);
  }
  EXPECT_TRUE(RotateVertices({}, {0, 0, 1}).empty());
}

TEST(Rotation, InPolygon) {
  // The unit square flat, standing upright in the XZ plane (rotated exactly), wound clockwise
  // (normal down) and tilted by 45 degrees about X. Points are given as (u, v) in the square.
  auto flat = [](float u, float v) { return Vertex{u, v, 0}; };
  auto upright = [](float u, float v) { return Vertex{u, 0, v}; };
  const float c = std::sqrt(0.5f);
  auto tilted = [c](float u, float v) { return Vertex{u, v * c, v * c}; };
  const std::vector<std::pair<const char*, std::function<Vertex(float, float)>>> shapes = {
      {"flat", flat}, {"upright", upright}, {"tilted", tilted}};
  struct Case {
    float u, v;
    bool want;
    bool boundary;
  } cases[] = {
      {0.5f, 0.5f, true, false}, {0.25f, 0.75f, true, false}, {2, 0.5f, false, false},
      {-0.5f, 0.5f, false, false}, {0.5f, 1.5f, false, false}, {0.5f, -0.01f, false, false},
      {1, 0.5f, true, true},   // on the right edge
      {0.5f, 0, true, true},   // on the bottom edge
      {0, 0, true, true},      // on a corner
      {1, 1, true, true},
  };
  for (const auto& [name, at] : shapes) {
    for (bool cw : {false, true}) {
      for (const auto& k : cases) {
        if (k.boundary && std::string(name) == "tilted") continue;  // not exact after rotation
        // Built anew for each query because InPolygon rotates the list. The query point stays in
        // the original frame, so InPolygon has to turn it too.
        Poly sq = {at(0, 0), at(1, 0), at(1, 1), at(0, 1)};
        if (cw) std::reverse(sq.begin(), sq.end());
        EXPECT_EQ(at(k.u, k.v).InPolygon(sq), k.want)
            << name << (cw ? " clockwise" : "") << " (" << k.u << ", " << k.v << ")";
      }
    }
  }
}

TEST(Rotation, InPolygonRotatesTheCallersList) {
  Poly sq = {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}};  // in the YZ plane
  EXPECT_TRUE((Vertex{0, 0.5f, 0.5f}).InPolygon(sq));
  // The Z values started as 0 and 1; equal ones prove that the caller's own list was rotated.
  for (const Vertex& p : sq) EXPECT_NEAR(p.Z, sq[0].Z, 1e-6f) << "list now lies flat";
}

TEST(Rotation, InPolygonConcaveAndShort) {
  // An L shape: the notch at the top right is outside.
  Poly l = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}};
  // (1.5, 1.5) is within the 2 by 2 bounding box but in the notch, so a box check alone would fail
  // here.
  struct Case {
    Vertex q;
    bool want;
  } cases[] = {{{0.5f, 1.5f, 0}, true}, {{1.5f, 0.5f, 0}, true}, {{1.5f, 1.5f, 0}, false},
               {{3, 1.5f, 0}, false}};
  for (const auto& c : cases) {
    Poly p = l;
    EXPECT_EQ(c.q.InPolygon(p), c.want) << c.q.X << "," << c.q.Y;
  }
  Poly two = {{0, 0, 0}, {1, 1, 0}};
  // The query equals a listed corner, which would count as inside a real polygon; with fewer than
  // three points the answer is still false.
  EXPECT_FALSE((Vertex{0, 0, 0}).InPolygon(two));
  Poly none;
  EXPECT_FALSE((Vertex{0, 0, 0}).InPolygon(none));
}

}  // namespace
}  // namespace tessivar::tri
