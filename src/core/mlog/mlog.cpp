/*
 * Turns each message into one escaped JSON record, keeps it with a time stamp in a bounded list in
 * memory and prints it through a replaceable sink. AddMessage filters by level, escapes and takes
 * the time before locking, settles duplicates and stores the record under the log's own mutex, and
 * prints after letting it go. Printing and changing the sink use a second mutex, and no function
 * here takes one while holding the other. CheckPanic is separate: it scans a file on disk.
 */
#include "core/mlog/mlog.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <shared_mutex>

#include "core/base/num.hpp"
#include "core/json/json.hpp"
#include "core/os/os.hpp"
#include "core/base/task.hpp"

namespace tessivar::mlog {
namespace {

constexpr size_t kKept = 501;
constexpr const char* kSuppressMsg = "Suppressing duplicate logs";

std::atomic<bool> verbose{false};

struct MemLog {
  std::shared_mutex mu;
  std::deque<std::string> kept;
  // The last stored record without its time stamp, since with the stamp no two records would
  // compare equal.
  std::string last;
  int repeat = 0;
  int layer = 0;
};
MemLog& memLog() {
  static MemLog* m = new MemLog;  // never destroyed: tasks may log during exit
  return *m;
}

std::mutex sinkMu;
// Callers must hold sinkMu while they use the returned reference.
Sink& sink() {
  static Sink* s = new Sink;
  return *s;
}

const char* levelName(Level level) {
  // Any value outside -2 to 1 is named "Info", so a trace record (3) reads as "Info" too.
  switch (static_cast<int8_t>(level)) {
    case -2: return "Error";
    case -1: return "Warning";
    case 0: return "Notice";
    case 1: return "Debug";
    default: return "Info";
  }
}

// The record's own replacements, then JSON escaping of what is left (backslashes, control
// characters, invalid UTF-8), so the record line stays valid JSON.
std::string escape(std::string_view s) {
  std::string plain;
  plain.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '"': plain += '\''; break;
      case '\r': break;
      case '\n': plain += "\xE2\x86\xB5"; break;  // U+21B5
      case '\0': break;
      default: plain += c;
    }
  }
  std::string quoted;
  quoted.reserve(plain.size() + 2);
  json::AppendQuoted(quoted, plain, /*escapeHtml=*/false);
  // Cuts off the enclosing quotes, because recordLine writes its own around each field.
  return quoted.substr(1, quoted.size() - 2);
}

// Strips only the ends: "[[x] y]" becomes "x] y", and text made up of nothing but these characters
// becomes empty.
std::string trim(std::string_view s) {
  auto strip = [](char c) { return c == '[' || c == ']' || c == ' '; };
  size_t b = 0, e = s.size();
  while (b < e && strip(s[b])) ++b;
  while (e > b && strip(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

// Inserts module and msg as they are, so both must have gone through escape or be plain constants.
std::string recordLine(int layer, std::string_view module, const char* level,
                       std::string_view msg) {
  std::string out;
  out.reserve(64 + module.size() + msg.size());
  out += "{\"Layer\":\"";
  out += std::to_string(layer);
  out += "\",\"module\":\"";
  out += module;
  out += "\",\"level\":\"";
  out += level;
  out += "\",\"msg\":\"";
  out += msg;
  out += "\"}";
  return out;
}

struct LocalTime {
  std::tm tm{};
  long micros = 0;
};
LocalTime now() {
  const auto t = std::chrono::system_clock::now();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch());
  LocalTime lt;
  std::time_t secs = static_cast<std::time_t>(us.count() / 1000000);
  lt.micros = static_cast<long>(us.count() % 1000000);
  // Division rounds toward zero, so a time before 1970 leaves a negative remainder: -1 microsecond
  // gives 0 s and -1, corrected here to -1 s and 999999.
  if (lt.micros < 0) {
    lt.micros += 1000000;
    --secs;
  }
  lt.tm = os::LocalCalendar(secs);
  return lt;
}

// "2006-01-02 15:04:05.999999": the fraction without trailing zeros, no point when zero.
std::string keptStamp(const LocalTime& t) {
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.tm.tm_year + 1900,
                        t.tm.tm_mon + 1, t.tm.tm_mday, t.tm.tm_hour, t.tm.tm_min, t.tm.tm_sec);
  std::string s(buf, n);
  if (t.micros > 0) {
    char frac[24];
    // Padding to six digits must come before the zeros are cut: 50 microseconds give "000050" and
    // then ".00005", where an unpadded "50" would read as half a second.
    std::snprintf(frac, sizeof frac, "%06ld", t.micros);
    std::string f(frac);
    while (!f.empty() && f.back() == '0') f.pop_back();
    s += '.';
    s += f;
  }
  return s;
}

// The standard logger's prefix "2006/01/02 15:04:05 ".
std::string printStamp(const LocalTime& t) {
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", t.tm.tm_year + 1900,
                        t.tm.tm_mon + 1, t.tm.tm_mday, t.tm.tm_hour, t.tm.tm_min, t.tm.tm_sec);
  return std::string(buf, n);
}

void print(const LocalTime& t, const std::string& line) {
  std::string out = printStamp(t);
  out += line;
  out += '\n';
  // Held during the sink call, so lines from several threads never mix. The mutex is not
  // recursive, which is why a sink must not log.
  std::lock_guard lk(sinkMu);
  if (sink()) {
    sink()(out);
  } else {
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
  }
}

