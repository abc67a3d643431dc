#include "tools/pack/model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <sstream>

namespace tessivar::pack {
namespace {

// A box-shaped mesh of 12 triangles from lo to hi.
ToolMesh cuboid(Vec lo, Vec hi) {
  ToolMesh m;
  auto p = [&](int k) {
    return Vec{(k & 1) ? hi.X : lo.X, (k & 2) ? hi.Y : lo.Y, (k & 4) ? hi.Z : lo.Z};
  };
  const int faces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4},
                           {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
  for (const auto& f : faces) {
    m.Triangles.push_back({p(f[0]), p(f[1]), p(f[2]), {}, {}, {}});
    m.Triangles.push_back({p(f[0]), p(f[2]), p(f[3]), {}, {}, {}});
  }
  return m;
}

TEST(Geometry, AxisAngleIsTheWrittenMatrix) {
  // About +Z: X00 = X11 = c, X01 = s, X10 = −s; a quarter turn takes +X to −Y, and the
  // entries that are zero in exact arithmetic keep their double residues.
  const Matrix q = Rotate({0, 0, 1}, M_PI / 2);
  EXPECT_EQ(q.X00, std::cos(M_PI / 2));
  EXPECT_NE(q.X00, 0);
  EXPECT_EQ(q.X01, 1);
  EXPECT_EQ(q.X10, -1);
  EXPECT_EQ(q.X22, 1);
  const Vec px = q.MulPosition({1, 0, 0});
  EXPECT_NEAR(px.X, 0, 1e-15);
  EXPECT_EQ(px.Y, -1);
  const Matrix h = Rotate({0, 0, 1}, M_PI);
  EXPECT_EQ(h.X01, std::sin(M_PI));
  EXPECT_EQ(float(h.X01), 1.2246469e-16f);
  // Any axis: the transpose of the right-handed turn, so it turns by −a about the axis.
  const Vec axis = Vec{1, 2, 3}.Normalize();
  const double a = 0.7;
  const Matrix r = Rotate(axis, a);
  const Vec v{0.3, -1.1, 2.0};
  const Vec rodrigues = v.MulScalar(std::cos(-a))
                            .Add(axis.Cross(v).MulScalar(std::sin(-a)))
                            .Add(axis.MulScalar(axis.Dot(v) * (1 - std::cos(-a))));
  const Vec got = r.MulPosition(v);
  EXPECT_NEAR(got.X, rodrigues.X, 1e-12);
  EXPECT_NEAR(got.Y, rodrigues.Y, 1e-12);
  EXPECT_NEAR(got.Z, rodrigues.Z, 1e-12);
  // Builders multiply on the left: the receiver's transform comes first.
  const Vec moved = Identity().Rotate({0, 0, 1}, M_PI / 2).Translate({5, 0, 0}).MulPosition({1, 0, 0});
  EXPECT_NEAR(moved.X, 5, 1e-12);
  EXPECT_NEAR(moved.Y, -1, 1e-12);
}

TEST(Geometry, RotateToTurnsOneDirectionOntoAnother) {
  const Vec dirs[] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1},
                      Vec{1, 1, 1}.Normalize()};
  for (const Vec& a : dirs)
    for (const Vec& b : dirs) {
      const Vec got = RotateTo(a, b).MulPosition(a);
      EXPECT_NEAR(got.X, b.X, 1e-9);
      EXPECT_NEAR(got.Y, b.Y, 1e-9);
      EXPECT_NEAR(got.Z, b.Z, 1e-9);
    }
}

