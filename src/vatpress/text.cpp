#include "vatpress/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace tessivar::vatpress {

std::string ShortestFloat32(float v, int expBelow, int expFrom) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string sci(buf, r.ptr);
  const size_t e = sci.find('e');
  const int exp = v == 0 ? 0 : std::atoi(sci.c_str() + e + 1);
  const bool neg = sci[0] == '-';
  std::string digits;
  for (size_t i = neg ? 1 : 0; i < e; ++i)
    if (sci[i] != '.') digits += sci[i];
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out = neg ? "-" : "";
  if (v == 0) return out + "0";
  if (exp < expBelow || exp >= expFrom) {
    out += digits[0];
    if (digits.size() > 1) out.append(1, '.').append(digits, 1);
    out += exp < 0 ? "e-" : "e+";
    const int x = exp < 0 ? -exp : exp;
    if (x < 10) out += '0';
    return out + std::to_string(x);
  }
  const int point = exp + 1;  // digits before the decimal point
  if (point <= 0) {
    out.append("0.").append(size_t(-point), '0').append(digits);
  } else if (size_t(point) >= digits.size()) {
    out.append(digits).append(size_t(point) - digits.size(), '0');
  } else {
    out.append(digits, 0, size_t(point)).append(1, '.').append(digits, size_t(point));
  }
  return out;
}

std::string Sprintf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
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

}  // namespace tessivar::vatpress
