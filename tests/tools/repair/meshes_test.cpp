// The repair on generated models of realistic size: a closed mesh comes out as it went in, and
// a mesh with facets taken out comes out closed, as an outside STL checker sees it too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <fstream>
#include <sstream>

#include "../../common/admesh.hpp"
#include "../../common/temp_dir.hpp"
#include "fixtures.hpp"

namespace tessivar::repair::testing {
namespace {

using tessivar::testing::AdmeshInstalled;

// A UV sphere and, beside it, a square frame of voxels (a solid with a through hole).
mesh::Mesh SphereAndFrame() {
  auto corners = testmodels::Sphere({0, 0, 20}, 20, 24, 48);
  auto frame = testmodels::Voxels(3, 3, 1, 8, {40, -12, 0}, [](int i, int j, int) { return i != 1 || j != 1; });
  corners.insert(corners.end(), frame.begin(), frame.end());
  return testmodels::MakeMesh(corners);
}

struct ClosedCase {
  const char* name;
  std::function<mesh::Mesh()> make;
};

class ClosedMeshes : public RepairTest, public ::testing::WithParamInterface<ClosedCase> {};

TEST_P(ClosedMeshes, ComeOutUnchanged) {
  const mesh::Mesh given = GetParam().make();
  const mesh::Mesh copy = given.Clone();
  ASSERT_EQ(OpenSlots(given), 0u);
  Fixer f = Checked(given, 0);
  ASSERT_TRUE(f.Fix());
  EXPECT_EQ(f.Mesh().Tris->T, copy.Tris->T);
  ASSERT_EQ(f.Mesh().VertexCount(), copy.VertexCount());
  for (size_t i = 0; i < copy.Tris->V.size(); ++i) {
    const Vertex a = f.Mesh().Tris->V[i], b = copy.Tris->V[i];
    ASSERT_TRUE(a.X == b.X && a.Y == b.Y && a.Z == b.Z) << i;
  }
  EXPECT_EQ(SignedVolume6(f.Mesh()), SignedVolume6(copy));
  EXPECT_FALSE(Logged("End: harmonize normals"));
}

INSTANTIATE_TEST_SUITE_P(
    Repair, ClosedMeshes,
    ::testing::Values(ClosedCase{"Sphere", [] { return testmodels::MakeMesh(testmodels::Sphere({0, 0, 30}, 30, 60, 120)); }},
                      ClosedCase{"SphereAndFrame", SphereAndFrame}),
    [](const auto& test) { return std::string(test.param.name); });

class RepairFiles : public tessivar::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    mlog::SetSink([](std::string_view) {});
  }
  void TearDown() override {
    mlog::SetSink({});
    TempDirTest::TearDown();
  }
};

TEST_F(RepairFiles, HolesClosedAsAdmeshSeesIt) {
  mesh::Mesh m = SphereAndFrame();
  const double volume = SignedVolume6(m);
  const uint32_t sphereFacets = 48 * (2 * 24 - 2);
  // Every 29th facet of the sphere goes, with its neighbour now and then: holes of three to
  // about a dozen edges; one facet is flipped and one repeated.
  auto& t = m.Tris->T;
  std::vector<uint32_t> keep;
  for (uint32_t f = 0; f < m.Count(); ++f)
    if (f >= sphereFacets || (f % 29 != 0 && f % 101 != 1))
      keep.insert(keep.end(), t.begin() + 3 * f, t.begin() + 3 * f + 3);
  std::swap(keep[3 * 500 + 1], keep[3 * 500 + 2]);
  keep.insert(keep.end(), keep.begin() + 3 * 700, keep.begin() + 3 * 700 + 3);
  t = keep;
  const uint32_t broken = m.Count();
  Fixer f = Checked(m, 0);
  ASSERT_TRUE(f.Fix());
  const mesh::Mesh& r = f.Mesh();
  EXPECT_GT(r.Count(), broken);
  EXPECT_EQ(OpenSlots(r), 0u);
  EXPECT_TRUE(Oriented(r));
  // Flat patches over small holes of a fine sphere change its volume a little.
  EXPECT_NEAR(SignedVolume6(r), volume, 1e-3 * volume);

  if (!AdmeshInstalled()) GTEST_SKIP() << "admesh not installed";
  ExpectAdmeshClean(r, 2, file("repaired.stl"), file("admesh.txt"));
}

}  // namespace
}  // namespace tessivar::repair::testing
