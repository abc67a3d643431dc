// Support point generation on spheres of about 100k and 1M facets and on twenty overlapping
// spheres of 1M facets in all: the whole run (points per second), the time of each pass, and
// the shell labelling with the inside test's columns.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <vector>

#include "core/manipulate/transform.hpp"
#include "core/mesh/mesh.hpp"
#include "core/neighbor/neighbor.hpp"
#include "support/autopoint/autopoint.hpp"
#include "support/cluster/cluster.hpp"
#include "support/grid/solid.hpp"
#include "bench_util.hpp"

namespace {

using namespace tessivar;
using tri::Vertex;

constexpr float kGap = 2, kAngle = 45, kSuppDiam = 0.5f, kSlab = 0.2f;

const mesh::Mesh& model(int64_t size) {
  static std::map<int64_t, mesh::Mesh> cache;
  auto it = cache.find(size);
  if (it == cache.end()) {
    // 160 x 320: 101,760 facets; 500 x 1000: 998,000 facets; 20 x 112 x 224: 994,560 facets.
    it = cache
             .emplace(size, size == 2   ? bench::OverlappingSpheres(112, 224)
                            : size == 1 ? bench::UvSphere(500, 1000, 50)
                                        : bench::UvSphere(160, 320, 50))
             .first;
  }
  return it->second;
}

void counters(benchmark::State& state, const mesh::Mesh& m, size_t points) {
  state.counters["facets"] = m.Count();
  state.counters["points"] = double(points);
  state.counters["points/s"] =
      benchmark::Counter(double(points) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_Execute(benchmark::State& state) {
  const mesh::Mesh& m = model(state.range(0));
  size_t points = 0;
  for (auto _ : state) {
    autopoint::PointGenerator g(m, kGap, kAngle, kSuppDiam, kSlab);
    auto r = g.Execute();
    if (!r) state.SkipWithError(r.error().Message().c_str());
    points = r ? r->Points.size() : 0;
    benchmark::DoNotOptimize(points);
  }
  counters(state, m, points);
}

// The shells and the inside test's columns. range(1) 0: from the neighbour table the
// generator has built by then; 1: from the solid's own pairing of edges, as the tree does.
void BM_Solid(benchmark::State& state) {
  const mesh::Mesh& m = model(state.range(0));
  const neighbor::Nbrs table = neighbor::BuildNbrs(m);
  uint32_t shells = 0;
  for (auto _ : state) {
    const grid::Solid s = state.range(1) ? grid::Solid(m) : grid::Solid(m, table);
    shells = s.ShellCount();
    benchmark::DoNotOptimize(shells);
  }
  state.counters["facets"] = m.Count();
  state.counters["shells"] = shells;
}

// One pass at a time; the passes before it run untimed on a fresh generator.
enum Pass { kIslands, kOverhangClusters, kIslandPoints, kOverhangPoints, kHelperPoints };

void BM_Pass(benchmark::State& state) {
  const mesh::Mesh& m = model(state.range(0));
  const auto pass = static_cast<Pass>(state.range(1));
  size_t points = 0;
  for (auto _ : state) {
    state.PauseTiming();
    autopoint::PointGenerator g(m, kGap, kAngle, kSuppDiam, kSlab);
    std::vector<grid::FacetsGroup> islands, kept;
    if (pass >= kIslandPoints) {
      islands = g.DetectIsland();
      (void)g.Solid();  // made during the first passes in a whole run
    }
    if (pass >= kOverhangPoints) {
      const auto clusters = g.detectClusters();
      for (auto& c : g.mergeClusters(cluster::ClusterFacetsGroup(m, clusters, kGap), clusters))
        if (m.TrisArea(c.Facets) >= 2 * kSuppDiam) kept.push_back(std::move(c));
    }
    if (pass >= kOverhangPoints) (void)g.detectSupportPoints(islands, true);
    if (pass >= kHelperPoints) (void)g.detectSupportPoints(kept, false);
    state.ResumeTiming();
    switch (pass) {
      case kIslands:
        points = g.DetectIsland().size();
        break;
      case kOverhangClusters: {
        const auto clusters = g.detectClusters();
        points = g.mergeClusters(cluster::ClusterFacetsGroup(m, clusters, kGap), clusters).size();
        break;
      }
      case kIslandPoints:
        points = g.detectSupportPoints(islands, true)->size();
        break;
      case kOverhangPoints:
        points = g.detectSupportPoints(kept, false)->size();
        break;
      case kHelperPoints:
        points = g.helperPoints().size();
        break;
    }
    benchmark::DoNotOptimize(points);
  }
  state.counters["facets"] = m.Count();
  // Clusters for the first two passes, points for the others.
  state.counters["found"] = double(points);
}

// range(0): 0 for the 100k model, 1 for the 1M model, 2 for the twenty overlapping spheres.
BENCHMARK(BM_Execute)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Solid)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->ArgNames({"model", "own_edges"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Pass)
    ->ArgsProduct({{0, 1},
                   {kIslands, kOverhangClusters, kIslandPoints, kOverhangPoints, kHelperPoints}})
    ->ArgNames({"model", "pass"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
