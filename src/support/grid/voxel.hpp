// An adaptive octree over a model's facets (Voxel), built once per support request and then
// only read, by several tasks at once. A ray is answered by marching a point along it in half
// steps of its direction and casting only against the facets of the leaves the point passes,
// stopping at the first leaf whose facets the ray hits. The octree also locates a point's
// leaf with the path of octants to it and finds a nearest model vertex best-first.
//
// Division follows facet counts, not geometry: a node splits only when it holds at least its
// stop factor of facets, and collapse rules undo splits that do not separate facets. Leaves
// are at most 10 levels deep.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core/boundary/boundaries.hpp"
#include "core/mesh/mesh.hpp"
#include "core/raycast/raycast.hpp"
#include "core/tri/vertex.hpp"

namespace tessivar::grid {

using raycast::Hit;
using raycast::RayCast;
using tri::Vertex;

// One step of a point location: the depth of the node descended from and the octant taken.
// A root that is itself a leaf yields (0, -1).
struct VoxelAddress {
  int Depth = 0;
  int Index = 0;
  friend bool operator==(VoxelAddress, VoxelAddress) = default;
};

struct Voxel;

struct VoxelFind {
  bool Found = false;
  std::vector<VoxelAddress> Path;
  std::span<const uint32_t> Facets;  // the leaf's facets; empty when not found
  const Voxel* Leaf = nullptr;
};

struct VoxelMarch {
  std::vector<uint32_t> Visited;  // facets of every leaf cast, in order (repeats possible)
  std::vector<Hit> Hits;          // nearest first
};

// One node. Octant number of a child: 4z + 2x + y, 1 for the upper half along that axis.
struct Voxel : boundary::Boundaries {
  std::array<std::unique_ptr<Voxel>, 8> Voxels;  // present only while divided
  Voxel* Parent = nullptr;
  float MeanX = 0, MeanY = 0, MeanZ = 0;
  float DivisionStopFactor = 0;
  float ChildDivisionStopFactor = 0;
  std::vector<uint32_t> Data;  // facet indices; empty while divided
  int64_t LenData = 0;
  int FilledChildsNum = 0;
  int Idx = 0;
  int Depth = 0;
  bool Divided = false;

  // Point location, appending to path.
  VoxelFind find(std::vector<VoxelAddress> path, float x, float y, float z) const;
  VoxelFind AllPointsNear(Vertex p) const;
  // The leaf holding (x, y, z) as find has it, without building the path; null when outside.
  const Voxel* Locate(float x, float y, float z) const;

  // The ray march from start; the ray itself is cast from origin along direction. A failed
  // cast counts as no hit; a zero or non-finite direction answers no hits at once.
  VoxelMarch IntersectFcts(Vertex start, Vertex direction, Vertex origin, RayCast& rc) const;
  VoxelMarch IntersectFctsWithInThresh(Vertex start, Vertex direction, Vertex origin, RayCast& rc,
                                       float threshold) const;
  bool DoesIntersectFcts(Vertex start, Vertex direction, Vertex origin, RayCast& rc) const;
  std::vector<Hit> AllIntersectFcts(Vertex start, Vertex direction, Vertex origin, float limit,
                                    RayCast& rc) const;
  // IntersectFcts without the visited list: the collision tests' hot path.
  std::vector<Hit> FirstHits(Vertex start, Vertex direction, Vertex origin, RayCast& rc) const;

  // The nearest vertex of the facets of t that the octree lists (best-first over the boxes;
  // exact, as the leaf holding a vertex lists each facet that uses it). (0, 0, 0) when none.
  Vertex NearestPoint(Vertex p, const tri::Tris& t) const;
  // Distance from p to the node's box, 0 inside.
  float octantDistance(Vertex p) const;

  // Debugging: counts visited nodes and prints each leaf's facet count.
  void CountLeafs(int64_t& counter) const;
  // Debugging: every leaf as an inward-facing box merged into m.
  mesh::Mesh Visualize(mesh::Mesh m) const;
};

// Builds the octree of m's facets; m's box is recomputed first.
std::unique_ptr<Voxel> GenerateVoxel(mesh::Mesh& m);

}  // namespace tessivar::grid
