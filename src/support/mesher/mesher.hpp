// Closed triangle meshes of the support elements, built along the Z axis at a given place:
// cylinders (pillars, bridges), cone frustums (pedestals, tapered rods), spheres (junction and
// joint balls), the two-ball pin head and an axis-aligned box for debugging views. The tree
// model turns, moves and merges the contours; ToMesh makes a Mesh of one.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/base/error.hpp"
#include "core/mesh/mesh.hpp"
#include "core/tri/vertex.hpp"

namespace tessivar::mesher {

using tri::Vertex;

// 2*pi and pi as float32.
inline constexpr float kTwoPi32 = 6.2831855f;
inline constexpr float kPi32 = 3.1415927f;

// The one error of the primitives.
inline constexpr const char* kNotPositive = "most inputs must be positive";

// A point list with faces that index it.
struct Contour3D {
  std::vector<Vertex> Points;
  std::vector<std::array<int64_t, 3>> Faces3;
  std::vector<std::array<int64_t, 4>> Faces4;

  // Appends o, its face indices shifted by this contour's point count before the call.
  void Merge(const Contour3D& o);
  // A new mesh: each triangle, then each quadrilateral as two, through the de-duplicating
  // builder; the box grown by every point written.
  mesh::Mesh ToMesh() const;
};

// s facets around; the base circle at (x, y, z), the top at z + h. Only s = 0 is refused.
Result<Contour3D> Cylinder(uint32_t s, float r, float h, float x, float y, float z);
// A frustum standing on the circle of radius rb at (x, y, z), top radius rt at z + h.
Result<Contour3D> Halfcone(uint32_t s, float h, float rb, float rt, float x, float y, float z);
// The part of a sphere of radius rho about the origin between the polar angles a0 and a1
// (from the south pole), rings fa radians apart.
Contour3D Sphere(float rho, float a0, float a1, float fa);
// A back ball of radius rk at the origin and a pin ball of radius rp at (0, 0, l + rk + rp),
// joined by a tapered neck.
Result<Contour3D> Pinhead(uint32_t s, float rp, float rk, float l);
// An axis-aligned box centred on (x, y, z): 8 corners, 12 triangles, no de-duplication, the
// mesh's box left empty.
mesh::Mesh Cube(float x, float y, float z, float dx, float dy, float dz);

}  // namespace tessivar::mesher
