#include "tools/orient/orient.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../../common/models.hpp"

namespace tessivar::orient {
namespace {

using testmodels::MakeMesh;
using testmodels::Voxels;

Vertex apply(const Mat4& r, Vertex v) {
  return {r[0] * v.X + r[4] * v.Y + r[8] * v.Z + r[12], r[1] * v.X + r[5] * v.Y + r[9] * v.Z + r[13],
          r[2] * v.X + r[6] * v.Y + r[10] * v.Z + r[14]};
}

// The summed area of the sampled facets (every facet of a small mesh, else those at positions
// 0, 5, 10, ...) that face down within the threshold once turned by r: what the search is
// after, worked out here on its own.
double sampledOverhangArea(const Mesh& m, const Mat4& r, float threshold) {
  const double c = std::cos(double(threshold) * M_PI / 180);
  double area = 0;
  for (uint32_t i = 0; i < m.Count(); i += m.Count() < kSampleAllBelow ? 1 : 5) {
    const Vertex a = apply(r, m.VertexAt(i, 0)), b = apply(r, m.VertexAt(i, 1)),
                 d = apply(r, m.VertexAt(i, 2));
    const Vertex n = b.Sub(a).Cross(d.Sub(a));
    if (n.Length() > 0 && -n.Z / n.Length() > c) area += m.Area(i);
  }
  return area;
}

std::vector<Vertex> turned(std::vector<Vertex> t, Vertex axis, float degrees, float lift) {
  const Mat4 r = Rotation(axis, degrees);
  float zmin = 1e30f;
  for (Vertex& v : t) {
    v = apply(r, v);
    zmin = std::min(zmin, v.Z);
  }
  for (Vertex& v : t) v.Z += lift - zmin;
  return t;
}

struct Fixture {
  const char* name;
  std::vector<Vertex> corners;
};

std::vector<Fixture> fixtures() {
  auto all = [](int, int, int) { return true; };
  return {
      // A 20 x 20 x 2 plate tilted by 30 degrees, 3 mm above the plate.
      {"tilted plate", turned(Voxels(10, 10, 1, Vertex{2, 2, 2}, {0, 0, 0}, all), {1, 0, 0}, 30, 3)},
      // An L lying on its back, its arm out over nothing.
      {"L shape", Voxels(4, 1, 4, 5.0f, {0, 0, 2}, [](int i, int, int k) { return i == 0 || k == 3; })},
      {"cube", Voxels(3, 3, 3, 4.0f, {0, 0, 0}, all)},
  };
}

TEST(Orient, RobustWinnersTurnTheMeshByTheirMatrix) {
  constexpr float kThreshold = 45, kDiameter = 0.5f;
  for (const auto& f : fixtures()) {
    Mesh m = MakeMesh(f.corners);
    const Mesh before = m.Clone();
    auto r = AutoOrient(m, kThreshold, kDiameter);
    ASSERT_TRUE(r) << f.name;
    const Mat4& q = r->Matrix;
    // Orthonormal with determinant +1.
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) {
        const float dot = q[4 * a] * q[4 * b] + q[4 * a + 1] * q[4 * b + 1] + q[4 * a + 2] * q[4 * b + 2];
        EXPECT_NEAR(dot, a == b ? 1.0f : 0.0f, 1e-5f) << f.name;
      }
    const float det = q[0] * (q[5] * q[10] - q[9] * q[6]) - q[4] * (q[1] * q[10] - q[9] * q[2]) +
                      q[8] * (q[1] * q[6] - q[5] * q[2]);
    EXPECT_NEAR(det, 1.0f, 1e-5f) << f.name;
    // The caller's mesh, every vertex turned by the matrix.
    EXPECT_EQ(r->M.Tris, m.Tris) << f.name;
    ASSERT_EQ(m.Tris->V.size(), before.Tris->V.size());
    for (size_t i = 0; i < m.Tris->V.size(); ++i) {
      const Vertex want = apply(q, before.Tris->V[i]), got = m.Tris->V[i];
      ASSERT_NEAR(got.X, want.X, 1e-4f) << f.name << " vertex " << i;
      ASSERT_NEAR(got.Y, want.Y, 1e-4f) << f.name << " vertex " << i;
      ASSERT_NEAR(got.Z, want.Z, 1e-4f) << f.name << " vertex " << i;
    }
    EXPECT_LE(sampledOverhangArea(before, q, kThreshold),
              sampledOverhangArea(before, Identity(), kThreshold) + 1e-3)
        << f.name;
    // The reported cost is that of the chosen matrix, on the mesh as it was.
    Mesh again = before.Clone();
    Orienter o(again, kThreshold, kDiameter);
    EXPECT_EQ(r->Cost, o.cost(q, neighbor::BuildNbrs(again))) << f.name;
  }
}

TEST(Orient, TheTiltedPlateIsTurned) {
  Mesh m = MakeMesh(fixtures()[0].corners);
  auto r = AutoOrient(m, 45, 0.5f);
  ASSERT_TRUE(r);
  EXPECT_NE(r->Matrix, Identity());
}

TEST(Orient, SameChoiceOnAnyNumberOfThreads) {
  Mesh base = MakeMesh(testmodels::Sphere({1, 2, 13}, 10, 24, 48));
  std::vector<Vertex> arm = Voxels(5, 1, 1, 4.0f, {8, -2, 12}, [](int, int, int) { return true; });
  Mesh armMesh = MakeMesh(arm);
  base.MergeWithBoundaries(armMesh);
  Mat4 first{};
  float firstCost = -1;
  for (unsigned threads : {1u, 3u, 16u}) {
    Mesh m = base.Clone();
    Orienter o(m, 50, 0.4f);
    o.Threads = threads;
    auto r = o.autoOrient();
    ASSERT_TRUE(r);
    if (threads == 1) {
      first = r->Matrix, firstCost = r->Cost;
    } else {
      EXPECT_EQ(r->Matrix, first) << threads;
      EXPECT_EQ(r->Cost, firstCost) << threads;
    }
  }
}

TEST(Orient, NothingCheaperKeepsTheMeshUntouched) {
  const Mesh cube = MakeMesh(Voxels(1, 1, 1, 10.0f, {0, 0, 4}, [](int, int, int) { return true; }));
  struct Case {
    const char* name;
    Mesh m;
    float threshold;
  } cases[] = {
      // No facet faces further down than straight down: nothing overhangs anywhere.
      {"threshold 0", cube.Clone(), 0},
      {"empty mesh", Mesh(), 45},
  };
  for (auto& c : cases) {
    const std::vector<Vertex> v = c.m.Tris->V;
    const std::vector<uint32_t> t = c.m.Tris->T;
    auto r = AutoOrient(c.m, c.threshold, 1);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->Matrix, Identity()) << c.name;
    EXPECT_EQ(r->Cost, 0.0f) << c.name;
    EXPECT_EQ(c.m.Tris->V, v) << c.name;
    EXPECT_EQ(c.m.Tris->T, t) << c.name;
  }
}

