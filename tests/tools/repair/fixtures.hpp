// Small meshes for the repair tests, built index by index so that each shows one fault, and a
// Fixer whose neighbour table is checked after every stage and every removal.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "../../common/admesh.hpp"
#include "../../common/models.hpp"
#include "core/mesh/mesh.hpp"
#include "core/mlog/mlog.hpp"
#include "core/neighbor/neighbor.hpp"
#include "tools/repair/fixer.hpp"

namespace tessivar::repair::testing {

using tri::Vertex;
using neighbor::kNone;

inline mesh::Mesh MakeMesh(std::vector<Vertex> v, std::vector<uint32_t> t) {
  tri::Tris tris;
  tris.V = std::move(v);
  tris.T = std::move(t);
  return mesh::TriToMesh(std::move(tris));
}

// The unit cube scaled by s: 8 vertices, 12 facets wound outwards.
inline std::vector<Vertex> CubeVertices(float s = 10) {
  return {{0, 0, 0}, {s, 0, 0}, {s, s, 0}, {0, s, 0}, {0, 0, s}, {s, 0, s}, {s, s, s}, {0, s, s}};
}
inline std::vector<uint32_t> CubeFacets() {
  return {0, 2, 1, 0, 3, 2,   // bottom
          4, 5, 6, 4, 6, 7,   // top
          0, 1, 5, 0, 5, 4,   // front
          2, 3, 7, 2, 7, 6,   // back
          0, 4, 7, 0, 7, 3,   // left
          1, 2, 6, 1, 6, 5};  // right
}
inline mesh::Mesh Cube(float s = 10) { return MakeMesh(CubeVertices(s), CubeFacets()); }

// admesh's report on a repaired mesh, saved to stl (the report kept at reportPath): every facet
// counted, the given number of parts, and nothing that admesh had to fix.
inline void ExpectAdmeshClean(const mesh::Mesh& r, long parts, const std::string& stl,
                              const std::string& reportPath) {
  ASSERT_TRUE(r.SaveSTL(stl));
  const auto report = tessivar::testing::Admesh(stl, reportPath);
  ASSERT_TRUE(report);
  const std::string& out = *report;
  auto field = [&](const std::string& name) { return tessivar::testing::AdmeshField(out, name); };
  EXPECT_EQ(field("Number of facets"), long(r.Count())) << out;
  EXPECT_EQ(field("Number of parts"), parts) << out;
  EXPECT_EQ(field("Degenerate facets"), 0) << out;
  EXPECT_EQ(field("Backwards edges"), 0) << out;
  EXPECT_EQ(field("Facets reversed"), 0) << out;
  EXPECT_EQ(field("Facets added"), 0) << out;
  EXPECT_EQ(field("Edges fixed"), 0) << out;
}

// Six times the signed volume, in double: positive for a closed mesh wound outwards.
inline double SignedVolume6(const mesh::Mesh& m) {
  const auto& t = m.Tris->T;
  const auto& v = m.Tris->V;
  double vol = 0;
  for (size_t i = 0; i + 2 < t.size(); i += 3) {
    const Vertex a = v[t[i]], b = v[t[i + 1]], c = v[t[i + 2]];
    vol += double(a.X) * (double(b.Y) * c.Z - double(b.Z) * c.Y) -
           double(a.Y) * (double(b.X) * c.Z - double(b.Z) * c.X) +
           double(a.Z) * (double(b.X) * c.Y - double(b.Y) * c.X);
  }
  return vol;
}

// Slots without a neighbour after a fresh adjacency build: 0 for a closed manifold mesh.
inline size_t OpenSlots(const mesh::Mesh& m) {
  size_t open = 0;
  for (const auto& e : neighbor::BuildNbrs(*m.Tris, neighbor::Exec::Sequential))
    for (uint32_t s : e) open += s == kNone;
  return open;
}

// Whether every pair of facets across an edge winds it in opposite directions.
inline bool Oriented(const mesh::Mesh& m) {
  const auto nb = neighbor::BuildNbrs(*m.Tris, neighbor::Exec::Sequential);
  const auto& t = m.Tris->T;
  for (size_t f = 0; f < nb.size(); ++f)
    for (int k = 0; k < 3; ++k) {
      const uint32_t g = nb[f][k];
      if (g == kNone) continue;
      const uint32_t a = t[3 * f + k], b = t[3 * f + (k + 1) % 3];
      for (int l = 0; l < 3; ++l)
        if (t[3 * g + l] == a && t[3 * g + (l + 1) % 3] == b) return false;
    }
  return true;
}

// A Fixer that fails the test when its table breaks the invariant at any checked place.
inline Fixer Checked(mesh::Mesh m, uint32_t threshold) {
  Fixer f(std::move(m), threshold);
  EXPECT_EQ(f.CheckTable(), "") << "after construction";
  f.SetObserver([](const Fixer& fx, std::string_view where) {
    const std::string fault = fx.CheckTable();
    EXPECT_EQ(fault, "") << "after " << where << " in stage " << int(fx.Stage);
  });
  return f;
}

// Quiet memory log with an empty record list for each test.
class RepairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mlog::ResetForTest();
    mlog::SetSink([](std::string_view) {});
  }
  void TearDown() override {
    mlog::SetSink({});
    mlog::ResetForTest();
  }
  static bool Logged(const std::string& text) {
    return mlog::Display().find(text) != std::string::npos;
  }
};

}  // namespace tessivar::repair::testing
