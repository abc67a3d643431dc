/*
 * Checks 4x4 float matrices used to move, turn, project and store geometry. Results are compared
 * with values worked out by hand, or with a slower direct calculation over seeded random input.
 * Points are treated as columns to the right of the matrix, so a chained step is multiplied on the
 * left and acts after the earlier ones. Exact comparison is used where the arithmetic should give
 * no rounding error or two paths should do the same work, and a tolerance elsewhere.
 */
#include "core/tri/matrix.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace tessivar::tri {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

void ExpectNear(Vertex got, Vertex want, float tol, const char* what = "") {
  EXPECT_NEAR(got.X, want.X, tol) << what;
  EXPECT_NEAR(got.Y, want.Y, tol) << what;
  EXPECT_NEAR(got.Z, want.Z, tol) << what;
}

Matrix Sample() {
  Matrix m;
  // The sequence 0.5, -0.525, 0.75625 and so on never repeats, so swapped or transposed entries
  // show up in a comparison.
  float v = 0.5f;
  for (float* f : {&m.X00, &m.X01, &m.X02, &m.X03, &m.X10, &m.X11, &m.X12, &m.X13, &m.X20, &m.X21,
                   &m.X22, &m.X23, &m.X30, &m.X31, &m.X32, &m.X33}) {
    *f = v;
    v = -v * 1.25f + 0.1f;
  }
  return m;
}

TEST(Matrix, IdentityOnEitherSide) {
  const Matrix m = Sample();
  EXPECT_EQ(Identity().Mul(m), m);
  EXPECT_EQ(m.Mul(Identity()), m);
}

TEST(Matrix, MulIsRowByColumn) {
  Matrix a = Identity(), b = Identity();
  a.X01 = 2;  // row 0 picks up row 1 of b
  b.X13 = 5;
  const Matrix p = a.Mul(b);
  // Row 0 of a has 2 in column 1, and row 1 of b has 5 in column 3, giving 2 * 5 = 10. In the
  // other order row 0 of b is plain identity, so the product has 0 there.
  EXPECT_EQ(p.X03, 10);
  EXPECT_EQ(p.X13, 5);
  EXPECT_EQ(b.Mul(a).X03, 0);
}

TEST(Matrix, BuildersApplyTheNewStepAfter) {
  const Matrix t = Identity().Translate({1, 2, 3});
  EXPECT_EQ(t.MulPosition({0, 0, 0}), (Vertex{1, 2, 3}));
  const Matrix ts = t.Scale({2, 2, 2});
  // The scale also acts on the earlier translation, so (1, 2, 3) becomes (2, 4, 6).
  EXPECT_EQ(ts.MulPosition({0, 0, 0}), (Vertex{2, 4, 6}));
  // Scaling first, then translating, leaves the origin at the translation.
  EXPECT_EQ(Identity().Scale({2, 2, 2}).Translate({1, 2, 3}).MulPosition({0, 0, 0}), (Vertex{1, 2, 3}));
  const Matrix r = Identity().Rotate({0, 0, 1}, std::numbers::pi / 2);
  EXPECT_EQ(r, Rotate({0, 0, 1}, std::numbers::pi / 2));
  EXPECT_EQ(t.Rotate({0, 0, 1}, 1.0), Rotate({0, 0, 1}, 1.0).Mul(t));
  EXPECT_EQ(t.Perspective(45, 1.5f, 1, 100), Perspective(45, 1.5f, 1, 100).Mul(t));
  EXPECT_EQ(t.RotateTo({1, 0, 0}, {0, 1, 0}, 1e-6f), RotateTo({1, 0, 0}, {0, 1, 0}, 1e-6f).Mul(t));
  // Vertex and Box transforms are MulPosition and MulBox.
  EXPECT_EQ((Vertex{1, 1, 1}).Transform(ts), ts.MulPosition({1, 1, 1}));
  const Box b{{0, 0, 0}, {1, 1, 1}};
  EXPECT_EQ(b.Transform(ts), ts.MulBox(b));
}

TEST(Matrix, RotateTurnsClockwiseAboutTheAxis) {
  const Matrix r = Rotate({0, 0, 5}, std::numbers::pi / 2);  // axis length does not matter
  // Seen with the axis pointing at the viewer, +X turns to -Y; the signs of X01 and X10 below fix
  // this direction.
  ExpectNear(r.MulPosition({1, 0, 0}), {0, -1, 0}, 1e-7f);
  ExpectNear(r.MulPosition({0, 1, 0}), {1, 0, 0}, 1e-7f);
  ExpectNear(r.MulPosition({0, 0, 1}), {0, 0, 1}, 1e-7f);
  EXPECT_EQ(r.X01, 1);
  EXPECT_EQ(r.X10, -1);
  EXPECT_EQ(Rotate({1, 2, 3}, 0), Identity());
}

