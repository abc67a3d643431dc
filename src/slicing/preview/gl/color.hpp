// Float colours of the preview shader, nominally 0..1 per channel, and their 8-bit form.
#pragma once

#include <string_view>

#include "slicing/raster/image/image.hpp"

namespace tessivar::gl {

struct Color {
  float R = 0, G = 0, B = 0, A = 0;

  // Each channel clamped to 0..1, times 255, truncated.
  image::NRGBA NRGBA() const;
  constexpr Color Alpha(float a) const { return {R, G, B, a}; }
  constexpr Color Add(Color b) const { return {R + b.R, G + b.G, B + b.B, A + b.A}; }
  constexpr Color Mul(Color b) const { return {R * b.R, G * b.G, B * b.B, A * b.A}; }
  constexpr Color MulScalar(float s) const { return {R * s, G * s, B * s, A * s}; }
  Color Min(Color b) const;

  friend constexpr bool operator==(Color a, Color b) {
    return a.R == b.R && a.G == b.G && a.B == b.B && a.A == b.A;
  }
};

// A fragment of this colour is not drawn.
inline constexpr Color kDiscard{0, 0, 0, 0};
inline constexpr Color kWhite{1, 1, 1, 1};

// "#rgb", "#rgba", "#rrggbb" or "#rrggbbaa" (leading and trailing '#' ignored); alpha 1 when not
// given; any other length is opaque black. A digit that does not parse leaves its channel and
// the following ones at their start values (0, alpha 1).
Color HexColor(std::string_view text);

}  // namespace tessivar::gl
