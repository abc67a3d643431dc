// Number helpers: the one saturating float-to-integer conversion of the program, and the
// shortest texts of float32 and float64 values, as JSON, the log, error texts and printer
// files write them.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

namespace tessivar {

// Converts a floating value to an integer type, truncating toward zero like a C cast, but
// NaN gives 0 and values beyond the type's range give its minimum or maximum instead of
// undefined behaviour. Use this for every float-to-integer conversion.
template <typename Int, typename Float>
constexpr Int SaturatingCast(Float v) {
  static_assert(std::is_integral_v<Int> && std::is_floating_point_v<Float>);
  if (std::isnan(v)) return 0;
  // The bounds are powers of two (or one below), so comparing in long double is exact.
  constexpr long double lo = static_cast<long double>(std::numeric_limits<Int>::min());
  constexpr long double hi = static_cast<long double>(std::numeric_limits<Int>::max());
  const long double x = static_cast<long double>(v);
  if (x <= lo) return std::numeric_limits<Int>::min();
  if (x >= hi) return std::numeric_limits<Int>::max();
  return static_cast<Int>(x);
}

// Round to nearest (halves away from zero), then saturate.
template <typename Int, typename Float>
constexpr Int SaturatingRound(Float v) {
  return SaturatingCast<Int>(std::round(v));
}

// Shortest text that reads back to the same float32, in JSON's form: plain decimal for
// 1e-6 <= |v| < 1e21, else exponent form with no leading zero in the exponent ("1e-7").
// Non-finite values have no JSON form; they are written as 0 by callers that must not fail.
std::string FormatFloat32(float v);
std::string FormatFloat64(double v);
// The shortest digits that read back to v, in exponent form with at least two exponent digits
// ("1e+06", "1e-05") where the decimal exponent is below expBelow or at least expFrom, else
// plain; "NaN", "+Inf" and "-Inf" for the rest. The log prints numbers so with expFrom 6,
// printer files' settings with expFrom 21 or 6.
std::string FormatShortest(double v, int expFrom, int expBelow = -4);
std::string FormatShortest(float v, int expFrom, int expBelow = -4);
// A number as error texts print it: FormatShortest with the exponent form from 1e21 on.
std::string FormatErrorNumber(double v);

}  // namespace tessivar
