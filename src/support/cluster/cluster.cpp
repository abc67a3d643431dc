/*
 * Builds greedy clusters by binning things into overlapping grids and comparing only those that
 * share a cell. For points, ClusterSupportPoints chains the grid, centroidClustering, which hands
 * one link map, one size counter and one set of met pairs from cell to cell, and mergeClusters,
 * which turns member-to-representative links into lists. SimpleClusterSupportPillars fills its
 * links head by head with Nearest and ends in the same merge, while ClusterFacetsGroup returns its
 * links unmerged. Links depend on the order in which cells and pairs are visited, so reordering a
 * loop can change the clusters.
 */
#include "support/cluster/cluster.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_set>

namespace tessivar::cluster {
namespace {

Vertex positionOf(const SupportPoint& p) { return {p.X, p.Y, p.Z}; }

// Straight 3D distance, in double precision like SupportPoint::IsCloserThan.
double distance3D(Vertex a, Vertex b) {
  const double dx = double(a.X) - b.X, dy = double(a.Y) - b.Y, dz = double(a.Z) - b.Z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// A NaN bound fails its comparisons, so such a box overlaps nothing.
bool boxesOverlap(const boundary::Boundaries& a, const boundary::Boundaries& b) {
  return a.XMin <= b.XMax && b.XMin <= a.XMax && a.YMin <= b.YMax && b.YMin <= a.YMax &&
         a.ZMin <= b.ZMax && b.ZMin <= a.ZMax;
}

}  // namespace

std::map<int64_t, int64_t> ClusterFacetsGroup(const Mesh& m,
                                              const std::vector<grid::FacetsGroup>& groups,
                                              float /*distance*/) {
  std::map<int64_t, int64_t> links;
  const grid::Grid3D g = grid::Initiate3DOverlapGrid(m, groups, 50);
  // Cells in index order: by height, then row, then column.
  for (const grid::Cell3D& cell : g.Cells) {
    const auto& list = cell.Groups;
    for (size_t l = 0; l < list.size(); ++l) {
      // Cells hold positions in groups, while the links are keyed by Id; the two must not be
      // mixed.
      const grid::FacetsGroup& a = groups[list[l]];
      for (size_t k = l + 1; k < list.size(); ++k) {
        const grid::FacetsGroup& b = groups[list[k]];
        if (!boxesOverlap(a.BBox, b.BBox)) continue;
        // The first group of a new pair gets no entry of its own yet. Groups 4 and 7 give 7 -> 4
        // in their first shared cell; if they share a second, 4 has no entry but 7 has, so 4 -> 4
        // is added.
        if (auto ia = links.find(a.Id); ia != links.end()) {
          links[b.Id] = ia->second;
        } else if (auto ib = links.find(b.Id); ib != links.end()) {
          links[a.Id] = ib->second;
        } else {
          links[b.Id] = a.Id;
        }
      }
    }
  }
  return links;
}

void findCentroidClustersInGridCell(const std::vector<SupportPoint>& cellPoints, ClusterMap& c,
                                    SizeCounter& s, const PositionTable& positions,
                                    const NearFunc& near, int64_t limit, PairSet* met) {
  // Looks up without inserting, because the mere presence of a key in s later tells whether p
  // already serves as a representative.
  auto count = [&](uint32_t r) -> int64_t {
    auto it = s.find(r);
    return it == s.end() ? 0 : it->second;
  };
  auto hasFreePlace = [&](uint32_t r) { return count(r) < limit + 1; };
  // Representatives are looked up by id; an id that names no point has no position and so
  // is near nothing.
  auto nearRep = [&](Vertex p, uint32_t r) {
    auto it = positions.find(r);
    return it != positions.end() && near(p, it->second);
  };
  const size_t n = cellPoints.size();
  for (size_t i = 0; i < n; ++i) {
    const SupportPoint& p = cellPoints[i];
    const Vertex pp = positionOf(p);
    if (n == 1 && !c.contains(p.ID)) {
      c[p.ID] = p.ID;
      s[p.ID] = 0;
    }
    for (size_t j = i + 1; j < n; ++j) {
      const SupportPoint& q = cellPoints[j];
      const Vertex qp = positionOf(q);
      if (!near(pp, qp)) {
        // Points that are not near still need an entry, or they would be missing from the merged
        // lists; an existing link is left alone.
        for (uint32_t id : {p.ID, q.ID})
          if (!c.contains(id)) {
            c[id] = id;
            s[id] = 0;
          }
        continue;
      }
      if (met) {
        // Widened to 64 bits before the shift, so the smaller id fills the upper half intact and
        // the pair has one key in either order.
        const uint64_t lo = std::min(p.ID, q.ID), hi = std::max(p.ID, q.ID);
        const uint64_t key = lo << 32 | hi;
        if (!met->insert(key).second) continue;
      }
      // The other point must be near the representative, not just near p, which keeps chains from
      // stretching a cluster. The counter rises per accepted pair: with 1, 2 and 3 mutually near
      // and limit 5, pairs 1-2, 1-3 and 2-3 leave s[1] at 3 for two members.
      if (auto ip = c.find(p.ID); ip != c.end() && hasFreePlace(ip->second)) {
        const uint32_t r = ip->second;
        if (nearRep(qp, r)) {
          c[q.ID] = r;
          s[r] += 1;
        }
        continue;
      }
      if (auto iq = c.find(q.ID); iq != c.end() && hasFreePlace(iq->second)) {
        const uint32_t r = iq->second;
        if (nearRep(pp, r)) {
          c[p.ID] = r;
          s[r] += 1;
        }
        continue;
      }
      // Reached when neither point has a cluster with room. With limit 2, a p without a link takes
      // its first two unlinked partners (counts 1 and 2); the third raises the count to 3 and
      // represents itself.
      if (auto is = s.find(p.ID); is != s.end()) {
        is->second += 1;
        c[q.ID] = is->second < limit + 1 ? p.ID : q.ID;
      } else {
        s[p.ID] = 1;
        c[q.ID] = p.ID;
      }
    }
  }
}

ClusterMap centroidClustering(int64_t rows, int64_t cols, const std::vector<grid::Cell2D>& cells,
                              const NearFunc& near, const std::vector<SupportPoint>& points,
                              int64_t limit) {
  // Positions by id: representatives are named by id. The first point of an id stands for it.
  PositionTable positions;
  positions.reserve(points.size());
  for (const SupportPoint& p : points) positions.try_emplace(p.ID, positionOf(p));
  ClusterMap c;
  SizeCounter s;
  PairSet met;
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t k = 0; k < cols; ++k) {
      const size_t idx = static_cast<size_t>(r * cols + k);
      if (idx >= cells.size()) continue;
      findCentroidClustersInGridCell(cells[idx].SupportPoints, c, s, positions, near, limit, &met);
    }
  return c;
}

ClusterList mergeClusters(const ClusterMap& links) {
  ClusterList lists;
  std::unordered_map<uint32_t, size_t> listOf;
  for (const auto& [member, rep] : links) {
    // The size passed here is the index the new list will get, so the push must follow at once.
    // Links 2 -> 1, 3 -> 1, 5 -> 5 become [1, 2, 3] and [5], with 1 listed though it has no entry.
    auto [it, fresh] = listOf.try_emplace(rep, lists.size());
    if (fresh) lists.push_back({rep});
    if (member != rep) lists[it->second].push_back(member);
  }
  return lists;
}

ClusterList ClusterSupportPoints(const Mesh& m, const std::vector<SupportPoint>& points,
                                 int64_t limit, float distance) {
  const grid::Grid2D g = grid::Initiate2DOverlapGridWithPoints(m, points, 50);
  const NearFunc near = [distance](Vertex a, Vertex b) { return distance3D(a, b) < distance; };
  return mergeClusters(centroidClustering(g.RowNum, g.ColNum, g.Cells, near, points, limit));
}

std::vector<uint32_t> Nearest(const std::vector<SupportPoint>& points, size_t k, float x, float y,
                              float z) {
  const Vertex at{x, y, z};
  std::vector<float> dist(points.size());
  for (size_t i = 0; i < points.size(); ++i) dist[i] = positionOf(points[i]).Distance(at);
  std::vector<uint32_t> order(points.size());
  std::iota(order.begin(), order.end(), 0u);
  // Stable, so equal distances keep list order; NaN sorts last.
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    // Ranking NaN explicitly keeps this a strict weak ordering, which the sort requires; a bare <
    // would not.
    const bool an = std::isnan(dist[a]), bn = std::isnan(dist[b]);
    if (an || bn) return !an && bn;
    return dist[a] < dist[b];
  });
  order.resize(std::min(k, order.size()));
  return order;
}

