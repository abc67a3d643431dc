#include "vatpress/layers.hpp"

#include "core/base/os.hpp"
#include "records/host/host.hpp"

namespace tessivar::vatpress {

int UsableProcessors() {
  if (const int n = os::AffinityProcessors(); n > 0) return n;
  return std::max(1, host::Current()->LogicalCPUs());
}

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
  const int64_t w = opt.Workers > 0 ? opt.Workers : UsableProcessors();
  return int(std::max<int64_t>(1, std::min(w, n)));
}

void RunWorkers(int workers, const std::function<void()>& worker) {
  std::vector<std::thread> threads;
  threads.reserve(size_t(workers));
  for (int k = 0; k < workers; ++k) {
    try {
      threads.emplace_back(worker);
    } catch (const std::system_error&) {
      break;  // the threads already started do all the layers
    }
  }
  if (threads.empty()) worker();
  for (auto& t : threads) t.join();
}

}  // namespace detail

Status RunLayers(int64_t n, const std::function<Status(int64_t)>& task, RunOptions opt) {
  if (n <= 0) return Ok();
  const int workers = detail::Workers(opt, n);
  std::mutex mu;
  int64_t next = 0;
  int64_t failedAt = n;
  std::optional<Error> failure;

  auto worker = [&] {
    for (;;) {
      int64_t i;
      {
        std::lock_guard lk(mu);
        if (next >= failedAt) return;
        i = next++;
      }
      Status s;
      try {
        s = task(i);
      } catch (...) {
        s = detail::ThrownError(i, std::current_exception());
      }
      if (!s) {
        std::lock_guard lk(mu);
        if (i < failedAt) {
          failedAt = i;
          failure = s.error();
        }
      }
    }
  };

  detail::RunWorkers(workers, worker);
  if (failure) return *failure;
  return Ok();
}

Status WithAllLayers(const Printable& p, const LayerFn& fn, RunOptions opt) {
  return RunLayers(p.Size().Layers, [&](int64_t i) { return fn(p, i); }, opt);
}

Status WithEachLayer(const Printable& p, const LayerFn& fn, RunOptions opt) {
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
