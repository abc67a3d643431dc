/*
 * Turns hex text into float colours by way of 0..255 integers, and float colours into the bytes
 * that are stored in the image.
 */
#include "slicing/preview/gl/color.hpp"

#include <algorithm>

#include "core/base/ascii.hpp"
#include "core/tri/vertex.hpp"

namespace tessivar::gl {

image::NRGBA Color::NRGBA() const {
  // The cast cuts the fraction: 0.5 gives 127.5 and so 127, and only inputs of 1 or more reach
  // 255.
  auto c = [](float v) { return uint8_t(tri::Clamp(v, 0, 1) * 255); };
  // NaN clamps to itself; treat it as 0 rather than converting it.
  auto s = [&](float v) { return v == v ? c(v) : uint8_t(0); };
  return {s(R), s(G), s(B), s(A)};
}

Color Color::Min(Color b) const {
  return {std::min(R, b.R), std::min(G, b.G), std::min(B, b.B), std::min(A, b.A)};
}

namespace {

}  // namespace

Color HexColor(std::string_view text) {
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  while (!text.empty() && text.back() == '#') text.remove_suffix(1);
  int digits = 0, channels = 0;
  switch (text.size()) {
    case 3: digits = 1, channels = 3; break;
    case 4: digits = 1, channels = 4; break;
    case 6: digits = 2, channels = 3; break;
    case 8: digits = 2, channels = 4; break;
    default: break;
  }
  int v[4] = {0, 0, 0, 255};
  for (int ch = 0; ch < channels; ++ch) {
    int value = 0;
    bool ok = true;
    for (int k = 0; k < digits && ok; ++k) {
      const int d = HexDigit(text[size_t(ch * digits + k)]);
      ok = d >= 0;
      value = value * 16 + d;
    }
    // Channels already stored stay, so "12x456" gives red 18, green and blue 0, alpha 255.
    if (!ok) break;
    // Times 17 repeats the single digit: "a" is 10 and becomes 170, the same as "aa".
    v[ch] = digits == 1 ? value * 17 : value;
  }
  return {v[0] / 255.0f, v[1] / 255.0f, v[2] / 255.0f, v[3] / 255.0f};
}

}  // namespace tessivar::gl
