#include "tools/split/split.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/manipulate/transform.hpp"
#include "core/neighbor/neighbor.hpp"
#include "support/autopoint/autopoint.hpp"

namespace tessivar::split {

namespace {

std::vector<grid::FacetsGroup> findShells(const Mesh& m) {
  if (m.Count() == 0) return {};
  const neighbor::Nbrs nbrs = neighbor::BuildNbrs(m);
  // An empty selection stands for every triangle, in index order.
  return autopoint::ClusterFacets(m, {}, nbrs);
}

Mesh shellMesh(const Mesh& m, const std::vector<uint32_t>& facets) {
  std::vector<tri::Vertex> corners;
  corners.reserve(3 * facets.size());
  for (uint32_t f : facets) {
    const auto t = m.Tri(f);
    corners.insert(corners.end(), t.begin(), t.end());
  }
  return manipulate::MeshFromVertices(corners);
}

struct UnionFind {
  std::vector<size_t> parent;
  explicit UnionFind(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), size_t{0}); }
  size_t find(size_t a) {
    while (parent[a] != a) a = parent[a] = parent[parent[a]];
    return a;
  }
  void join(size_t a, size_t b) {
    a = find(a), b = find(b);
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
  }
};

bool hasNaN(const boundary::Boundaries& b) {
  return std::isnan(b.XMin) || std::isnan(b.XMax) || std::isnan(b.YMin) || std::isnan(b.YMax);
}

}  // namespace

const Error& ErrSameMesh() {
  static const Error e = Error::Sentinel("input and output are the same");
  return e;
}

Shells Split(const Mesh& m) {
  const auto sets = findShells(m);
  if (sets.size() == 1) return {{m}, ErrSameMesh()};
  Shells out;
  for (const auto& s : sets)
    if (s.Facets.size() > 3) out.Meshes.push_back(shellMesh(m, s.Facets));
  return out;
}

Shells SplitForBaseplate(const Mesh& m) {
  const auto sets = findShells(m);
  if (sets.size() == 1 || sets.size() > kMaxBaseplateShells) return {{m}, ErrSameMesh()};
  Shells out;
  for (const auto& s : sets) out.Meshes.push_back(shellMesh(m, s.Facets));
  return out;
}

bool Overlap2D(const boundary::Boundaries& a, const boundary::Boundaries& b) {
  return !(a.XMin > b.XMax || a.YMin > b.YMax || b.XMin > a.XMax || b.YMin > a.YMax);
}

std::vector<std::vector<size_t>> OverlapGroups(const std::vector<boundary::Boundaries>& boxes) {
  const size_t n = boxes.size();
  UnionFind uf(n);
  // A sweep over the boxes in order of their X minimum: a box can overlap only the boxes
  // before it whose X maximum reaches its X minimum, so the open list holds just those. Same
  // groups as testing every pair, without the quadratic cost when the shells are spread out.
  // A box with a NaN side overlaps everything under the pairwise test (no comparison holds):
  // such boxes are joined to all.
  std::vector<size_t> order, odd;
  order.reserve(n);
  for (size_t i = 0; i < n; ++i) (hasNaN(boxes[i]) ? odd : order).push_back(i);
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return boxes[a].XMin < boxes[b].XMin || (boxes[a].XMin == boxes[b].XMin && a < b);
  });
  std::vector<size_t> open;
  for (size_t i : order) {
    const auto& bi = boxes[i];
    size_t keep = 0;
    for (size_t j : open) {
      const auto& bj = boxes[j];
      if (bj.XMax < bi.XMin) continue;  // ends before this and every later box begins
      open[keep++] = j;
      if (Overlap2D(bi, bj)) uf.join(i, j);
    }
    open.resize(keep);
    open.push_back(i);
  }
  for (size_t i : odd)
    for (size_t j = 0; j < n; ++j) uf.join(i, j);

  std::vector<std::vector<size_t>> groups;
  std::vector<size_t> slot(n, SIZE_MAX);
  for (size_t i = 0; i < n; ++i) {
    const size_t r = uf.find(i);
    if (slot[r] == SIZE_MAX) {
      slot[r] = groups.size();
      groups.emplace_back();
    }
    groups[slot[r]].push_back(i);
  }
  return groups;
}

std::vector<Mesh> Merge2DIntersections(const std::vector<Mesh>& meshes) {
  std::vector<boundary::Boundaries> boxes;
  boxes.reserve(meshes.size());
  for (const Mesh& m : meshes) boxes.push_back(*m.Boundaries);
  std::vector<Mesh> out;
  for (const auto& g : OverlapGroups(boxes)) {
    Mesh merged;
    for (size_t i : g) merged.MergeWithBoundaries(meshes[i]);
    out.push_back(std::move(merged));
  }
  return out;
}

}  // namespace tessivar::split
