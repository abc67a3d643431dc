// Text forms of numbers that printer files carry in their settings and G-code.
// - ShortestFloat32: the shortest decimal that reads back as the same float32, without
//   trailing zeros; in exponent form ("1.2e+06", "5e-05": a sign and at least two exponent
//   digits) when the decimal exponent is below expBelow or at least expFrom. The two
//   thresholds are the format's: -4 and 21 for "%v" of a float, -4 and 6 where a format says
//   so. (JSON floats are json::Writer's Float32.)
// - Sprintf: printf forms ("%.3g", "%.2g", "%1.3f", "%.2f", "%08d") into a string. Pass float32
//   values widened to double; the digits are those of the float's exact value.
#pragma once

#include <string>

namespace tessivar::vatpress {

std::string ShortestFloat32(float v, int expBelow = -4, int expFrom = 21);

std::string Sprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tessivar::vatpress
