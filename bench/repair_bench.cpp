// Mesh repair: Fix on clean tori of 1M and 5M facets and on a dirty 1M torus (facets shuffled,
// 1 % repeated with their indices turned, 0.5 % taken out), and hole filling alone on 10k and
// 100k border edges, as many small holes (all filled) and as two long loops (chained, left
// open). Each reports CPU time and the peak memory the step adds over the mesh itself; the
// chaining beside the plain rescan of the border list it replaces.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <random>

#include "bench_util.hpp"
#include "core/mlog/mlog.hpp"
#include "tools/repair/fixer.hpp"

using namespace tessivar;

namespace {

// A torus of u x v quads, two facets each, vertices shared, wound outwards.
mesh::Mesh Torus(int u, int v) {
  tri::Tris t;
  t.V.reserve(size_t(u) * v);
  for (int i = 0; i < u; ++i)
    for (int j = 0; j < v; ++j) {
      const double a = 2 * M_PI * i / u, b = 2 * M_PI * j / v;
      const double r = 40 + 15 * std::cos(b);
      t.V.push_back({float(r * std::cos(a)), float(r * std::sin(a)), float(60 + 15 * std::sin(b))});
    }
  auto id = [u, v](int i, int j) { return uint32_t((i % u) * v + (j % v)); };
  t.T.reserve(size_t(6) * u * v);
  for (int i = 0; i < u; ++i)
    for (int j = 0; j < v; ++j) {
      const uint32_t a = id(i, j), b = id(i + 1, j), c = id(i + 1, j + 1), d = id(i, j + 1);
      t.T.insert(t.T.end(), {a, b, c, a, c, d});
    }
  return mesh::TriToMesh(std::move(t));
}

// The facets of t without those for which drop(f) holds.
void Drop(tri::Tris& t, const std::function<bool(uint32_t)>& drop) {
  size_t w = 0;
  for (uint32_t f = 0; f < t.Count(); ++f)
    if (!drop(f)) {
      std::copy_n(t.T.begin() + 3 * size_t(f), 3, t.T.begin() + w);
      w += 3;
    }
  t.T.resize(w);
}

mesh::Mesh Dirty(int u, int v) {
  mesh::Mesh m = Torus(u, v);
  tri::Tris& t = *m.Tris;
  std::mt19937 rng(7);
  Drop(t, [&](uint32_t) { return rng() % 200 == 0; });
  const uint32_t n = t.Count();
  for (uint32_t k = 0; k < n / 100; ++k) {
    const uint32_t f = rng() % n;
    t.T.insert(t.T.end(), {t.T[3 * f + 1], t.T[3 * f + 2], t.T[3 * f]});
  }
  std::vector<uint32_t> order(t.Count());
  for (uint32_t f = 0; f < order.size(); ++f) order[f] = f;
  std::shuffle(order.begin(), order.end(), rng);
  std::vector<uint32_t> shuffled;
  shuffled.reserve(t.T.size());
  for (uint32_t f : order) shuffled.insert(shuffled.end(), t.T.begin() + 3 * f, t.T.begin() + 3 * f + 3);
  t.T = std::move(shuffled);
  return m;
}

// Separate triangular holes: the first facet of every other quad in both directions.
mesh::Mesh SmallHoles(uint32_t holes) {
  const int u = 1000, v = 500;
  mesh::Mesh m = Torus(u, v);
  Drop(*m.Tris, [&](uint32_t f) {
    const uint32_t q = f / 2, i = q / v, j = q % v;
    return f % 2 == 0 && i % 2 == 0 && j % 2 == 0 && (i / 2) * (v / 2) + j / 2 < holes;
  });
  return m;
}

// One ring of quads cut out around the tube: two loops of v edges each. The facets are
// shuffled, so that the border edges come in no useful order.
mesh::Mesh LongLoops(int u, int v) {
  mesh::Mesh m = Torus(u, v);
  tri::Tris& t = *m.Tris;
  Drop(t, [&](uint32_t f) { return f / 2 / uint32_t(v) == 0; });
  std::vector<uint32_t> order(t.Count());
  for (uint32_t f = 0; f < order.size(); ++f) order[f] = f;
  std::shuffle(order.begin(), order.end(), std::mt19937(11));
  std::vector<uint32_t> shuffled;
  shuffled.reserve(t.T.size());
  for (uint32_t f : order) shuffled.insert(shuffled.end(), t.T.begin() + 3 * f, t.T.begin() + 3 * f + 3);
  t.T = std::move(shuffled);
  return m;
}

void Quiet() { mlog::SetSink([](std::string_view) {}); }

double MiB(long kib) { return kib / 1024.0; }

void RunFix(benchmark::State& state, const mesh::Mesh& base) {
  Quiet();
  double extra = 0;
  uint32_t after = 0;
  size_t open = 0;
  for (auto _ : state) {
    state.PauseTiming();
    mesh::Mesh m = base.Clone();
    bench::ResetPeak();
    const long before = bench::ProcStatusKiB("VmRSS:");
    state.ResumeTiming();
    repair::Fixer f(m, 0);
    auto st = f.Fix();
    if (!st) state.SkipWithError(st.error().what());
    state.PauseTiming();
    extra = std::max(extra, MiB(bench::ProcStatusKiB("VmHWM:") - before));
    after = f.Mesh().Count();
    open = 0;
    for (const auto& e : neighbor::BuildNbrs(*f.Mesh().Tris))
      for (uint32_t s : e) open += s == neighbor::kNone;
    state.ResumeTiming();
  }
  state.counters["open_slots_out"] = double(open);
  state.SetItemsProcessed(int64_t(base.Count()) * state.iterations());
  state.counters["facets_in"] = base.Count();
  state.counters["facets_out"] = after;
  state.counters["mesh_MiB"] = double(base.SizeByte()) / (1 << 20);
  state.counters["peak_extra_MiB"] = extra;
}

void BM_FixClean1M(benchmark::State& state) {
  static const mesh::Mesh m = Torus(1000, 500);
  RunFix(state, m);
}
BENCHMARK(BM_FixClean1M)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(3);

void BM_FixClean5M(benchmark::State& state) {
  static const mesh::Mesh m = Torus(2236, 1118);
  RunFix(state, m);
}
BENCHMARK(BM_FixClean5M)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(2);

void BM_FixDirty1M(benchmark::State& state) {
  static const mesh::Mesh m = Dirty(1000, 500);
  RunFix(state, m);
}
BENCHMARK(BM_FixDirty1M)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(3);

// fillHoles alone, after the table is built.
void RunFill(benchmark::State& state, const mesh::Mesh& base, uint32_t threshold) {
  Quiet();
  double extra = 0;
  uint32_t added = 0, border = 0;
  for (auto _ : state) {
    state.PauseTiming();
    repair::Fixer f(base.Clone(), threshold);
    border = 0;
    for (const auto& e : f.n)
      for (uint32_t s : e) border += s == neighbor::kNone;
    bench::ResetPeak();
    const long before = bench::ProcStatusKiB("VmRSS:");
    state.ResumeTiming();
    f.fillHoles(threshold);
    state.PauseTiming();
    extra = std::max(extra, MiB(bench::ProcStatusKiB("VmHWM:") - before));
    added = f.Mesh().Count() - base.Count();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(border) * state.iterations());
  state.counters["border_edges"] = border;
  state.counters["facets_added"] = added;
  state.counters["peak_extra_MiB"] = extra;
}

void BM_FillSmallHoles10k(benchmark::State& state) {
  static const mesh::Mesh m = SmallHoles(3334);
  RunFill(state, m, 50);
}
BENCHMARK(BM_FillSmallHoles10k)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FillSmallHoles100k(benchmark::State& state) {
  static const mesh::Mesh m = SmallHoles(33334);
  RunFill(state, m, 50);
}
BENCHMARK(BM_FillSmallHoles100k)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ChainLongLoops10k(benchmark::State& state) {
  static const mesh::Mesh m = LongLoops(200, 5000);
  RunFill(state, m, 50);
}
BENCHMARK(BM_ChainLongLoops10k)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ChainLongLoops100k(benchmark::State& state) {
  static const mesh::Mesh m = LongLoops(20, 50000);
  RunFill(state, m, 50);
}
BENCHMARK(BM_ChainLongLoops100k)->Unit(benchmark::kMillisecond)->Iterations(5);

// A cylinder of n sides closed at the bottom by a fan and open at the top: one flat circular
// hole of n edges, covered in its plane.
mesh::Mesh OpenCylinder(int n) {
  tri::Tris t;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * M_PI * i / n;
    t.V.push_back({float(50 * std::cos(a)), float(50 * std::sin(a)), 0});
    t.V.push_back({float(50 * std::cos(a)), float(50 * std::sin(a)), 20});
  }
  const uint32_t centre = uint32_t(t.V.size());
  t.V.push_back({0, 0, 0});
  for (int i = 0; i < n; ++i) {
    const uint32_t b0 = 2 * i, t0 = 2 * i + 1, b1 = 2 * ((i + 1) % n), t1 = b1 + 1;
    t.T.insert(t.T.end(), {b0, b1, t1, b0, t1, t0, centre, b1, b0});
  }
  return mesh::TriToMesh(std::move(t));
}