TEST(Rotations, QuarterTurnsOrTwentyFourOrientations) {
  const auto r = rotations(true);
  ASSERT_EQ(r.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r[size_t(i)], Rotate({0, 0, 1}, i * M_PI / 2));
  EXPECT_EQ(r[0], Identity());
  const auto all = rotations(false);
  ASSERT_EQ(all.size(), 24u);
  std::set<std::vector<long>> distinct;
  for (const Matrix& m : all) {
    const double e[9] = {m.X00, m.X01, m.X02, m.X10, m.X11, m.X12, m.X20, m.X21, m.X22};
    std::vector<long> key;
    for (double x : e) {
      EXPECT_NEAR(std::fabs(x), std::round(std::fabs(x)), 1e-9);  // a signed permutation
      key.push_back(std::lround(x));
    }
    distinct.insert(key);
  }
  EXPECT_EQ(distinct.size(), 24u);
  // The first six take +Z onto −X, −Y, −Z, +X, +Y, +Z.
  const Vec want[] = {{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int k = 0; k < 6; ++k) {
    const Vec z = all[size_t(k)].MulPosition({0, 0, 1});
    EXPECT_NEAR(z.Sub(want[k]).Length(), 0, 1e-9) << k;
  }
}

TEST(Tree, EveryTriangleLiesInAPaddedLeaf) {
  ToolMesh m = cuboid({0, 0, 0}, {10, 4, 3});
  const Tree t = NewTreeForMesh(m, 8);
  ASSERT_EQ(t.Boxes.size(), 511u);
  EXPECT_EQ(t.Boxes[0], (Box{{-2.5, -2.5, -2.5}, {12.5, 6.5, 5.5}}));
  for (const Triangle& tr : m.Triangles) {
    bool found = false;
    for (size_t k = 255; k < 511 && !found; ++k)
      found = t.Boxes[k].ContainsBox(tr.BoundingBox().Offset(kTreePadding));
    EXPECT_TRUE(found);
  }
  // Every node is split, and holds its children's boxes, but for the cube of an empty side.
  const Box cube{{-2.5, -2.5, -2.5}, {2.5, 2.5, 2.5}};
  for (size_t k = 0; k < 255; ++k)
    for (size_t c : {2 * k + 1, 2 * k + 2}) {
      EXPECT_FALSE(t.Boxes[c].IsZero());
      if (!(t.Boxes[c] == cube)) { EXPECT_TRUE(t.Boxes[k].ContainsBox(t.Boxes[c])) << k; }
    }
}

TEST(Tree, SingleTriangleSplitsOffTheOriginCube) {
  // One box: a one-sided split beats the padded volume, and the empty side is the cube from
  // −2.5 to 2.5.
  ToolMesh m;
  m.Triangles.push_back({{10, 10, 0}, {11, 10, 0}, {10, 11, 1}, {}, {}, {}});
  const Tree t = NewTreeForMesh(m, 1);
  ASSERT_EQ(t.Boxes.size(), 3u);
  const Box cube{{-2.5, -2.5, -2.5}, {2.5, 2.5, 2.5}};
  EXPECT_TRUE(t.Boxes[1] == cube || t.Boxes[2] == cube);
  EXPECT_TRUE(t.Boxes[1] == t.Boxes[0] || t.Boxes[2] == t.Boxes[0]);
  // partitionScore of a candidate that puts every box on one side is the list's box volume.
  const std::vector<Box> boxes = {{{0, 0, 0}, {1, 1, 1}}, {{2, 0, 0}, {3, 1, 2}}};
  EXPECT_EQ(partitionScore(boxes, 0, true, 10), 6);
  EXPECT_EQ(partitionScore(boxes, 0, true, 1.5), 1 + 2);
  auto [l, r] = partition(boxes, 0, true, 1.5);
  EXPECT_EQ(l, std::vector<Box>{boxes[0]});
  EXPECT_EQ(r, std::vector<Box>{boxes[1]});
}

TEST(Tree, CandidateScoresAreTheDirectScores) {
  // The one-pass scoring of all 90 split candidates must equal scoring each candidate over
  // the whole list, bit for bit: coarse coordinates make ties and shared faces common.
  std::mt19937 gen(8);
  std::uniform_int_distribution<int> coord(-8, 8), ext(0, 6);
  for (int round = 0; round < 60; ++round) {
    std::vector<Box> boxes;
    const int n = 1 + round * 3;
    for (int i = 0; i < n; ++i) {
      Vec lo{coord(gen) * 0.5, coord(gen) * 0.5, coord(gen) * 0.5};
      Vec hi = lo.Add({ext(gen) * 0.5, ext(gen) * 0.5, ext(gen) * 0.5});
      boxes.push_back({lo, hi});
    }
    if (round % 10 == 9) boxes[size_t(round) % boxes.size()] = Box{};  // a zero box
    const Box node = BoxForBoxes(boxes).Offset(kTreePadding);
    const auto fast = candidateScores(boxes, node);
    for (bool side : {false, true})
      for (int j = 1; j < 16; ++j)
        for (int axis = 0; axis < 3; ++axis)
          ASSERT_EQ(fast[size_t(candidateIndex(side, j, axis))],
                    partitionScore(boxes, axis, side, candidatePosition(node, j, axis)))
              << round << " " << side << " " << j << " " << axis;
  }
}

TEST(Tree, TouchingPaddedBoxesCollide) {
  // A 1 mm cube pads to 6 mm: shifted by exactly 6 the leaves touch.
  ToolMesh m = cuboid({0, 0, 0}, {1, 1, 1});
  const Tree t = NewTreeForMesh(m, 8);
  struct Case {
    Vec shift;
    bool hit;
  } cases[] = {{{0, 0, 0}, true},      {{5.9, 0, 0}, true},   {{6, 0, 0}, true},
               {{6.001, 0, 0}, false}, {{0, -6, 0}, true},    {{0, -6.01, 0}, false},
               {{0, 0, 6.5}, false},   {{4, 4, 4}, true},     {{100, 0, 0}, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(t.Intersects(t, {0, 0, 0}, c.shift), c.hit) << c.shift.X << " " << c.shift.Y;
    EXPECT_EQ(t.Intersects(t, c.shift, {0, 0, 0}), c.hit);
  }
  // The zero box never collides.
  Tree zero;
  zero.Boxes.assign(3, Box{});
  EXPECT_FALSE(zero.Intersects(t, {}, {}));
  // A quarter turn of the tree is the tree of the turned mesh, up to rounding.
  ToolMesh turned = m;
  const Matrix q = Rotate({0, 0, 1}, M_PI / 2);
  for (Triangle& tr : turned.Triangles) {
    tr.V1 = q.MulPosition(tr.V1);
    tr.V2 = q.MulPosition(tr.V2);
    tr.V3 = q.MulPosition(tr.V3);
  }
  const Box a = t.Transform(q).Boxes[0], b = NewTreeForMesh(turned, 8).Boxes[0];
  EXPECT_NEAR(a.Min.Sub(b.Min).Length() + a.Max.Sub(b.Max).Length(), 0, 1e-12);
}

TEST(Model, PlacesCopiesApartAndMovesStayValid) {
  Random rng(7);
  Model m(true);
  ASSERT_TRUE(m.Add(cuboid({3, 4, 5}, {13, 9, 8}), 8, 4, rng));
  ASSERT_EQ(m.Items.size(), 4u);
  // The first copy stands at the origin unrotated; the mesh moved to its bottom centre.
  EXPECT_EQ(m.Items[0].Rotation, 0);
  EXPECT_EQ(m.Items[0].Translation, (Vec{}));
  const Box b = m.Items[0].Mesh->BoundingBox();
  EXPECT_EQ(b.Min, (Vec{-5, -2.5, 0}));
  EXPECT_EQ(b.Max, (Vec{5, 2.5, 3}));
  for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(m.ValidChange(i));
  EXPECT_NEAR(m.MaxVolume, 4 * 15 * 10 * 8, 1e-9);
  for (int s = 0; s < 2000; ++s) {
    const Model before = m.Copy();
    const Undo u = m.DoMove(rng);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_TRUE(m.ValidChange(i));
      EXPECT_EQ(m.Items[i].Translation.Z, 0);  // restricted: on the plate
    }
    if (s % 2) {
      m.UndoMove(u);
      for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(m.Items[i].Translation, before.Items[i].Translation);
        EXPECT_EQ(m.Items[i].Rotation, before.Items[i].Rotation);
      }
    }
  }
  // A lone item: energy 1 in its first orientation, whatever its shift.
  Model one(true);
  ASSERT_TRUE(one.Add(cuboid({0, 0, 0}, {2, 3, 4}), 8, 1, rng));
  EXPECT_NEAR(one.Energy(), 1, 1e-12);
  // Reset places the copies afresh, keeping the deviation.
  m.Deviation = 3;
  m.Reset(rng);
  EXPECT_EQ(m.Items.size(), 4u);
  EXPECT_EQ(m.Deviation, 3);
  EXPECT_NEAR(m.MaxVolume, 4 * 15 * 10 * 8, 1e-9);
  // A mesh with a coordinate that is not finite would collide with everything.
  ToolMesh bad = cuboid({0, 0, 0}, {1, 1, 1});
  bad.Triangles[0].V1.X = NAN;
  EXPECT_TRUE(Model(true).Add(bad, 8, 1, rng).error().Is(ErrNonFinite()));
}

