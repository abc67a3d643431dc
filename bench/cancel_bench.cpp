// How soon a long tool stops once its task id is cancelled: hollowing at the finest precision
// (with and without the gyroid infill) on spheres of about 100k and 1M facets, the repair of
// a model with a large open hole, and cup detection of a cube hollowed with infill. Each run is cancelled
// from another thread at a share of the tool's uncancelled time, so that the cancel lands in
// every stage in turn (the uncancellable ones included); the time reported is from the cancel
// to the tool's return (manual time), with the progress the tool had reported by then.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "bench_util.hpp"
#include "records/task/task.hpp"
#include "tools/cup/cup.hpp"
#include "tools/hollow/hollow.hpp"
#include "tools/repair/fixer.hpp"

namespace {

using namespace tessivar;
using Clock = std::chrono::steady_clock;

// The 1M sphere without its top cap (a hole of 1000 edges), the rim made wavy so that the
// hole lies in no plane: the repair's hole cover is its longest stage.
const mesh::Mesh& openSphere() {
  static const mesh::Mesh m = [] {
    mesh::Mesh s = bench::HollowingSphere(1).Clone();
    float top = -1e9f;
    for (uint32_t i = 0; i < s.Count(); ++i)
      for (const auto& v : s.Tri(i)) top = std::max(top, v.Z);
    std::vector<tri::Vertex> corners;
    corners.reserve(size_t(s.Count()) * 3);
    for (uint32_t i = 0; i < s.Count(); ++i) {
      const auto t = s.Tri(i);
      if (t[0].Z == top || t[1].Z == top || t[2].Z == top) continue;  // the cap's fan
      corners.insert(corners.end(), t.begin(), t.end());
    }
    float rim = -1e9f;
    for (const auto& v : corners) rim = std::max(rim, v.Z);
    for (auto& v : corners)
      if (v.Z == rim && std::fmod(std::atan2(v.Y, v.X) + 10, 0.02f) < 0.01f) v.Z -= 0.1f;
    return testmodels::MakeMesh(corners);
  }();
  return m;
}

const mesh::Mesh& hollowedCube() {
  static const mesh::Mesh m = [] {
    const mesh::Mesh cube = testmodels::MakeMesh(
        testmodels::Voxels(1, 1, 1, 100.0f, tri::Vertex{0, 0, 0}, [](int, int, int) { return true; }));
    return *hollow::HollowWithInfill(cube, 2, 2);
  }();
  return m;
}

// One tool run under a control made from a task id, the percent it last reported kept.
using Tool = std::function<Status(Control&)>;

struct Run {
  double seconds = 0;      // the whole run, or from the cancel to the return
  int64_t percent = -1;    // progress reported when the cancel came
  bool cancelled = false;  // the tool ended with ErrCancelled
};

Run run(const Tool& tool, double cancelAfter) {
  static std::atomic<int> next{0};
  const std::string id = "bench-cancel-" + std::to_string(++next);
  std::atomic<int64_t> percent{-1};
  Control byID = task::ControlFor(id);
  Control::Hooks h;
  h.canceled = [byID] { return byID.Cancelled(); };
  h.progress = [&percent](int64_t done, int64_t total) {
    if (total > 0) percent.store(done * 100 / total);
  };
  Control ctl(std::move(h));
  Run r;
  std::atomic<bool> finished{false};
  Clock::time_point cancelledAt{};
  std::atomic<int64_t> percentAtCancel{-1};
  const Clock::time_point start = Clock::now();
  std::thread canceller;
  if (cancelAfter > 0)
    canceller = std::thread([&] {
      const auto at = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(cancelAfter));
      while (!finished.load() && Clock::now() < at) std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (finished.load()) return;
      percentAtCancel.store(percent.load());
      cancelledAt = Clock::now();
      task::Cancel(id);
    });
  const Status st = tool(ctl);
  const Clock::time_point end = Clock::now();
  finished.store(true);
  if (canceller.joinable()) canceller.join();
  r.cancelled = !st && st.error().Kind() == ErrorKind::kCancelled;
  r.percent = percentAtCancel.load();
  r.seconds = std::chrono::duration<double>(end - (r.cancelled ? cancelledAt : start)).count();
  return r;
}

// The uncancelled time of a tool, measured once after a first run (which is slower: the
// allocator's memory is not yet there).
double fullTime(const std::string& key, const Tool& tool) {
  static std::map<std::string, double> cache;
  auto it = cache.find(key);
  if (it == cache.end()) {
    run(tool, 0);
    it = cache.emplace(key, run(tool, 0).seconds).first;
  }
  return it->second;
}

// Argument tenthArg: the tenth (1 to 9) of 90% of the uncancelled time at which the cancel
// comes; the margin keeps the last cancels before the end when a run is quicker than the
// measured one.
void cancelAt(benchmark::State& state, int tenthArg, const std::string& key, const Tool& tool) {
  const double full = fullTime(key, tool);
  const double share = 0.9 * double(state.range(tenthArg)) / 10;
  Run r;
  for (auto _ : state) {
    r = run(tool, share * full);
    if (!r.cancelled) {
      state.SkipWithError("the tool ended before the cancel");
      break;
    }
    state.SetIterationTime(r.seconds);
  }
  state.counters["uncancelled_s"] = full;
  state.counters["percent_at_cancel"] = double(r.percent);
  state.counters["cancel_to_return_ms"] = r.seconds * 1000;
}

void BM_HollowCancel(benchmark::State& state) {
  const mesh::Mesh& m = bench::HollowingSphere(state.range(0));
  const bool infill = state.range(1) != 0;
  const Tool tool = [&](Control& ctl) -> Status {
    auto r = infill ? hollow::HollowWithInfill(m, 2, 5, ctl) : hollow::HollowMesh(m, 2, 5, ctl);
    if (!r) return Fail(r.error());
    return Ok();
  };
  cancelAt(state, 2, "hollow " + std::to_string(state.range(0)) + " " + std::to_string(infill), tool);
}
BENCHMARK(BM_HollowCancel)
    ->ArgsProduct({{0, 1}, {0, 1}, {1, 2, 3, 4, 5, 6, 7, 8, 9}})
    ->ArgNames({"1M", "infill", "tenth"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

void BM_RepairCancel(benchmark::State& state) {
  openSphere();  // made before anything is timed
  const Tool tool = [](Control& ctl) -> Status {
    repair::Fixer f(openSphere().Clone(), 100000);
    return f.Fix(ctl);
  };
  cancelAt(state, 0, "repair", tool);
}
BENCHMARK(BM_RepairCancel)
    ->DenseRange(1, 9)
    ->ArgName("tenth")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

void BM_CupCancel(benchmark::State& state) {
  hollowedCube();
  const Tool tool = [](Control& ctl) -> Status {
    mesh::Mesh m = hollowedCube().Clone();
    auto r = cup::Detect(m, "bench", 0.1f, ctl);
    if (!r) return Fail(r.error());
    return Ok();
  };
  cancelAt(state, 0, "cup", tool);
}
BENCHMARK(BM_CupCancel)
    ->DenseRange(1, 9)
    ->ArgName("tenth")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
