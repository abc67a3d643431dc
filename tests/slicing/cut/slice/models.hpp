// Generated solids with known cross-sections for the slicing tests: boxes, a block with a
// square hole through it (voxel lattice) and a UV sphere, as finished height-sorted meshes.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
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

// Two closed 10 x 10 x 2 mm boxes, x 0..10 / y 0..10 and x 10..20 / y 10..20, touching along the
// vertical edge (10,10,0)-(10,10,2), which four facets share: every section has a node of
// degree four there. Facets in the order that lost a box, outward by the right-hand rule;
// the exact section is 200 mm2 at every height.
inline std::vector<Vertex> TwoBoxesOnAnEdge() {
  const float f[24][3][3] = {
      {{0,0,0}, {10,0,0}, {10,0,2}}, {{20,20,0}, {10,20,2}, {20,20,2}},
      {{0,10,2}, {0,0,2}, {10,10,2}}, {{10,20,2}, {20,20,0}, {10,20,0}},
      {{10,10,0}, {20,20,0}, {20,10,0}}, {{10,10,2}, {0,0,2}, {10,0,2}},
      {{20,10,2}, {20,20,2}, {10,10,2}}, {{0,0,0}, {10,0,2}, {0,0,2}},
      {{0,10,0}, {0,0,0}, {0,0,2}}, {{0,10,0}, {10,10,0}, {0,0,0}},
      {{10,0,0}, {0,0,0}, {10,10,0}}, {{10,10,2}, {10,0,2}, {10,0,0}},
      {{20,10,0}, {20,20,2}, {20,10,2}}, {{20,10,0}, {20,10,2}, {10,10,0}},
      {{0,10,2}, {10,10,0}, {0,10,0}}, {{10,10,0}, {10,20,0}, {20,20,0}},
      {{0,0,2}, {0,10,2}, {0,10,0}}, {{10,10,2}, {10,20,0}, {10,10,0}},
      {{20,10,2}, {10,10,2}, {10,10,0}}, {{20,10,0}, {20,20,0}, {20,20,2}},
      {{10,20,0}, {10,10,2}, {10,20,2}}, {{10,10,2}, {10,10,0}, {0,10,2}},
      {{10,10,0}, {10,10,2}, {10,0,0}}, {{20,20,2}, {10,20,2}, {10,10,2}},
  };
  std::vector<Vertex> t;
  for (const auto& tri : f)
    for (const auto& c : tri) t.push_back({c[0], c[1], c[2]});
  return t;
}

// The same corners with the facets in another order (each facet's corners kept as they are).
inline std::vector<Vertex> ShuffledFacets(const std::vector<Vertex>& corners, unsigned seed) {
  std::vector<size_t> order(corners.size() / 3);
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::mt19937 rng(seed);
  std::shuffle(order.begin(), order.end(), rng);
  std::vector<Vertex> t;
  for (size_t i : order) t.insert(t.end(), corners.begin() + 3 * i, corners.begin() + 3 * i + 3);
  return t;
}

}  // namespace tessivar::slicetest
