#include "core/neighbor/neighbor.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/base/task.hpp"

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

void quickSortEdges(std::span<EdgeIdx> e, int depth, Exec exec) {
  const size_t n = e.size();
  if (n < 2) return;
  if (depth > kMaxSplitDepth) {
    std::sort(e.begin(), e.end(),
              [](const EdgeIdx& a, const EdgeIdx& b) { return edgeKey(a) < edgeKey(b); });
    return;
  }
  // Middle entry as pivot, one forward pass moving every smaller entry to the front.
  std::swap(e[n / 2], e[n - 1]);
  const uint64_t pivot = edgeKey(e[n - 1]);
  size_t store = 0;
  for (size_t i = 0; i + 1 < n; ++i)
    if (edgeKey(e[i]) < pivot) std::swap(e[i], e[store++]);
  std::swap(e[store], e[n - 1]);
  const std::span<EdgeIdx> left = e.first(store), right = e.subspan(store + 1);

  if (exec == Exec::Sequential) {
    quickSortEdges(left, depth + 1, exec);
    quickSortEdges(right, depth + 1, exec);
    return;
  }
  // The left part on a new task, the right part here; both parts are disjoint and the call
  // returns only after the task is done with its part.
  WaitGroup wg;
  wg.Add(1);
  bool spawned = false;
  try {
    Go(
        [&wg, left, depth] {
          struct Done {
            WaitGroup& wg;
            ~Done() { wg.Done(); }
          } done{wg};
          quickSortEdges(left, depth + 1, Exec::Parallel);
        },
        "edge sort");
    spawned = true;
  } catch (const std::exception&) {
    // No thread to be had: sort this part here instead.
  }
  if (!spawned) {
    wg.Done();
    quickSortEdges(left, depth + 1, Exec::Parallel);
  }
  quickSortEdges(right, depth + 1, Exec::Parallel);
  wg.Wait();
}

Nbrs BuildNbrs(const tri::Tris& t, Exec exec) {
  const size_t n = t.T.size() / 3;
  Nbrs nbrs(n, {kNone, kNone, kNone});
  EdgesType edges = extractEdges(t);
  quickSortEdges(edges, 0, exec);

  const uint32_t* idx = t.T.data();
  const size_t m = edges.size();
  for (size_t i = 0; i < m;) {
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
  return nbrs;
}

}  // namespace tessivar::neighbor
