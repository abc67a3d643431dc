/*
 * Collects timed spans from many threads in one mutex-guarded buffer and turns them into JSON.
 * Start empties the buffer and raises the flag that Span's constructors read; begin stamps the
 * start without locking, and end checks the flag again under the lock before it stores the event.
 * Stop lowers the flag, takes the buffer away and formats it.
 */
#include "core/trace/trace.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <vector>

#include "core/json/json.hpp"
#include "core/os/os.hpp"
#include "core/os/threads.hpp"

namespace tessivar::trace {
namespace {

struct Event {
  std::string name;
  // Only the pointers are kept, and Stop reads them later, so cat and argName must outlive the
  // trace; string literals do.
  const char* cat;
  const char* argName;
  int64_t arg, ts, dur;
  int tid;
};

// Guards the four variables below; Start, Stop and Span::end hold it.
std::mutex mu;
std::vector<Event> events;
std::map<int, std::string> threadNames;
size_t dropped = 0;
int64_t origin = 0;

int64_t nowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int threadId() {
  thread_local const int id = os::ThreadId();
  return id;
}

void appendNumber(std::string& out, int64_t v) { out += std::to_string(v); }

}  // namespace

void Start() {
  std::lock_guard lk(mu);
  events.clear();
  threadNames.clear();
  dropped = 0;
  origin = nowMicros();
  detail::on.store(true, std::memory_order_relaxed);
}

std::string Stop() {
  std::vector<Event> taken;
  std::map<int, std::string> names;
  size_t lost = 0;
  int64_t from = 0;
  {
    // Only the swap needs the lock. Sorting and formatting work on the locals, so threads that end
    // spans meanwhile don't wait for them.
    std::lock_guard lk(mu);
    detail::on.store(false, std::memory_order_relaxed);
    taken.swap(events);
    names.swap(threadNames);
    lost = std::exchange(dropped, 0);
    from = origin;
  }
  // Events are stored when they end, so a nested span comes before the one around it; sorting by
  // start puts the outer one first, unless both began in the same microsecond.
  std::stable_sort(taken.begin(), taken.end(), [](const Event& a, const Event& b) { return a.ts < b.ts; });
  const std::string pid = std::to_string(os::ProcessId());
  std::string out = "{\"traceEvents\":[";
  bool first = true;
  auto sep = [&] {
    if (!first) out += ',';
    first = false;
  };
  for (const Event& e : taken) {
    sep();
    out += "{\"name\":";
    json::AppendQuoted(out, e.name, false);
    out += ",\"cat\":";
    json::AppendQuoted(out, e.cat, false);
    out += ",\"ph\":\"X\",\"ts\":";
    // Times count from Start: with from 5000, a span begun at 5300 gets ts 300.
    appendNumber(out, std::max<int64_t>(e.ts - from, 0));
    out += ",\"dur\":";
    appendNumber(out, e.dur);
    out += ",\"pid\":" + pid + ",\"tid\":";
    appendNumber(out, e.tid);
    if (e.argName) {
      out += ",\"args\":{";
      json::AppendQuoted(out, e.argName, false);
      out += ':';
      appendNumber(out, e.arg);
      out += '}';
    }
    out += '}';
  }
  for (const auto& [tid, name] : names) {
    sep();
    out += "{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":" + pid + ",\"tid\":";
    appendNumber(out, tid);
    out += ",\"args\":{\"name\":";
    json::AppendQuoted(out, name, false);
    out += "}}";
  }
  out += "],\"displayTimeUnit\":\"ms\"";
  if (lost > 0) out += ",\"otherData\":{\"dropped_events\":\"" + std::to_string(lost) + "\"}";
  out += "}";
  return out;
}

void Span::begin(const char* cat, std::string_view first, std::string_view second, const char* argName, int64_t arg) {
  cat_ = cat;
  argName_ = argName;
  arg_ = arg;
  name_.emplace(first);
  if (!second.empty()) (*name_ += ' ') += second;
  // Set last, so building the name isn't timed. A value of 0 or more is also what makes the
  // destructor call end.
  start_ = nowMicros();
}

void Span::end() {
  // Read before the lock, so waiting for it doesn't lengthen the span.
  const int64_t stop = nowMicros();
  const int tid = threadId();
  std::lock_guard lk(mu);
  // A span that began before this trace started, or that ends after it stopped, is left out.
  if (!On() || start_ < origin) return;
  if (events.size() >= kMaxEvents) {
    ++dropped;
    return;
  }
  events.push_back(Event{std::move(*name_), cat_, argName_, arg_, start_, stop - start_, tid});
  // Runs on the recording thread, at its first kept event of this trace; a later rename isn't
  // picked up.
  if (!threadNames.count(tid)) threadNames.emplace(tid, os::ThreadName());
}

}  // namespace tessivar::trace
