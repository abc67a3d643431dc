/*
 * Checks moving a mesh by a 4x4 matrix and building meshes from loose corners or from a D3Mesh.
 * Apply works in place: it moves the vertices that triangles use, turns each triangle's indices so
 * that its lowest corner comes first, and brings the box up to date. The builders also put a
 * lowest corner first, and they leave a mesh with its box set. MeshOf, by contrast, keeps vertices
 * and indices exactly as given, which lets the Apply tests predict index order.
 */
#include "core/manipulate/transform.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/mlog/mlog.hpp"

namespace tessivar::manipulate {
namespace {

constexpr Mat4 kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The layout is column-major, so the offset fills positions 12 to 14, the first three entries of
// the last column.
Mat4 Translation(float x, float y, float z) {
  Mat4 m = kIdentity;
  m[12] = x, m[13] = y, m[14] = z;
  return m;
}

mesh::Mesh MeshOf(std::vector<Vertex> v, std::vector<uint32_t> idx) {
  tri::Tris t;
  t.V = std::move(v);
  t.T = std::move(idx);
  return mesh::TriToMesh(std::move(t));
}

// Indices may only be turned cyclically, since a swap would reverse the winding and flip the
// normal. In the first case the mirror makes the heights 0, -1, -2, so corner 2 leads and 0, 1, 2
// becomes 2, 0, 1.
TEST(ManipulateApply, LowestCornerFirst) {
  Mat4 mirrorZ = kIdentity;
  mirrorZ[10] = -1;
  struct Case {
    const char* name;
    std::vector<Vertex> v;
    Mat4 m;
    std::vector<uint32_t> want;
  } cases[] = {
      {"mirrored: the former last corner first", {{0, 0, 0}, {1, 0, 1}, {0, 1, 2}}, mirrorZ, {2, 0, 1}},
      {"first still lowest", {{0, 0, 0}, {1, 0, 1}, {0, 1, 2}}, Translation(5, 5, 5), {0, 1, 2}},
      {"middle corner becomes lowest", {{0, 0, 1}, {1, 0, 2}, {0, 1, 0}}, mirrorZ, {1, 2, 0}},
      {"two lowest: the earlier stays first", {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, kIdentity, {1, 2, 0}},
      {"all equal", {{0, 0, 3}, {1, 0, 3}, {0, 1, 3}}, mirrorZ, {0, 1, 2}},
  };
  for (const auto& c : cases) {
    mesh::Mesh m = MeshOf(c.v, {0, 1, 2});
    // Taken before Apply, which overwrites the vertices this normal is computed from.
    const Vertex n0 = m.Normal(0);
    ASSERT_TRUE(Apply(m, c.m)) << c.name;
    EXPECT_EQ(m.Tris->T, c.want) << c.name;
    if (c.m[10] == 1) {  // no mirror: the cyclic turn keeps the normal
      const Vertex n1 = m.Normal(0);
      EXPECT_NEAR(n1.X, n0.X, 1e-6f) << c.name;
      EXPECT_NEAR(n1.Y, n0.Y, 1e-6f) << c.name;
      EXPECT_NEAR(n1.Z, n0.Z, 1e-6f) << c.name;
    }
  }
}

TEST(ManipulateApply, EachVertexOnceAndTheBoxFollows) {
  // Two triangles sharing an edge, plus a vertex no triangle uses.
  mesh::Mesh m = MeshOf({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {9, 9, 9}}, {0, 1, 2, 0, 2, 3});
  // Vertices 0 and 2 belong to both triangles. Moving them once per corner would shift vertex 0
  // twice, to (2, 4, 6).
  ASSERT_TRUE(Apply(m, Translation(1, 2, 3)));
  const std::vector<Vertex> want = {{1, 2, 3}, {2, 2, 3}, {2, 3, 3}, {1, 3, 3}, {9, 9, 9}};
  EXPECT_EQ(m.Tris->V, want);
  EXPECT_EQ(m.Boundaries->XMin, 1);
  EXPECT_EQ(m.Boundaries->ZMin, 3);
  EXPECT_EQ(m.Boundaries->XMax, 9) << "the box counts every vertex";
}

TEST(ManipulateApply, ColumnMajorLayout) {
  // Row 0 column 1 sits at position 4: x' = x + 2y; row 2 column 0 at position 2: z' = z + 3x.
  Mat4 m = kIdentity;
  m[4] = 2;
  m[2] = 3;
  mesh::Mesh mesh = MeshOf({{1, 1, 0}, {2, 0, 0}, {0, 0, 0}}, {0, 1, 2});
  ASSERT_TRUE(Apply(mesh, m));
  // From (1, 1, 0): x = 1 + 2 * 1 = 3 and z = 0 + 3 * 1 = 3. The third vertex stays at height 0,
  // below 3 and 6, so the triangle then starts at index 2.
  EXPECT_EQ(mesh.Tris->V[0], (Vertex{3, 1, 3}));
  EXPECT_EQ(mesh.Tris->V[1], (Vertex{2, 0, 6}));
  EXPECT_EQ(mesh.Tris->T, (std::vector<uint32_t>{2, 0, 1}));
}

TEST(ManipulateApply, NonFiniteKeepsTheTrianglesOwnIndices) {
  Mat4 m = kIdentity;
  m[10] = NAN;
  mesh::Mesh mesh = MeshOf({{0, 0, 2}, {1, 0, 1}, {0, 1, 0}, {3, 3, 3}}, {0, 1, 2, 1, 3, 2});
  ASSERT_TRUE(Apply(mesh, m));
  for (uint32_t i = 0; i < 2; ++i) {
    auto ids = mesh.VertexIDs(i);
    // With NaN heights no corner compares as lowest, so the order is left open. Sorting checks
    // only that each triangle still has its own three indices, with none lost, repeated or taken
    // from its neighbour.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (i == 0 ? std::array<uint32_t, 3>{0, 1, 2} : std::array<uint32_t, 3>{1, 2, 3}));
  }
  const std::string log = mlog::Display();
  EXPECT_NE(log.find("Apply matrix to mesh..."), std::string::npos);
}

TEST(ManipulateBuild, MeshFromVertices) {
  const std::vector<Vertex> corners = {{0, 0, 1}, {1, 0, 0}, {0, 1, 2},  // lowest is the second
                                       {1, 0, 0}, {1, 1, 0}, {0, 1, 2},  // shares two vertices
                                       {7, 7, 7}};                       // trailing: ignored
  // Of seven corners the first six form two triangles. Two of those six repeat earlier positions,
  // which are merged, leaving four vertices. The seventh is dropped before it can widen the box,
  // so XMax stays 1.
  const mesh::Mesh m = MeshFromVertices(corners);
  ASSERT_EQ(m.Count(), 2u);
  EXPECT_EQ(m.VertexCount(), 4u);
  EXPECT_FALSE(m.Tris->Building());
  EXPECT_EQ(m.Tri(0)[0], (Vertex{1, 0, 0}));
  EXPECT_EQ(m.Tri(0)[1], (Vertex{0, 1, 2}));
  EXPECT_EQ(m.Boundaries->XMin, 0);
  EXPECT_EQ(m.Boundaries->XMax, 1);
  EXPECT_EQ(m.Boundaries->ZMax, 2);
  EXPECT_EQ(m.Boundaries->YMax, 1);

  const mesh::Mesh two = MeshFromVertices(std::vector<Vertex>{{0, 0, 0}, {1, 1, 1}});
  EXPECT_EQ(two.Count(), 0u);
  EXPECT_EQ(two.VertexCount(), 0u);
  EXPECT_FALSE(two.Tris->Building());
  // An empty box starts with its minimum at the largest float, so that any vertex added later
  // lowers it.
  EXPECT_EQ(two.Boundaries->XMin, boundary::kMaxFloat32) << "empty box";
}

TEST(ManipulateBuild, D3ToMesh) {
  D3Mesh d;
  d.Points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1.0000000001}};
  // Faces come in groups of one, two and no triangles. The groups are flattened in order, so
  // triangle 1 of the mesh is the first of the second group.
  d.Faces = {{{0, 1, 2}}, {{0, 1, 3}, {1, 2, 3}}, {}};
  auto m = D3ToMesh(d);
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ(m->Count(), 3u);
  EXPECT_EQ(m->VertexCount(), 4u);
  // p0 and p1 tie at height 0, and here the later of them leads, giving (p1, p3, p0). Apply
  // settles ties the other way and keeps the earlier corner first.
  EXPECT_EQ(m->Tri(1)[0], (Vertex{1, 0, 0}));  // lowest-first turn of (p0, p1, p3)
  EXPECT_EQ(m->Tri(2)[1], (Vertex{0, 0, 1}));  // the far point, converted to float32

  // Four points allow indices 0 to 3. An index of 4 makes the whole conversion fail with an error
  // that gives the index and the point count.
  d.Faces.push_back({{0, 1, 4}});
  auto bad = D3ToMesh(d);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "geometry mesh names point 4 of 4");
  EXPECT_EQ(D3ToMesh({})->Count(), 0u);
}

}  // namespace
}  // namespace tessivar::manipulate
