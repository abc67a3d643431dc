/*
 * Fixes the numeric behaviour of the vector, box and triangle helpers with small hand-computed
 * inputs. Most checks use exact equality, because the inputs were chosen so that float arithmetic
 * gives the expected value; a tolerance appears where a division or root may round. Edge cases
 * carry much of the weight: NaN, infinity, zero length, ties in rounding, touching boxes and
 * collinear corners. The tests share no mutable state, so each can run alone.
 */
#include "core/tri/vertex.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessivar::tri {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kMax = std::numeric_limits<float>::max();

// Compares by component so that a failure names the axis. With the default tolerance of 0 the
// values must be equal, and a NaN fails.
void ExpectVertex(Vertex got, Vertex want, float tol = 0) {
  EXPECT_NEAR(got.X, want.X, tol) << "X";
  EXPECT_NEAR(got.Y, want.Y, tol) << "Y";
  EXPECT_NEAR(got.Z, want.Z, tol) << "Z";
}

TEST(Vertex, Arithmetic) {
  const Vertex a{1, 2, 3}, b{4, -5, 6};
  EXPECT_EQ(a.Add(b), (Vertex{5, -3, 9}));
  EXPECT_EQ(a.Sub(b), (Vertex{-3, 7, -3}));
  EXPECT_EQ(a.Mul(b), (Vertex{4, -10, 18}));
  EXPECT_EQ(b.Div(Vertex{2, 5, 3}), (Vertex{2, -1, 2}));
  EXPECT_EQ(a.AddScalar(1), (Vertex{2, 3, 4}));
  EXPECT_EQ(a.SubScalar(1), (Vertex{0, 1, 2}));
  EXPECT_EQ(a.MulScalar(2), (Vertex{2, 4, 6}));
  EXPECT_EQ(b.DivScalar(2), (Vertex{2, -2.5f, 3}));
  EXPECT_EQ(b.Negate(), (Vertex{-4, 5, -6}));
  EXPECT_EQ(b.Abs(), (Vertex{4, 5, 6}));
  EXPECT_EQ(a.Dot(b), 4 - 10 + 18);
  EXPECT_EQ((Vertex{1, 0, 0}).Cross(Vertex{0, 1, 0}), (Vertex{0, 0, 1}));
  EXPECT_EQ((Vertex{3, 4, 0}).Length(), 5);
  EXPECT_EQ((Vertex{3, 4, 0}).LengthSquared(), 25);
  EXPECT_EQ(a.DistanceSquared(Vertex{1, 2, 5}), 4);
  EXPECT_EQ(a.Distance(Vertex{1, 2, 5}), 2);
  // Z takes no part: the heights 100 and -7 are ignored and the 3-4-5 triangle in XY gives 5.
  EXPECT_EQ((Vertex{0, 0, 100}).Distance2D(Vertex{3, 4, -7}), 5);
  EXPECT_EQ(a.Lerp(b, 0.5f), (Vertex{2.5f, -1.5f, 4.5f}));
  // The last argument is a length, not a fraction: 3 units along a segment of 10 gives X = 3.
  ExpectVertex((Vertex{0, 0, 0}).LerpDistance(Vertex{10, 0, 0}, 3), {3, 0, 0});
  EXPECT_EQ(a.Min(b), (Vertex{1, -5, 3}));
  EXPECT_EQ(a.Max(b), (Vertex{4, 2, 6}));
  EXPECT_EQ(b.MinComponent(), -5);
  EXPECT_EQ(b.MaxComponent(), 6);
  // NaN must come through from any position. A plain chain of less-than comparisons could drop it,
  // depending on the order of the operands.
  EXPECT_TRUE(std::isnan((Vertex{1, NAN, 3}).MinComponent()));
  EXPECT_TRUE(std::isnan((Vertex{NAN, 1, 3}).MaxComponent()));
  EXPECT_EQ((Vertex{1.5f, -1.5f, 2}).Floor(), (Vertex{1, -2, 2}));
  EXPECT_EQ((Vertex{1.5f, -1.5f, 2}).Ceil(), (Vertex{2, -1, 2}));
  EXPECT_EQ((Vertex{3, 4, 0}).VectorW(), (VectorW{3, 4, 0, 1}));
  // Reflect about the XY plane flips Z.
  EXPECT_EQ(a.Reflect(Vertex{0, 0, 1}), (Vertex{1, 2, -3}));
}

