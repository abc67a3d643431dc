/*
 * Runs per-layer callbacks through ParallelFor and turns what they throw into a failure that names
 * the layer. Both public runners pass through RunLayers, which catches inside the task so that no
 * exception reaches ParallelFor; PrintDuration is a plain sequential sum.
 */
#include "vatpress/layers.hpp"

#include "core/base/parallel.hpp"

namespace tessivar::vatpress {

namespace detail {

Error ThrownError(int64_t index, std::exception_ptr e) {
  std::string what = "unknown exception";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    what = ex.what();
  } catch (...) {
  }
  return Error("layer " + std::to_string(index) + ": " + what);
}

int Workers(const RunOptions& opt, int64_t n) {
  const int64_t w = opt.Workers > 0 ? opt.Workers : ProcessorCount();
  // No more workers than layers, and at least one: 8 asked for 3 layers gives 3, and 0 layers
  // still gives 1.
  return int(std::max<int64_t>(1, std::min(w, n)));
}

}  // namespace detail

Status RunLayers(int64_t n, const std::function<Status(int64_t)>& task, RunOptions opt) {
  return ParallelFor(
      n,
      [&](int64_t i) -> Status {
        try {
          return task(i);
        } catch (...) {
          return detail::ThrownError(i, std::current_exception());
        }
      },
      ParallelOptions{.threads = detail::Workers(opt, n), .name = "layers"});
}

Status WithAllLayers(const Printable& p, const LayerFn& fn, RunOptions opt) {
  return RunLayers(p.Size().Layers, [&](int64_t i) { return fn(p, i); }, opt);
}

Status WithEachLayer(const Printable& p, const LayerFn& fn, RunOptions opt) {
  // The lock belongs to this call and is held for the whole of fn, so callbacks do not overlap
  // here, while another call takes its own.
  std::mutex mu;
  return RunLayers(
      p.Size().Layers,
      [&](int64_t i) {
        std::lock_guard lk(mu);
        return fn(p, i);
      },
      opt);
}

int64_t PrintDuration(const Printable& p) {
  const int64_t n = p.Size().Layers;
  int64_t total = 0;
  for (int64_t i = 0; i < n; ++i) {
    const int64_t d = p.LayerExposure(i).Duration();
    // Saturate rather than wrap on absurd exposures.
    if (__builtin_add_overflow(total, d, &total)) return d > 0 ? INT64_MAX : INT64_MIN;
  }
  return total;
}

}  // namespace tessivar::vatpress
