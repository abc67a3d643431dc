// Model tools on large meshes: automatic orientation of spheres of about 1M and 5M facets (on
// every core and on one), splitting a 1M-facet mesh of 10,000 separate shells (with the
// footprint grouping), and a base plate under a 1M-facet model with 1,000 supports.
#include <benchmark/benchmark.h>

#include <map>
#include <vector>

#include "core/mesh/mesh.hpp"
#include "tools/baseplate/baseplate.hpp"
#include "tools/orient/orient.hpp"
#include "tools/split/split.hpp"
#include "bench_util.hpp"
#include "../tests/tools/split/shapes.hpp"

namespace {

using namespace tessivar;
using tri::Vertex;

// range 1: 998,000 facets; range 5: 4,995,000 facets. Lifted 2 mm so heights count.
const mesh::Mesh& sphere(int64_t millions) {
  static std::map<int64_t, mesh::Mesh> cache;
  auto it = cache.find(millions);
  if (it == cache.end())
    it = cache.emplace(millions, millions == 5 ? bench::UvSphere(1000, 2500, 50, 2)
                                               : bench::UvSphere(500, 1000, 50, 2)).first;
  return it->second;
}

void BM_Orient(benchmark::State& state) {
  const mesh::Mesh& base = sphere(state.range(0));
  const unsigned threads = static_cast<unsigned>(state.range(1));
  float cost = 0;
  bench::ResetPeak();
  for (auto _ : state) {
    state.PauseTiming();
    mesh::Mesh m = base.Clone();
    state.ResumeTiming();
    orient::Orienter o(m, 45, 0.5f);
    o.Threads = threads;
    auto r = o.autoOrient();
    if (!r) state.SkipWithError(r.error().Message().c_str());
    cost = r ? r->Cost : 0;
    benchmark::DoNotOptimize(cost);
  }
  state.counters["peak MiB"] = double(bench::ProcStatusKiB("VmHWM:")) / 1024;
  state.counters["facets"] = base.Count();
  state.counters["facets/s"] =
      benchmark::Counter(double(base.Count()) * state.iterations(), benchmark::Counter::kIsRate);
}

// 10,000 spheres of 100 facets each on a 100 x 100 grid, 3 mm apart: 1,000,000 facets.
const mesh::Mesh& shells() {
  static const mesh::Mesh m = [] {
    std::vector<Vertex> t;
    t.reserve(3'000'000);
    for (int i = 0; i < 100; ++i)
      for (int j = 0; j < 100; ++j) {
        const auto s = testmodels::Sphere({3.0f * i, 3.0f * j, 2}, 1, 6, 10);
        t.insert(t.end(), s.begin(), s.end());
      }
    return testmodels::MakeMesh(t);
  }();
  return m;
}

void BM_Split(benchmark::State& state) {
  const mesh::Mesh& m = shells();
  size_t out = 0;
  for (auto _ : state) {
    auto s = split::Split(m);
    out = s.Meshes.size();
    if (state.range(0)) out = split::Merge2DIntersections(s.Meshes).size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["facets"] = m.Count();
  state.counters[state.range(0) ? "groups" : "shells"] = double(out);
  state.counters["facets/s"] =
      benchmark::Counter(double(m.Count()) * state.iterations(), benchmark::Counter::kIsRate);
}

// The footprint grouping of the 10,000 shells' boxes: the sweep (range 0) against the pairwise
// test of every two boxes with the same joining (range 1), the baseline it replaces.
void BM_Group(benchmark::State& state) {
  static const std::vector<boundary::Boundaries> boxes = [] {
    std::vector<boundary::Boundaries> b;
    for (const auto& s : split::Split(shells()).Meshes) b.push_back(*s.Boundaries);
    return b;
  }();
  size_t groups = 0;
  for (auto _ : state) {
    if (state.range(0) == 0) {
      groups = split::OverlapGroups(boxes).size();
    } else {
      std::vector<size_t> parent(boxes.size());
      for (size_t i = 0; i < parent.size(); ++i) parent[i] = i;
      auto find = [&](size_t a) {
        while (parent[a] != a) a = parent[a] = parent[parent[a]];
        return a;
      };
      for (size_t i = 0; i < boxes.size(); ++i)
        for (size_t j = i + 1; j < boxes.size(); ++j)
          if (split::Overlap2D(boxes[i], boxes[j])) parent[find(j)] = find(i);
      groups = 0;
      for (size_t i = 0; i < parent.size(); ++i) groups += find(i) == i;
    }
    benchmark::DoNotOptimize(groups);
  }
  state.counters["boxes"] = double(boxes.size());
  state.counters["groups"] = double(groups);
}

// 1,000 cones of 24 facets standing in a 40 x 25 grid under the 1M-facet sphere.
const std::vector<mesh::Mesh>& supports() {
  static const std::vector<mesh::Mesh> s = [] {
    std::vector<mesh::Mesh> out;
    for (int i = 0; i < 40; ++i)
      for (int j = 0; j < 25; ++j) {
        const float x = -39 + 2.0f * i, y = -24 + 2.0f * j;
        out.push_back(testmodels::MakeMesh(shapes::Cone(x, y, 0.5f, 20)));
      }
    return out;
  }();
  return s;
}

void BM_BasePlate(benchmark::State& state) {
  const mesh::Mesh& m = sphere(1);
  const auto& s = supports();
  size_t facets = 0;
  bench::ResetPeak();
  for (auto _ : state) {
    auto plate = baseplate::Generate(m, s, 2);
    if (!plate) state.SkipWithError(plate.error().Message().c_str());
    facets = plate ? plate->Count() : 0;
    benchmark::DoNotOptimize(facets);
  }
  state.counters["peak MiB"] = double(bench::ProcStatusKiB("VmHWM:")) / 1024;
  state.counters["model facets"] = m.Count();
  state.counters["supports"] = double(s.size());
  state.counters["plate facets"] = double(facets);
}

// range(0): model size in millions of facets; range(1): threads (0 for every core).
BENCHMARK(BM_Orient)
    ->ArgsProduct({{1, 5}, {0, 1}})
    ->ArgNames({"Mfacets", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// range(0): 1 also groups the shells by footprint.
BENCHMARK(BM_Split)->Arg(0)->Arg(1)->ArgName("group")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Group)->Arg(0)->Arg(1)->ArgName("pairwise")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BasePlate)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
