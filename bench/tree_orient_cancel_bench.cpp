// How soon a long tool stops once its control is cancelled: the support tree (with its
// orientation and base plate) on a sphere of about 1M facets and the orientation of one of about
// 5M facets. A first run, not cancelled,
// times each stage from the progress reports; then, for each stage, runs are cancelled from
// another thread at 10%, 50% and 90% of the way through it, and the time from the cancel to
// the tool's return is printed (the worst of them last).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/control.hpp"
#include "support/autotree/build.hpp"
#include "tools/orient/orient.hpp"
#include "web/tools/tool_routes.hpp"
#include "bench_util.hpp"

namespace {

using namespace tessivar;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// One run of a tool under a control: the progress reports as they came, with their times.
struct Report {
  int64_t done = 0;
  Clock::duration at{};
};

// Runs `tool` with a control; when `cancelAfter` reports have come and then `delay` has passed,
// cancels it from this thread. Returns the reports, and the time from the cancel to the
// return (negative when the tool ended before the cancel).
struct Run {
  std::vector<Report> reports;
  double cancelToReturn = -1;
  bool cancelled = false;
  Clock::duration total{};
};

Run runOnce(const std::function<bool(const Control&)>& tool, size_t cancelAfter, Clock::duration delay,
            bool cancel) {
  Run out;
  std::mutex mu;
  std::condition_variable cv;
  const Clock::time_point start = Clock::now();
  Control::Hooks hooks;
  hooks.progress = [&](int64_t done, int64_t) {
    std::lock_guard lk(mu);
    out.reports.push_back({done, Clock::now() - start});
    cv.notify_all();
  };
  Control ctl(std::move(hooks));
  bool finished = false;
  Clock::time_point returned;
  std::thread worker([&] {
    out.cancelled = !tool(ctl);
    std::lock_guard lk(mu);
    returned = Clock::now();
    finished = true;
    cv.notify_all();
  });
  if (cancel) {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return finished || out.reports.size() >= cancelAfter; });
    if (!finished) {
      lk.unlock();
      std::this_thread::sleep_for(delay);
      const Clock::time_point at = Clock::now();
      ctl.Cancel();
      lk.lock();
      cv.wait(lk, [&] { return finished; });
      if (returned >= at) out.cancelToReturn = seconds(returned - at);
    }
  }
  worker.join();
  out.total = returned - start;
  return out;
}

// Cancels the tool inside each stage (a stage runs from one report to the next; the first from
// the start) at three points of it, and prints the times.
void measure(const char* name, const std::function<bool(const Control&)>& tool,
             const std::vector<std::string>& stageNames) {
  const Run plain = runOnce(tool, 0, {}, false);
  std::printf("%s: %.2f s without a cancel, %zu progress reports\n", name, seconds(plain.total),
              plain.reports.size());
  double worst = 0;
  for (size_t s = 0; s < plain.reports.size() && s < stageNames.size(); ++s) {
    const Clock::duration from = s == 0 ? Clock::duration{} : plain.reports[s - 1].at;
    const Clock::duration length = plain.reports[s].at - from;
    std::printf("  %-22s %.3f s:", stageNames[s].c_str(), seconds(length));
    for (double f : {0.1, 0.5, 0.9}) {
      const auto delay = std::chrono::duration_cast<Clock::duration>(length * f);
      const Run r = runOnce(tool, s, delay, true);
      if (r.cancelToReturn < 0 || !r.cancelled) {
        std::printf("  %3.0f%%: ended first", f * 100);
        continue;
      }
      worst = std::max(worst, r.cancelToReturn);
      std::printf("  %3.0f%%: %.3f s", f * 100, r.cancelToReturn);
    }
    std::printf("\n");
  }
  std::printf("  worst time from cancel to return: %.3f s\n\n", worst);
}

}  // namespace

int main() {
  // The support tree of the tree benchmark's 1M-facet sphere, as the route runs it: oriented
  // first, tree mode, bracing, heads on the model allowed, a base plate under it.
  const mesh::Mesh sphere1M = bench::UvSphere(500, 1000, 50, 5);
  autotree::BuildConfig cfg;
  cfg.points.minDistanceMM = 2;
  cfg.points.overhangAngleDeg = 45;
  cfg.tree.headPenetrationMM = 0.2f;
  cfg.tree.headFrontRadiusMM = 0.2f;
  cfg.tree.headBackRadiusMM = 0.5f;
  cfg.tree.headFallbackRadiusMM = 0.2f;
  cfg.tree.headWidthMM = 1;
  cfg.tree.baseRadiusMM = 1;
  cfg.tree.baseHeightMM = 0.5f;
  cfg.routing = {.straight = false, .bracing = true, .modelToModel = true, .tree = true};
  cfg.orientation = {.enabled = true, .thresholdDeg = 45, .supportDiameterMM = 0.5f};
  cfg.plate.enabled = true;
  const autotree::BuildSteps steps = tools::SupportTreeSteps();
  std::printf("support tree on %u facets\n", sphere1M.Count());
  measure(
      "support tree",
      [&](const Control& ctl) {
        return bool(autotree::BuildTree(sphere1M.Clone(), {}, cfg, steps, ctl));
      },
      {"orientation", "point placement", "merging points", "octree and shells", "routing", "base plate"});

  // The orientation of the 5M-facet sphere of the model-tool benchmark, on every core.
  // The sphere stays as it is (no turn costs less), so one mesh serves every run.
  mesh::Mesh sphere5M = bench::UvSphere(1000, 2500, 50, 2);
  std::printf("orientation on %u facets\n", sphere5M.Count());
  std::vector<std::string> stages = {"neighbour table"};
  for (int k = 1; k <= 8; ++k) stages.push_back("candidate " + std::to_string(k));
  measure(
      "orientation", [&](const Control& ctl) { return bool(orient::AutoOrient(sphere5M, 45, 0.5f, ctl)); },
      stages);
  return 0;
}
