#include "tools/tight/tight.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "../../common/cancel_at.hpp"
#include "../../common/models.hpp"

namespace tessivar::tight {
namespace {

using testmodels::MakeMesh;
using testmodels::Voxels;
using tri::Vertex;

mesh::Mesh cuboid(Vertex size, Vertex at) {
  return MakeMesh(Voxels(1, 1, 1, size, at, [](int, int, int) { return true; }));
}

// An L of three 4 mm cells standing 8 mm tall.
mesh::Mesh ell(Vertex at) {
  return MakeMesh(Voxels(2, 2, 1, Vertex{4, 4, 8}, at,
                         [](int i, int j, int) { return !(i == 1 && j == 1); }));
}

// The mesh's corners after the packing shift (bottom centre of its box to the origin) and m.
std::vector<Vertex> place(const mesh::Mesh& src, const tri::Matrix& m) {
  const tri::Tris& t = *src.Tris;
  Vertex lo = t.V[t.T[0]], hi = lo;
  for (uint32_t k : t.T) {
    lo = lo.Min(t.V[k]);
    hi = hi.Max(t.V[k]);
  }
  const double cx = lo.X + (double(hi.X) - lo.X) * 0.5, cy = lo.Y + (double(hi.Y) - lo.Y) * 0.5;
  std::vector<Vertex> out;
  for (uint32_t k : t.T) {
    const Vertex v{float(t.V[k].X - cx), float(t.V[k].Y - cy), t.V[k].Z - lo.Z};
    out.push_back(m.MulPosition(v));
  }
  return out;
}

struct Box2 {
  Vertex lo, hi;
};
Box2 triBox(const std::vector<Vertex>& c, size_t i) {
  return {c[3 * i].Min(c[3 * i + 1]).Min(c[3 * i + 2]), c[3 * i].Max(c[3 * i + 1]).Max(c[3 * i + 2])};
}
bool overlaps(const Box2& a, const Box2& b) {
  return !(a.lo.X > b.hi.X || b.lo.X > a.hi.X || a.lo.Y > b.hi.Y || b.lo.Y > a.hi.Y ||
           a.lo.Z > b.hi.Z || b.lo.Z > a.hi.Z);
}

Options quick(uint64_t seed) {
  Options c;
  c.Seed = seed;
  c.Steps = 20000;
  c.Console = nullptr;
  return c;
}

TEST(PackTight, CopiesRestOnThePlateApartByQuarterTurns) {
  const std::vector<mesh::Mesh> meshes = {cuboid({10, 6, 4}, {50, 50, 7}), ell({-20, 3, 0})};
  auto mats = PackTight(meshes, {3, 2}, 2, quick(5));
  ASSERT_TRUE(mats) << mats.error().Message();
  ASSERT_EQ(mats->size(), 2u);
  ASSERT_EQ((*mats)[0].size(), 3u);
  ASSERT_EQ((*mats)[1].size(), 2u);
  std::vector<std::vector<Vertex>> copies;
  for (size_t i = 0; i < 2; ++i)
    for (const tri::Matrix& m : (*mats)[i]) {
      // A quarter turn about Z: the upper block is a signed permutation of X and Y.
      const float r[4] = {m.X00, m.X01, m.X10, m.X11};
      for (float x : r) EXPECT_NEAR(std::fabs(x), std::round(std::fabs(x)), 1e-6);
      EXPECT_NEAR(std::fabs(m.X00) + std::fabs(m.X01), 1, 1e-6);
      EXPECT_EQ(m.X02, 0);
      EXPECT_EQ(m.X12, 0);
      EXPECT_EQ(m.X20, 0);
      EXPECT_EQ(m.X21, 0);
      EXPECT_EQ(m.X22, 1);
      EXPECT_EQ(m.X23, 0);
      EXPECT_EQ(m.X33, 1);
      copies.push_back(place(meshes[i], m));
      float zmin = copies.back()[0].Z;
      for (const Vertex& v : copies.back()) zmin = std::min(zmin, v.Z);
      EXPECT_EQ(zmin, 0);  // resting on the plate
    }
  // No two copies overlap: not even their triangles' boxes touch.
  for (size_t a = 0; a < copies.size(); ++a)
    for (size_t b = a + 1; b < copies.size(); ++b)
      for (size_t i = 0; i < copies[a].size() / 3; ++i)
        for (size_t j = 0; j < copies[b].size() / 3; ++j)
          ASSERT_FALSE(overlaps(triBox(copies[a], i), triBox(copies[b], j)))
              << "copies " << a << " and " << b;
  // The arrangement is centred on the plate: the copies' box has its XY middle at the origin.
  Vertex lo = copies[0][0], hi = lo;
  for (const auto& c : copies)
    for (const Vertex& v : c) {
      lo = lo.Min(v);
      hi = hi.Max(v);
    }
  EXPECT_NEAR(lo.X + hi.X, 0, 1e-3);
  EXPECT_NEAR(lo.Y + hi.Y, 0, 1e-3);
}

TEST(PackTight, SameSeedSameResult) {
  const std::vector<mesh::Mesh> meshes = {cuboid({8, 5, 3}, {0, 0, 0})};
  auto a = PackTight(meshes, {4}, 1, quick(42));
  auto b = PackTight(meshes, {4}, 1, quick(42));
  auto c = PackTight(meshes, {4}, 1, quick(43));
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, *b);
  EXPECT_NE(*a, *c);
}

TEST(PackTight, OneCopyStaysAtTheOrigin) {
  // Every move of a lone copy is accepted; it ends where the plate's middle is.
  auto mats = PackTight({cuboid({10, 10, 10}, {100, 100, 0})}, {1}, 3, quick(9));
  ASSERT_TRUE(mats);
  const tri::Matrix& m = (*mats)[0][0];
  EXPECT_NEAR(m.X03, 0, 1e-4);
  EXPECT_NEAR(m.X13, 0, 1e-4);
  EXPECT_EQ(m.X23, 0);
}

TEST(PackTight, CountsAndPrecision) {
  const mesh::Mesh m = cuboid({2, 2, 2}, {0, 0, 0});
  // Lists of different lengths.
  auto r = PackTight({m, m}, {1}, 1, quick(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "mesh count must be consistent, 2 != 1");
  // A negative count is refused; zero copies give an empty list and no annealing.
  EXPECT_FALSE(PackTight({m}, {-1}, 1, quick(1)));
  bool asked = false;
  const tessivar::Control ctl({.canceled = [&] { return asked = true; }, .progress = {}});
  auto none = PackTight({m}, {0}, 1, quick(1), ctl);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, (std::vector<std::vector<tri::Matrix>>{{}}));
  EXPECT_FALSE(asked);
  // Accuracy outside 1..3: no pass, every matrix all zeros.
  for (Precision p : {0.0f, 4.0f, 1.5f, -1.0f}) {
    auto z = PackTight({m}, {2}, p, quick(1));
    ASSERT_TRUE(z);
    EXPECT_EQ(*z, (std::vector<std::vector<tri::Matrix>>{{tri::Matrix{}, tri::Matrix{}}}));
  }
}

TEST(PackTight, CancelEndsTheRun) {
  const mesh::Mesh m = cuboid({2, 2, 2}, {0, 0, 0});
  for (int at : {1, 2, 3}) {  // before the first pass, at its step 0, at its step 100000
    Options opt = quick(1);
    opt.Steps = 150000;
    int asked = 0;
    const tessivar::Control ctl({.canceled = [&] { return ++asked == at; }, .progress = {}});
    auto r = PackTight({m}, {2}, 2, opt, ctl);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(ErrCancelled())) << at;
    EXPECT_EQ(asked, at);
  }
}