TEST(Vertex, InPlaceOperationsChain) {
  Vertex v{1, 2, 3};
  // Each in-place call returns the vertex itself, so the second addition acts on v and not on a
  // copy: X goes 1, 2, 3.
  v.AddInPlace({1, 1, 1}).AddInPlace({1, 0, 0});
  EXPECT_EQ(v, (Vertex{3, 3, 4}));
  v.SubInPlace({3, 3, 0}).MulScalarInPlace(0.5f);
  EXPECT_EQ(v, (Vertex{0, 0, 2}));
  v.NormalizeInPlace();
  EXPECT_EQ(v, (Vertex{0, 0, 1}));
  // Zero length means 0 / 0 in each component. There is no guard, so callers with a possibly zero
  // vector must check first.
  const Vertex n = Vertex{0, 0, 0}.Normalize();
  EXPECT_TRUE(std::isnan(n.X) && std::isnan(n.Y) && std::isnan(n.Z));
}

TEST(Vertex, AlmostEqualIsAbsolute) {
  const Vertex a{1, 2, 3};
  EXPECT_TRUE(a.AlmostEqual(a));
  // The next float above 1 is 1.19e-7 away: not almost equal.
  EXPECT_FALSE(a.AlmostEqual({std::nextafter(1.0f, 2.0f), 2, 3}));
  // The bound lies between 5e-8 and 1.19e-7 whatever the size of the values. Floats of magnitude 1
  // and above are spaced wider than that, so for them the comparison amounts to equality.
  EXPECT_TRUE((Vertex{0, 0, 0}).AlmostEqual({5e-8f, -5e-8f, 0}));
}

