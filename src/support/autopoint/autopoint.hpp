// Automatic support points: where the supports must touch a model about to be printed.
//
// Three passes, each keeping its points a minimum distance from every point accepted before
// (the whole-model grid `grid2` holds them all):
// - islands: parts that begin in mid-air when the model is built up layer by layer, found by
//   cutting the model into thin slabs and looking for facet clusters not connected to the slab
//   below;
// - overhangs: facets facing down within the overhang angle, grouped into connected clusters,
//   the large enough ones kept;
// - helpers: the cells under the model that neither pass covered.
// In each place vertical rays cast from below meet the model's underside, or the lowest vertex
// of the facets there stands in. The result carries the normals of the facets the points lie on.
// A candidate on a face buried inside the solid (inside another shell of the model) is never
// placed and keeps no other point away.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/control.hpp"
#include "core/base/error.hpp"
#include "core/json/json.hpp"
#include "core/mesh/mesh.hpp"
#include "core/neighbor/neighbor.hpp"
#include "core/raycast/raycast.hpp"
#include "core/tri/vertex.hpp"
#include "support/grid/grid.hpp"
#include "support/grid/solid.hpp"

namespace tessivar::autopoint {

using grid::FacetsGroup;
using mesh::Mesh;
using raycast::Hit;
using tri::Vertex;

// Per facet the neighbours across its three edges, kNoNeighbor for none.
using NeighborTable = neighbor::Nbrs;
inline constexpr uint32_t kNoNeighbor = neighbor::kNone;

struct AutoPoint {
  Vertex Position;  // "p"
  Vertex Normal;    // "n"
  void WriteJSON(json::Writer& w) const;
};

struct AutoPoints {
  std::vector<AutoPoint> Points;  // "points"
  void WriteJSON(json::Writer& w) const;
};

// Clusters of the given facets connected over shared edges, in the order in which their first
// facets stand in the list, numbered 0, 1, 2, ... An empty list stands for every facet. The
// table must belong to the mesh.
std::vector<FacetsGroup> ClusterFacets(const Mesh& m, const std::vector<uint32_t>& facets,
                                       const NeighborTable& table);

class PointGenerator {
 public:
  // The mesh is read, never changed, and must outlive the generator; its box must be up to
  // date. Gaps and heights are millimetres, the overhang angle degrees.
  PointGenerator(const Mesh& m, float minGap, float oha, float suppDiam, float sliceLineThickness);

  // The whole run; fails only when a vertical cast fails or the settings cannot describe a
  // grid (a minimum gap or slab height that is not a positive number), or with
  // ErrCancelled() when the control is cancelled (checked between its passes).
  Result<AutoPoints> Execute(const Control& ctl = Control());

  // The island clusters, in the order found.
  std::vector<FacetsGroup> DetectIsland();

  // The steps of Execute, open for tests and benchmarks.
  std::vector<FacetsGroup> detectClusters();
  std::vector<FacetsGroup> mergeClusters(const std::map<int64_t, int64_t>& links,
                                         const std::vector<FacetsGroup>& clusters) const;
  Result<std::vector<Hit>> detectSupportPoints(const std::vector<FacetsGroup>& clusters,
                                               bool islandMode);
  std::vector<Hit> helperPoints();
  AutoPoints createPoints(const std::vector<Hit>& accepted) const;
  std::vector<FacetsGroup> detectNewIslands(const std::vector<FacetsGroup>& previous,
                                            const std::vector<FacetsGroup>& current);
  bool isNeighbor(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b);
  FacetsGroup convertToOneCluster(const std::vector<FacetsGroup>& clusters) const;
  std::vector<FacetsGroup> mergeLargeClusters(const std::vector<FacetsGroup>& clusters) const;

  const grid::Grid2D& Grid2() const { return grid2_; }
  // The model's shells and their inside test, made on first use.
  const grid::Solid& Solid();

 private:
  // The candidate (an accepted point keeps its cell) is accepted when no stored point lies
  // closer than minDistance.
  bool accept(const Hit& h, float minDistance, std::vector<Hit>& out, bool addToResult = true);
  // The candidate lies on a face inside the solid. A lowest-vertex candidate is tested a
  // little inside its facet, so that the facets around the vertex do not count.
  bool buried(const Hit& h);
  grid::Cell2D& cellOf(float x, float y);
  // Whether a stored point lies closer than minDistance to p, and storing one. The stored
  // points are also bucketed by cubes a gap wide, so that the test reads only the few points
  // around p: scanning the grid's coarse cells made a small gap cost time quadratic in the
  // number of points.
  bool storedWithin(const Vertex& p, float minDistance) const;
  void store(const Vertex& p);
  void findMinZ(const std::vector<uint32_t>& facets, float minDistance, std::vector<Hit>& out);
  const NeighborTable& neighbors();
  std::vector<FacetsGroup> clusterAll();

  const Mesh* m_;
  float minGap_, oha_, suppDiam_, sliceLineThickness_;
  grid::Grid2D grid2_;
  float bucketSize_ = 1;
  std::unordered_map<uint64_t, std::vector<Vertex>> buckets_;
  // Built once and shared by the overhang and the island pass.
  NeighborTable nbrs_;
  bool haveNbrs_ = false;
  // The clusters of the whole model, the answer for every sub-slab without facets.
  std::vector<FacetsGroup> all_;
  bool haveAll_ = false;
  // Scratch of the island passes, one slot or bit per facet, left cleared after each use.
  std::vector<uint64_t> bits_;
  std::vector<int32_t> head_;
  std::unique_ptr<grid::Solid> solid_;
  // Execute labels the shells meanwhile the first passes run; joined before the first test
  // and at the latest when the generator goes.
  std::jthread solidTask_;
};

inline PointGenerator NewPointGenerator(const Mesh& m, float minGap, float oha, float suppDiam,
                                        float sliceLineThickness) {
  return PointGenerator(m, minGap, oha, suppDiam, sliceLineThickness);
}

}  // namespace tessivar::autopoint
