// The execution trace's cost to the tasks it watches: a span when no trace runs (the hooks in
// request handling, slicing layers and tools pay this always), beside an empty loop body, and a
// span while a trace records (named by text, and by text with a blank and a second text, as a
// request is).
#include <benchmark/benchmark.h>

#include <string>

#include "core/trace/trace.hpp"

namespace tessivar {
namespace {

void BM_Baseline(benchmark::State& state) {
  int64_t n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(++n);
}
BENCHMARK(BM_Baseline);

void BM_SpanWithoutTrace(benchmark::State& state) {
  const std::string path = "/api/editor/v1/hollowing";
  int64_t n = 0;
  for (auto _ : state) {
    const trace::Span span("request", "POST", path);
    benchmark::DoNotOptimize(++n);
  }
}
BENCHMARK(BM_SpanWithoutTrace);

void BM_SpanWhileTracing(benchmark::State& state) {
  const std::string path = "/api/editor/v1/hollowing";
  int64_t n = 0, i = 0;
  trace::Start();
  for (auto _ : state) {
    if (++i % (1 << 18) == 0) {  // stay under the kept events' cap
      state.PauseTiming();
      (void)trace::Stop();
      trace::Start();
      state.ResumeTiming();
    }
    const trace::Span span("request", "POST", path);
    benchmark::DoNotOptimize(++n);
  }
  (void)trace::Stop();
}
BENCHMARK(BM_SpanWhileTracing);

}  // namespace
}  // namespace tessivar

BENCHMARK_MAIN();
