// The process-wide task registry: long operations add progress under the client's task id and
// check whether the client cancelled it; the web layer polls progress and expires old records.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/control.hpp"

namespace tessivar::task {

struct Task {
  std::string ID;
  bool Cancel = false;  // a cancel record; progress operations never look at these
  int64_t Created = 0;  // Unix seconds
  int64_t TTL = 0;      // expiry, Unix seconds: dropped by the first Cleanup after it
  float Current = 0;
  float End = 0;
  std::string Cleanup;  // removed with everything under it when the record expires
  int64_t ReadByte = 0;
  int64_t EndByte = 0;
  int Progress = 0;
};

// Unix seconds; tests replace it to move time.
using NowFn = std::function<int64_t()>;
int64_t UnixNow();

class Registry {
 public:
  explicit Registry(NowFn now = UnixNow) : now_(std::move(now)) {}

  void Insert(Task t);
  void Cancel(std::string_view id);
  bool IsCanceled(std::string_view id) const;
  int Progress(std::string_view id, int n);
  int StartProgress(std::string_view id, int n);
  std::pair<int, std::string> DetailedProgress(std::string_view id, int n);
  std::optional<Task> Find(std::string_view id) const;
  void Cleanup();

  size_t Size() const;

 private:
  enum class Mode { kAdd, kSet };
  // Looks up and changes (or creates) the progress record within one hold of the lock.
  int update(std::string_view id, int n, Mode mode, std::string* speed);
  int64_t anHour() const { return now_() + 3600; }

  NowFn now_;
  mutable std::shared_mutex mu_;
  std::vector<Task> list_;
};

// The process-wide registry.
Registry& Default();

// The wake-up of long operations that wait for a flag (a job's pause, kill and running flags)
// or for a cancel record: Await blocks until done() holds and checks it again on every
// Signal. Cancel signals on its own; who changes a flag that someone may await signals after
// the change. done() runs under the wake-up's lock: it must not call Signal.
void Signal();
void Await(const std::function<bool()>& done);
// Await with a time limit: false when the limit passed with done() still false.
bool AwaitFor(std::chrono::steady_clock::duration limit, const std::function<bool()>& done);

void Insert(Task t);
void Cancel(std::string_view id);
bool IsCanceled(std::string_view id);
int Progress(std::string_view id, int n);
int StartProgress(std::string_view id, int n);
std::pair<int, std::string> DetailedProgress(std::string_view id, int n);
std::optional<Task> Find(std::string_view id);
void Cleanup();

// A control cancelled when the task is (a client's cancel by this id, or the client leaving a
// long route: see the web layer's LongTaskID). Progress is left to the caller.
Control ControlFor(std::string id);

}  // namespace tessivar::task
