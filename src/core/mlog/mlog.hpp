// The process-wide memory log. Every package reports through mlog::Add(module, level, values...).
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/base/error.hpp"

namespace tessivar::mlog {

// Levels: -2 Error, -1 Warning, 0 Notice, 1 Debug, others Info; above 2 only in verbose mode.
inline constexpr int8_t kError = -2, kWarning = -1, kNotice = 0, kDebug = 1, kTrace = 3;

// False when a call at this level is dropped before any formatting.
bool Enabled(int8_t level);
void SetVerbose(bool on);
bool Verbose();

// The default text form of one value.
inline std::string Text(std::string_view s) { return std::string(s); }
inline std::string Text(const char* s) { return s ? std::string(s) : std::string(); }
inline std::string Text(const std::string& s) { return s; }
inline std::string Text(const Error& e) { return e.Message(); }
inline std::string Text(bool b) { return b ? "true" : "false"; }
std::string Text(double v);
std::string Text(float v);
template <typename T>
std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, std::string> Text(T v) {
  return std::to_string(v);
}

// Adds one record whose message is already joined from the values.
void AddMessage(std::string_view module, int8_t level, std::string message);

template <typename... V>
void Add(std::string_view module, int level, const V&... values) {
  const auto lv = static_cast<int8_t>(level);
  if (!Enabled(lv)) return;
  std::string msg;
  ((msg += (msg.empty() ? "" : " "), msg += Text(values)), ...);
  AddMessage(module, lv, std::move(msg));
}

// All kept records, oldest first, joined with "\n".
std::string Display();

}  // namespace tessivar::mlog
