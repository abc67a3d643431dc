// Hollowing at each precision on spheres of about 100k and 1M facets, with and without the
// gyroid infill (time and peak memory), one drain hole drilled through patches of about 100,
// 1k and 10k triangles of a finely divided plate, and three holes welded into the 1M sphere.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <cmath>

#include "bench_util.hpp"
#include "core/neighbor/neighbor.hpp"
#include "tools/csg/csg.hpp"
#include "tools/hole/hole.hpp"
#include "tools/hollow/hollow.hpp"

namespace {

using namespace tessivar;
using tri::Vertex;

// CPU seconds of every thread of the process: the library works on a thread pool.
double processCpuSeconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Arguments: model (0: 100k, 1: 1M facets), precision, infill. The peak is the growth of the
// resident set over the run, so one configuration a process gives the cleanest figure.
void BM_Hollow(benchmark::State& state) {
  const mesh::Mesh& m = bench::HollowingSphere(state.range(0));
  const float precision = float(state.range(1));
  const bool infill = state.range(2) != 0;
  long peak = 0;
  uint32_t facets = 0;
  double voxel = 0, cpu = 0;
  for (auto _ : state) {
    // Memory the allocator kept from earlier runs would hide this run's own.
    malloc_trim(0);
    bench::ResetPeak();
    const long base = bench::ProcStatusKiB("VmRSS:");
    const double cpu0 = processCpuSeconds();
    hollow::Hollower h(m, 2, precision);
    auto r = infill ? h.HollowWithInfill() : h.Hollow();
    if (!r) state.SkipWithError(r.error().Message().c_str());
    facets = r ? r->Count() - m.Count() : 0;
    voxel = h.Voxel();
    benchmark::DoNotOptimize(facets);
    peak = std::max(peak, bench::ProcStatusKiB("VmHWM:") - base);
    cpu = processCpuSeconds() - cpu0;
  }
  state.counters["cpu_s_all_threads"] = cpu;
  state.counters["input_facets"] = m.Count();
  state.counters["new_facets"] = facets;
  state.counters["voxel_mm"] = voxel;
  state.counters["peak_MiB"] = double(peak) / 1024;
}
BENCHMARK(BM_Hollow)
    ->ArgsProduct({{0, 1}, {1, 2, 3, 4, 5}, {0, 1}})
    ->ArgNames({"1M", "precision", "infill"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// A 40 x 40 mm plate 5 mm thick whose top and bottom are divided into 0.1 mm cells; the hole
// drills 2.5 mm into the top, its radius chosen so that about `patch` triangles lie within
// 1.25 radii of its axis.
const mesh::Mesh& plate() {
  static const mesh::Mesh m = testmodels::MakeMesh(
      testmodels::Voxels(400, 400, 1, Vertex{0.1f, 0.1f, 5}, {0, 0, 0}, [](int, int, int) { return true; }));
  return m;
}

void BM_DrainHole(benchmark::State& state) {
  const double patch = double(state.range(0));
  const float r = float(0.1 * std::sqrt(patch / (2 * M_PI)) / 1.25);
  const std::vector<hole::Hole> holes = {{r, 20.05f, 20.05f, 2.5f, 20.05f, 20.05f, 8}};
  uint32_t selected = 0, after = 0;
  for (auto _ : state) {
    state.PauseTiming();
    mesh::Mesh m = plate().Clone();
    state.ResumeTiming();
    auto d = hole::HoleMesh(m, holes);
    if (!d) state.SkipWithError(d.error().Message().c_str());
    state.PauseTiming();
    after = d ? d->Count() : 0;
    // Facets that left the mesh for the patch: the patch count before the cut.
    mesh::Mesh probe = plate().Clone();
    selected = hole::neighbor(probe, hole::Enlarged(holes[0])).Count();
    state.ResumeTiming();
  }
  state.counters["patch_triangles"] = selected;
  state.counters["mesh_triangles"] = plate().Count();
  state.counters["result_triangles"] = after;
}
BENCHMARK(BM_DrainHole)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Three holes through the 1M-facet sphere, each patch welded to the rest: the drilled mesh
// stays closed (open_slots 0).
void BM_DrillClosed1M(benchmark::State& state) {
  // The sphere stands on the plate: centre (0, 0, 50), radius 50.
  const std::vector<hole::Hole> holes = {{2, 5.3f, 7.1f, 80, 5.3f, 7.1f, 110},
                                         {1.5f, 30, 3.3f, 62.7f, 60, 3.3f, 62.7f},
                                         {1, -8.1f, -20, 35, -8.1f, -60, 35}};
  size_t open = 0;
  uint32_t after = 0;
  long peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    mesh::Mesh m = bench::HollowingSphere(1).Clone();
    malloc_trim(0);
    bench::ResetPeak();
    const long base = bench::ProcStatusKiB("VmRSS:");
    state.ResumeTiming();
    auto d = hole::HoleMesh(m, holes);
    if (!d) state.SkipWithError(d.error().Message().c_str());
    state.PauseTiming();
    peak = std::max(peak, bench::ProcStatusKiB("VmHWM:") - base);
    after = d ? d->Count() : 0;
    open = 0;
    if (d)
      for (const auto& e : neighbor::BuildNbrs(*d->Tris))
        for (uint32_t s : e) open += s == neighbor::kNone;
    state.ResumeTiming();
  }
  state.counters["mesh_triangles"] = bench::HollowingSphere(1).Count();
  state.counters["result_triangles"] = after;
  state.counters["open_slots"] = double(open);
  state.counters["peak_extra_MiB"] = double(peak) / 1024;
}
BENCHMARK(BM_DrillClosed1M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The boolean part alone: the patch made a solid, the cylinder subtracted, triangles again.
void BM_DrainHoleBoolean(benchmark::State& state) {
  const double patch = double(state.range(0));
  const float r = float(0.1 * std::sqrt(patch / (2 * M_PI)) / 1.25);
  const hole::Hole h{r, 20.05f, 20.05f, 2.5f, 20.05f, 20.05f, 8};
  mesh::Mesh rest = plate().Clone();
  const mesh::Mesh nbr = hole::neighbor(rest, hole::Enlarged(h));
  const csg::Solid cyl = csg::Cylinder({h.StartX, h.StartY, h.StartZ}, {h.EndX, h.EndY, h.EndZ}, r);
  uint32_t out = 0;
  for (auto _ : state) {
    auto m = csg::Solid2Mesh(csg::Subtract(csg::Mesh2Solid(nbr), cyl));
    out = m ? m->Count() : 0;
    benchmark::DoNotOptimize(out);
  }
  state.counters["patch_triangles"] = nbr.Count();
  state.counters["out_triangles"] = out;
  state.counters["patch_triangles/s"] =
      benchmark::Counter(double(nbr.Count()) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DrainHoleBoolean)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
