// Tree supports on spheres of about 100k and 1M facets lifted 5 mm above the plate, and on
// twenty overlapping spheres of 1M facets in all, with the points the support point
// generator places on them: octree build (facets per second, and
// seconds per million facets), ray marches per second, heads per second at 1, 4 and all
// threads, and the whole tree.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <vector>

#include "core/base/parallel.hpp"
#include "core/manipulate/transform.hpp"
#include "core/mesh/mesh.hpp"
#include "support/autopoint/autopoint.hpp"
#include "support/autotree/autotree.hpp"
#include "support/grid/voxel.hpp"
#include "bench_util.hpp"

namespace {

using namespace tessivar;
using tri::Vertex;

struct Case {
  mesh::Mesh mesh;
  std::vector<point::SupportPoint> points;
};

// range 0: the 100k model, 1: the 1M model, 2: the twenty overlapping spheres; built and given
// points once.
const Case& model(int64_t size) {
  static std::map<int64_t, Case> cache;
  auto it = cache.find(size);
  if (it != cache.end()) return it->second;
  Case c{size == 2   ? bench::OverlappingSpheres(112, 224, 5)
         : size == 1 ? bench::UvSphere(500, 1000, 50, 5)
                     : bench::UvSphere(160, 320, 50, 5),
         {}};
  autopoint::PointGenerator g(c.mesh, 2, 45, 0.5f, 0.2f);
  auto pts = g.Execute();
  if (pts)
    for (const auto& p : pts->Points) {
      point::SupportPoint s;
      s.ID = static_cast<uint32_t>(c.points.size());
      s.HeadFrontRadius = 0.2f;
      s.X = p.Position.X, s.Y = p.Position.Y, s.Z = p.Position.Z;
      s.Nx = p.Normal.X, s.Ny = p.Normal.Y, s.Nz = p.Normal.Z;
      c.points.push_back(s);
    }
  return cache.emplace(size, std::move(c)).first->second;
}

autotree::AutoTree makeTree(const Case& c) {
  autotree::TreeConfig cfg;
  cfg.headPenetrationMM = 0.2f;
  cfg.headFrontRadiusMM = 0.2f;
  cfg.headBackRadiusMM = 0.5f;
  cfg.headFallbackRadiusMM = 0.2f;
  cfg.headWidthMM = 1;
  cfg.baseRadiusMM = 1;
  cfg.baseHeightMM = 0.5f;
  auto t = autotree::NewAutoTree(c.mesh, c.points, cfg);
  return std::move(*t);
}

void BM_OctreeBuild(benchmark::State& state) {
  mesh::Mesh m = model(state.range(0)).mesh;
  for (auto _ : state) {
    auto root = grid::GenerateVoxel(m);
    benchmark::DoNotOptimize(root.get());
  }
  const double facets = m.Count();
  state.counters["facets"] = facets;
  state.counters["facets/s"] =
      benchmark::Counter(facets * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["s/Mfacets"] = benchmark::Counter(
      facets * double(state.iterations()) / 1e6,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Rays from random points under the model up towards its centre, each marched through the
// octree; and the same rays cast against every facet, for the ratio.
void BM_RayMarch(benchmark::State& state) {
  mesh::Mesh m = model(state.range(0)).mesh;
  auto root = grid::GenerateVoxel(m);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-40, 40);
  std::vector<std::pair<Vertex, Vertex>> rays;
  for (int i = 0; i < 1024; ++i) {
    const Vertex o{u(rng), u(rng), 1};
    rays.push_back({o, Vertex{0, 0, 55}.Sub(o).Normalize()});
  }
  raycast::RayCast rc(m);
  rc.SetFace(raycast::kBoth);
  size_t k = 0, hits = 0;
  for (auto _ : state) {
    const auto& [o, d] = rays[k++ % rays.size()];
    hits += !root->FirstHits(o, d, o, rc).empty();
  }
  benchmark::DoNotOptimize(hits);
  state.counters["marches/s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FullCast(benchmark::State& state) {
  mesh::Mesh m = model(state.range(0)).mesh;
  raycast::RayCast rc(m);
  rc.SetFace(raycast::kBoth);
  size_t hits = 0;
  for (auto _ : state) {
    auto h = rc.Cast({10, 10, 1}, Vertex{-10, -10, 54}.Normalize(), 1000000);
    hits += h && !h->empty();
  }
  benchmark::DoNotOptimize(hits);
  state.counters["casts/s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// range 0: model; range 1: threads (0 for all cores).
void BM_Heads(benchmark::State& state) {
  const Case& c = model(state.range(0));
  const unsigned threads = state.range(1) ? unsigned(state.range(1)) : unsigned(ProcessorCount());
  size_t heads = 0;
  // Trees are made and dropped outside the timing: dropping the octree of a large model
  // costs more than placing the heads.
  std::optional<autotree::AutoTree> t;
  for (auto _ : state) {
    state.PauseTiming();
    t.reset();
    t.emplace(makeTree(c));
    t->Threads = threads;
    state.ResumeTiming();
    (void)t->FilterAddHeads();
    heads = t->IHeads.size();
  }
  state.counters["threads"] = threads;
  state.counters["points"] = double(c.points.size());
  state.counters["heads"] = double(heads);
  state.counters["points/s"] = benchmark::Counter(double(c.points.size()) * state.iterations(),
                                                  benchmark::Counter::kIsRate);
}

// The whole tree (octree, heads, groups, routing, bracing) in tree mode.
void BM_WholeTree(benchmark::State& state) {
  const Case& c = model(state.range(0));
  size_t pillars = 0;
  for (auto _ : state) {
    autotree::AutoTree t = makeTree(c);
    (void)t.RunSimpleSupport(true, true, true);
    pillars = t.Build->Pillars.size();
  }
  state.counters["facets"] = c.mesh.Count();
  state.counters["points"] = double(c.points.size());
  state.counters["pillars"] = double(pillars);
}

BENCHMARK(BM_OctreeBuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RayMarch)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_FullCast)->Arg(1)->UseRealTime();
BENCHMARK(BM_Heads)
    ->ArgsProduct({{0, 1, 2}, {1, 4, 0}})
    ->ArgNames({"model", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_WholeTree)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