TEST(Matrix, RotateTo) {
  EXPECT_EQ(RotateTo({0, 0, 1}, {0, 0, 1}, 1e-6f), Identity());
  const Vertex d = Vertex{1, 2, 3}.Normalize();
  EXPECT_EQ(RotateTo(d, d, 1e-6f), Identity());
  // Opposite directions: a half turn about the perpendicular (0, 1, 0), pi in float32.
  const Matrix flip = RotateTo({0, 0, 1}, {0, 0, -1}, 1e-6f);
  EXPECT_EQ(flip, Rotate({0, 1, 0}, kPi));
  ExpectNear(flip.MulPosition({0, 0, 1}), {0, 0, -1}, 1e-6f);
  ExpectNear(flip.MulPosition({1, 0, 0}), {-1, 0, 0}, 1e-6f);
  ExpectNear(flip.MulPosition({0, 1, 0}), {0, 1, 0}, 1e-6f);

  // The fixed seed makes a failure repeatable from run to run.
  std::mt19937 rng(11);
  std::normal_distribution<float> g;
  for (int i = 0; i < 500; ++i) {
    const Vertex a = Vertex{g(rng), g(rng), g(rng)}.Normalize();
    const Vertex b = Vertex{g(rng), g(rng), g(rng)}.Normalize();
    ExpectNear(RotateTo(a, b, 1e-6f).MulDirection(a), b, 2e-3f, "a onto b");
  }
}

TEST(Matrix, ProjectionAndCamera) {
  const Matrix p = Perspective(45, 1, 1, 100);
  // X11 is 1 / tan(45°) = 1, so the angle passed is half the vertical field of view, not the whole
  // of it.
  EXPECT_NEAR(p.X11, 1, 1e-6);
  EXPECT_NEAR(p.X00, 1, 1e-6);
  EXPECT_EQ(p.X32, -1);
  EXPECT_EQ(p.X33, 0);
  // With near 1 and far 100 these are -(far + near) / (far - near) and -2 * far * near / (far -
  // near).
  EXPECT_EQ(p.X22, -101.0f / 99.0f);
  EXPECT_EQ(p.X23, -200.0f / 99.0f);

  const Matrix f = Frustum(-2, 2, -1, 3, 1, 10);
  EXPECT_EQ(f.X00, 0.5f);
  EXPECT_EQ(f.X02, 0);
  EXPECT_EQ(f.X11, 0.5f);
  // The vertical range -1 to 3 is off centre: (3 - 1) / (3 + 1) = 0.5, while the symmetric -2 to 2
  // gives 0 in X02.
  EXPECT_EQ(f.X12, 0.5f);
  EXPECT_EQ(f.X32, -1);
  EXPECT_EQ(f.X33, 0);

  Matrix want = Identity();
  want.X23 = -10;
  EXPECT_EQ(LookAt({0, 0, 10}, {0, 0, 0}, {0, 1, 0}), want);
  // A camera looking along -X from (5, 0, 0): the eye lands on the view origin.
  const Matrix v = LookAt({5, 0, 0}, {0, 0, 0}, {0, 0, 1});
  ExpectNear(v.MulPosition({5, 0, 0}), {0, 0, 0}, 1e-6f);
  // The view looks along -Z, so a target 5 units ahead has Z -5.
  ExpectNear(v.MulPosition({0, 0, 0}), {0, 0, -5}, 1e-6f);
  // Equal points leave no viewing direction, and the result is NaN rather than an error.
  EXPECT_TRUE(std::isnan(LookAt({1, 1, 1}, {1, 1, 1}, {0, 1, 0}).X00)) << "eye at center";

  const Matrix s = Screen(200, 100);
  // Top left in clip space maps to pixel (0, 0), so Y is flipped, and depth -1 to 1 becomes 0 to
  // 1.
  EXPECT_EQ(s.MulPosition({-1, 1, -1}), (Vertex{0, 0, 0}));
  EXPECT_EQ(s.MulPosition({1, -1, 1}), (Vertex{200, 100, 1}));
  // Half of an odd width keeps its fraction.
  EXPECT_EQ(Screen(3, 5).X00, 1.5f);
}

TEST(Matrix, MulPositionW) {
  const Matrix p = Perspective(45, 1, 1, 100);
  const VectorW c = p.MulPositionW({0, 0, -2});
  // The bottom row holds -1 in X32, so W is the distance in front of the camera: -(-2) = 2.
  EXPECT_EQ(c.W, 2);
  EXPECT_EQ(c.X, 0);
  const Matrix m = Sample();
  const VectorW w = m.MulPositionW({1, 2, 3});
  EXPECT_EQ(w.Vector(), m.MulPosition({1, 2, 3}));
  EXPECT_EQ(w.W, m.X30 * 1 + m.X31 * 2 + m.X32 * 3 + m.X33);
}

TEST(Matrix, MulDirectionIgnoresTranslationAndNormalises) {
  const Matrix m = Identity().Scale({3, 3, 3}).Translate({10, 20, 30});
  EXPECT_EQ(m.MulDirection({0, 0, 2}), (Vertex{0, 0, 1}));
  // A zero scale leaves a vector of length 0, which cannot be normalised.
  EXPECT_TRUE(std::isnan(Identity().Scale({0, 0, 0}).MulDirection({1, 0, 0}).X));
}

