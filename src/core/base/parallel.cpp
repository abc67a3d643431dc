#include "core/base/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/base/file.hpp"
#include "core/os/os.hpp"
#include "core/os/threads.hpp"

namespace tessivar {

int ProcessorCount() {
  int n = os::AffinityProcessors();
  if (n <= 0) n = int(std::thread::hardware_concurrency());
  if (const int quota = os::CpuQuotaProcessors(); quota > 0) n = n > 0 ? std::min(n, quota) : quota;
  return std::max(n, 1);
}

int ParallelThreads(int64_t count, const ParallelOptions& opt) {
  const int64_t per = std::max<int64_t>(opt.min_per_thread, 1);
  const int64_t most = count / per;  // threads that get min_per_thread indices each
  if (most < 2) return 1;
  const int64_t threads = opt.threads > 0 ? opt.threads : ProcessorCount();
  return int(std::min(threads, most));
}

void RunOnThreads(int threads, const std::function<void()>& worker, std::string_view name) {
  std::vector<std::thread> started;
  if (threads > 1) started.reserve(size_t(threads - 1));
  for (int k = 1; k < threads; ++k) {
    try {
      started.emplace_back([&worker, name] {
        os::NameThread(name);
        worker();
      });
    } catch (const std::system_error&) {
      break;  // the threads already running do all the work
    }
  }
  // Should the caller's share throw after all, the others are still joined first.
  std::exception_ptr thrown;
  try {
    worker();
  } catch (...) {
    thrown = std::current_exception();
  }
  for (auto& t : started) t.join();
  if (thrown) std::rethrow_exception(thrown);
}

namespace detail {

Status ParallelFor(int64_t count, const std::function<Status(int64_t)>& fn, const ParallelOptions& opt) {
  if (count <= 0) return Ok();
  const int threads = ParallelThreads(count, opt);
  if (threads <= 1) {
    for (int64_t i = 0; i < count; ++i) TESSIVAR_TRY(fn(i));  // an exception leaves as it is
    return Ok();
  }

  std::atomic<int64_t> next{0};
  std::atomic<int64_t> failedAt{count};  // the lowest failed index, count while none
  std::mutex mu;
  std::optional<Error> error;  // the lowest failure, when fn returned it
  std::exception_ptr thrown;   // the lowest failure, when fn threw
  auto fail = [&](int64_t i, std::optional<Error> e, std::exception_ptr x) {
    std::lock_guard lk(mu);
    if (i >= failedAt.load(std::memory_order_relaxed)) return;
    failedAt.store(i, std::memory_order_release);
    error = std::move(e);
    thrown = std::move(x);
  };

  RunOnThreads(
      threads,
      [&] {
        for (;;) {
          const int64_t i = next.fetch_add(1, std::memory_order_relaxed);
          if (i >= failedAt.load(std::memory_order_acquire)) return;  // also i >= count
          try {
            Status s = fn(i);
            if (!s) fail(i, s.error(), nullptr);
          } catch (...) {
            fail(i, std::nullopt, std::current_exception());
          }
        }
      },
      opt.name);

  if (thrown) std::rethrow_exception(thrown);
  if (error) return *std::move(error);
  return Ok();
}

namespace {

std::optional<int64_t> readNumber(const std::string& path) {
  auto text = ReadFile(path);
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  int64_t v = 0;
  if (!(in >> v)) return std::nullopt;
  return v;
}

// Processors for quota microseconds of every period, rounded up; 0 for no quota.
int quotaProcessors(int64_t quota, int64_t period) {
  if (quota <= 0 || period <= 0) return 0;
  const double n = std::ceil(double(quota) / double(period));
  return n >= 1 << 20 ? 1 << 20 : std::max(int(n), 1);
}

// "max 100000" (no quota) or "150000 100000".
int cpuMaxProcessors(const std::string& path) {
  auto text = ReadFile(path);
  if (!text) return 0;
  std::istringstream in(*text);
  std::string quota;
  int64_t period = 0;
  if (!(in >> quota >> period) || quota == "max") return 0;
  int64_t q = 0;
  std::istringstream qs(quota);
  if (!(qs >> q)) return 0;
  return quotaProcessors(q, period);
}

int cfsProcessors(const std::string& folder) {
  const auto quota = readNumber(folder + "/cpu.cfs_quota_us");  // -1: no quota
  const auto period = readNumber(folder + "/cpu.cfs_period_us");
  if (!quota || !period) return 0;
  return quotaProcessors(*quota, *period);
}

// The smallest quota of a group and the groups above it, up to the hierarchy's root; a group
// that is not visible here (the process sits in a namespace of its own) counts as none.
template <typename Read>
int smallestUpward(const std::string& mount, std::string path, Read read) {
  int best = 0;
  for (;;) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::string folder = path == "/" || path.empty() ? mount : mount + path;
    if (const int n = read(folder); n > 0) best = best > 0 ? std::min(best, n) : n;
    if (path == "/" || path.empty()) return best;
    const size_t slash = path.rfind('/');
    path = slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
  }
}

bool hasController(std::string_view list, std::string_view name) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    if (list.substr(0, comma) == name) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

int CgroupQuotaProcessors(const std::string& root, std::string_view self) {
  int best = 0;
  auto take = [&](int n) {
    if (n > 0) best = best > 0 ? std::min(best, n) : n;
  };
  std::istringstream lines{std::string(self)};
  for (std::string line; std::getline(lines, line);) {
    // "hierarchy:controllers:path"; the unified hierarchy is "0::path".
    const size_t a = line.find(':');
    const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::string_view controllers = std::string_view(line).substr(a + 1, b - a - 1);
    const std::string path = line.substr(b + 1);
    if (path.empty() || path.front() != '/') continue;
    if (line.compare(0, a, "0") == 0 && controllers.empty()) {
      // The unified hierarchy is mounted at root itself, or at root/unified beside the older
      // one; a file missing in one place counts as no quota there.
      for (const std::string& mount : {root, root + "/unified"})
        take(smallestUpward(mount, path,
                            [](const std::string& f) { return cpuMaxProcessors(f + "/cpu.max"); }));
    } else if (hasController(controllers, "cpu")) {
      for (const std::string& mount : {root + "/" + std::string(controllers), root + "/cpu"})
        take(smallestUpward(mount, path, [](const std::string& f) { return cfsProcessors(f); }));
    }
  }
  return best;
}

}  // namespace detail
}  // namespace tessivar
