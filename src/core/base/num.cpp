#include "core/base/num.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace tessivar {
namespace {

// The shortest digits that read back to v come from the scientific form; the plain form is
// then laid out from those digits, so 123456789f reads "123456790", not "123456792". The
// exponent form ("1e+06", "1e-05") is used where the decimal exponent is below expBelow or at
// least expFrom; JSON's form drops the padding zero of a negative exponent ("1e-7").
template <typename F>
std::string shortest(F v, int expBelow, int expFrom, bool padNegativeExponent) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view sci(buf, size_t(r.ptr - buf));
  const size_t e = sci.find('e');
  const bool neg = sci[0] == '-';
  int exp = 0;
  if (v != 0) std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp);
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
    if (x < 10 && (exp >= 0 || padNegativeExponent)) out += '0';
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

// JSON's plain range, 1e-6 <= |v| < 1e21, in decimal exponents of the shortest digits.
constexpr int kJSONExpBelow = -6, kJSONExpFrom = 21;

}  // namespace

std::string FormatFloat32(float v) {
  if (!std::isfinite(v)) return "0";
  return shortest(v, kJSONExpBelow, kJSONExpFrom, false);
}

std::string FormatFloat64(double v) {
  if (!std::isfinite(v)) return "0";
  return shortest(v, kJSONExpBelow, kJSONExpFrom, false);
}

std::string FormatShortest(double v, int expFrom, int expBelow) { return shortest(v, expBelow, expFrom, true); }
std::string FormatShortest(float v, int expFrom, int expBelow) { return shortest(v, expBelow, expFrom, true); }

std::string FormatErrorNumber(double v) { return shortest(v, -4, 21, true); }

}  // namespace tessivar
