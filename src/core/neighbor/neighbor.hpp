// Triangle adjacency: for every triangle, the triangle across each of its three edges. Edges
// are matched by vertex index, so the mesh must share its vertices (a de-duplicated Tris).
// No edge map is built: the 3n edges are sorted by their vertex pair and walked once.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/base/control.hpp"
#include "core/base/error.hpp"
#include "core/mesh/mesh.hpp"
#include "core/tri/tris.hpp"

namespace tessivar::neighbor {

// No neighbour: a border edge, or an edge used by three or more triangles.
inline constexpr uint32_t kNone = 0xFFFFFFFFu;

// One edge of one triangle, orientation dropped: P0 the larger vertex index, P1 the smaller,
// F the triangle.
struct EdgeIdx {
  uint32_t P0 = 0, P1 = 0, F = 0;
  friend bool operator==(const EdgeIdx&, const EdgeIdx&) = default;
};
static_assert(sizeof(EdgeIdx) == 12);

// Edges with the sort operations by (P0, P1); F is ignored.
class EdgesType : public std::vector<EdgeIdx> {
 public:
  using std::vector<EdgeIdx>::vector;
  size_t Len() const { return size(); }
  bool Less(size_t a, size_t b) const { return EdgeLess((*this)[a], (*this)[b]); }
  void Swap(size_t a, size_t b) { std::swap((*this)[a], (*this)[b]); }

  static bool EdgeLess(const EdgeIdx& a, const EdgeIdx& b) {
    return a.P0 < b.P0 || (a.P0 == b.P0 && a.P1 < b.P1);
  }
};

// Per triangle, in triangle order: the neighbour across (first, second), (second, third) and
// (third, first) vertex, kNone where there is none.
using Nbrs = std::vector<std::array<uint32_t, 3>>;

// How the edge sort runs: split over tasks down to depth 2 (at most 8 parallel leaves), or all
// on the calling thread. Both give the same bytes.
enum class Exec { Parallel, Sequential };

Nbrs BuildNbrs(const tri::Tris& t, Exec exec = Exec::Parallel);
inline Nbrs BuildNbrs(const mesh::Mesh& m, Exec exec = Exec::Parallel) { return BuildNbrs(*m.Tris, exec); }
// The same under a control, for the tools that build the table of a large mesh inside a long
// stage: looked at between the steps, at every split of the sort and every 2^20 edges of the
// walk; a cancel gives ErrCancelled() and no table.
Result<Nbrs> BuildNbrs(const tri::Tris& t, const Control& ctl, Exec exec = Exec::Parallel);
inline Result<Nbrs> BuildNbrs(const mesh::Mesh& m, const Control& ctl, Exec exec = Exec::Parallel) {
  return BuildNbrs(*m.Tris, ctl, exec);
}

// The two steps of BuildNbrs. Three edges per triangle, in slot order.
EdgesType extractEdges(const tri::Tris& t);
inline EdgesType extractEdges(const mesh::Mesh& m) { return extractEdges(*m.Tris); }
// Quicksort by (P0, P1); the first call passes depth 0. Depths 0 to 2 split their two parts
// over tasks; from depth 3 each part is sorted on its own task by an introsort, which cannot
// exhaust the stack on unfavourable input.
// With a control, a cancel seen at a split leaves the edges unsorted.
void quickSortEdges(std::span<EdgeIdx> edges, int depth, Exec exec = Exec::Parallel,
                    const Control* ctl = nullptr);

}  // namespace tessivar::neighbor
