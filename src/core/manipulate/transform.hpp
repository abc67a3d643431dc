// Whole-mesh transforms and mesh builders for the model tools: applying a 4x4 transform in
// place while keeping each triangle's lowest vertex first, and building finished meshes from
// loose triangle corners or from an outside geometry library's points and faces.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/base/error.hpp"
#include "core/mesh/mesh.hpp"

namespace tessivar::manipulate {

using tri::Vertex;

// 16 float32 in column-major order: row r, column c at position 4c + r. A vertex is the column
// (x, y, z, 1); the first three results are kept, nothing is divided by the fourth.
using Mat4 = std::array<float, 16>;

// Transforms every vertex that a triangle uses, once, and turns each triangle's indices so that
// its lowest transformed corner comes first (cyclic order, and so the winding, kept); then
// recomputes the box. The height order of the triangles is not restored. Always succeeds.
Status Apply(mesh::Mesh& m, const Mat4& matrix);

// A finished mesh of floor(n / 3) triangles from n corners (trailing corners ignored), with
// vertices de-duplicated and the box grown; not sorted by height.
mesh::Mesh MeshFromVertices(std::span<const Vertex> corners);

// An outside geometry library's mesh: float64 points and faces made of index triangles.
struct D3Point {
  double X = 0, Y = 0, Z = 0;
};
struct D3Mesh {
  std::vector<D3Point> Points;
  std::vector<std::vector<std::array<uint32_t, 3>>> Faces;
};

// Every triangle of every face in order, as MeshFromVertices. A triangle naming a point the
// list does not have is an error.
Result<mesh::Mesh> D3ToMesh(const D3Mesh& d);

}  // namespace tessivar::manipulate