TEST(Matrix, MulBoxIsTheTightBoxOfTheCorners) {
  const Box unit{{0, 0, 0}, {1, 1, 1}};
  const Box r = unit.Transform(Rotate({0, 0, 1}, std::numbers::pi / 4));
  // The turned unit square is as wide as its diagonal, the square root of 2.
  EXPECT_NEAR(r.Size().X, std::sqrt(2.0), 1e-6);
  EXPECT_NEAR(r.Size().Y, std::sqrt(2.0), 1e-6);
  EXPECT_NEAR(r.Size().Z, 1, 1e-6);

  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-3, 3);
  for (int i = 0; i < 200; ++i) {
    // Scale factors may be negative, which swaps the low and high sides, so MulBox must order them
    // again.
    const Matrix m = Rotate({u(rng), u(rng), u(rng)}, u(rng))
                         .Scale({u(rng), u(rng), u(rng)})
                         .Translate({u(rng), u(rng), u(rng)});
    Vertex a{u(rng), u(rng), u(rng)}, b{u(rng), u(rng), u(rng)};
    const Box box{a.Min(b), a.Max(b)};
    Vertex lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
    for (int c = 0; c < 8; ++c) {
      // The three bits of c choose the high or low side per axis: c = 5 takes Max.X, Min.Y and
      // Max.Z.
      const Vertex p{c & 1 ? box.Max.X : box.Min.X, c & 2 ? box.Max.Y : box.Min.Y,
                     c & 4 ? box.Max.Z : box.Min.Z};
      const Vertex q = m.MulPosition(p);
      lo = lo.Min(q);
      hi = hi.Max(q);
    }
    const Box got = m.MulBox(box);
    ExpectNear(got.Min, lo, 1e-4f, "min");
    ExpectNear(got.Max, hi, 1e-4f, "max");
  }
}

TEST(Matrix, FloatAlmostEqual) {
  constexpr float minNormal = std::numeric_limits<float>::min();
  constexpr float inf = std::numeric_limits<float>::infinity();
  // Equal values must pass even with eps 0, and equal infinities too, although their difference is
  // NaN. Near zero the limit is eps times about 1.18e-38: with 1e-6 that is about 1.2e-44, which
  // admits 1e-45 but not 1e-40. For 3e38 and 3.4e38 the difference over the capped sum is about
  // 0.12, below 0.2.
  struct Case {
    float x, y, eps;
    bool want;
  } cases[] = {
      {1, 1, 0, true},
      {1, 1.0000001f, 1e-6f, true},
      {1, 1.001f, 1e-6f, false},
      {-1, -1.0000001f, 1e-6f, true},
      {1, -1, 1e-6f, false},
      {0, 1e-40f, 1e-6f, false},  // near zero the tolerance is scaled by the smallest normal
      {0, 1e-45f, 1e-6f, true},
      {0, 1e-38f, 1.0f, true},
      {0, minNormal, 0.5f, false},
      {minNormal / 4, -minNormal / 4, 2, true},
      {inf, inf, 1e-6f, true},
      {3e38f, 3.4e38f, 0.2f, true},  // the sum overflows; capped at the largest float
      {std::nanf(""), std::nanf(""), 1, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FloatAlmostEqual(c.x, c.y, c.eps), c.want) << c.x << " " << c.y << " " << c.eps;
}

TEST(Matrix, JSON) {
  Matrix m = Identity().Translate({1.5f, -2, 0.05f});
  json::Writer w;
  m.WriteJSON(w);
  // The text is compared exactly, which fixes the key order and the short float form: 0.05, not
  // the longer digits of its double value.
  EXPECT_EQ(w.Text(),
            R"({"X00":1,"X01":0,"X02":0,"X03":1.5,"X10":0,"X11":1,"X12":0,"X13":-2,)"
            R"("X20":0,"X21":0,"X22":1,"X23":0.05,"X30":0,"X31":0,"X32":0,"X33":1})");
  auto back = Matrix::FromJSON(json::Json::parse(w.Text()));
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, m);

  // A null counts like an absent field, leaving the default value, and unknown keys are ignored.
  auto partial = Matrix::FromJSON(json::Json::parse(R"({"X00":2,"X33":null,"other":"x"})"));
  ASSERT_TRUE(partial);
  Matrix want;
  want.X00 = 2;
  EXPECT_EQ(*partial, want);

  // Strings and booleans are not converted to numbers. 1e39 is a valid double but lies above the
  // largest float, about 3.4e38, so it is refused instead of becoming infinity.
  struct Bad {
    const char* text;
    const char* msg;
  } bad[] = {
      {R"([1,2])", "matrix is not a JSON object"},
      {R"({"X12":"1"})", "matrix field X12 is not a number"},
      {R"({"X30":true})", "matrix field X30 is not a number"},
      {R"({"X01":1e39})", "matrix field X01 is out of the float32 range"},
  };
  for (const auto& b : bad) {
    auto r = Matrix::FromJSON(json::Json::parse(b.text));
    ASSERT_FALSE(r) << b.text;
    EXPECT_EQ(r.error().Message(), b.msg);
  }
}

}  // namespace
}  // namespace tessivar::tri