TEST(Orient, CandidatesInOrderAndRightHanded) {
  Mesh m;
  Orienter o(m, 45, 1);
  const auto cands = o.Candidates();
  ASSERT_EQ(cands.size(), 56u);
  for (size_t k = 0; k < cands.size(); ++k) EXPECT_EQ(cands[k] == Identity(), k % 8 == 0) << k;
  // A quarter turn about +Z takes +X to +Y.
  const Vertex y = apply(cands[2 * 8 + 2], {1, 0, 0});
  EXPECT_NEAR(y.X, 0, 1e-6f);
  EXPECT_NEAR(y.Y, 1, 1e-6f);
  EXPECT_NEAR(y.Z, 0, 1e-6f);
  // 45 degrees about (1, 1, 1) keeps the axis.
  const Vertex a = apply(cands[6 * 8 + 1], {1, 1, 1});
  EXPECT_NEAR(a.X, 1, 1e-5f);
  EXPECT_NEAR(a.Y, 1, 1e-5f);
  EXPECT_NEAR(a.Z, 1, 1e-5f);
}

// A facet of a unit right triangle at height z: facing down, or up.
void facet(std::vector<Vertex>& t, float z, bool down, float dx = 0) {
  if (down) t.insert(t.end(), {{dx, 0, z}, {dx, 1, z}, {dx + 1, 0, z}});
  else t.insert(t.end(), {{dx, 0, z}, {dx + 1, 0, z}, {dx, 1, z}});
}

