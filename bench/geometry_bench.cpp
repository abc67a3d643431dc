// Geometry core throughput: triangle adjacency over a closed 1M-triangle mesh (parallel edge
// sort against the same sort on one thread) and ray casts per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "core/neighbor/neighbor.hpp"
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

}  // namespace
}  // namespace tessivar

BENCHMARK_MAIN();
