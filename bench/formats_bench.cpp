// Printer-file writers: a 2,000-layer 4K (3840 x 2160) print encoded to each format, once on
// one processor and once on all of them. Reports layers per second, the file size and the peak
// resident memory. The layers are cross-sections of a few round parts with anti-aliased edges
// (twenty distinct sections, reused up the parts), handed out from memory, so the figures are
// the writers' own work.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <chrono>
#include <cmath>

#include "bench_util.hpp"
#include "vatpress/format.hpp"
#include "vatpress/print.hpp"

namespace tessivar {
namespace {

constexpr int kLayers = 2000, kWidth = 3840, kHeight = 2160;

class DiscPrint : public vatpress::Print {
 public:
  DiscPrint() {
    for (int k = 0; k < 20; ++k) sections_.push_back(bench::DiscSection4K(k));
    Properties.Size = {kWidth, kHeight, {134.4f, 75.6f}, kLayers, 0.05f};
    Properties.Exposure = {2.5f, 1, 255, 6, 60, 0, 150};
    Properties.Bottom.LightOnTime = 30;
    Properties.Bottom.LiftHeight = 6;
    Properties.Bottom.LiftSpeed = 60;
    Properties.Bottom.Count = 5;
  }
  Result<image::Image> LayerImage(int64_t i) const override { return sections_[size_t(i / 100) % sections_.size()]; }

 private:
  std::vector<image::Image> sections_;
};

const DiscPrint& print() {
  static const DiscPrint p;
  return p;
}

// Counts the bytes instead of keeping them.
class CountingOutput final : public vatpress::Output {
 public:
  Status Write(const char*, size_t n) override {
    bytes += n;
    return Ok();
  }
  using Output::Write;
  uint64_t bytes = 0;
};

void encode(benchmark::State& state, const std::string& suffix) {
  const DiscPrint& p = print();
  const bench::CoreLimit cores(state.range(0) == 1);
  double seconds = 0;
  for (auto _ : state) {
    auto f = vatpress::NewFormat("bench" + suffix, {});
    if (!f) {
      state.SkipWithError(f.error().Message().c_str());
      break;
    }
    bench::ResetPeak();
    CountingOutput out;
    const auto t0 = std::chrono::steady_clock::now();
    Status s = f->Formatter().Encode(out, p);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!s) {
      state.SkipWithError(s.error().Message().c_str());
      break;
    }
    state.counters["MB"] = double(out.bytes) / 1e6;
  }
  state.counters["layers/s"] = kLayers / seconds;
  state.counters["cores"] = cores.Count();
  state.counters["peak_MiB"] = double(bench::ProcStatusKiB("VmHWM:")) / 1024;
}

}  // namespace
}  // namespace tessivar

int main(int argc, char** argv) {
  for (const char* suffix : {".cws", ".zip", ".sl1", ".zcodex", ".pws", ".pw0", ".lgs"}) {
    benchmark::RegisterBenchmark((std::string("BM_Encode") + suffix).c_str(),
                                 [suffix](benchmark::State& s) { tessivar::encode(s, suffix); })
        ->Arg(0)
        ->Arg(1)
        ->Iterations(1)
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
