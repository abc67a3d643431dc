#include "core/neighbor/neighbor.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/base/parallel.hpp"

namespace tessivar::neighbor {

namespace {

constexpr int kMaxSplitDepth = 2;

inline uint64_t edgeKey(const EdgeIdx& e) { return (uint64_t(e.P0) << 32) | e.P1; }

// The slot of edge {p0, p1} in triangle (a, b, c): 0 for a-b, 1 for b-c, 2 for c-a, either
// orientation; the first match wins (a triangle naming a vertex twice has two).
inline int slotOf(const uint32_t* tri, uint32_t p0, uint32_t p1) {
  for (int j = 0; j < 3; ++j) {
    const uint32_t u = tri[j], v = tri[(j + 1) % 3];
    if ((u == p0 && v == p1) || (u == p1 && v == p0)) return j;
  }
  return -1;  // cannot happen: the edge was taken from this triangle
}

// Moves a pivot of good balance to the middle: the median of up to 31 evenly spaced entries.
// Which entry serves as pivot changes only the order among equal keys, which nothing reads,
// and keeps the splitting levels balanced when the triangles arrive in no useful order.
void pickPivot(std::span<EdgeIdx> e) {
  constexpr size_t kSample = 31;
  const size_t n = e.size();
  if (n < 3 * kSample) return;  // small parts: the middle entry as it is
  std::array<std::pair<uint64_t, size_t>, kSample> s;
  for (size_t k = 0; k < kSample; ++k) {
    const size_t at = (n - 1) * k / (kSample - 1);
    s[k] = {edgeKey(e[at]), at};
  }
  std::nth_element(s.begin(), s.begin() + kSample / 2, s.end());
  std::swap(e[s[kSample / 2].second], e[n / 2]);
}

}  // namespace

EdgesType extractEdges(const tri::Tris& t) {
  const size_t n = t.T.size() / 3;
  EdgesType edges(3 * n);
  const uint32_t* idx = t.T.data();
  EdgeIdx* out = edges.data();
  for (size_t i = 0; i < n; ++i) {
    const uint32_t a = idx[3 * i], b = idx[3 * i + 1], c = idx[3 * i + 2];
    const uint32_t f = static_cast<uint32_t>(i);
    out[3 * i] = {std::max(a, b), std::min(a, b), f};
    out[3 * i + 1] = {std::max(b, c), std::min(b, c), f};
    out[3 * i + 2] = {std::max(c, a), std::min(c, a), f};
  }
  return edges;
}

void quickSortEdges(std::span<EdgeIdx> e, int depth, Exec exec, const Control* ctl) {
  const size_t n = e.size();
  if (n < 2) return;
  if (ctl && ctl->Cancelled()) return;
  if (depth > kMaxSplitDepth) {
    std::sort(e.begin(), e.end(),
              [](const EdgeIdx& a, const EdgeIdx& b) { return edgeKey(a) < edgeKey(b); });
    return;
  }
  // Middle entry as pivot, one forward pass moving every smaller entry to the front.
  pickPivot(e);
  std::swap(e[n / 2], e[n - 1]);
  const uint64_t pivot = edgeKey(e[n - 1]);
  size_t store = 0;
  for (size_t i = 0; i + 1 < n; ++i)
    if (edgeKey(e[i]) < pivot) std::swap(e[i], e[store++]);
  std::swap(e[store], e[n - 1]);
  const std::span<EdgeIdx> left = e.first(store), right = e.subspan(store + 1);

  if (exec == Exec::Sequential) {
    quickSortEdges(left, depth + 1, exec, ctl);
    quickSortEdges(right, depth + 1, exec, ctl);
    return;
  }
  // The two parts are disjoint: one on a thread of its own, the other here (both here when
  // no thread is to be had); the call returns once both are sorted.
  const std::span<EdgeIdx> parts[2] = {left, right};
  ParallelFor(
      2, [&](int64_t k) { quickSortEdges(parts[k], depth + 1, Exec::Parallel, ctl); },
      {.threads = 2, .name = "edge sort"});
}

namespace {

// Links the neighbours across the shared edges of the sorted list, edges [from, to) (and the
// rest of the group the last one starts).
inline void walk(const uint32_t* idx, const EdgesType& edges, size_t from, size_t to, Nbrs& nbrs) {
  const size_t m = edges.size();
  // The walk is sequential over the edges but reads and writes the triangles at random:
  // fetch those of edges a little ahead so that the loads overlap.
  constexpr size_t kAhead = 24;
  for (size_t i = from; i < to;) {
    for (size_t k = i + kAhead; k < std::min(i + kAhead + 2, m); ++k) {
      const uint32_t f = edges[k].F;
      __builtin_prefetch(idx + 3 * size_t(f));
      __builtin_prefetch(nbrs.data() + f, 1);
    }
    const uint64_t key = edgeKey(edges[i]);
    size_t j = i + 1;
    while (j < m && edgeKey(edges[j]) == key) ++j;
    if (j - i == 2) {
      const EdgeIdx& a = edges[i];
      const uint32_t fa = a.F, fb = edges[i + 1].F;
      const int sa = slotOf(idx + 3 * size_t(fa), a.P0, a.P1);
      const int sb = slotOf(idx + 3 * size_t(fb), a.P0, a.P1);
      if (sa >= 0) nbrs[fa][sa] = fb;
      if (sb >= 0) nbrs[fb][sb] = fa;
    }
    i = j;
  }
}

// The first edge of the group after the one edge `at` belongs to.
size_t nextGroup(const EdgesType& edges, size_t at) {
  const uint64_t key = edgeKey(edges[at]);
  while (at < edges.size() && edgeKey(edges[at]) == key) ++at;
  return at;
}

// The table of t; a control (when given) stops it early, leaving the table unfinished.
Nbrs build(const tri::Tris& t, Exec exec, const Control* ctl) {
  const size_t n = t.T.size() / 3;
  Nbrs nbrs(n, {kNone, kNone, kNone});
  EdgesType edges = extractEdges(t);
  if (ctl && ctl->Cancelled()) return nbrs;
  quickSortEdges(edges, 0, exec, ctl);
  const uint32_t* idx = t.T.data();
  // In runs of about 2^20 edges, each ending at the end of a group so that no group is walked
  // twice; the control (when given) is looked at between them.
  constexpr size_t kRun = size_t{1} << 20;
  for (size_t i = 0; i < edges.size();) {
    if (ctl && ctl->Cancelled()) return nbrs;
    const size_t end = i + kRun >= edges.size() ? edges.size() : nextGroup(edges, i + kRun);
    walk(idx, edges, i, end, nbrs);
    i = end;
  }
  return nbrs;
}

}  // namespace

Nbrs BuildNbrs(const tri::Tris& t, Exec exec) { return build(t, exec, nullptr); }

Result<Nbrs> BuildNbrs(const tri::Tris& t, const Control& ctl, Exec exec) {
  TESSIVAR_TRY(ctl.Check());
  Nbrs nbrs = build(t, exec, &ctl);
  TESSIVAR_TRY(ctl.Check());
  return nbrs;
}

}  // namespace tessivar::neighbor
