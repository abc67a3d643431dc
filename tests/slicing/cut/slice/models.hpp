// Generated solids with known cross-sections for the slicing tests: boxes, a block with a
// square hole through it (voxel lattice) and a UV sphere, as finished height-sorted meshes.
#pragma once

#include <cmath>
#include <functional>
#include <vector>

#include "core/manipulate/transform.hpp"
#include "core/mesh/mesh.hpp"
#include "../../../common/models.hpp"

namespace tessivar::slicetest {

using tri::Vertex;

using testmodels::Quad;
using testmodels::Voxels;

inline mesh::Mesh Finish(const std::vector<Vertex>& corners) {
  mesh::Mesh m = testmodels::MakeMesh(corners);
  m.SortByZ();
  return m;
}

// A box from lo to hi.
inline mesh::Mesh Box(Vertex lo, Vertex hi) {
  return Finish(Voxels(1, 1, 1, hi.Sub(lo), lo, [](int, int, int) { return true; }));
}

// A block of 3 x 3 cells of side s (height h) with the middle cell missing: a square hole of
// side s through a square of side 3s.
inline mesh::Mesh Ring(float s, float h, Vertex origin = {0, 0, 0}) {
  return Finish(Voxels(3, 3, 1, {s, s, h}, origin,
                       [](int i, int j, int) { return !(i == 1 && j == 1); }));
}

// A UV sphere.
inline mesh::Mesh Sphere(Vertex c, float r, int stacks, int slices) {
  return Finish(testmodels::Sphere(c, r, stacks, slices));
}

}  // namespace tessivar::slicetest
