// The process-wide memory log. Every package reports through mlog::Add(module, level, values...).
//
// Each call becomes one JSON record line
//   {"Layer":"0","module":"<module>","level":"<name>","msg":"<message>"}
// that is printed through the sink (standard error until the desktop shell points it at the
// log file) and kept, with a local time stamp, in a ring of the last 501 records for the log
// view and the debug bundle. A record repeated a third time in a row is followed by one
// "Suppressing duplicate logs" notice; further repeats are dropped until another record comes.
//
// The message is the values' default text forms (numbers shortest, floats in %v style such as
// "1e+06", errors by their text, sequences as "[a b]") joined by single blanks, with leading
// and trailing '[', ']' and blanks trimmed. Double quotes become apostrophes, CR is removed, LF
// becomes U+21B5 and NUL is removed; backslashes, other control characters and invalid UTF-8
// are then JSON-escaped, so that every record is one valid JSON line.
#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/base/error.hpp"

namespace tessivar::mlog {

// Levels: -2 Error, -1 Warning, 0 Notice, 1 Debug, others Info. Levels 1 and 2 are kept but
// printed only in verbose mode; above 2 they are dropped unless verbose mode is on; 3 (trace)
// is then printed and never kept.
// A value between the named ones is a valid level too (Info).
enum class Level : int8_t { kError = -2, kWarning = -1, kNotice = 0, kDebug = 1, kInfo = 2, kTrace = 3 };
inline constexpr Level kError = Level::kError, kWarning = Level::kWarning, kNotice = Level::kNotice,
                       kDebug = Level::kDebug, kInfo = Level::kInfo, kTrace = Level::kTrace;

// False when a call at this level is dropped before any formatting.
bool Enabled(Level level);
void SetVerbose(bool on);
bool Verbose();

// The default text form of one value.
inline std::string Text(std::string_view s) { return std::string(s); }
inline std::string Text(const char* s) { return s ? std::string(s) : std::string("<nil>"); }
inline std::string Text(const std::string& s) { return s; }
inline std::string Text(const std::filesystem::path& p) { return p.string(); }
inline std::string Text(const Error& e) { return e.Message(); }
inline std::string Text(const Status& s) { return s ? "<nil>" : s.error().Message(); }
inline std::string Text(std::nullptr_t) { return "<nil>"; }
inline std::string Text(bool b) { return b ? "true" : "false"; }
std::string Text(double v);
std::string Text(float v);
template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
std::string Text(T v) {
  if constexpr (std::is_signed_v<T>) return std::to_string(static_cast<long long>(v));
  else return std::to_string(static_cast<unsigned long long>(v));
}
template <typename T>
  requires std::is_enum_v<T>
std::string Text(T v) {
  return Text(static_cast<std::underlying_type_t<T>>(v));
}

template <typename T>
std::string Text(const std::optional<T>& v);
template <typename A, typename B>
std::string Text(const std::pair<A, B>& p);

namespace detail {
template <typename T>
concept HasString = requires(const T& v) {
  { v.String() } -> std::convertible_to<std::string>;
};
template <typename T>
concept Range = requires(const T& v) {
  std::begin(v);
  std::end(v);
} && !std::is_convertible_v<const T&, std::string_view> && !HasString<T>;
template <typename T>
concept Streamable = requires(std::ostream& os, const T& v) { os << v; };
}  // namespace detail

// A value with a String() member prints that text.
template <detail::HasString T>
std::string Text(const T& v) {
  return std::string(v.String());
}
// A sequence prints as "[a b c]".
template <detail::Range T>
std::string Text(const T& v) {
  std::string out = "[";
  bool first = true;
  for (const auto& e : v) {
    if (!first) out += ' ';
    first = false;
    out += Text(e);
  }
  return out + "]";
}
// Anything else that can be streamed prints its stream form.
template <typename T>
  requires(detail::Streamable<T> && !detail::HasString<T> && !detail::Range<T> &&
           !std::is_arithmetic_v<T> && !std::is_enum_v<T> &&
           !std::is_convertible_v<const T&, std::string_view>)
std::string Text(const T& v) {
  std::ostringstream os;
  os << v;
  return os.str();
}
template <typename T>
std::string Text(const std::optional<T>& v) {
  return v ? Text(*v) : std::string("<nil>");
}
template <typename A, typename B>
std::string Text(const std::pair<A, B>& p) {
  return "{" + Text(p.first) + " " + Text(p.second) + "}";
}

// Adds one record whose message is already joined from the values (before trimming and
// escaping, which this does).
void AddMessage(std::string_view module, Level level, std::string message);

template <typename... V>
void Add(std::string_view module, Level level, const V&... values) {
  if (!Enabled(level)) return;
  std::string msg;
  bool first = true;
  ((msg += (first ? "" : " "), msg += Text(values), first = false), ...);
  AddMessage(module, level, std::move(msg));
}

// All kept records, oldest first, joined with "\n" (no newline after the last).
std::string Display();

// Whether the file has a line containing "panic", and the 1-based number of the last one.
// (false, 0) for a missing or unreadable file, one over 100,000,000 bytes or one with a line
// of 65,536 bytes or more.
std::pair<bool, int> CheckPanic(const std::string& path);
// CheckPanic of the printer host's log "/var/log/printer.log".
std::pair<bool, int> IsPanic();

// Receives each printed line, already prefixed with "YYYY/MM/DD hh:mm:ss " and ending with a
// line feed. Calls are serialised; a sink must not log itself. An empty sink restores
// standard error.
using Sink = std::function<void(std::string_view line)>;
void SetSink(Sink sink);
// Prints one line of text through the sink as it stands (not a record, not kept), with the
// same time stamp prefix: the standard log output for lines such as the page's console.
void PrintLine(std::string_view text);

// Tests only: forget every kept record and the duplicate state, verbose mode off.
void ResetForTest();

}  // namespace tessivar::mlog
