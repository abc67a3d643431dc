// Text helpers shared by the line-based model readers (ASCII STL, OBJ).
#pragma once

#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/ascii.hpp"

namespace tessivar::stl::text {

inline bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Splits line at runs of white space; the views point into line.
inline void Fields(std::string_view line, std::vector<std::string_view>& out) {
  out.clear();
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isBlank(line[i])) ++i;
    const size_t b = i;
    while (i < line.size() && !isBlank(line[i])) ++i;
    if (i > b) out.push_back(line.substr(b, i - b));
  }
}

// A whole field as a float32, correctly rounded; text that is not a number reads as 0. A
// value beyond the float32 range reads as an infinity (the callers refuse it), one too
// small to represent as 0.
inline float Float32(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return 0;
  float f = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), f);
  if (p != s.data() + s.size()) return 0;
  if (ec == std::errc()) return f;
  if (ec != std::errc::result_out_of_range) return 0;
  const double d = std::strtod(std::string(s).c_str(), nullptr);
  if (std::fabs(d) > double(FLT_MAX)) return d < 0 ? -INFINITY : INFINITY;
  return 0;
}

// A whole field as a decimal int64 (optional sign); false when it is not one.
inline bool Int64(std::string_view s, int64_t& v) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace tessivar::stl::text
