// Plate export: a 2,000-layer 4K (3840 x 2160) job folder converted to UVJ by ConvertTo (stage,
// zip, read back, decode every layer, encode every layer), once on one processor and once on
// all of them. Reports layers per second and the peak resident memory of the run. The layers
// are cross-sections of a few round parts (discs of varying size), PNG-encoded as the slicer
// leaves them.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "bench_util.hpp"
#include "core/base/file.hpp"
#include "vatpress/exporter/exporter.hpp"
#include "vatpress/png.hpp"

namespace tessivar {
namespace {

namespace fs = std::filesystem;

constexpr int kLayers = 2000, kWidth = 3840, kHeight = 2160;

struct Job {
  fs::path dir;
  plate::PlateStruct plate;
  std::unique_ptr<format::OptionsFile> options = std::make_unique<format::OptionsFile>();
  profile::Struct profile;
  Job() {
    dir = fs::temp_directory_path() / ("export_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Twenty distinct sections, reused up the part (a part's layers repeat their outline).
    std::vector<std::string> pngs;
    for (int k = 0; k < 20; ++k) pngs.push_back(*vatpress::EncodePNG(bench::DiscSection4K(k)));
    for (int n = 1; n <= kLayers; ++n) {
      std::ofstream(dir / (std::to_string(n) + ".png"), std::ios::binary) << pngs[size_t(n / 100) % pngs.size()];
    }
    std::ofstream(dir / "3d.png", std::ios::binary) << pngs[0];
    plate.CustomDir = dir.string();
    plate.LayersCount = kLayers;
    options->PWidth = kWidth;
    options->PHeight = kHeight;
    options->XPixelSize = options->YPixelSize = 0.035;
    profile.Depth = 50;
    profile.CureTime = 2.5;
    profile.SupportLayerNumber = 5;
  }
  ~Job() { fs::remove_all(dir); }
};

Job& job() {
  static Job j;
  return j;
}

void BM_ConvertToUVJ(benchmark::State& state) {
  Job& j = job();
  const bench::CoreLimit cores(state.range(0) == 1);
  double seconds = 0;
  for (auto _ : state) {
    bench::ResetPeak();
    const auto t0 = std::chrono::steady_clock::now();
    auto r = exporter::ConvertTo(j.plate, *j.options, j.profile, "uvj");
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!r) {
      state.SkipWithError(r.error().Message().c_str());
      break;
    }
    state.counters["MB"] = double(fs::file_size(r->Path)) / 1e6;
    fs::remove(r->Path);
  }
  state.counters["layers/s"] = kLayers / seconds;
  state.counters["cores"] = cores.Count();
  state.counters["peak_MiB"] = double(bench::ProcStatusKiB("VmHWM:")) / 1024;
}
// One 4K layer's share of the work, on one thread: decoding its PNG and encoding it again.
void BM_LayerCodec(benchmark::State& state) {
  Job& j = job();
  const std::string png = *ReadFile((j.dir / "1000.png").string());
  const image::Image img = *vatpress::DecodePNG(png);
  for (auto _ : state) {
    if (state.range(0) == 0) benchmark::DoNotOptimize(vatpress::DecodePNG(png));
    else if (state.range(0) == 1) benchmark::DoNotOptimize(vatpress::EncodePNG(img));
    else benchmark::DoNotOptimize(vatpress::EncodePNG(img, vatpress::PngCompression::Fast));
  }
  state.SetLabel(state.range(0) == 0 ? "decode" : state.range(0) == 1 ? "encode default" : "encode fast");
  state.counters["layers/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  if (state.range(0) > 0) {
    const auto c = state.range(0) == 1 ? vatpress::PngCompression::Default : vatpress::PngCompression::Fast;
    state.counters["KB"] = double(vatpress::EncodePNG(img, c)->size()) / 1e3;
  }
}
BENCHMARK(BM_LayerCodec)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_ConvertToUVJ)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace tessivar

BENCHMARK_MAIN();
