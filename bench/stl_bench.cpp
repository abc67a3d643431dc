// Binary STL reading: a 1,000,000-triangle torus file read into a mesh (de-duplicated,
// lowest vertex first), beside a baseline that only reads the file and decodes its floats.
// Reports triangles/s and the peak resident memory the read adds.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/mlog/mlog.hpp"
#include "core/reader/reader.hpp"
#include "records/threed/threed.hpp"
#include "bench_util.hpp"

using namespace tessivar;

namespace {

constexpr int kU = 1000, kV = 500;  // 2 * kU * kV = 1,000,000 triangles
constexpr uint32_t kTris = 2 * kU * kV;

// A torus written as binary STL once per run; every inner vertex is named by six triangles.
const std::string& torusFile() {
  static const std::string path = [] {
    std::string p = "/tmp/tessivar_stl_bench_" + std::to_string(::getpid()) + ".stl";
    std::string data(80, '\0');
    data += reader::UInt32ToStr(kTris);
    data.reserve(84 + size_t(50) * kTris);
    auto at = [](int i, int j) {
      const double u = 2 * M_PI * (i % kU) / kU, v = 2 * M_PI * (j % kV) / kV;
      const double r = 40 + 15 * std::cos(v);
      return tri::Vertex{float(r * std::cos(u)), float(r * std::sin(u)), float(60 + 15 * std::sin(v))};
    };
    auto put = [&](tri::Vertex a, tri::Vertex b, tri::Vertex c) {
      data += std::string(12, '\0');
      for (const auto& v : {a, b, c})
        data += reader::Float32ToStr(v.X) + reader::Float32ToStr(v.Y) + reader::Float32ToStr(v.Z);
      data += std::string(2, '\0');
    };
    for (int i = 0; i < kU; ++i)
      for (int j = 0; j < kV; ++j) {
        const auto a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
        put(a, b, c);
        put(a, c, d);
      }
    std::ofstream(p, std::ios::binary).write(data.data(), std::streamsize(data.size()));
    std::atexit([] { std::remove(torusFile().c_str()); });
    return p;
  }();
  return path;
}

void BM_ReadBinarySTL(benchmark::State& state) {
  mlog::SetSink([](std::string_view) {});
  const std::string& path = torusFile();
  double peakMiB = 0;
  uint32_t verts = 0;
  for (auto _ : state) {
    bench::ResetPeak();
    const long base = bench::ProcStatusKiB("VmRSS:");
    auto m = threed::LoadType(path, "stl");
    if (!m || m->Count() != kTris) {
      state.SkipWithError(m ? "wrong triangle count" : m.error().Message().c_str());
      return;
    }
    verts = m->VertexCount();
    peakMiB = std::max(peakMiB, (bench::ProcStatusKiB("VmHWM:") - base) / 1024.0);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kTris);
  state.counters["vertices"] = verts;
  state.counters["peak_rss_added_MiB"] = peakMiB;
  state.counters["mesh_MiB"] = (12.0 * kTris + 12.0 * verts) / 1048576.0;
}
BENCHMARK(BM_ReadBinarySTL)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Baseline: the file read in 1 MB chunks and every corner decoded, nothing stored.
void BM_DecodeFloatsBaseline(benchmark::State& state) {
  const std::string& path = torusFile();
  for (auto _ : state) {
    auto f = reader::FileReader(path);
    std::vector<char> buf(1'000'000);
    (void)f->reader->ReadFull(buf.data(), 84);
    float sum = 0;
    for (;;) {
      auto n = f->reader->Read(buf.data(), buf.size());
      if (!n || *n == 0) break;
      for (size_t r = 0; r + 50 <= *n; r += 50)
        for (int k = 0; k < 9; ++k) sum += reader::BytesToFloat32(buf.data() + r + 12 + 4 * k);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kTris);
}
BENCHMARK(BM_DecodeFloatsBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
