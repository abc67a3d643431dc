#include "core/neighbor/neighbor.hpp"

#include "core/manipulate/transform.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace tessivar::neighbor {
namespace {

constexpr uint32_t N = kNone;
using Triple = std::array<uint32_t, 3>;

tri::Tris FromIndices(std::vector<uint32_t> idx) {
  tri::Tris t;
  uint32_t maxIdx = 0;
  for (uint32_t i : idx) maxIdx = std::max(maxIdx, i);
  t.T = std::move(idx);
  t.V.resize(t.T.empty() ? 0 : maxIdx + 1);
  return t;
}

// A closed-surface stand-in: a w x h grid of quads, two triangles each, with vertices shared.
tri::Tris Grid(uint32_t w, uint32_t h) {
  std::vector<uint32_t> idx;
  idx.reserve(size_t(w) * h * 6);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t a = y * (w + 1) + x, b = a + 1, c = a + w + 1, d = c + 1;
      idx.insert(idx.end(), {a, b, d, a, d, c});
    }
  return FromIndices(std::move(idx));
}

// The same relation by a map from each undirected edge to the slots that use it.
Nbrs Reference(const tri::Tris& t) {
  const size_t n = t.T.size() / 3;
  std::map<std::pair<uint32_t, uint32_t>, std::vector<std::pair<uint32_t, int>>> uses;
  for (size_t i = 0; i < n; ++i)
    for (int j = 0; j < 3; ++j) {
      const uint32_t u = t.T[3 * i + j], v = t.T[3 * i + (j + 1) % 3];
      uses[{std::max(u, v), std::min(u, v)}].push_back({uint32_t(i), j});
    }
  Nbrs r(n, {N, N, N});
  for (const auto& [edge, list] : uses) {
    if (list.size() != 2) continue;
    // The slot BuildNbrs assigns is the first slot of the triangle that names the edge.
    auto first = [&](uint32_t f) {
      for (int j = 0; j < 3; ++j) {
        const uint32_t u = t.T[3 * f + j], v = t.T[3 * f + (j + 1) % 3];
        if (std::max(u, v) == edge.first && std::min(u, v) == edge.second) return j;
      }
      return -1;
    };
    r[list[0].first][first(list[0].first)] = list[1].first;
    r[list[1].first][first(list[1].first)] = list[0].first;
  }
  return r;
}

TEST(Neighbor, Table) {
  struct Case {
    const char* name;
    std::vector<uint32_t> idx;
    Nbrs want;
  } cases[] = {
      {"pair sharing 1-2", {0, 1, 2, 2, 1, 3}, {{N, 1, N}, {0, N, N}}},
      {"second wound the other way", {0, 1, 2, 1, 2, 3}, {{N, 1, N}, {0, N, N}}},
      {"three on one edge", {0, 1, 2, 1, 0, 3, 0, 1, 4}, {{N, N, N}, {N, N, N}, {N, N, N}}},
      {"tetrahedron", {0, 2, 1, 0, 1, 3, 1, 2, 3, 2, 0, 3}, {{3, 2, 1}, {0, 2, 3}, {0, 3, 1}, {0, 1, 2}}},
      {"unshared copies are not neighbours", {0, 1, 2, 3, 4, 5}, {{N, N, N}, {N, N, N}}},
      {"vertex named twice neighbours itself", {0, 0, 1}, {{N, 0, N}}},
      {"single triangle", {4, 5, 6}, {{N, N, N}}},
      {"empty", {}, {}},
      {"trailing indices ignored", {0, 1, 2, 2, 1, 3, 9, 9}, {{N, 1, N}, {0, N, N}}},
  };
  for (const auto& c : cases) {
    const tri::Tris t = FromIndices(c.idx);
    EXPECT_EQ(BuildNbrs(t), c.want) << c.name;
    EXPECT_EQ(BuildNbrs(t, Exec::Sequential), c.want) << c.name;
    EXPECT_EQ(BuildNbrs(mesh::TriToMesh(FromIndices(c.idx))), c.want) << c.name;
  }
}

