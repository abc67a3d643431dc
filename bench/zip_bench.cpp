// Folder streams: ZipFoldersOnFly over a job folder of 1,000 layer-sized files (already
// compressed image data with blank runs, 48 KiB each), read to the end as a download would.
// Reports input MB/s and the peak resident memory the stream adds; the baseline is raw
// DEFLATE level 1 of the same files read one by one, without the zip framing or the pipe.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/compress/compress.hpp"
#include "bench_util.hpp"

namespace tessivar {
namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 1000;
constexpr size_t kFileSize = 48 * 1024;

struct Job {
  fs::path dir;
  uint64_t bytes = 0;
  Job() {
    dir = fs::temp_directory_path() / ("zip_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::mt19937 rng(1);
    std::string data(kFileSize, '\0');
    for (int i = 0; i < kFiles; ++i) {
      // Two thirds high-entropy (a compressed layer image), one third long zero runs.
      for (size_t k = 0; k < kFileSize; ++k)
        data[k] = (k % 3072) < 2048 ? static_cast<char>(rng()) : 0;
      std::ofstream(dir / (std::to_string(i + 1) + ".png"), std::ios::binary) << data;
      bytes += kFileSize;
    }
  }
  ~Job() { fs::remove_all(dir); }
};

Job& job() {
  static Job j;
  return j;
}

void BM_ZipFoldersOnFly(benchmark::State& state) {
  Job& j = job();
  std::vector<char> buf(32 * 1024);
  uint64_t zipped = 0;
  double peakMiB = 0;
  for (auto _ : state) {
    bench::ResetPeak();
    const long base = bench::ProcStatusKiB("VmRSS:");
    auto r = compress::FolderAsReader(j.dir.string());
    zipped = 0;
    for (;;) {
      auto n = r->Read(buf.data(), buf.size());
      if (!n) {
        state.SkipWithError(n.error().Message().c_str());
        return;
      }
      if (*n == 0) break;
      zipped += *n;
    }
    peakMiB = std::max(peakMiB, (bench::ProcStatusKiB("VmHWM:") - base) / 1024.0);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * j.bytes));
  state.counters["zip_MiB"] = zipped / 1048576.0;
  state.counters["peak_rss_added_MiB"] = peakMiB;
}
BENCHMARK(BM_ZipFoldersOnFly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_DeflateFilesBaseline(benchmark::State& state) {
  Job& j = job();
  for (auto _ : state) {
    for (int i = 0; i < kFiles; ++i) {
      std::ifstream f(j.dir / (std::to_string(i + 1) + ".png"), std::ios::binary);
      std::string data(std::istreambuf_iterator<char>(f), {});
      auto d = compress::Deflate(data, 1);
      benchmark::DoNotOptimize(d);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * j.bytes));
}
BENCHMARK(BM_DeflateFilesBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace tessivar

BENCHMARK_MAIN();