TEST(Anneal, ImprovesAndRepeatsWithTheSameSeed) {
  auto run = [](uint64_t seed) {
    Random rng(seed);
    Model m(true);
    EXPECT_TRUE(m.Add(cuboid({0, 0, 0}, {20, 5, 3}), 8, 3, rng));
    m.Deviation = 1;
    const Model start = m.Copy();
    auto best = Anneal(m, 3000, 0.5, 5e-5, rng);
    EXPECT_TRUE(best);
    EXPECT_LE(best->Energy(), start.Energy());
    // The state given is left as it was.
    for (size_t i = 0; i < m.Items.size(); ++i)
      EXPECT_EQ(m.Items[i].Translation, start.Items[i].Translation);
    return *best;
  };
  const Model a = run(11), b = run(11);
  ASSERT_EQ(a.Items.size(), b.Items.size());
  for (size_t i = 0; i < a.Items.size(); ++i) {
    EXPECT_EQ(a.Items[i].Translation, b.Items[i].Translation);
    EXPECT_EQ(a.Items[i].Rotation, b.Items[i].Rotation);
  }
}

TEST(Anneal, AsksForCancellationEveryHundredThousandSteps) {
  Random rng(3);
  Model m(true);
  ASSERT_TRUE(m.Add(cuboid({0, 0, 0}, {1, 1, 1}), 2, 1, rng));
  int asked = 0;
  const Control never({.canceled = [&] {
                         ++asked;
                         return false;
                       },
                       .progress = {}});
  ASSERT_TRUE(Anneal(m, 250000, 0.5, 5e-5, rng, never));
  EXPECT_EQ(asked, 3);  // steps 0, 100000 and 200000
  asked = 0;
  const Control second({.canceled = [&] { return ++asked == 2; }, .progress = {}});
  auto r = Anneal(m, 250000, 0.5, 5e-5, rng, second);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrCancelled()));
  EXPECT_EQ(r.error().Message(), "request canceled");
  EXPECT_EQ(asked, 2);
}

