// Geometry core throughput: triangle adjacency over a closed 1M-triangle mesh (parallel edge
// sort against the same sort on one thread) and ray casts per second, against candidate lists
// of grid-cell size and against the whole 1M-triangle mesh.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "core/mesh/mesh.hpp"
#include "core/neighbor/neighbor.hpp"
#include "core/raycast/raycast.hpp"
#include "core/tri/tris.hpp"

namespace tessivar {
namespace {

// A closed torus of 2 * rings * segs triangles with shared vertices, its triangles shuffled as
// they come out of a height sort rather than in grid order.
tri::Tris Torus(uint32_t rings, uint32_t segs, float R = 40, float r = 10) {
  tri::Tris t;
  t.V.reserve(size_t(rings) * segs);
  for (uint32_t i = 0; i < rings; ++i) {
    const double u = 2 * M_PI * i / rings;
    for (uint32_t j = 0; j < segs; ++j) {
      const double v = 2 * M_PI * j / segs;
      t.V.push_back({float((R + r * std::cos(v)) * std::cos(u)), float((R + r * std::cos(v)) * std::sin(u)),
                     float(r * std::sin(v) + r)});
    }
  }
  t.T.reserve(size_t(rings) * segs * 6);
  for (uint32_t i = 0; i < rings; ++i)
    for (uint32_t j = 0; j < segs; ++j) {
      const uint32_t a = i * segs + j, b = i * segs + (j + 1) % segs;
      const uint32_t c = ((i + 1) % rings) * segs + j, d = ((i + 1) % rings) * segs + (j + 1) % segs;
      t.T.insert(t.T.end(), {a, c, d, a, d, b});
    }
  std::mt19937 rng(42);
  const uint32_t n = t.Count();
  for (uint32_t i = n - 1; i > 0; --i) {
    const uint32_t k = std::uniform_int_distribution<uint32_t>(0, i)(rng);
    for (int c = 0; c < 3; ++c) std::swap(t.T[3 * size_t(i) + c], t.T[3 * size_t(k) + c]);
  }
  return t;
}

const tri::Tris& MillionTorus() {
  static const tri::Tris t = Torus(1000, 500);  // 1,000,000 triangles
  return t;
}

void BM_BuildNbrs(benchmark::State& state) {
  const auto exec = state.range(0) ? neighbor::Exec::Parallel : neighbor::Exec::Sequential;
  const tri::Tris& t = MillionTorus();
  for (auto _ : state) {
    auto nb = neighbor::BuildNbrs(t, exec);
    benchmark::DoNotOptimize(nb.data());
  }
  state.SetLabel(exec == neighbor::Exec::Parallel ? "parallel sort" : "sequential sort");
  state.counters["triangles"] = t.Count();
  state.counters["triangles/s"] =
      benchmark::Counter(double(t.Count()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BuildNbrs)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

const mesh::Mesh& TorusMesh() {
  static const mesh::Mesh m = mesh::TriToMesh(tri::Tris(MillionTorus()));
  return m;
}

// Rays from above the torus straight down, through its ring.
std::vector<tri::Vertex> Origins(size_t n) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> ang(0, 2 * float(M_PI)), rad(31, 49);
  std::vector<tri::Vertex> o(n);
  for (auto& v : o) {
    const float a = ang(rng), r = rad(rng);
    v = {r * std::cos(a), r * std::sin(a), 30};
  }
  return o;
}

// The candidates a cell grid would name for a vertical ray: the triangles whose first corner
// lies in the ray's 0.5 mm cell.
struct Cells {
  static constexpr float kCell = 0.5f, kLo = -55;
  static constexpr int kN = 220;
  std::vector<std::vector<uint32_t>> cell = std::vector<std::vector<uint32_t>>(kN * kN);
  static int at(float c) { return std::clamp(int((c - kLo) / kCell), 0, kN - 1); }
  explicit Cells(const mesh::Mesh& m) {
    for (uint32_t i = 0; i < m.Count(); ++i) {
      const tri::Vertex v = m.Tri(i)[0];
      cell[at(v.Y) * kN + at(v.X)].push_back(i);
    }
  }
  const std::vector<uint32_t>& For(tri::Vertex o) const { return cell[at(o.Y) * kN + at(o.X)]; }
};

const Cells& TorusCells() {
  static const Cells c(TorusMesh());
  return c;
}

// A cast against the candidate list of the ray's cell (cell-grid sized lists) or against
// 1024 triangles picked anywhere in the mesh (every load a cache miss).
void BM_FastCastHit(benchmark::State& state) {
  const mesh::Mesh& m = TorusMesh();
  raycast::RayCast rc(m);
  rc.SetFace(raycast::kBoth);
  const auto origins = Origins(1024);
  std::vector<std::vector<uint32_t>> lists(origins.size());
  std::mt19937 rng(3);
  std::uniform_int_distribution<uint32_t> any(0, m.Count() - 1);
  for (size_t k = 0; k < origins.size(); ++k) {
    if (state.range(0) == 0) {
      lists[k] = TorusCells().For(origins[k]);
    } else {
      lists[k].resize(size_t(state.range(0)));
      for (auto& t : lists[k]) t = any(rng);
    }
  }
  size_t casts = 0, tests = 0, hits = 0, i = 0;
  for (auto _ : state) {
    const size_t k = i++ % origins.size();
    auto r = rc.FastCastHit(origins[k], {0, 0, -1}, 40, lists[k]);
    hits += r->second.size();
    tests += lists[k].size();
    ++casts;
  }
  state.SetLabel(state.range(0) == 0 ? "cell lists" : "scattered triangles");
  state.counters["casts/s"] = benchmark::Counter(double(casts), benchmark::Counter::kIsRate);
  state.counters["triangle tests/s"] = benchmark::Counter(double(tests), benchmark::Counter::kIsRate);
  state.counters["list"] = double(tests) / double(casts);
  state.counters["hits/cast"] = double(hits) / double(casts);
}
BENCHMARK(BM_FastCastHit)->Arg(0)->Arg(1024);

void BM_DoesIntersect(benchmark::State& state) {
  const mesh::Mesh& m = TorusMesh();
  raycast::RayCast rc(m);
  const auto origins = Origins(1024);
  std::vector<std::vector<uint32_t>> lists(origins.size());
  for (size_t k = 0; k < origins.size(); ++k) lists[k] = TorusCells().For(origins[k]);
  size_t casts = 0, i = 0;
  for (auto _ : state) {
    const size_t k = i++ % origins.size();
    benchmark::DoNotOptimize(*rc.DoesIntersect(origins[k], {0, 0, -1}, 40, lists[k]));
    ++casts;
  }
  state.counters["casts/s"] = benchmark::Counter(double(casts), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DoesIntersect);

// A cast against every triangle of the 1M-triangle mesh.
void BM_CastWholeMesh(benchmark::State& state) {
  const mesh::Mesh& m = TorusMesh();
  raycast::RayCast rc(m);
  rc.SetFace(raycast::kBoth);
  const auto origins = Origins(64);
  size_t casts = 0, hits = 0, i = 0;
  for (auto _ : state) {
    auto r = rc.Cast(origins[i++ % origins.size()], {0, 0, -1}, 40);
    hits += r->size();
    ++casts;
  }
  state.counters["casts/s"] = benchmark::Counter(double(casts), benchmark::Counter::kIsRate);
  state.counters["triangle tests/s"] =
      benchmark::Counter(double(casts) * m.Count(), benchmark::Counter::kIsRate);
  state.counters["hits/cast"] = double(hits) / double(casts);
}
BENCHMARK(BM_CastWholeMesh)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessivar

BENCHMARK_MAIN();
