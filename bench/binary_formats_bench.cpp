// Binary printer files: a 2,000-layer 4K (3840 x 2160) print encoded to ".ctb", ".cbddlp",
// ".photon", ".fdg" and ".phz" with the default options (the plate exporter's flow), once on
// one processor and once on all of them, then decoded back (Decode and every layer image, the
// layers decoded in parallel). Reports layers per second, the file size and the peak resident
// memory. The layers are cross-sections of a few round parts with anti-aliased edges (grey
// levels), twenty distinct sections repeated up the parts.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>

#include "bench_util.hpp"
#include "vatpress/format.hpp"
#include "vatpress/layers.hpp"

namespace tessivar {
namespace {

constexpr int kLayers = 2000, kWidth = 3840, kHeight = 2160;
const char* const kSuffixes[] = {".ctb", ".cbddlp", ".photon", ".fdg", ".phz"};

class BenchPrint : public vatpress::Print {
 public:
  BenchPrint() {
    Properties.Size.X = kWidth;
    Properties.Size.Y = kHeight;
    Properties.Size.Layers = kLayers;
    Properties.Size.LayerHeight = 0.05f;
    Properties.Size.Millimeter = {134.4f, 75.6f};
    Properties.Exposure.LightOnTime = 2.5f;
    Properties.Exposure.LiftHeight = 5;
    Properties.Exposure.LiftSpeed = 60;
    Properties.Bottom.LightOnTime = 30;
    Properties.Bottom.Count = 5;
    for (int k = 0; k < 20; ++k) sections_.push_back(bench::DiscSection4K(k));
    image::Image preview(image::Model::RGBA, image::Rect(0, 0, 400, 300));
    for (size_t k = 0; k < preview.Pix().size(); k += 4) preview.Pix()[k + 3] = 255;
    Properties.Preview[vatpress::PreviewType::Huge] = preview;
    Properties.Preview[vatpress::PreviewType::Tiny] = preview;
  }
  Result<image::Image> LayerImage(int64_t i) const override { return sections_[size_t(i / 100) % sections_.size()]; }

 private:
  std::vector<image::Image> sections_;
};

const BenchPrint& print() {
  static const BenchPrint p;
  return p;
}

Result<std::string> encode(const char* suffix) {
  auto f = vatpress::NewFormat(std::string("bench") + suffix, {});
  if (!f) return f.error();
  vatpress::StringOutput out;
  TESSIVAR_TRY(f->Formatter().Encode(out, print()));
  return std::move(out.Bytes);
}

// One encoded file per format, kept for the decode runs.
const std::string& encoded(const char* suffix) {
  static std::map<std::string, std::string> files;
  auto it = files.find(suffix);
  if (it == files.end()) {
    bench::CoreLimit all(false);
    auto r = encode(suffix);
    it = files.emplace(suffix, r ? std::move(*r) : std::string()).first;
  }
  return it->second;
}

void BM_Encode(benchmark::State& state) {
  const char* suffix = kSuffixes[state.range(0)];
  (void)print();
  bench::CoreLimit cores(state.range(1) == 1);
  double seconds = 0, mb = 0;
  for (auto _ : state) {
    bench::ResetPeak();
    const auto t0 = std::chrono::steady_clock::now();
    auto r = encode(suffix);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!r) {
      state.SkipWithError(r.error().Message().c_str());
      return;
    }
    mb = double(r->size()) / 1e6;
  }
  state.SetLabel(suffix);
  state.counters["layers/s"] = kLayers / seconds;
  state.counters["MB"] = mb;
  state.counters["cores"] = cores.Count();
  state.counters["peak_MiB"] = double(bench::ProcStatusKiB("VmHWM:")) / 1024;
}

void BM_Decode(benchmark::State& state) {
  const char* suffix = kSuffixes[state.range(0)];
  const std::string& file = encoded(suffix);
  bench::CoreLimit cores(state.range(1) == 1);
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto f = vatpress::NewFormat(std::string("bench") + suffix, {});
    auto p = f->Formatter().Decode(vatpress::MemoryInput(file), int64_t(file.size()));
    if (!p) {
      state.SkipWithError(p.error().Message().c_str());
      return;
    }
    const vatpress::Printable& back = **p;
    Status s = vatpress::RunLayers(kLayers, [&](int64_t i) -> Status {
      auto img = back.LayerImage(i);
      if (!img) return img.error();
      benchmark::DoNotOptimize(img->Pix().data());
      return Ok();
    });
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!s) {
      state.SkipWithError(s.error().Message().c_str());
      return;
    }
  }
  state.SetLabel(suffix);
  state.counters["layers/s"] = kLayers / seconds;
  state.counters["cores"] = cores.Count();
}

void args(benchmark::internal::Benchmark* b) {
  for (int f = 0; f < 5; ++f)
    for (int single : {1, 0}) b->Args({f, single});
}
BENCHMARK(BM_Encode)->Apply(args)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Decode)->Apply(args)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace tessivar

BENCHMARK_MAIN();
