// Models made of overlapping closed shells, each with its union as one voxel solid: a block
// standing in a slab (the block's bottom face lies inside the slab), a shaft through a bore
// smaller than the shaft (the housing's underside around the bore lies inside the shaft), and
// two crossing bars at different heights (the upper bar's underside lies inside the lower
// bar where they cross). All stand 2 mm or more above the plate.
#pragma once

#include <string>
#include <vector>

#include "core/mesh/mesh.hpp"
#include "test_models.hpp"

namespace tessivar::shellmodels {

using tri::Vertex;

struct Overlapping {
  std::string name;
  mesh::Mesh shells;  // the shells as they are, one after the other
  mesh::Mesh solid;   // their union, one shell
};

// A box from lo to hi as its own shell.
inline std::vector<Vertex> Box(Vertex lo, Vertex hi) {
  return testmodels::Voxels(1, 1, 1, hi.Sub(lo), lo, [](int, int, int) { return true; });
}

inline mesh::Mesh Join(const std::vector<std::vector<Vertex>>& parts) {
  std::vector<Vertex> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return testmodels::MakeMesh(all);
}

inline std::vector<Overlapping> Models() {
  using testmodels::MakeMesh;
  using testmodels::Voxels;
  std::vector<Overlapping> out;
  out.push_back({"block in slab",
                 Join({Box({-8, -4, 4}, {8, 4, 8}), Box({-2, -2, 6}, {2, 2, 14})}),
                 MakeMesh(Voxels(8, 4, 5, 2, {-8, -4, 4}, [](int i, int j, int k) {
                   return k < 2 || (i >= 3 && i <= 4 && j >= 1 && j <= 2);
                 }))});
  // The housing's bore is 2 x 2 mm, the shaft 4 x 4 mm and longer than the housing is high.
  out.push_back({"shaft in bore",
                 Join({Voxels(16, 16, 6, 1, {-8, -8, 4},
                              [](int i, int j, int) { return !(i >= 7 && i <= 8 && j >= 7 && j <= 8); }),
                       Box({-2, -2, 2}, {2, 2, 14})}),
                 MakeMesh(Voxels(16, 16, 12, 1, {-8, -8, 2}, [](int i, int j, int k) {
                   return (k >= 2 && k < 8) || (i >= 6 && i <= 9 && j >= 6 && j <= 9);
                 }))});
  // Bars of 1 mm cells, so that the buried part of the upper bar's underside has facets of
  // its own.
  auto all = [](int, int, int) { return true; };
  out.push_back({"crossing bars",
                 Join({Voxels(16, 2, 2, 1, {-8, -1, 4}, all), Voxels(2, 16, 2, 1, {-1, -8, 5}, all)}),
                 MakeMesh(Voxels(16, 16, 3, 1, {-8, -8, 4}, [](int i, int j, int k) {
                   return (j >= 7 && j <= 8 && k < 2) || (i >= 7 && i <= 8 && k >= 1);
                 }))});
  return out;
}

// The facets of the shells that face down and lie inside the solid: their centroids are off
// the union's surface.
inline std::vector<uint32_t> BuriedDownFacets(const Overlapping& o) {
  std::vector<uint32_t> out;
  for (uint32_t f = 0; f < o.shells.Count(); ++f) {
    if (!(o.shells.Normal(f).Z < -0.5f)) continue;
    const auto t = o.shells.Tri(f);
    const Vertex c = t[0].Add(t[1]).Add(t[2]).MulScalar(1.0f / 3);
    if (testmodels::SurfaceDistance(o.solid, c) > 0.1) out.push_back(f);
  }
  return out;
}

}  // namespace tessivar::shellmodels