// Task roots that catch an exception report it here.
const bool hookInstalled = [] {
  SetTaskFailureHook([](std::string_view name, std::string_view what) {
    // Add puts a blank between values, so name "x" and text "boom" give "x failed: boom".
    Add("Task", kError, std::string(name) + " failed:", what);
  });
  return true;
}();

}  // namespace

bool Enabled(Level level) {
  // Relaxed order is enough because the flag guards no other data.
  return static_cast<int8_t>(level) <= 2 || verbose.load(std::memory_order_relaxed);
}
void SetVerbose(bool on) { verbose.store(on); }
bool Verbose() { return verbose.load(); }

// The %v text of a float: exponent form from 1e+06 on.
std::string Text(double v) { return FormatShortest(v, 6); }
std::string Text(float v) { return FormatShortest(v, 6); }

void AddMessage(std::string_view module, Level level, std::string message) {
  // Add has already tested this; the test here serves direct callers.
  if (!Enabled(level)) return;
  (void)hookInstalled;
  const std::string msg = escape(trim(message));
  const std::string mod = escape(module);
  MemLog& m = memLog();
  const LocalTime t = now();
  std::string line;
  // Goes by the level of the call, so a suppression notice that stands in for an error is printed
  // although its own level says "Info".
  bool printIt = static_cast<int8_t>(level) <= 0 || verbose.load(std::memory_order_relaxed);
  {
    std::unique_lock lk(m.mu);
    line = recordLine(m.layer, mod, levelName(level), msg);
    // Works on copies so that a trace record can be compared without changing the shared state.
    std::string last = m.last;
    int repeat = m.repeat;
    if (line == last) {
      // Five equal records in a row: the first three are stored, with repeat at 0, 1 and 2; the
      // fourth is replaced by this notice and sets 3; the fifth counts to 4 and returns. That
      // return skips the write-back, so m.repeat stays at 3 and later repeats drop out the same
      // way. The variable last still holds the original record, not the notice, so they keep
      // matching.
      if (repeat == 2) line = recordLine(m.layer, "Logging", "Info", kSuppressMsg);
      ++repeat;
      if (repeat > 3) return;
    } else {
      last = line;
      repeat = 0;
    }
    // Trace records are printed only and leave the duplicate state alone.
    if (level != kTrace) {
      m.repeat = repeat;
      m.last = std::move(last);
      std::string kept = keptStamp(t);
      kept += ' ';
      kept += line;
      // Dropping the oldest before adding keeps the list at kKept entries or fewer.
      if (m.kept.size() >= kKept) m.kept.pop_front();
      m.kept.push_back(std::move(kept));
    }
  }
  // Printing outside the lock keeps a slow sink from blocking Display, but two threads may print
  // in another order than their records were kept.
  if (printIt) print(t, line);
}

std::string Display() {
  MemLog& m = memLog();
  std::shared_lock lk(m.mu);
  std::string out;
  for (size_t i = 0; i < m.kept.size(); ++i) {
    if (i) out += '\n';
    out += m.kept[i];
  }
  return out;
}

std::pair<bool, int> CheckPanic(const std::string& path) {
  auto f = os::OpenFile(path, os::Open::kRead);
  if (!f) return {false, 0};
  auto st = os::StatOf(f->Fd());
  if (!st || st->size > 100000000) return {false, 0};
  // A line with its line feed must fit in 65,536 bytes, as a scanner with that buffer reads.
  constexpr size_t kMaxLine = 65536;
  // Lives across reads, so a "panic" split between two buffers is still found.
  std::string line;
  int number = 0, lastPanic = 0;
  char buf[65536];
  bool pending = false;
  for (;;) {
    auto got = os::Read(f->Fd(), buf, sizeof buf);
    // A failed read discards any match found so far.
    if (!got) return {false, 0};
    const size_t n = *got;
    if (n == 0) break;
    for (size_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') {
        ++number;
        if (line.find("panic") != std::string::npos) lastPanic = number;
        line.clear();
        pending = false;
        continue;
      }
      line += buf[i];
      pending = true;
      // 65,535 characters plus the line feed just fit; one more character gives up on the whole
      // file.
      if (line.size() >= kMaxLine) return {false, 0};
    }
  }
  // Counts a last line without a line feed: "a\npanic" gives {true, 2}. A file ending in a line
  // feed adds no empty line.
  if (pending) {
    ++number;
    if (line.find("panic") != std::string::npos) lastPanic = number;
  }
  return {lastPanic > 0, lastPanic};
}

std::pair<bool, int> IsPanic() { return CheckPanic("/var/log/printer.log"); }

void PrintLine(std::string_view text) { print(now(), std::string(text)); }

void SetSink(Sink s) {
  // Waits for a print in progress, so a sink is never replaced while it runs.
  std::lock_guard lk(sinkMu);
  sink() = std::move(s);
}

// The sink is left as it was set.
void ResetForTest() {
  MemLog& m = memLog();
  std::unique_lock lk(m.mu);
  m.kept.clear();
  m.last.clear();
  m.repeat = 0;
  m.layer = 0;
  verbose.store(false);
}

}  // namespace tessivar::mlog