TEST(Vertex, RoundPlaces) {
  struct Case {
    Vertex in;
    int places;
    Vertex want;
  };
  // Halves round away from zero: 0.25 at one place scales to 2.5, rounds to 3 and returns 0.3, and
  // -0.25 mirrors it. In the last case the scaled value is held at the int64 limit and then
  // divided by 100, giving about 9.2e16.
  const Case cases[] = {
      {{0.25f, -0.25f, 1.04f}, 1, {0.3f, -0.3f, 1}},
      {{0.5f, -0.5f, 1.4f}, 0, {1, -1, 1}},
      {{1.23456f, -9.87654f, 0}, 3, {1.235f, -9.877f, 0}},
      // Counts outside the table clamp to 0 and 16.
      {{2.5f, -2.5f, 0.4f}, -3, {3, -3, 0}},
      {{0.125f, 0, 0}, 40, {0.125f, 0, 0}},
      // Values beyond the int64 range saturate instead of overflowing.
      {{kMax, -kMax, 0}, 2, {static_cast<float>(INT64_MAX) / 100, static_cast<float>(INT64_MIN) / 100, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "places " << c.places << " x " << c.in.X);
    EXPECT_EQ(c.in.RoundPlaces(c.places), c.want);
  }
  EXPECT_EQ((Vertex{2.5f, -2.5f, 0.49f}).Round(), (Vertex{3, -3, 0}));
}

TEST(Vertex, ModTakesSignOfDivisor) {
  // std::fmod would give -1 for -1 and 3; here the divisor's sign wins, so the result is -1 + 3 =
  // 2. Likewise 1 with divisor -3 gives -2.
  EXPECT_EQ((Vertex{-1, 7, 4.5f}).Mod(Vertex{3, 3, 2}), (Vertex{2, 1, 0.5f}));
  EXPECT_EQ((Vertex{1, -7, -4.5f}).Mod(Vertex{-3, 3, 2}), (Vertex{-2, 2, 1.5f}));
}

TEST(Vertex, Perpendicular) {
  struct Case {
    Vertex in, want;
  };
  // The result is (-Y, X, 0) divided by the XY length, so (3, 4, 0) becomes (-4, 3) / 5. A
  // vertical input has no XY length and falls back to +Y; the zero vector stays zero.
  const Case cases[] = {
      {{0, 0, 5}, {0, 1, 0}},
      {{3, 4, 0}, {-0.8f, 0.6f, 0}},
      {{0, 0, 0}, {0, 0, 0}},
      {{0, -2, 7}, {1, 0, 0}},
  };
  for (const auto& c : cases) {
    const Vertex p = c.in.Perpendicular();
    ExpectVertex(p, c.want, 1e-7f);
    EXPECT_EQ(p.Dot(c.in), 0);
  }
}

TEST(Vertex, SegmentDistance) {
  struct Case {
    Vertex a, v, w;
    float want;
  };
  // The nearest point is the foot of the perpendicular, held to the ends of the segment. In the
  // second case the foot would be at X = 5, past w at 2, so the distance is that of the offset (3,
  // 4). Coinciding ends leave no direction to project on.
  const Case cases[] = {
      {{0, 3, 0}, {-1, 0, 0}, {1, 0, 0}, 3},    // foot inside the segment
      {{5, 4, 0}, {-1, 0, 0}, {2, 0, 0}, 5},    // beyond the far end: to w
      {{-4, 3, 0}, {0, 0, 0}, {2, 0, 0}, 5},    // before the near end: to v
      {{3, 4, 0}, {0, 0, 0}, {0, 0, 0}, 5},     // both ends coincide
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(c.a.SegmentDistance(c.v, c.w), c.want);
}

TEST(Vertex, LessAndDegenerate) {
  EXPECT_TRUE((Vertex{1, 9, 9}).Less({2, 0, 0}));
  EXPECT_TRUE((Vertex{1, 1, 9}).Less({1, 2, 0}));
  EXPECT_TRUE((Vertex{1, 1, 1}).Less({1, 1, 2}));
  // Equal vertices are not less than each other, as a strict ordering for sorting or ordered
  // containers requires.
  EXPECT_FALSE((Vertex{1, 1, 1}).Less({1, 1, 1}));
  EXPECT_FALSE((Vertex{2, 0, 0}).Less({1, 9, 9}));

  EXPECT_TRUE((Vertex{NAN, 0, 0}).IsDegenerate());
  EXPECT_TRUE((Vertex{0, kInf, 0}).IsDegenerate());
  EXPECT_TRUE((Vertex{0, 0, -kInf}).IsDegenerate());
  EXPECT_FALSE((Vertex{kMax, -kMax, kMax}).IsDegenerate());
}

TEST(Vertex, ClampAndJson) {
  EXPECT_EQ(Clamp(-1, 0, 1), 0);
  EXPECT_EQ(Clamp(2, 0, 1), 1);
  EXPECT_EQ(Clamp(0.5f, 0, 1), 0.5f);

  json::Writer w;
  Vertex{0.05f, -1, 3}.WriteJSON(w);
  // 0.05 is written in short float form; widening it to double first would print extra digits.
  EXPECT_EQ(w.Text(), R"({"X":0.05,"Y":-1,"Z":3})");
  EXPECT_EQ(Vertex::FromJSON(json::Json::parse(w.Text())), (Vertex{0.05f, -1, 3}));
  // Reading is lenient: X has the wrong type and Y is absent, and both become 0 without an error.
  EXPECT_EQ(Vertex::FromJSON(json::Json::parse(R"({"X":"a","Z":2})")), (Vertex{0, 0, 2}));
}

TEST(VectorW, Operations) {
  const VectorW a{1, 2, 3, 4}, b{4, 3, 2, 1};
  EXPECT_EQ(a.Add(b), (VectorW{5, 5, 5, 5}));
  EXPECT_EQ(a.Sub(b), (VectorW{-3, -1, 1, 3}));
  EXPECT_EQ(a.MulScalar(2), (VectorW{2, 4, 6, 8}));
  EXPECT_EQ(a.DivScalar(2), (VectorW{0.5f, 1, 1.5f, 2}));
  EXPECT_EQ(a.Dot(b), 4 + 6 + 6 + 4);
  EXPECT_EQ((VectorW{2, 4, 6, 2}).Vector(), (Vertex{2, 4, 6}));  // W dropped, not divided
  // The limits count as inside: 1 and -1 with W = 1 pass, while 1.01 does not.
  EXPECT_FALSE((VectorW{1, -1, 0.5f, 1}).Outside());
  EXPECT_TRUE((VectorW{1.01f, 0, 0, 1}).Outside());
  EXPECT_TRUE((VectorW{0, 0, -2, 1}).Outside());
}

TEST(Box, Operations) {
  const Box b{{0, 0, 0}, {2, 4, 6}};
  EXPECT_EQ(b.Size(), (Vertex{2, 4, 6}));
  EXPECT_EQ(b.Center(), (Vertex{1, 2, 3}));
  // The argument is a fraction of the size on each axis: 0.5 of 4 gives Y = 2, and 1 gives the far
  // side.
  EXPECT_EQ(b.Anchor({0, 0.5f, 1}), (Vertex{0, 2, 6}));
  EXPECT_EQ(b.Volume(), 48);
  // Each side moves out by 1, so every dimension grows by 2.
  EXPECT_EQ(b.Offset(1), (Box{{-1, -1, -1}, {3, 5, 7}}));
  EXPECT_EQ(b.Translate({1, 1, 1}), (Box{{1, 1, 1}, {3, 5, 7}}));
  EXPECT_TRUE(b.Contains({2, 4, 6}));
  EXPECT_FALSE(b.Contains({2, 4, 6.01f}));
  EXPECT_TRUE(b.ContainsBox(b));
  EXPECT_FALSE(b.ContainsBox(b.Offset(0.1f)));
}

TEST(Box, IntersectionAndExtend) {
  const Box a{{0, 0, 0}, {1, 1, 1}};
  const Box touching{{1, 0, 0}, {2, 1, 1}};
  const Box overlapping{{0.5f, -1, 0.25f}, {3, 0.5f, 0.75f}};
  const Box disjoint{{1.5f, 0, 0}, {2, 1, 1}};
  EXPECT_TRUE(a.Intersects(touching));
  // Sharing a face counts as intersecting, and the result is a flat box with no thickness in X.
  EXPECT_EQ(a.Intersection(touching), (Box{{1, 0, 0}, {1, 1, 1}}));
  EXPECT_EQ(a.Intersection(overlapping), (Box{{0.5f, 0, 0.25f}, {1, 0.5f, 0.75f}}));
  EXPECT_FALSE(a.Intersects(disjoint));
  EXPECT_EQ(a.Intersection(disjoint), Box{});
  // A default box acts as empty rather than as a point at the origin; otherwise the minimum X
  // would be 0 instead of 1.5.
  EXPECT_EQ(Box{}.Extend(disjoint), disjoint);
  EXPECT_EQ(a.Extend(disjoint), (Box{{0, 0, 0}, {2, 1, 1}}));
}

TEST(Triangle, NormalNormalCalcArea) {
  struct Case {
    Vertex p1, p2, p3;
    Vertex normal;
    float area;
  };
  const Case cases[] = {
      {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0.5f},
      {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}, 0.5f},  // reversed winding
      {{0, 0, 0}, {0, 2, 0}, {0, 0, 2}, {1, 0, 0}, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Normal(c.p1, c.p2, c.p3), c.normal);
    EXPECT_EQ(NormalCalc(c.p1, c.p2, c.p3), c.normal);
    EXPECT_EQ(Area(c.p1, c.p2, c.p3), c.area);
  }
  // Collinear points: zero normal, NaN unguarded normal, zero area.
  const Vertex a{0, 0, 0}, b{1, 1, 1}, c{2, 2, 2};
  EXPECT_EQ(Normal(a, b, c), (Vertex{0, 0, 0}));
  const Vertex n = NormalCalc(a, b, c);
  EXPECT_TRUE(std::isnan(n.X) && std::isnan(n.Y) && std::isnan(n.Z));
  EXPECT_EQ(Area(a, b, c), 0);
}

}  // namespace
}  // namespace tessivar::tri