TEST(Orient, CostOfTheMeshAsItIs) {
  struct Case {
    const char* name;
    std::vector<bool> down;  // facet i faces down
    std::vector<float> z;    // facet i's height
    float diameter;
    float want;
  } cases[] = {
      // Facet 0 (area 0.5) at 5 over a mesh that reaches down to 0.
      {"plain area with diameter 0", {true, false}, {5, 0}, 0, 0.5f * 5},
      {"small cluster charged 3 diameters", {true, false}, {5, 0}, 1, 3.0f * 5},
      {"large enough cluster charged its area", {true, false}, {5, 0}, 0.1f, 0.5f * 5},
      {"cluster at the bottom charged at the lowest Z", {true}, {2}, 0, 0.5f * 2},
      {"cluster below the mean charged at the lowest Z", {true, false}, {2, 7}, 0, 0.5f * 2},
      // A small mesh is costed on every facet: four apart at 3.
      {"every facet of a small mesh counts", {false, true, true, true, true, false}, {0, 3, 3, 3, 3, 0}, 0,
       4 * 0.5f * 3},
      {"nothing overhangs", {false, false}, {0, 3}, 1, 0},
  };
  for (const auto& c : cases) {
    std::vector<Vertex> t;
    for (size_t i = 0; i < c.down.size(); ++i) facet(t, c.z[i], c.down[i], 3.0f * i);
    Mesh m = MakeMesh(t);
    Orienter o(m, 45, c.diameter);
    EXPECT_FLOAT_EQ(o.cost(Identity(), neighbor::BuildNbrs(m)), c.want) << c.name;
  }
}

TEST(Orient, LargeMeshesAreSampled) {
  // Above the sampling size only every fifth facet is tested: facets 1 to 4 never count,
  // facet 5 does.
  for (bool fifth : {false, true}) {
    std::vector<Vertex> t;
    for (uint32_t i = 0; i < kSampleAllBelow + 10; ++i) {
      const bool down = (i >= 1 && i <= 4) || (fifth && i == 5);
      facet(t, down ? 3.0f : 0.0f, down, 3.0f * i);
    }
    Mesh m = MakeMesh(t);
    Orienter o(m, 45, 0);
    EXPECT_FLOAT_EQ(o.cost(Identity(), neighbor::BuildNbrs(m)), fifth ? 0.5f * 3 : 0) << fifth;
  }
}

// A slab of 40 x 20 x 2 lying flat on the plate.
std::vector<Vertex> FlatSlab() {
  return Voxels(10, 5, 1, Vertex{4, 4, 2}, {0, 0, 0}, [](int, int, int) { return true; });
}

// A slab of 20 x 20 x 2 on a post of 2 x 2 x 10: 24 facets, the slab's underside overhanging.
std::vector<Vertex> SlabOnAPost() {
  auto all = [](int, int, int) { return true; };
  auto t = Voxels(1, 1, 1, Vertex{2, 2, 10}, {-1, -1, 0}, all);
  const auto slab = Voxels(1, 1, 1, Vertex{20, 20, 2}, {-10, -10, 10}, all);
  t.insert(t.end(), slab.begin(), slab.end());
  return t;
}