TEST(Anneal, ProgressLines) {
  std::ostringstream out;
  showProgress(out, 0, 2000000, 1, 0);
  EXPECT_EQ(out.str(), "    0% [" + std::string(34, ' ') + "] 1.000000 0.000s    \r");
  out.str("");
  showProgress(out, 2000000, 2000000, 0.8123456, 12.3456);
  EXPECT_EQ(out.str(), "  100% [" + std::string(34, '=') + "] 0.812346 12.346s    \r");
  out.str("");
  showProgress(out, 1000000, 2000000, 0.5, 1);
  EXPECT_EQ(out.str(), "   50% [" + std::string(17, '=') + std::string(17, ' ') + "] 0.500000 1.000s    \r");
  // A short run still shows its lines: every step below 200 steps.
  Random rng(1);
  Model m(true);
  ASSERT_TRUE(m.Add(cuboid({0, 0, 0}, {1, 1, 1}), 2, 1, rng));
  out.str("");
  ASSERT_TRUE(Anneal(m, 3, 0.5, 5e-5, rng, Control(), &out));
  size_t lines = 0;
  for (char c : out.str()) lines += c == '\r';
  EXPECT_EQ(lines, 4u);
  EXPECT_EQ(out.str().back(), '\n');
  // One step and no step do not divide by zero.
  EXPECT_TRUE(Anneal(m, 1, 0.5, 5e-5, rng));
  EXPECT_TRUE(Anneal(m, 0, 0.5, 5e-5, rng));
}

TEST(Random, DrawsStayInRangeAndRepeat) {
  Random a(99), b(99);
  for (int i = 0; i < 1000; ++i) {
    const double u = a.Float64();
    EXPECT_GE(u, 0);
    EXPECT_LT(u, 1);
    EXPECT_EQ(u, b.Float64());
    const int k = a.Intn(4);
    EXPECT_GE(k, 0);
    EXPECT_LT(k, 4);
    EXPECT_EQ(k, b.Intn(4));
    const Vec v = RandomUnitVecXY(a);
    EXPECT_NEAR(v.Length(), 1, 1e-12);
    EXPECT_EQ(v.Z, 0);
    EXPECT_EQ(v, RandomUnitVecXY(b));
  }
  double sum = 0, sq = 0;
  for (int i = 0; i < 20000; ++i) {
    const double g = a.NormFloat64();
    sum += g;
    sq += g * g;
  }
  EXPECT_NEAR(sum / 20000, 0, 0.05);
  EXPECT_NEAR(sq / 20000, 1, 0.05);
}

}  // namespace
}  // namespace tessivar::pack
