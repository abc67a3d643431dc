#include "core/base/num.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tessivar {
namespace {

// Shortest round-trip digits come from the scientific form; the plain form is then laid out
// from those digits (as Go does), so 123456789f reads "123456790", not "123456792".
template <typename F>
std::string formatShortest(F v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  size_t e = sci.find('e');
  int exp = std::atoi(sci.c_str() + e + 1);
  bool neg = sci[0] == '-';
  std::string digits;
  for (size_t i = neg ? 1 : 0; i < e; ++i)
    if (sci[i] != '.') digits += sci[i];
  F a = std::fabs(v);
  std::string out = neg ? "-" : "";
  if (a != 0 && (a < F(1e-6) || a >= F(1e21))) {
    out += digits[0];
    if (digits.size() > 1) out.append(1, '.').append(digits, 1);
    out += exp < 0 ? "e-" : "e+";
    int x = exp < 0 ? -exp : exp;
    if (x < 10) out += "0";
    out += std::to_string(x);
    size_t n = out.size();
    // "1e-07" -> "1e-7", "1e+21" stays.
    if (n >= 4 && out[n - 4] == 'e' && out[n - 3] == '-' && out[n - 2] == '0') out.erase(n - 2, 1);
    return out;
  }
  if (a == 0) return out + "0";
  int point = exp + 1;  // digits before the decimal point
  if (point <= 0) {
    out.append("0.").append(size_t(-point), '0').append(digits);
  } else if (size_t(point) >= digits.size()) {
    out.append(digits).append(size_t(point) - digits.size(), '0');
  } else {
    out.append(digits, 0, size_t(point)).append(1, '.').append(digits, size_t(point));
  }
  return out;
}

}  // namespace

std::string FormatFloat32(float v) {
  if (!std::isfinite(v)) return "0";
  return formatShortest(v);
}

std::string FormatFloat64(double v) {
  if (!std::isfinite(v)) return "0";
  return formatShortest(v);
}

std::string FormatErrorNumber(double v) {
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  if (!std::isfinite(v)) return std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf");
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  const size_t e = sci.find('e');
  const int exp = std::atoi(sci.c_str() + e + 1);
  if (exp < -4 || exp >= 21) {
    std::string mant = sci.substr(0, e);
    std::string x = std::to_string(exp < 0 ? -exp : exp);
    if (x.size() < 2) x.insert(x.begin(), '0');
    return mant + (exp < 0 ? "e-" : "e+") + x;
  }
  return FormatFloat64(v);
}

}  // namespace tessivar
