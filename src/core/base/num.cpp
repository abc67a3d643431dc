#include "core/base/num.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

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

// The shortest digits that read back to the same value, in exponent form ("1e+06", "1e-05")
// when the decimal exponent is below -4 or at least expFrom.
template <typename F>
std::string formatShortestG(F v, int expFrom) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, r.ptr - buf);
  bool neg = false;
  if (!sci.empty() && sci[0] == '-') {
    neg = true;
    sci.remove_prefix(1);
  }
  const size_t ePos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, ePos))
    if (c != '.') digits += c;
  int exp = 0;
  std::from_chars(sci.data() + ePos + 1 + (sci[ePos + 1] == '+'), sci.data() + sci.size(), exp);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (digits == "0") exp = 0;
  std::string out = neg ? "-" : "";
  if (exp < -4 || exp >= expFrom) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    const int a = exp < 0 ? -exp : exp;
    if (a < 10) out += '0';
    out += std::to_string(a);
  } else if (exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
  } else {
    const size_t intLen = static_cast<size_t>(exp) + 1;
    if (digits.size() <= intLen) {
      out += digits;
      out.append(intLen - digits.size(), '0');
    } else {
      out += digits.substr(0, intLen);
      out += '.';
      out += digits.substr(intLen);
    }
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

std::string FormatShortest(double v, int expFrom) { return formatShortestG(v, expFrom); }
std::string FormatShortest(float v, int expFrom) { return formatShortestG(v, expFrom); }

std::string FormatErrorNumber(double v) { return formatShortestG(v, 21); }

}  // namespace tessivar
