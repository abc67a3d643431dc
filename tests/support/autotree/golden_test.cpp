// A small deterministic tree against its stored reply, and the merged support mesh as STL.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../../common/admesh.hpp"
#include "../../common/temp_dir.hpp"
#include "tree_models.hpp"

namespace tessivar::treetest {
namespace {

// Four heads under a 10 x 10 x 2 slab 6 mm above the plate, and one on a wall.
AutoTree goldenTree() {
  std::vector<Vertex> c = testmodels::Voxels(1, 1, 1, 1, {0, 0, 0}, [](int, int, int) { return true; });
  for (Vertex& v : c) v = {v.X * 10 - 5, v.Y * 10 - 5, v.Z * 2 + 6};
  const Mesh m = testmodels::MakeMesh(c);
  std::vector<SupportPoint> pts;
  auto add = [&](Vertex p, Vertex n) {
    SupportPoint s;
    s.ID = static_cast<uint32_t>(100 + pts.size());
    s.HeadFrontRadius = 0.2f;
    s.X = p.X, s.Y = p.Y, s.Z = p.Z;
    s.Nx = n.X, s.Ny = n.Y, s.Nz = n.Z;
    pts.push_back(s);
  };
  add({-3, -3, 6}, {0, 0, -1});
  add({3, -3, 6}, {0, 0, -1});
  add({3, 3, 6}, {0, 0, -1});
  add({-3, 3, 6}, {0, 0, -1});
  add({5, 0, 7}, {1, 0, 0});
  add({0, 0, 8}, {0, 0, 1});  // faces up: no head
  return MakeTree(m, pts);
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(TreeGolden, SimpleModeReply) {
  AutoTree t = goldenTree();
  ASSERT_TRUE(t.RunSimpleSupport(false, false, false));
  CheckInvariants(t, "golden");
  auto got = t.MarshalJSON();
  ASSERT_TRUE(got);
  const std::string path = std::string(TESSIVAR_TEST_DATA) + "/support/tree_simple.json";
  if (std::getenv("TESSIVAR_UPDATE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << *got << "\n";
  }
  const std::string want = slurp(path);
  ASSERT_FALSE(want.empty()) << path;
  EXPECT_EQ(*got + "\n", want);
}

TEST(TreeGolden, MergedMeshIsClosedForAdmesh) {
  AutoTree t = goldenTree();
  ASSERT_TRUE(t.RunSimpleSupport(true, true, true));
  auto mesh = t.MergeResult(8);
  ASSERT_TRUE(mesh) << mesh.error().Message();
  ASSERT_GT(mesh->Count(), 0u);
  const testing::TempFolder folder;
  const auto& dir = folder.path();
  const std::string stl = (dir / "supports.stl").string();
  ASSERT_TRUE(mesh->SaveSTL(stl));
  EXPECT_EQ(std::filesystem::file_size(stl), 84 + 50 * uint64_t(mesh->Count()));
  if (!testing::AdmeshInstalled()) GTEST_SKIP() << "admesh not installed";
  const auto report = testing::Admesh(stl, (dir / "admesh.txt").string());
  ASSERT_TRUE(report);
  const std::string& out = *report;
  auto field = [&](const std::string& name) { return testing::AdmeshField(out, name); };
  EXPECT_EQ(field("Number of facets"), long(mesh->Count())) << out;
  // Every part closed: no edge left without its partner.
  EXPECT_EQ(field("Edges fixed"), 0) << out;
  // The only facets admesh drops are the degenerate ones where a sphere ring's closing point
  // meets its first.
  EXPECT_EQ(field("Facets removed"), field("Degenerate facets")) << out;
  EXPECT_EQ(field("Backwards edges"), 0) << out;
  EXPECT_EQ(field("Total disconnected facets"), 0) << out;
}

}  // namespace
}  // namespace tessivar::treetest
