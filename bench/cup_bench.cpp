// Cup detection on a 100 mm cube hollowed with 2 mm walls, without and with the gyroid
// infill (layers per second at the route's 0.1 mm step, holes per layer, the slicing and the
// chaining apart), and the hole matching of one busy layer through the grid index against a
// scan of the whole layer.
#include <benchmark/benchmark.h>

#include <map>

#include "tools/cup/cup.hpp"
#include "tools/cup/index.hpp"
#include "tools/hollow/hollow.hpp"
#include "bench_util.hpp"

namespace {

using namespace tessivar;
using tri::Vertex;

// Hollowed (infill 0) or hollowed with infill (1), at a hollowing precision of 1 to 5.
const mesh::Mesh& part(int64_t infill, int64_t precision) {
  static std::map<int64_t, mesh::Mesh> cache;
  const int64_t key = infill * 10 + precision;
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  const mesh::Mesh cube = testmodels::MakeMesh(
      testmodels::Voxels(1, 1, 1, 100.0f, Vertex{0, 0, 0}, [](int, int, int) { return true; }));
  const float p = float(precision);
  auto m = infill ? hollow::HollowWithInfill(cube, 2, p) : hollow::HollowMesh(cube, 2, p);
  return cache.emplace(key, std::move(*m)).first->second;
}

void BM_Detect(benchmark::State& state) {
  mesh::Mesh m = part(state.range(0), state.range(1)).Clone();
  size_t issues = 0, layers = 0, holes = 0, most = 0;
  double slice = 0, chain = 0;
  for (auto _ : state) {
    // Detect, in its two halves: the slicing, and the chaining and classifying of holes.
    double t0 = bench::ThreadCpuSeconds();
    auto ex = detect::SliceVector(m, "bench", 0.1f);
    slice = bench::ThreadCpuSeconds() - t0;
    t0 = bench::ThreadCpuSeconds();
    auto [cups, traps] = cup::detectIssues(*ex);
    issues = cup::ConvertToIssue(cups, traps).size();
    chain = bench::ThreadCpuSeconds() - t0;
    layers = ex->Layers.size();
    for (const auto& l : ex->Layers) {
      size_t k = 0;
      for (const auto& e : l.Expolygons) k += e.Holes.size();
      holes += k;
      most = std::max(most, k);
    }
  }
  state.counters["facets"] = double(m.Count());
  state.counters["layers"] = double(layers);
  state.counters["holes/layer"] = double(holes) / double(layers);
  state.counters["most holes"] = double(most);
  state.counters["issues"] = double(issues);
  state.counters["slice_s"] = slice;
  state.counters["chain_s"] = chain;
  state.counters["layers/s"] = double(layers) / (slice + chain);
}

// A 100 mm plate 2 mm thick perforated by a 100 x 100 grid of 0.5 mm square holes: ten
// thousand holes a layer, none of them large, the worst case of a scan.
const mesh::Mesh& perforated() {
  static const mesh::Mesh m = testmodels::MakeMesh(testmodels::Voxels(
      200, 200, 1, Vertex{0.5f, 0.5f, 2}, Vertex{0, 0, 0},
      [](int i, int j, int) { return !(i % 2 == 1 && j % 2 == 1); }));
  return m;
}

// The busiest layer's holes matched against the layer below, indexed (0) or scanned (1), of
// the infill at a hollowing precision of 1 to 5, or (0) of the perforated plate.
void BM_HoleMatching(benchmark::State& state) {
  mesh::Mesh m = state.range(1) == 0 ? perforated().Clone() : part(1, state.range(1)).Clone();
  auto ex = detect::SliceVector(m, "bench", 0.1f);
  size_t busiest = 1, most = 0;
  for (size_t i = 1; i < ex->Layers.size(); ++i) {
    size_t k = 0;
    for (const auto& e : ex->Layers[i].Expolygons) k += e.Holes.size();
    if (k > most) most = k, busiest = i;
  }
  auto rects = [&](size_t i) {
    std::vector<cup::Rect> r;
    for (const auto& e : ex->Layers[i].Expolygons)
      for (const auto& h : e.Holes) r.push_back(cup::shrunk(h));
    return r;
  };
  const std::vector<cup::Rect> below = rects(busiest - 1), here = rects(busiest);
  const bool scan = state.range(0) == 1;
  int64_t found = 0;
  for (auto _ : state) {
    if (scan) {
      for (const cup::Rect& q : here)
        for (size_t i = 0; i < below.size(); ++i)
          if (cup::overlap(below[i], q)) {
            found += int64_t(i);
            break;
          }
    } else {
      const cup::RectIndex idx(below);  // built once a layer, as the detection does
      for (const cup::Rect& q : here) found += idx.First(q);
    }
  }
  benchmark::DoNotOptimize(found);
  state.counters["holes"] = double(here.size());
  state.counters["matches/s"] =
      benchmark::Counter(double(here.size()) * state.iterations(), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_Detect)
    ->Args({0, 3})
    ->Args({1, 2})
    ->Args({1, 5})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_HoleMatching)
    ->Args({0, 2})
    ->Args({1, 2})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
