// Plate packing: box-tree build on spheres of about 100k and 1M facets (facets per second),
// annealing steps per second for 2, 10 and 50 copies of a 5k-facet sphere (a whole 2,000,000
// step schedule squeezed into a shorter run, so that every temperature is visited), and the
// largest copy count whose one full pass is estimated to finish within 60 s.
#include <benchmark/benchmark.h>

#include <map>

#include "tools/pack/model.hpp"
#include "tools/tight/tight.hpp"
#include "bench_util.hpp"

namespace {

using namespace tessivar;

const pack::ToolMesh& sphere(int64_t which) {
  static std::map<int64_t, pack::ToolMesh> cache;
  auto it = cache.find(which);
  if (it != cache.end()) return it->second;
  mesh::Mesh m = which == 1   ? bench::UvSphere(500, 1000, 50)
                 : which == 0 ? bench::UvSphere(160, 320, 50)
                              : bench::UvSphere(40, 64, 10);
  return cache.emplace(which, *tight::Convert(m)).first->second;
}

void BM_TreeBuild(benchmark::State& state) {
  const pack::ToolMesh& m = sphere(state.range(0));
  for (auto _ : state) {
    pack::Tree t = pack::NewTreeForMesh(m, tight::kTreeDepth);
    benchmark::DoNotOptimize(t.Boxes.data());
  }
  const double n = double(m.Triangles.size());
  state.counters["facets"] = n;
  state.counters["facets/s"] =
      benchmark::Counter(n * double(state.iterations()), benchmark::Counter::kIsRate);
}

pack::Model copies(int64_t n, pack::Random& rng) {
  pack::Model m(true);
  const pack::ToolMesh& s = sphere(2);
  (void)m.Add(s, tight::kTreeDepth, n, rng);
  m.Deviation = 0.03125 * std::cbrt(s.BoundingBox().Volume());
  return m;
}

// Steps per second of an annealing run of `steps` steps over the whole temperature range.
double stepsPerSecond(int64_t n, int64_t steps) {
  pack::Random rng(1);
  const pack::Model m = copies(n, rng);
  const double s = bench::BestCpuSeconds(
      [&] {
        auto r = pack::Anneal(m, steps, tight::kMaxTemperature, tight::kMinTemperature, rng);
        benchmark::DoNotOptimize(r);
      },
      1);
  return double(steps) / s;
}

void BM_AnnealSteps(benchmark::State& state) {
  const int64_t n = state.range(0);
  const int64_t steps = 200000;
  double rate = 0;
  for (auto _ : state) rate = stepsPerSecond(n, steps);
  state.counters["copies"] = double(n);
  state.counters["steps/s"] = rate;
  state.counters["pass_s"] = double(tight::kSteps) / rate;
}

// Doubles the copy count while a full pass stays within 60 s, then bisects.
void BM_CopiesWithin60s(benchmark::State& state) {
  int64_t good = 0, bad = 0;
  for (auto _ : state) {
    auto fits = [](int64_t n) { return double(tight::kSteps) / stepsPerSecond(n, 50000) <= 60; };
    int64_t n = 8;
    while (fits(n) && n < 4096) n *= 2;
    good = n / 2, bad = n;
    while (bad - good > std::max<int64_t>(1, good / 16)) {
      const int64_t mid = (good + bad) / 2;
      (fits(mid) ? good : bad) = mid;
    }
  }
  state.counters["copies"] = double(good);
}

}  // namespace

BENCHMARK(BM_TreeBuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_AnnealSteps)->Arg(2)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CopiesWithin60s)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