void BM_FillFlatLoop100k(benchmark::State& state) {
  static const mesh::Mesh m = OpenCylinder(100000);
  RunFill(state, m, 0xFFFFFFFFu);
  if (state.counters["facets_added"] != 100000 - 2) state.SkipWithError("the flat hole was not covered");
}
BENCHMARK(BM_FillFlatLoop100k)->Unit(benchmark::kMillisecond)->Iterations(3);

// Baseline: the chaining as a rescan of the remaining list from its first edge after every
// extension, on the same border edges.
void RunRescan(benchmark::State& state, const mesh::Mesh& m) {
  repair::Fixer f(m.Clone(), 50);
  std::vector<std::pair<uint32_t, uint32_t>> edges;
  const auto& t = f.Mesh().Tris->T;
  for (uint32_t j = 0; j < f.n.size(); ++j)
    for (int k = 0; k < 3; ++k)
      if (f.n[j][k] == neighbor::kNone) edges.emplace_back(t[3 * j + k], t[3 * j + (k + 1) % 3]);
  size_t loops = 0;
  for (auto _ : state) {
    auto rest = edges;
    loops = 0;
    while (!rest.empty()) {
      std::deque<uint32_t> c{rest[0].first, rest[0].second};
      rest.erase(rest.begin());
      for (bool grew = true; grew && c.front() != c.back();) {
        grew = false;
        for (size_t i = 0; i < rest.size(); ++i) {
          const auto [d, e] = rest[i];
          if (d == c.back()) c.push_back(e);
          else if (e == c.front()) c.push_front(d);
          else if (e == c.back()) c.push_back(d);
          else if (d == c.front()) c.push_front(e);
          else continue;
          rest.erase(rest.begin() + long(i));
          grew = true;
          break;
        }
      }
      ++loops;
    }
    benchmark::DoNotOptimize(loops);
  }
  state.SetItemsProcessed(int64_t(edges.size()) * state.iterations());
  state.counters["loops"] = double(loops);
}
void BM_ChainLongLoops10k_BaselineRescan(benchmark::State& state) {
  static const mesh::Mesh m = LongLoops(200, 5000);
  RunRescan(state, m);
}
BENCHMARK(BM_ChainLongLoops10k_BaselineRescan)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ChainLongLoops100k_BaselineRescan(benchmark::State& state) {
  static const mesh::Mesh m = LongLoops(20, 50000);
  RunRescan(state, m);
}
BENCHMARK(BM_ChainLongLoops100k_BaselineRescan)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
