// The layer runner: every writer's per-layer work runs here, one task per layer, at most one
// task per usable processor at a time, started in layer order, on threads owned and joined by
// the call (none outlives it).
//
// Failures: a callback returns a Status. The call returns the failure of the lowest layer index
// (so the error does not depend on timing); once a layer has failed no layer above it is
// started, while the layers below it still run, since one of them may fail too. An exception
// that escapes a callback becomes that layer's failure ("layer N: <what>"); nothing throws
// across tasks.
//
// - WithAllLayers: callbacks may overlap; each writes only its own layer's slot (binary formats
//   collect per-layer results into a vector sized to the layer count, then write in order).
// - WithEachLayer: the same, with the callbacks of one call under one lock.
// - WithOrderedLayers: produce(i) runs in parallel; consume(i, value) runs one at a time in
//   strictly ascending layer order (archive writers put members in layer order, so a file is
//   the same whatever the timing). At most window produced values wait for their turn.
// - PrintDuration: the print time, the sum of every layer's Duration().
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/parallel.hpp"
#include "vatpress/print.hpp"

namespace tessivar::vatpress {

struct RunOptions {
  int Workers = 0;  // 0: one per usable processor (ProcessorCount())
  int Window = 0;   // WithOrderedLayers: values waiting to be consumed; 0: 2 x workers
};

using LayerFn = std::function<Status(const Printable&, int64_t)>;

Status WithAllLayers(const Printable& p, const LayerFn& fn, RunOptions opt = {});
Status WithEachLayer(const Printable& p, const LayerFn& fn, RunOptions opt = {});

// Runs task(i) for i in [0, n) as WithAllLayers does (the core of the three runners).
Status RunLayers(int64_t n, const std::function<Status(int64_t)>& task, RunOptions opt = {});

int64_t PrintDuration(const Printable& p);

namespace detail {
// The failure of a task that threw.
Error ThrownError(int64_t index, std::exception_ptr e);
int Workers(const RunOptions& opt, int64_t n);
}  // namespace detail

template <typename T>
Status WithOrderedLayers(int64_t n, const std::function<Result<T>(int64_t)>& produce,
                         const std::function<Status(int64_t, T&)>& consume, RunOptions opt = {}) {
  if (n <= 0) return Ok();
  const int workers = detail::Workers(opt, n);
  const int64_t window = opt.Window > 0 ? opt.Window : 2 * int64_t(workers);

  std::mutex mu;
  std::condition_variable cv;
  int64_t next = 0;        // next layer to claim
  int64_t consumed = 0;    // layers consumed so far (the next to consume)
  int64_t failedAt = n;    // lowest failed layer, n when none
  std::optional<Error> failure;
  std::map<int64_t, T> ready;
  bool draining = false;

  auto fail = [&](int64_t i, Error e) {  // with mu held
    if (i < failedAt) {
      failedAt = i;
      failure = std::move(e);
    }
    cv.notify_all();
  };

  auto worker = [&] {
    std::unique_lock lk(mu);
    for (;;) {
      cv.wait(lk, [&] { return next >= failedAt || next < consumed + window; });
      if (next >= failedAt) return;
      const int64_t i = next++;
      lk.unlock();
      std::optional<Result<T>> r;
      try {
        r.emplace(produce(i));
      } catch (...) {
        r.emplace(detail::ThrownError(i, std::current_exception()));
      }
      lk.lock();
      if (!*r) {
        fail(i, r->error());
        continue;
      }
      if (i >= failedAt) continue;  // a lower layer failed: this one is never written
      ready.emplace(i, std::move(**r));
      if (draining) continue;  // the drainer picks it up before it stops
      draining = true;
      while (consumed < failedAt) {
        auto it = ready.find(consumed);
        if (it == ready.end()) break;
        T v = std::move(it->second);
        ready.erase(it);
        const int64_t at = consumed;
        lk.unlock();
        Status s;
        try {
          s = consume(at, v);
        } catch (...) {
          s = detail::ThrownError(at, std::current_exception());
        }
        lk.lock();
        if (!s) {
          fail(at, s.error());
          break;
        }
        ++consumed;
        cv.notify_all();
      }
      draining = false;
    }
  };

  RunOnThreads(workers, worker, "layers");
  if (failure) return *failure;
  return Ok();
}

}  // namespace tessivar::vatpress
