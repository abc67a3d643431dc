// Text forms of numbers that printer files carry in their settings and G-code.
// - ShortestFloat32: the shortest decimal that reads back as the same float32, without
//   trailing zeros; in exponent form ("1.2e+06", "5e-05": a sign and at least two exponent
//   digits) when the decimal exponent is below expBelow or at least expFrom. The two
//   thresholds are the format's: -4 and 21 for "%v" of a float, -4 and 6 where a format says
//   so. (JSON floats are json::Writer's Float32.)
// - Sprintf: printf forms ("%.3g", "%.2g", "%1.3f", "%.2f", "%08d") into a string. Pass float32
//   values widened to double; the digits are those of the float's exact value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace tessivar::vatpress {

std::string ShortestFloat32(float v, int expBelow = -4, int expFrom = 21);

std::string Sprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Number and truth texts of settings files and options; failures read "parse error" or
// "value out of range".
// - ParseInteger: an optional sign (when allowSign) and base prefix (0x, 0o or a leading 0, 0b).
// - ParseDecimal: digits only, at most max. ParseSignedDecimal: an optional sign, then digits.
// - ParseFloat32: a decimal number rounded to float32, an optional sign, "inf" and "nan".
// - ParseBool: 1 t T true TRUE True, 0 f F false FALSE False.
Result<int64_t> ParseInteger(std::string_view s, int64_t lo, int64_t hi, bool allowSign);
Result<uint64_t> ParseDecimal(std::string_view s, uint64_t max);
Result<int64_t> ParseSignedDecimal(std::string_view s);
Result<float> ParseFloat32(std::string_view s);
Result<bool> ParseBool(std::string_view s);

// Takes the next line of a settings or G-code text off its front, without the "\n" or "\r\n"
// that ends it; false once the text is used up.
inline bool NextLine(std::string_view& text, std::string_view& line) {
  if (text.empty()) return false;
  const size_t nl = text.find('\n');
  line = text.substr(0, nl);
  text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return true;
}

}  // namespace tessivar::vatpress
