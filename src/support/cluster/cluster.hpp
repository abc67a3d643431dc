// Greedy clustering of things that lie close together, so that support generation treats them
// as one: facet groups whose boxes touch (point generation), support points that nearly
// coincide (one head for them) and heads that can share a pillar. Each function compares only
// things that share a cell of an overlapping grid and builds clusters in the order in which it
// meets the pairs; this is not a connected-components search, and a point can stand in more
// than one cluster.
//
// Maps are ordered by key and lists come out in the order in which a walk by ascending member
// id first meets their representatives, so a run is reproducible.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/mesh/mesh.hpp"
#include "core/point/point.hpp"
#include "core/tri/vertex.hpp"
#include "support/grid/grid.hpp"

namespace tessivar::cluster {

using mesh::Mesh;
using point::SupportPoint;
using tri::Vertex;

// Member id to representative id.
using ClusterMap = std::map<uint32_t, uint32_t>;
// Each list begins with its representative, followed by its members.
using ClusterList = std::vector<std::vector<uint32_t>>;
// Representative id to the number of members counted against its size limit.
using SizeCounter = std::unordered_map<uint32_t, uint32_t>;
// Point id to position.
using PositionTable = std::unordered_map<uint32_t, Vertex>;
// Near pairs already met, as (smaller id, larger id) in one number.
using PairSet = std::unordered_set<uint64_t>;

using PositionFunc = std::function<Vertex(uint32_t)>;
using NearFunc = std::function<bool(Vertex, Vertex)>;

// Links between facet groups whose boxes overlap (borders included): group Id to the Id of its
// representative. Groups that overlap nothing have no entry. The distance is not used.
std::map<int64_t, int64_t> ClusterFacetsGroup(const Mesh& m,
                                              const std::vector<grid::FacetsGroup>& groups,
                                              float distance);

// Points closer than `distance` (3D, strict) grouped under representatives of at most
// `limit` + 1 counted members.
ClusterList ClusterSupportPoints(const Mesh& m, const std::vector<SupportPoint>& points,
                                 int64_t limit, float distance);

// Heads grouped around the first head met, nearest first, while `near` holds and the
// cluster has fewer than `limit` heads.
ClusterList SimpleClusterSupportPillars(const Mesh& m, const std::vector<uint32_t>& heads,
                                        const PositionFunc& position, const NearFunc& near,
                                        int64_t limit);

// Positions in the list (not ids) of the k points nearest to (x, y, z), nearest first; equal
// distances keep list order.
std::vector<uint32_t> Nearest(const std::vector<SupportPoint>& points, size_t k, float x, float y,
                              float z);

// The steps of ClusterSupportPoints, open for tests. A point lies in up to four overlapping
// cells, so a near pair is met up to four times; with `met`, a pair met before is passed over,
// so that repeated visits neither count a pair against the limit again nor split it.
ClusterMap centroidClustering(int64_t rows, int64_t cols, const std::vector<grid::Cell2D>& cells,
                              const NearFunc& near, const std::vector<SupportPoint>& points,
                              int64_t limit);
void findCentroidClustersInGridCell(const std::vector<SupportPoint>& cellPoints, ClusterMap& c,
                                    SizeCounter& s, const PositionTable& positions,
                                    const NearFunc& near, int64_t limit, PairSet* met = nullptr);
ClusterList mergeClusters(const ClusterMap& links);

}  // namespace tessivar::cluster