TEST(Neighbor, CopiesBecomeNeighboursOnceDeduplicated) {
  // A cube as 12 loose triangles (36 corners): de-duplication makes it closed.
  const std::vector<tri::Vertex> p = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                      {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  const uint32_t faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                                 {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  std::vector<tri::Vertex> corners;
  for (const auto& f : faces)
    for (uint32_t i : f) corners.push_back(p[i]);
  tri::Tris loose;
  loose.V = corners;
  for (uint32_t i = 0; i < corners.size(); ++i) loose.T.push_back(i);
  for (const auto& e : BuildNbrs(loose)) EXPECT_EQ(e, (Triple{N, N, N}));

  const mesh::Mesh cube = manipulate::MeshFromVertices(corners);
  ASSERT_EQ(cube.VertexCount(), 8u);
  const Nbrs nb = BuildNbrs(cube);
  for (uint32_t f = 0; f < nb.size(); ++f)
    for (uint32_t s : nb[f]) {
      ASSERT_NE(s, N);
      EXPECT_EQ(std::count(nb[s].begin(), nb[s].end(), f), 1);
    }
}

TEST(Neighbor, ClosedSurfaceIsFullAndSymmetric) {
  // An octahedron: 6 vertices, 8 faces, every edge shared by exactly two.
  const tri::Tris t = FromIndices({0, 2, 4, 2, 1, 4, 1, 3, 4, 3, 0, 4, 2, 0, 5, 1, 2, 5, 3, 1, 5, 0, 3, 5});
  const Nbrs nb = BuildNbrs(t);
  ASSERT_EQ(nb.size(), 8u);
  for (uint32_t f = 0; f < nb.size(); ++f)
    for (uint32_t s : nb[f]) {
      ASSERT_NE(s, N) << "face " << f;
      EXPECT_NE(s, f);
      EXPECT_EQ(std::count(nb[s].begin(), nb[s].end(), f), 1) << f << " <-> " << s;
    }
}

TEST(Neighbor, MatchesAMapOnRandomMeshes) {
  std::mt19937 rng(17);
  for (int round = 0; round < 30; ++round) {
    // A small vertex pool makes shared, non-manifold and repeated edges common.
    std::uniform_int_distribution<uint32_t> v(0, 5 + round);
    std::vector<uint32_t> idx(3 * (1 + round * 7));
    for (auto& i : idx) i = v(rng);
    const tri::Tris t = FromIndices(idx);
    EXPECT_EQ(BuildNbrs(t), Reference(t)) << "round " << round;
  }
  const tri::Tris g = Grid(40, 30);
  EXPECT_EQ(BuildNbrs(g), Reference(g));
}

TEST(Neighbor, ParallelAndSequentialGiveTheSameBytes) {
  tri::Tris t = Grid(300, 200);  // 120k triangles
  // Shuffle the triangles so that the sort has work at every depth.
  std::mt19937 rng(1);
  const uint32_t n = t.Count();
  for (uint32_t i = n - 1; i > 0; --i) {
    const uint32_t j = std::uniform_int_distribution<uint32_t>(0, i)(rng);
    for (int k = 0; k < 3; ++k) std::swap(t.T[3 * i + k], t.T[3 * j + k]);
  }
  EdgesType a = extractEdges(t), b = a;
  quickSortEdges(a, 0, Exec::Parallel);
  quickSortEdges(b, 0, Exec::Sequential);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(EdgeIdx)));
  EXPECT_TRUE(std::is_sorted(a.begin(), a.end(), EdgesType::EdgeLess));

  const Nbrs p = BuildNbrs(t, Exec::Parallel), s = BuildNbrs(t, Exec::Sequential);
  ASSERT_EQ(p.size(), s.size());
  EXPECT_EQ(0, std::memcmp(p.data(), s.data(), p.size() * sizeof(Triple)));
  // Inner triangles of the grid have three neighbours, the border ones fewer.
  size_t full = 0;
  for (const auto& e : p) full += std::count(e.begin(), e.end(), N) == 0;
  EXPECT_EQ(full, size_t(n) - 2 * (300 + 200) + 2);
}

