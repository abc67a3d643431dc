// What the route tests of the editor share: a fresh temporary folder that is the process's
// temporary folder for the test (preview images and job folders land there), a live server on
// 127.0.0.1, and meshes in the forms the routes take and give.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "../../common/models.hpp"
#include "../../common/temp_dir.hpp"
#include "../../common/wait_until.hpp"
#include "../web_test_util.hpp"
#include "core/mesh/mesh.hpp"
#include "web/editor/preview.hpp"

namespace tessivar::testing {

// The temporary folder of the test run as TMPDIR, restored afterwards; background drawings
// are waited for before the folder goes.
class RouteTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    tmp = dir / "tmp";
    std::filesystem::create_directories(tmp);
    if (const char* old = std::getenv("TMPDIR")) oldTmp = old;
    ::setenv("TMPDIR", tmp.c_str(), 1);
  }
  void TearDown() override {
    editor::BackgroundPreviews().Wait();
    if (oldTmp) ::setenv("TMPDIR", oldTmp->c_str(), 1);
    else ::unsetenv("TMPDIR");
    TempDirTest::TearDown();
  }
  std::filesystem::path tmp;
  std::optional<std::string> oldTmp;
};

// The mesh buffer form of a mesh.
inline std::string MeshBuffer(const mesh::Mesh& m) {
  auto r = m.RawReader();
  return r ? r->ReadAll().value() : std::string();
}

// A triangle as its three corners.
using Corner = std::array<float, 3>;
using Triangle = std::array<Corner, 3>;

// The triangles of a set, each turned (winding kept) to begin at its smallest corner, sorted:
// two sets with the same triangles give the same list whatever their order and indexing.
inline std::vector<Triangle> TriangleSet(const tri::Tris& t) {
  std::vector<Triangle> out;
  for (uint32_t i = 0; i < t.Count(); ++i) {
    const auto v = t.Tri(i);
    Triangle tr;
    for (int k = 0; k < 3; ++k) tr[size_t(k)] = {v[size_t(k)].X, v[size_t(k)].Y, v[size_t(k)].Z};
    const auto first = std::min_element(tr.begin(), tr.end()) - tr.begin();
    std::rotate(tr.begin(), tr.begin() + first, tr.end());
    out.push_back(tr);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The triangles of a mesh stream reply.
inline std::vector<Triangle> StreamTriangles(const std::string& body) {
  auto m = mesh::ParseMesh(body);
  EXPECT_TRUE(m) << (m ? "" : m.error().Message());
  return m ? TriangleSet(*m->Tris) : std::vector<Triangle>{};
}

// A ball of a few thousand facets.
inline mesh::Mesh Ball() {
  return testmodels::MakeMesh(testmodels::Sphere({20, 20, 12}, 10, 40, 60));
}

// The mesh as an ASCII STL file, coordinates written so that they read back exactly.
inline std::string AsciiSTL(const mesh::Mesh& m) {
  std::string s = "solid ball\n";
  char buf[160];
  for (uint32_t i = 0; i < m.Count(); ++i) {
    const auto n = m.Normal(i);
    std::snprintf(buf, sizeof buf, "  facet normal %.9g %.9g %.9g\n    outer loop\n", n.X, n.Y, n.Z);
    s += buf;
    for (const auto& v : m.Tri(i)) {
      std::snprintf(buf, sizeof buf, "      vertex %.9g %.9g %.9g\n", v.X, v.Y, v.Z);
      s += buf;
    }
    s += "    endloop\n  endfacet\n";
  }
  return s + "endsolid ball\n";
}

}  // namespace tessivar::testing