// Cancelled by its task id from another thread once the annealing is under way (its progress
// has been told), the run ends at the next look with ErrCancelled() and no placements.
TEST(PackTight, CancelByTaskIdWhileAnnealing) {
  // Held at the first report of 1 percent of the steps until the task is cancelled.
  testing::CancelAt cancel(testing::UniqueTaskID("tight"), 1);
  Options opt = quick(4);
  opt.Steps = kSteps;
  auto r = PackTight({cuboid({2, 2, 2}, {0, 0, 0})}, {3}, 3, opt, cancel.Ctl());
  ASSERT_TRUE(cancel.Cancelled());
  EXPECT_EQ(cancel.Held(), 1);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrCancelled()));
  EXPECT_EQ(r.error().Message(), "request canceled");
  // Stopped within the first pass, at the look after the cancel.
  EXPECT_LT(cancel.LastDone(), pack::kCancelEvery);
}

TEST(PackTight, ConsoleLines) {
  std::ostringstream out;
  Options opt = quick(2);
  opt.Steps = 400;
  opt.Console = &out;
  ASSERT_TRUE(PackTight({cuboid({2, 2, 2}, {0, 0, 0})}, {2}, 1, opt));
  const std::string s = out.str();
  EXPECT_EQ(s.rfind("converting mesh... ", 0), 0u) << s;
  EXPECT_NE(s.find("\nbuilding bvh tree... "), std::string::npos);
  EXPECT_NE(s.find("    0% [" + std::string(34, ' ') + "]"), std::string::npos);
  EXPECT_NE(s.find("  100% [" + std::string(34, '=') + "]"), std::string::npos);
}

TEST(Convert, WidensEveryTriangleWithItsFaceNormal) {
  const mesh::Mesh m = cuboid({1, 2, 3}, {0, 0, 0});
  auto t = Convert(m);
  ASSERT_TRUE(t);
  ASSERT_EQ(t->Triangles.size(), m.Count());
  const auto& tr = t->Triangles[0];
  const Vertex v = m.Tris->V[m.Tris->T[0]];
  EXPECT_EQ(tr.V1.X, double(v.X));
  EXPECT_EQ(tr.N1, tr.N3);
  EXPECT_NEAR(tr.N1.Length(), 1, 1e-12);
  mesh::Mesh bad = m.Clone();
  bad.Tris->T[4] = 1000;
  EXPECT_FALSE(Convert(bad));
}

TEST(FormatDuration, ShortestDecimalOfTheLargestUnit) {
  using std::chrono::nanoseconds;
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0s"},           {999, "999ns"},          {1500, "1.5µs"},
      {1250000, "1.25ms"}, {2500000000, "2.5s"},    {61000000000, "1m1s"},
      {120000000000, "2m0s"}, {3661500000000, "1h1m1.5s"}, {-1500, "-1.5µs"},
  };
  for (const auto& [ns, want] : cases) EXPECT_EQ(FormatDuration(nanoseconds(ns)), want) << ns;
}

}  // namespace
}  // namespace tessivar::tight
