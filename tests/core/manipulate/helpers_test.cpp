/*
 * Checks the geometry and lookup helpers of the manipulate namespace: polygon and cylinder tests,
 * spherical angles, quaternions and the k smallest or largest entries of a table. Fixed tables pin
 * exact results and edge cases, while seeded random loops check properties, such as a conversion
 * and its inverse giving back the input. The direction tests share ExpectNear for comparing
 * vertices. No test leaves state behind for another, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "core/manipulate/direction.hpp"
#include "core/manipulate/nearest.hpp"
#include "core/manipulate/polygon.hpp"

namespace tessivar::manipulate {
namespace {

constexpr double kPi = std::numbers::pi;

// Compares axis by axis, so tol bounds each coordinate's error and not the distance between the
// points. The checks are non-fatal: one call can report up to three failed axes.
void ExpectNear(Vertex got, Vertex want, float tol, const std::string& what = "") {
  EXPECT_NEAR(got.X, want.X, tol) << what;
  EXPECT_NEAR(got.Y, want.Y, tol) << what;
  EXPECT_NEAR(got.Z, want.Z, tol) << what;
}

// The table points all lie clearly off the outlines, so it leaves open which way a point exactly
// on an edge falls.
TEST(ManipulatePolygon, InPolygon) {
  const Polygon square = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
  // An L shape: the square with its upper right quarter cut out. The point (1.5, 1.5) is within
  // the bounding box but outside the outline, so a plain box test would fail here.
  const Polygon notch = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}};
  struct Case {
    const char* name;
    const Polygon* poly;
    float x, y;
    bool want;
  } cases[] = {
      {"inside", &square, 1, 1, true},
      {"outside right", &square, 3, 1, false},
      {"outside below", &square, 1, -0.5f, false},
      {"concave arm", &notch, 0.5f, 1.5f, true},
      {"concave notch", &notch, 1.5f, 1.5f, false},
  };
  for (const auto& c : cases) EXPECT_EQ(InPolygon(*c.poly, c.x, c.y), c.want) << c.name;
  // The point (1, 1) lies on the segment itself, yet fewer than three corners enclose nothing and
  // the answer is false.
  EXPECT_FALSE(InPolygon({{0, 0, 0}, {5, 5, 0}}, 1, 1)) << "two points";
  EXPECT_FALSE(InPolygon({}, 0, 0));
  // Z plays no part.
  EXPECT_TRUE(InPolygon({{0, 0, 7}, {2, 0, -3}, {2, 2, 1}, {0, 2, 0}}, 1, 1));
}

TEST(ManipulatePolygon, CentroidScaleArea) {
  const Polygon ccw = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
  // Reversing the corners flips the sign of the signed area. Centroid and PolygonArea must give
  // the same results for both windings.
  const Polygon cw(ccw.rbegin(), ccw.rend());
  EXPECT_EQ(Centroid(ccw), (Vertex{1, 1, 0}));
  EXPECT_EQ(Centroid(cw), (Vertex{1, 1, 0}));
  EXPECT_EQ(PolygonArea(ccw), 4);
  EXPECT_EQ(PolygonArea(cw), 4);
  EXPECT_EQ(PolygonArea({{0, 0, 0}, {4, 0, 0}, {0, 3, 0}}), 6);
  EXPECT_EQ(PolygonArea({{1, 1, 0}}), 0);
  EXPECT_EQ(PolygonArea({}), 0);
  // A triangle's centroid is the mean of its corners.
  const Vertex t = Centroid({{0, 0, 0}, {3, 0, 0}, {0, 3, 0}});
  EXPECT_FLOAT_EQ(t.X, 1);
  EXPECT_FLOAT_EQ(t.Y, 1);
  // Collinear corners enclose no area, and the centroid comes out non-finite instead of falling
  // back to some point. Callers with possibly flat polygons have to check for that.
  const Vertex z = Centroid({{0, 0, 0}, {1, 1, 0}, {2, 2, 0}});
  EXPECT_FALSE(std::isfinite(z.X)) << "zero area";

  Polygon p = {{0, 0, 5}, {2, 0, 5}, {2, 2, 5}, {0, 2, 5}};
  // Scaling is about the centroid, here (1, 1): a corner at 0 moves to 1 + (0 - 1) * 0.5 = 0.5 and
  // one at 2 moves to 1.5. Z stays 5. The polygon is changed in place and returned by reference.
  Polygon& same = Scale(p, 0.5f);
  EXPECT_EQ(&same, &p);
  const Polygon want = {{0.5f, 0.5f, 5}, {1.5f, 0.5f, 5}, {1.5f, 1.5f, 5}, {0.5f, 1.5f, 5}};
  EXPECT_EQ(p, want);
}

// Both end caps and the mantle count as inside, as (0, 0, 10) and (1, 0, 5) show. For radius 1,
// (0.7, 0.7) has squared distance 0.98 and is in, while (0.8, 0.8) has 1.28 and is out.
TEST(ManipulatePolygon, IsInCylinder) {
  const Vertex a{0, 0, 0}, b{0, 0, 10};
  struct Case {
    Vertex p;
    bool want;
  } cases[] = {
      {{1, 0, 5}, true},     {{0, 0, 10}, true}, {{0, 0, 0}, true},     {{0.7f, 0.7f, 0}, true},
      {{0, 0, 10.1f}, false}, {{1.1f, 0, 5}, false}, {{0, 0, -0.01f}, false},
      {{0.8f, 0.8f, 5}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsInCylinder(a, b, 1, c.p), c.want) << c.p.X << "," << c.p.Y << "," << c.p.Z;
  // A slanted axis: the test follows the axis, not Z.
  EXPECT_TRUE(IsInCylinder({0, 0, 0}, {10, 10, 0}, 0.5f, {5, 5.3f, 0}));
  // This point is 1 / sqrt(2), about 0.71, from the axis and so beyond the radius 0.5; the one
  // before it is only about 0.21 away.
  EXPECT_FALSE(IsInCylinder({0, 0, 0}, {10, 10, 0}, 0.5f, {5, 6, 0}));
}

// Polar runs from 0 at +Z to pi at -Z. Azimuth runs from +X towards +Y and is signed, so -Y gives
// -pi/2 and not 3*pi/2. At the poles, where any azimuth would do, it is 0.
TEST(ManipulateDirection, Spheric) {
  struct Case {
    Vertex v;
    double polar, azimuth;
  } cases[] = {{{0, 0, 1}, 0, 0},           {{0, 0, -1}, kPi, 0},       {{1, 0, 0}, kPi / 2, 0},
               {{0, 1, 0}, kPi / 2, kPi / 2}, {{-1, 0, 0}, kPi / 2, kPi}, {{0, -1, 0}, kPi / 2, -kPi / 2}};
  for (const auto& c : cases) {
    const auto [polar, azimuth] = ToSpheric(c.v.X, c.v.Y, c.v.Z);
    EXPECT_FLOAT_EQ(polar, static_cast<float>(c.polar));
    EXPECT_FLOAT_EQ(azimuth, static_cast<float>(c.azimuth));
    ExpectNear(FromSpheric(polar, azimuth), c.v, 1e-6f);
  }
  std::mt19937 rng(9);
  std::normal_distribution<float> g;
  for (int i = 0; i < 200; ++i) {
    const Vertex v = Vertex{g(rng), g(rng), g(rng)}.Normalize();
    const auto [polar, azimuth] = ToSpheric(v.X, v.Y, v.Z);
    ExpectNear(FromSpheric(polar, azimuth), v, 1e-3f);  // asin loses digits near the poles
  }
  // Positive angles turn counter-clockwise: a quarter turn takes (1, 0) to (0, 1), and a half turn
  // negates both coordinates.
  const auto [x, y] = RotateVec(static_cast<float>(kPi / 2), 1, 0);
  EXPECT_NEAR(x, 0, 1e-7);
  EXPECT_NEAR(y, 1, 1e-7);
  const auto [x2, y2] = RotateVec(static_cast<float>(kPi), 2, 3);
  EXPECT_NEAR(x2, -2, 1e-6);
  EXPECT_NEAR(y2, -3, 1e-6);
}

TEST(ManipulateDirection, Quaternions) {
  // Opposite vectors have a zero cross product, which gives no axis, so a perpendicular one has to
  // be chosen. The components are in the order W, X, Y, Z: this is a half turn (W = 0) about Y.
  EXPECT_EQ(SetFrom2Vecs({0, 0, 1}, {0, 0, -1}), (Quaternion{0, 0, -1, 0}));
  EXPECT_EQ(SetFrom2Vecs({0, 0, 1}, {0, 0, 1}), (Quaternion{1, 0, 0, 0}));
  EXPECT_EQ(SetFrom2Vecs({0, 3, 0}, {0, 0.5f, 0}), (Quaternion{1, 0, 0, 0})) << "lengths do not matter";
  const Quaternion half = SetFrom2Vecs({1, 0, 0}, {-1, 0, 0});  // |x| > |z|: axis (0, -y, x, 0)
  EXPECT_EQ(half.W, 0);
  EXPECT_EQ(half.Y, 1);
  ExpectNear(ApplyQuaternion({1, 0, 0}, half), {-1, 0, 0}, 1e-6f);
  ExpectNear(ApplyQuaternion({0, 0, 1}, SetFrom2Vecs({0, 0, 1}, {0, 0, -1})), {0, 0, -1}, 1e-6f);
  EXPECT_EQ(ApplyQuaternion({1, 2, 3}, {1, 0, 0, 0}), (Vertex{1, 2, 3}));

  std::mt19937 rng(4);
  std::normal_distribution<float> g;
  for (int i = 0; i < 500; ++i) {
    const Vertex from{g(rng), g(rng), g(rng)}, to{g(rng), g(rng), g(rng)};
    const Quaternion q = SetFrom2Vecs(from, to);
    EXPECT_NEAR(q.W * q.W + q.X * q.X + q.Y * q.Y + q.Z * q.Z, 1, 1e-9);
    // The quaternion is built from the raw vectors but applied to the normalized one, because it
    // carries only the direction and not the ratio of lengths.
    ExpectNear(ApplyQuaternion(from.Normalize(), q), to.Normalize(), 1e-4f, "from onto to");
    // The rotation keeps lengths.
    EXPECT_NEAR(ApplyQuaternion({3, 0, 4}, q).Length(), 5, 1e-4f);
  }
  // Nearly opposite directions take the perpendicular-axis branch and still land on the target.
  const Quaternion nearly = SetFrom2Vecs({0.001f, 0, 1}, {0, 0, -1});
  // The tolerance is wider because a half turn about a perpendicular axis ignores the small tilt:
  // turned about Y, (0.001, 0, 1) lands on (-0.001, 0, -1), which is 0.001 off in X.
  ExpectNear(ApplyQuaternion(Vertex{0.001f, 0, 1}.Normalize(), nearly), {0, 0, -1}, 2e-3f);
}

// The result holds keys ordered by their values. An unordered_map has no fixed iteration order, so
// the finite values in these tables are distinct and each answer is unique.
TEST(ManipulateNearest, FindKSorted) {
  const std::unordered_map<int, float> t = {{0, 3}, {1, 1}, {2, 2}};
  struct Case {
    const char* order;
    int k;
    std::vector<int> want;
  } cases[] = {
      {"min", 2, {1, 2}}, {"max", 1, {0}}, {"min", 3, {1, 2, 0}}, {"max", 3, {0, 2, 1}},
      {"Min", 3, {0, 2, 1}},  // only exactly "min" is ascending
      {"min", 10, {1, 2, 0}},  // clamped to the table
      {"min", 0, {}},          {"min", -2, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(FindKSorted(t, c.order, c.k), c.want) << c.order << " " << c.k;
  EXPECT_TRUE(FindKSorted({}, "min", 3).empty());
  // NaN compares false with everything and would upset a plain sort. Three finite values remain
  // for k = 3, and they must fill the result in both orders, ahead of keys 0 and 3.
  const std::unordered_map<int, float> withNaN = {{0, NAN}, {1, 5}, {2, -1}, {3, NAN}, {4, 2}};
  EXPECT_EQ(FindKSorted(withNaN, "min", 3), (std::vector<int>{2, 4, 1}));
  EXPECT_EQ(FindKSorted(withNaN, "max", 3), (std::vector<int>{1, 4, 2}));
}

}  // namespace
}  // namespace tessivar::manipulate