// A table of more edges than one run of the walk (2^20): no pair is lost where a run ends,
// a control that never cancels gives the same bytes, and a cancel seen at any of the looks
// (the sort's splits, the runs) gives no table.
TEST(Neighbor, LargeTableWalksInRunsAndStopsOnACancel) {
  const tri::Tris t = Grid(600, 600);  // 720k triangles, 2.16M edges
  const uint32_t n = t.Count();
  const Nbrs plain = BuildNbrs(t, Exec::Sequential);
  size_t full = 0;
  for (const auto& e : plain) full += std::count(e.begin(), e.end(), N) == 0;
  EXPECT_EQ(full, size_t(n) - 2 * (600 + 600) + 2);

  const auto watched = BuildNbrs(t, Control(), Exec::Sequential);
  ASSERT_TRUE(watched) << watched.error().Message();
  ASSERT_EQ(watched->size(), plain.size());
  EXPECT_EQ(0, std::memcmp(watched->data(), plain.data(), plain.size() * sizeof(Triple)));

  int64_t looks = 0;
  {
    Control::Hooks h;
    h.canceled = [&looks] { return ++looks, false; };
    ASSERT_TRUE(BuildNbrs(t, Control(std::move(h)), Exec::Sequential));
  }
  ASSERT_GT(looks, 3);
  for (const int64_t at : {int64_t(1), looks / 2, looks}) {
    SCOPED_TRACE(::testing::Message() << "cancelled at look " << at << " of " << looks);
    int64_t seen = 0;
    Control::Hooks h;
    h.canceled = [&seen, at] { return ++seen >= at; };
    const auto cut = BuildNbrs(t, Control(std::move(h)), Exec::Sequential);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().Kind(), ErrorKind::kCancelled);
  }
}

TEST(Neighbor, UnfavourableInputSortsWithoutDeepRecursion) {
  // Every edge equal, or already sorted: the splitting levels get one-sided parts and the
  // leaves must still sort in n log n on a bounded stack.
  for (auto make : {+[](uint32_t i) { (void)i; return Triple{0, 0, 0}; },
                    +[](uint32_t) { return Triple{0, 1, 2}; },
                    +[](uint32_t i) { return Triple{i, i + 1, i + 2}; }}) {
    std::vector<uint32_t> idx;
    for (uint32_t i = 0; i < 300000; ++i) {
      const Triple tr = make(i);
      idx.insert(idx.end(), tr.begin(), tr.end());
    }
    EdgesType e = extractEdges(FromIndices(std::move(idx)));
    quickSortEdges(e, 0);
    EXPECT_TRUE(std::is_sorted(e.begin(), e.end(), EdgesType::EdgeLess));
  }
  const Nbrs same = BuildNbrs(FromIndices(std::vector<uint32_t>(3000, 7)));
  for (const auto& s : same) EXPECT_EQ(s, (Triple{N, N, N}));
}

TEST(Neighbor, EdgesTypeSortInterface) {
  EdgesType e = {{5, 1, 0}, {5, 0, 1}, {2, 1, 2}};
  EXPECT_EQ(e.Len(), 3u);
  EXPECT_TRUE(e.Less(1, 0));  // equal P0: P1 decides
  EXPECT_TRUE(e.Less(2, 1));  // P0 decides
  EXPECT_FALSE(e.Less(0, 0));
  EXPECT_FALSE((EdgesType{{1, 1, 0}, {1, 1, 9}}).Less(0, 1)) << "F is ignored";
  e.Swap(0, 2);
  EXPECT_EQ(e[0], (EdgeIdx{2, 1, 2}));
  const EdgesType x = extractEdges(FromIndices({3, 1, 2}));
  EXPECT_EQ(x, (EdgesType{{3, 1, 0}, {2, 1, 0}, {3, 2, 0}}));
}

}  // namespace
}  // namespace tessivar::neighbor
