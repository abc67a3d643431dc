// Between our triangle meshes and polygon solids: a mesh becomes a solid of one triangle
// polygon per non-degenerate facet, and a solid becomes triangles again. Polygons of five or
// more vertices (cut pieces) are flattened into their own plane, triangulated by Delaunay and
// mapped back; every output triangle is wound like the polygon it comes from.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "core/base/error.hpp"
#include "core/mesh/mesh.hpp"
#include "core/tri/matrix.hpp"
#include "tools/csg/bsp.hpp"
#include "tools/csg/delaunay.hpp"

namespace tessivar::csg {

using tri::Vertex;

// Tolerances, compared in float32.
inline constexpr float kDegenerate = 1e-6f;   // squared edge lengths and the area term
inline constexpr float kMinAxis = 1e-4f;      // distance of the two points that fix the X axis
inline constexpr float kFlatness = 1e-3f;     // distance from the plane when flattening

// Whether the triangle (a, b, c) is degenerate by the squared-length and area tests.
bool IsDegenerate(Vertex a, Vertex b, Vertex c);

Solid Mesh2Solid(const mesh::Mesh& m);
Result<mesh::Mesh> Solid2Mesh(const Solid& s);

// The triangle of vertices i, j, k, narrowed to float32.
std::array<Vertex, 3> PickTri(std::span<const SolidVertex> v, size_t i, size_t j, size_t k);

struct AxisPair {
  Vertex A, B, AB;
};
// Two of the first three vertices more than 1e-4 apart, tried (1st, 2nd), (1st, 3rd),
// (2nd, 3rd); "cannot find a non-zero AB vector" when none is.
Result<AxisPair> vecOnPlane(std::span<const SolidVertex> v);
// The float32 transform into the polygon's plane frame: origin A, X along B − A, Z the plane's
// normal, Y = X × Z (a mirrored frame).
Result<tri::Matrix> MatrixG2L(std::span<const SolidVertex> v, const Plane& p);
// The vertices as 2D points of the plane frame; a vertex more than 1e-3 off the plane is an
// error.
Result<std::vector<Point2>> Global2local(std::span<const SolidVertex> v, const Plane& p);
// 2D points of the plane frame back in model coordinates.
Result<std::vector<Vertex>> Local2global(std::span<const SolidVertex> v, std::span<const Point2> pts,
                                         const Plane& p);

// The inverse of a float32 4x4 matrix, worked in double and rounded once (the zero matrix when
// it is singular).
tri::Matrix Inverse(const tri::Matrix& m);

}  // namespace tessivar::csg
