// The execution trace: while a trace runs, the process's own tasks (requests, slicing jobs and
// their layers, long tools) record when they began and how long they took, on which thread.
// Stop gives the record as Trace Event JSON ("X" complete events), which the browser's trace
// viewer opens. When no trace runs a span costs one relaxed atomic read.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessivar::trace {

namespace detail {
inline std::atomic<bool> on{false};
}

// At most this many events are kept; later ones are counted and dropped.
inline constexpr size_t kMaxEvents = 1 << 20;

inline bool On() { return detail::on.load(std::memory_order_relaxed); }

// Starts a new trace (the events of an earlier one are dropped).
void Start();
// Ends the trace and returns it: {"traceEvents": [...], "displayTimeUnit": "ms"}, with one
// thread-name record for each thread that recorded. Empty of events when none was running.
std::string Stop();

// One task, recorded from construction to destruction when a trace runs at construction.
class Span {
 public:
  // cat: the kind of task ("request", "slicing", "tool"); name: the task; the name's text is
  // copied only when a trace runs. argName, with arg, adds one number to the event's "args".
  Span(const char* cat, std::string_view name) {
    if (On()) begin(cat, name, {}, nullptr, 0);
  }
  Span(const char* cat, std::string_view name, const char* argName, int64_t arg) {
    if (On()) begin(cat, name, {}, argName, arg);
  }
  // The name is first, a blank and second (a request's method and path).
  Span(const char* cat, std::string_view first, std::string_view second) {
    if (On()) begin(cat, first, second, nullptr, 0);
  }
  ~Span() {
    if (start_ >= 0) end();
  }
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

 private:
  void begin(const char* cat, std::string_view first, std::string_view second, const char* argName, int64_t arg);
  void end();
  int64_t start_ = -1;  // microseconds on the trace's clock
  const char* cat_ = nullptr;
  const char* argName_ = nullptr;
  int64_t arg_ = 0;
  std::optional<std::string> name_;  // made only while a trace runs
};

}  // namespace tessivar::trace