ClusterList SimpleClusterSupportPillars(const Mesh& m, const std::vector<uint32_t>& heads,
                                        const PositionFunc& position, const NearFunc& near,
                                        int64_t limit) {
  std::vector<SupportPoint> list;
  list.reserve(heads.size());
  std::unordered_map<uint32_t, Vertex> byId;
  for (uint32_t h : heads) {
    const Vertex v = position(h);
    SupportPoint p;
    p.ID = h;
    p.X = v.X;
    p.Y = v.Y;
    p.Z = v.Z;
    list.push_back(p);
    byId.try_emplace(h, v);
  }
  const grid::Grid2D g = grid::Initiate2DOverlapGridWithPoints(m, list, 75);

  ClusterMap c;
  SizeCounter s;
  std::unordered_set<uint32_t> assigned;
  auto full = [&](uint32_t h) {
    auto it = s.find(h);
    return it != s.end() && int64_t(it->second) >= limit;
  };
  for (uint32_t h : heads) {
    // A head already taken into a cluster starts none of its own, and the same set keeps an id
    // from joining twice.
    if (full(h) || assigned.contains(h)) continue;
    const Vertex hp = byId.at(h);
    const grid::CellIndex at = g.PointInGrid(hp.X, hp.Y);
    if (!at.Ok) continue;
    // Candidates come from this one cell, which lists the head itself too; if near accepts it, it
    // uses up one of the limit places.
    const auto& cellPoints = g.At(at.Row, at.Col).SupportPoints;
    for (uint32_t idx : Nearest(cellPoints, cellPoints.size(), hp.X, hp.Y, hp.Z)) {
      const SupportPoint& cand = cellPoints[idx];
      if (assigned.contains(cand.ID)) continue;
      if (!near(positionOf(cand), hp)) continue;
      if (full(h)) break;
      assigned.insert(cand.ID);
      c[cand.ID] = h;
      s[h] += 1;
    }
  }
  return mergeClusters(c);
}

}  // namespace tessivar::cluster