TEST(Orient, HeightsOfTheTurnedModel) {
  // Lying flat on its largest face it stays so.
  for (float threshold : {45.0f, 45.1f}) {
    Mesh m = MakeMesh(FlatSlab());
    auto r = AutoOrient(m, threshold, 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Matrix, Identity()) << threshold;
    EXPECT_EQ(r->Cost, 0) << threshold;
  }
  Mesh m = MakeMesh(SlabOnAPost());
  ASSERT_EQ(m.Count(), 24u);
  Orienter o(m, 45, 0);
  const auto nbrs = neighbor::BuildNbrs(m);
  // As it stands: the slab's underside, 400 mm2 at 10 mm (every facet of so small a part).
  EXPECT_FLOAT_EQ(o.cost(Identity(), nbrs), 400 * 10);
  // Upside down the slab lies on the plate and only the post's end, 4 mm2, faces down, on
  // the slab at 2 mm: heights are those of the turned model, not of the model as it stands.
  EXPECT_NEAR(o.cost(Rotation({1, 0, 0}, 180), nbrs), 4 * 2, 1e-3);
}

TEST(Orient, FacetsAtTheThresholdDoNotFlipTheChoice) {
  // Candidates that turn faces to exactly 45 degrees: the choice is the same whether the
  // threshold is 45.0 or a tenth more.
  for (const auto& f : fixtures()) {
    Mesh a = MakeMesh(f.corners), b = MakeMesh(f.corners);
    auto ra = AutoOrient(a, 45.0f, 0.5f), rb = AutoOrient(b, 45.1f, 0.5f);
    ASSERT_TRUE(ra && rb);
    EXPECT_EQ(ra->Matrix, rb->Matrix) << f.name;
  }
  for (auto make : {FlatSlab, SlabOnAPost}) {
    Mesh a = MakeMesh(make()), b = MakeMesh(make());
    auto ra = AutoOrient(a, 45.0f, 0.5f), rb = AutoOrient(b, 45.1f, 0.5f);
    ASSERT_TRUE(ra && rb);
    EXPECT_EQ(ra->Matrix, rb->Matrix);
  }
}

// A facet without area has no direction: it never overhangs, even when the threshold is so
// wide that a zero normal would pass the test.
TEST(Orient, FacetsWithoutAreaNeverOverhang) {
  Mesh m = MakeMesh({{0, 0, 1}, {1, 0, 1}, {2, 0, 1}, {0, 0, 2}, {0, 1, 2}, {1, 0, 2}});
  Orienter o(m, 120, 0);
  EXPECT_FALSE(o.isOverhang(Identity(), 0));
  EXPECT_TRUE(o.isOverhang(Identity(), 1));
  // Straight down counts from a threshold just above 0; a wall only past 90 degrees.
  Mesh wall = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}});
  for (auto [threshold, want] : {std::pair{89.0f, false}, std::pair{91.0f, true}}) {
    Orienter w(wall, threshold, 0);
    EXPECT_EQ(w.isOverhang(Identity(), 0), want) << threshold;
  }
}

TEST(Orient, HeightSampling) {
  std::vector<Vertex> t;
  for (int i = 0; i < 250; ++i) facet(t, float(i), true, 2.0f * i);
  const Mesh m = MakeMesh(t);
  std::vector<uint32_t> all(250);
  for (uint32_t i = 0; i < 250; ++i) all[i] = i;
  struct Case {
    const char* name;
    std::vector<uint32_t> facets;
    int64_t step;
    float want;
  } cases[] = {
      {"every facet", all, 1, 124.5f},
      {"every 100th", all, 100, (0 + 100 + 200) / 3.0f},
      {"step of the whole list", all, 250, 0},
      {"empty list", {}, 1, -1},
      {"step 0", all, 0, -1},
      {"step past the list", all, 251, -1},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(averageHeight(m, c.facets, c.step), c.want) << c.name;
  // height samples a hundredth of the list: 250 facets give a step of 2.
  EXPECT_FLOAT_EQ(height(m, all), 124.0f);
  EXPECT_FLOAT_EQ(height(m, {7}), 7.0f);
  EXPECT_FLOAT_EQ(height(m, {}), -1.0f);
}

}  // namespace
}  // namespace tessivar::orient
