/*
 * Turns numbers into text and text into numbers for the printer file formats. The parsers must
 * consume the whole text, so spaces or leftover characters fail it. ParseSignedDecimal strips the
 * sign and leaves digits and range to ParseDecimal; the other parsers stand alone. No state is
 * kept between calls.
 */
#include "vatpress/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "core/base/num.hpp"

namespace tessivar::vatpress {

// FormatShortest takes the upper threshold first, the reverse of this signature; both are ints, so
// a mix-up would still compile.
std::string ShortestFloat32(float v, int expBelow, int expFrom) { return FormatShortest(v, expFrom, expBelow); }

std::string Sprintf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // The first vsnprintf uses up ap, so the second pass for long text needs its own copy.
  va_list copy;
  va_copy(copy, ap);
  char small[256];
  const int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  std::string out;
  if (n < 0) {
    va_end(copy);
    return out;
  }
  // n leaves out the closing NUL: 255 characters still fit, 256 take the second pass.
  if (size_t(n) < sizeof small) {
    out.assign(small, size_t(n));
  } else {
    out.resize(size_t(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, copy);
    out.resize(size_t(n));
  }
  va_end(copy);
  return out;
}

// An integer with an optional sign and base prefix; "parse error" or "value out of range".
Result<int64_t> ParseInteger(std::string_view s, int64_t lo, int64_t hi, bool allowSign) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    if (!allowSign && s[i] == '-') return Fail("parse error");
    neg = s[i] == '-';
    ++i;
  }
  unsigned base = 10;
  // "0x1F" gives 31 and "017" gives 15; a lone "0" stays decimal, since the octal case needs a
  // second character.
  if (s.size() - i >= 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) base = 16, i += 2;
  else if (s.size() - i >= 2 && s[i] == '0' && (s[i + 1] == 'b' || s[i + 1] == 'B')) base = 2, i += 2;
  else if (s.size() - i >= 2 && s[i] == '0' && (s[i + 1] == 'o' || s[i + 1] == 'O')) base = 8, i += 2;
  else if (s.size() - i >= 2 && s[i] == '0') base = 8, i += 1;
  if (i >= s.size()) return Fail("parse error");
  unsigned __int128 v = 0;
  bool big = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    unsigned d;
    if (c >= '0' && c <= '9') d = unsigned(c - '0');
    else if (c >= 'a' && c <= 'z') d = unsigned(c - 'a' + 10);
    else if (c >= 'A' && c <= 'Z') d = unsigned(c - 'A' + 10);
    else return Fail("parse error");
    if (d >= base) return Fail("parse error");
    // Past 2^64 the sum stops growing, but the loop runs on so that a bad digit later still
    // reports "parse error".
    if (!big) {
      v = v * base + d;
      if (v > (unsigned __int128)(1) << 64) big = true;
    }
  }
  const __int128 x = neg ? -__int128(v) : __int128(v);
  if (big || x < lo || x > hi) return Fail("value out of range");
  return int64_t(x);
}

Result<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") return false;
  return Fail("parse error");
}

Result<uint64_t> ParseDecimal(std::string_view s, uint64_t max) {
  if (s.empty()) return Fail("parse error");
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return Fail("parse error");
    const uint64_t d = uint64_t(c - '0');
    if (v > (max - d) / 10) return Fail("value out of range");
    v = v * 10 + d;
  }
  return v;
}

Result<int64_t> ParseSignedDecimal(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  auto v = ParseDecimal(s, neg ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1);
  if (!v) return v.error();
  // Negating in unsigned arithmetic lets a magnitude of 2^63 become the lowest int64_t without
  // signed overflow.
  return neg ? int64_t(0 - *v) : int64_t(*v);
}

Result<float> ParseFloat32(std::string_view s) {
  // from_chars takes a minus but no plus, so the plus is removed here and a second sign refused;
  // otherwise "+-1" would read as -1.
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) return Fail("parse error");
  }
  if (s.empty()) return Fail("parse error");
  float v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) return Fail("value out of range");
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return Fail("parse error");
  return v;
}

}  // namespace tessivar::vatpress
