// The one parallel loop of the program and the one count of processors it may use.
//
// ParallelFor(count, fn, options) runs fn(i) for every i in [0, count). Indices are handed out
// in ascending order to up to options.threads threads, the calling thread among them, and
// every thread is joined before the call returns. With threads = 1, or fewer than
// 2 * min_per_thread indices, it runs on the calling thread in index order: the sequential
// path that the thread-count tests compare with.
//
// fn returns void or Status. The failure of the lowest failing index comes back: returned when
// fn returned it, rethrown on the calling thread when fn threw (whichever fn returns). Once an
// index has failed no higher one is started, while the lower ones still run since one of them
// may fail too; so which failure comes back does not depend on timing or on the thread count.
// A loop whose every index writes only its own results gives the same results for any count.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/base/error.hpp"

namespace tessivar {

// The processors this process may use, at least 1: the CPUs it may run on (its affinity
// mask; a container or taskset limits them), fewer where its cgroup's CPU quota allows fewer
// (rounded up: a quota of 1.5 processors gives 2).
int ProcessorCount();

struct ParallelOptions {
  int threads = 0;  // threads at most, the caller's included; 0 or less: ProcessorCount()
  int64_t min_per_thread = 1;  // indices per thread at least, so that small loops stay on one thread
  std::string_view name = "parallel for";  // the started threads' name (the debug bundle's stacks)
};

// The number of threads ParallelFor uses for count indices, at least 1.
int ParallelThreads(int64_t count, const ParallelOptions& opt);

// Runs worker on `threads` threads at once, the calling thread among them, and returns when
// every one has returned. When the system refuses a thread, the ones already running (or the
// calling thread alone) are all there is. worker must not throw on a started thread (that
// ends the process, as for any thread); the calling thread's exception is rethrown once every
// thread has been joined.
void RunOnThreads(int threads, const std::function<void()>& worker,
                  std::string_view name = "parallel for");

namespace detail {

Status ParallelFor(int64_t count, const std::function<Status(int64_t)>& fn, const ParallelOptions& opt);

// The processors a cgroup's CPU quota allows, rounded up; 0 where none is set. root is where
// the cgroup file systems are mounted ("/sys/fs/cgroup"), self the text of /proc/self/cgroup.
// The process's own group and every group above it count (the smallest quota holds), in both
// the unified hierarchy ("cpu.max") and the older one ("cpu.cfs_quota_us", "cpu.cfs_period_us").
int CgroupQuotaProcessors(const std::string& root, std::string_view self);

}  // namespace detail

template <typename Fn>
auto ParallelFor(int64_t count, Fn&& fn, const ParallelOptions& opt = {}) {
  using R = std::invoke_result_t<Fn&, int64_t>;
  if constexpr (std::is_void_v<R>) {
    // Nothing but an exception can fail, and that is rethrown.
    (void)detail::ParallelFor(
        count,
        [&fn](int64_t i) -> Status {
          fn(i);
          return Ok();
        },
        opt);
  } else {
    static_assert(std::is_same_v<R, Status>, "ParallelFor's fn returns void or Status");
    return detail::ParallelFor(
        count, [&fn](int64_t i) -> Status { return fn(i); }, opt);
  }
}

}  // namespace tessivar
