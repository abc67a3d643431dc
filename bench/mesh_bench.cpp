// Mesh throughput: parsing a 1M-triangle mesh buffer, building a 1M-triangle mesh with vertex
// de-duplication, and the height sort, each beside a simple baseline measured in the same run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstring>
#include <unordered_map>

#include "core/mesh/mesh.hpp"
#include "core/mlog/mlog.hpp"
#include "core/tri/tris.hpp"

using namespace tessivar;

namespace {

// Times mesh parsing, indexed building and height sorting on one synthetic torus. The corner list
// is made once and shared; the builder turns it into an indexed mesh, and that mesh's serialised
// bytes feed the parser and the memory-copy baseline. Both caches are function-local statics
// filled on first use, so each benchmark touches the data it needs before its timed loop. Peak
// memory belongs to the whole process, so those figures depend on which benchmarks ran earlier.
constexpr int kU = 1000, kV = 500;  // 2 * kU * kV = 1,000,000 triangles

// The triangles of a torus, three corners each, in grid order: every inner vertex is named by
// six triangles, so de-duplication matters as it does for real meshes.
const std::vector<tri::Vertex>& TorusCorners() {
  static const std::vector<tri::Vertex> corners = [] {
    std::vector<tri::Vertex> out;
    out.reserve(size_t(6) * kU * kV);
    // The modulo wraps both directions: i = 1000 gives exactly the coordinates of i = 0. The seam
    // corners therefore match bit for bit and merge, which sin(2 * pi) would not guarantee, being
    // slightly off zero.
    auto at = [](int i, int j) {
      const double u = 2 * M_PI * (i % kU) / kU, v = 2 * M_PI * (j % kV) / kV;
      const double r = 40 + 15 * std::cos(v);
      return tri::Vertex{float(r * std::cos(u)), float(r * std::sin(u)), float(60 + 15 * std::sin(v))};
    };
    for (int i = 0; i < kU; ++i)
      for (int j = 0; j < kV; ++j) {
        const auto a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
        // Both triangles share the diagonal a-c and the same winding.
        out.insert(out.end(), {a, b, c, a, c, d});
      }
    return out;
  }();
  return corners;
}

tri::Tris BuildTorus() {
  const auto& c = TorusCorners();
  tri::Tris t = tri::Tris::New();
  const uint32_t n = uint32_t(c.size() / 3);
  t.Allocate(n);
  for (uint32_t i = 0; i < n; ++i) t.AddTri(i, c[3 * i], c[3 * i + 1], c[3 * i + 2]);
  t.QuickFinalize();
  return t;
}

const std::string& TorusBuffer() {
  static const std::string buf = [] {
    auto r = BuildTorus().RawReader();
    return *r->ReadAll();
  }();
  return buf;
}

// On Linux ru_maxrss is in KiB and is a high-water mark that never falls.
double PeakRssMiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024.0;
}

void Quiet() { mlog::SetSink([](std::string_view) {}); }

void BM_ParseMesh(benchmark::State& state) {
  Quiet();
  const std::string& buf = TorusBuffer();
  // Taken after the buffer exists, so building it is not counted as growth. Parsing that stays
  // below an earlier peak shows as zero growth.
  const double before = PeakRssMiB();
  uint64_t tris = 0;
  for (auto _ : state) {
    auto m = mesh::ParseMesh(buf);
    if (!m) state.SkipWithError(m.error().what());
    tris += m->Count();
    benchmark::DoNotOptimize(m->Boundaries->ZMax);
  }
  // The count is already summed over the iterations, so it is not multiplied by them here.
  state.SetItemsProcessed(int64_t(tris));
  state.SetBytesProcessed(int64_t(buf.size()) * state.iterations());
  state.counters["buffer_MiB"] = double(buf.size()) / (1 << 20);
  state.counters["peak_rss_MiB"] = PeakRssMiB();
  state.counters["rss_growth_MiB"] = PeakRssMiB() - before;
}
BENCHMARK(BM_ParseMesh)->Unit(benchmark::kMillisecond);

// Baseline: copying the buffer's bytes once, the least any parser must do.
void BM_ParseMesh_BaselineMemcpy(benchmark::State& state) {
  const std::string& buf = TorusBuffer();
  std::vector<char> dst(buf.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), buf.data(), buf.size());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(2) * kU * kV * state.iterations());
  state.SetBytesProcessed(int64_t(buf.size()) * state.iterations());
}
BENCHMARK(BM_ParseMesh_BaselineMemcpy)->Unit(benchmark::kMillisecond);

void BM_DedupBuild(benchmark::State& state) {
  Quiet();
  // Fills the corner cache now; otherwise the first timed iteration would include generating it.
  TorusCorners();
  size_t verts = 0;
  for (auto _ : state) {
    tri::Tris t = BuildTorus();
    verts = t.V.size();
    benchmark::DoNotOptimize(t.T.data());
  }
  state.SetItemsProcessed(int64_t(2) * kU * kV * state.iterations());
  state.counters["vertices"] = double(verts);
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}
BENCHMARK(BM_DedupBuild)->Unit(benchmark::kMillisecond);

// Baseline: the same de-duplication through std::unordered_map.
void BM_DedupBuild_BaselineUnorderedMap(benchmark::State& state) {
  const auto& c = TorusCorners();
  struct KeyHash {
    size_t operator()(const tri::VertexKey& k) const {
      // The unsigned casts keep a negative Y in the low 32 bits; sign extension would overwrite
      // the bits holding X.
      return std::hash<uint64_t>()((uint64_t(uint32_t(k.X)) << 32 | uint32_t(k.Y)) ^
                                   (uint64_t(uint32_t(k.Z)) * 0x9E3779B97F4A7C15ull));
    }
  };
  for (auto _ : state) {
    std::unordered_map<tri::VertexKey, uint32_t, KeyHash> index;
    // Six corners name each vertex, so 3,000,000 / 6 = 500,000 entries fit without a rehash.
    index.reserve(c.size() / 6);
    std::vector<tri::Vertex> v;
    std::vector<uint32_t> t(c.size());
    for (size_t k = 0; k < c.size(); ++k) {
      // The size is read before the push, so it is the slot a new vertex will take; a repeated key
      // keeps its first index.
      auto [it, added] = index.try_emplace(tri::KeyOf(c[k]), uint32_t(v.size()));
      if (added) v.push_back(c[k]);
      t[k] = it->second;
    }
    benchmark::DoNotOptimize(t.data());
  }
  state.SetItemsProcessed(int64_t(2) * kU * kV * state.iterations());
}
BENCHMARK(BM_DedupBuild_BaselineUnorderedMap)->Unit(benchmark::kMillisecond);

void BM_SortByZ(benchmark::State& state) {
  Quiet();
  const tri::Tris base = BuildTorus();
  for (auto _ : state) {
    state.PauseTiming();
    // The sort works in place, so every iteration needs a fresh unsorted copy, made off the clock.
    tri::Tris t = base;
    state.ResumeTiming();
    t.SortByZ();
    benchmark::DoNotOptimize(t.T.data());
  }
  state.SetItemsProcessed(int64_t(base.Count()) * state.iterations());
}
BENCHMARK(BM_SortByZ)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
