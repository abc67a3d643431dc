// The repair closes what can be closed and never opens a closed mesh: flat holes of any size
// are covered in their plane, parts that touch along an edge or a face keep their volume, and
// a repaired mesh is a fixed point of the repair.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>

#include "../../common/admesh.hpp"
#include "../../common/temp_dir.hpp"
#include "fixtures.hpp"

namespace tessivar::repair::testing {
namespace {

using tessivar::testing::AdmeshInstalled;

// The threshold the editor page repairs with: every hole that can be closed is.
constexpr uint32_t kPageThreshold = std::numeric_limits<uint32_t>::max();

// A cylinder of n sides around the Z axis, closed at the bottom by a fan and open at the top:
// one flat circular hole of n edges.
mesh::Mesh OpenCylinder(int n, float r, float h) {
  std::vector<Vertex> c;
  auto at = [&](int i, float z) {
    const double a = 2 * M_PI * (i % n) / n;
    return Vertex{float(r * std::cos(a)), float(r * std::sin(a)), z};
  };
  for (int i = 0; i < n; ++i) {
    const Vertex b0 = at(i, 0), b1 = at(i + 1, 0), t0 = at(i, h), t1 = at(i + 1, h);
    c.insert(c.end(), {b0, b1, t1, b0, t1, t0});     // side, facing out
    c.insert(c.end(), {Vertex{0, 0, 0}, b1, b0});    // bottom, facing down
  }
  return testmodels::MakeMesh(c);
}

// The volume of the closed n-sided prism that OpenCylinder leaves open.
double PrismVolume6(int n, float r, float h) {
  return 6.0 * 0.5 * n * double(r) * r * std::sin(2 * M_PI / n) * h;
}

// The facets in a shuffled order, each turned to start at another corner.
mesh::Mesh Shuffled(const mesh::Mesh& m, uint32_t seed) {
  std::vector<std::array<uint32_t, 3>> f;
  const auto& t = m.Tris->T;
  for (size_t i = 0; i < t.size(); i += 3) f.push_back({t[i], t[i + 1], t[i + 2]});
  std::mt19937 rng(seed);
  std::shuffle(f.begin(), f.end(), rng);
  std::vector<uint32_t> out;
  for (auto& x : f) {
    std::rotate(x.begin(), x.begin() + rng() % 3, x.end());
    out.insert(out.end(), x.begin(), x.end());
  }
  return MakeMesh(m.Tris->V, out);
}

// Two boxes of 10 x 10 x 2 touching along one vertical edge: 400 mm3.
mesh::Mesh BoxesOnAnEdge() {
  return testmodels::MakeMesh(testmodels::Voxels(2, 2, 1, Vertex{10, 10, 2}, {0, 0, 0},
                                                 [](int i, int j, int) { return i == j; }));
}

// Two cubes of side 10 lying face to face, each a closed shell of its own: 2000 mm3.
mesh::Mesh CubesOnAFace() {
  auto all = [](int, int, int) { return true; };
  auto a = testmodels::Voxels(1, 1, 1, 10, {0, 0, 0}, all);
  const auto b = testmodels::Voxels(1, 1, 1, 10, {10, 0, 0}, all);
  a.insert(a.end(), b.begin(), b.end());
  return testmodels::MakeMesh(a);
}

// Two closed tetrahedra wound outwards sharing the edge 0-1 (500/3 mm3 each).
mesh::Mesh TetrahedraOnAnEdge() {
  return MakeMesh({{0, 0, 0}, {0, 0, 10}, {10, 0, 5}, {0, 10, 5}, {-10, 0, 5}, {0, -10, 5}},
                  {0, 2, 1, 0, 3, 2, 0, 1, 3, 1, 2, 3, 0, 4, 1, 0, 5, 4, 0, 1, 5, 1, 4, 5});
}

void ExpectSameMesh(const mesh::Mesh& a, const mesh::Mesh& b, const std::string& what) {
  EXPECT_EQ(a.Tris->T, b.Tris->T) << what;
  ASSERT_EQ(a.Tris->V.size(), b.Tris->V.size()) << what;
  for (size_t i = 0; i < a.Tris->V.size(); ++i) {
    const Vertex p = a.Tris->V[i], q = b.Tris->V[i];
    ASSERT_TRUE(p.X == q.X && p.Y == q.Y && p.Z == q.Z) << what << " vertex " << i;
  }
}

// Repairs m, checks that the result is closed and oriented with the volume, and that a second
// repair changes nothing; the repaired mesh.
mesh::Mesh RepairedClosed(const mesh::Mesh& m, uint32_t threshold, double volume6, double tol,
                          const std::string& what) {
  Fixer f = Checked(m.Clone(), threshold);
  EXPECT_TRUE(f.Fix()) << what;
  mesh::Mesh r = f.Mesh().Clone();
  EXPECT_EQ(OpenSlots(r), 0u) << what;
  EXPECT_TRUE(Oriented(r)) << what;
  EXPECT_NEAR(SignedVolume6(r), volume6, tol) << what;
  Fixer again = Checked(r.Clone(), threshold);
  EXPECT_TRUE(again.Fix()) << what;
  ExpectSameMesh(again.Mesh(), r, what + ", repaired twice");
  return r;
}

struct TouchCase {
  const char* name;
  std::function<mesh::Mesh()> make;
  double volume6;
};

class TouchingParts : public RepairTest, public ::testing::WithParamInterface<TouchCase> {};

TEST_P(TouchingParts, KeepTheirVolumeInEveryFacetOrder) {
  const TouchCase& c = GetParam();
  const mesh::Mesh given = c.make();
  ASSERT_DOUBLE_EQ(SignedVolume6(given), c.volume6);
  for (uint32_t seed = 0; seed < 12; ++seed) {
    const mesh::Mesh m = seed == 0 ? given.Clone() : Shuffled(given, seed);
    const mesh::Mesh r = RepairedClosed(m, 0, c.volume6, 1e-6 * c.volume6,
                                        std::string(c.name) + " order " + std::to_string(seed));
    // Nothing was taken away and guessed back.
    EXPECT_LE(r.Count(), m.Count()) << seed;
  }
}

INSTANTIATE_TEST_SUITE_P(Repair, TouchingParts,
                         ::testing::Values(TouchCase{"BoxesOnAnEdge", BoxesOnAnEdge, 2400},
                                           TouchCase{"CubesOnAFace", CubesOnAFace, 12000},
                                           TouchCase{"TetrahedraOnAnEdge", TetrahedraOnAnEdge, 2000}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(RepairTest, ThreeFirmFacetsOneWayOnAnEdgeAllGo) {
  // The second tetrahedron's facet on the shared edge is turned: three facets run the edge
  // one way and one the other, so they cannot be paired into solids and all four go.
  auto m = TetrahedraOnAnEdge();
  auto& t = m.Tris->T;
  std::swap(t[13], t[14]);
  Fixer f = Checked(m, 0);
  EXPECT_EQ(f.Fcts4NonMnfld(), (std::vector<uint32_t>{0, 2, 4, 6}));
}

class FlatHoles : public tessivar::testing::TempDirTest,
                  public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    mlog::ResetForTest();
    mlog::SetSink([](std::string_view) {});
  }
  void TearDown() override {
    mlog::SetSink({});
    mlog::ResetForTest();
    TempDirTest::TearDown();
  }
};

TEST_P(FlatHoles, ClosedAtThePageThresholdAsAdmeshSeesIt) {
  const int n = GetParam();
  const mesh::Mesh m = OpenCylinder(n, 20, 10);
  ASSERT_GT(OpenSlots(m), 0u);
  const mesh::Mesh r = RepairedClosed(m, kPageThreshold, PrismVolume6(n, 20, 10),
                                      1e-4 * PrismVolume6(n, 20, 10), std::to_string(n) + " edges");
  EXPECT_EQ(r.Count(), m.Count() + uint32_t(n - 2));

  if (!AdmeshInstalled()) GTEST_SKIP() << "admesh not installed";
  ExpectAdmeshClean(r, 1, file("repaired.stl"), file("admesh.txt"));
}

// Above the safe size of the least-area cover, and just above the page's former threshold.
INSTANTIATE_TEST_SUITE_P(Repair, FlatHoles, ::testing::Values(3000, 108));

TEST_F(RepairTest, FlatHoleAboveTheThresholdStaysOpen) {
  const mesh::Mesh m = OpenCylinder(108, 20, 10);
  Fixer f = Checked(m, 100);
  ASSERT_TRUE(f.Fix());
  EXPECT_EQ(f.Mesh().Count(), m.Count());
}

TEST_F(RepairTest, PlanarCoverOfOutlines) {
  // Outlines in a tilted plane, as corners of one vertex list.
  auto ring = [](std::vector<std::array<double, 2>> p, double bump) {
    std::vector<Vertex> v;
    for (size_t i = 0; i < p.size(); ++i) {
      const double x = p[i][0], y = p[i][1], z = 0.5 * x + 0.25 * y + (i % 2 ? bump : 0);
      v.push_back({float(x), float(y), float(z)});
    }
    return v;
  };
  std::vector<std::array<double, 2>> star;
  for (int i = 0; i < 40; ++i) {
    const double a = 2 * M_PI * i / 40, rr = i % 2 ? 4 : 10;
    star.push_back({rr * std::cos(a), rr * std::sin(a)});
  }
  struct Case {
    const char* name;
    std::vector<Vertex> v;
    bool covered;
  };
  const Case cases[] = {
      {"Star", ring(star, 0), true},
      {"L", ring({{0, 0}, {10, 0}, {10, 2}, {2, 2}, {2, 10}, {0, 10}}, 0), true},
      {"Collinear", ring({{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}}, 0), true},
      {"Crossing", ring({{0, 0}, {10, 10}, {10, 0}, {0, 10}}, 0), false},
      {"CrossingLopsided", ring({{0, 0}, {10, 10}, {10, 0}, {0, 4}}, 0), false},
      {"NotFlat", ring(star, 0.5), false},
      {"Line", ring({{0, 0}, {5, 0}, {10, 0}}, 0), false},
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> loop;
    for (uint32_t i = 0; i < c.v.size(); ++i) loop.push_back(i);
    loop.push_back(0);
    const auto cover = PlanarCover(c.v, loop);
    ASSERT_EQ(cover.has_value(), c.covered) << c.name;
    if (!cover) continue;
    EXPECT_EQ(cover->size(), c.v.size() - 2) << c.name;
    // Every triangle faces the same way, against the loop (which runs counter-clockwise seen
    // from above): down, and the areas add up to the outline's.
    double area = 0, outline = 0;
    for (const auto& t : *cover) {
      const Vertex nrm = c.v[t[1]].Sub(c.v[t[0]]).Cross(c.v[t[2]].Sub(c.v[t[0]]));
      EXPECT_LT(nrm.Z, 0) << c.name;
      area += 0.5 * std::fabs(nrm.Z);
    }
    for (size_t i = 0; i < c.v.size(); ++i) {
      const Vertex a = c.v[i], b = c.v[(i + 1) % c.v.size()];
      outline += 0.5 * (double(a.X) * b.Y - double(a.Y) * b.X);
    }
    EXPECT_NEAR(area, outline, 1e-3 * outline) << c.name;
  }
}

}  // namespace
}  // namespace tessivar::repair::testing
