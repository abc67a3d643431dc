// The preview colour runs of the binary printer files, and the 16-bit colour word other
// formats share: red >> 11 in bits 15-11, green >> 11 in bits 10-6, bit 5 clear (it flags a
// run), blue >> 11 in bits 4-0, from 16-bit alpha-premultiplied channels.
//
// A run of n equal words (at most 4095): n = 1 the word, n = 2 the word twice, n >= 3 the word
// with bit 5 set then (n - 1) | 0x3000. Words are little-endian; runs cross rows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "slicing/raster/image/image.hpp"

namespace tessivar::vatpress::binary {

inline constexpr int kMaxRGB15Run = 4095;

uint16_t ColorWord(image::RGBA64 c);
// A 5-bit channel widened to 8 bits: (c << 3) | (c >> 2).
inline uint8_t Widen5(uint32_t c) { return uint8_t((c << 3) | (c >> 2)); }

// Appends one run of n (1 to 4095) pixels of colour word w.
void rleRGB15(std::string& out, uint16_t w, int n);
// The runs of an image, rows from the top, each from the left; empty for empty bounds.
std::string rleEncodeRGB15(const image::ImageView& img);
// An RGBA image of width x height filled from the runs from the top left; pixels beyond the
// image are dropped, unreached pixels stay transparent black. A flagged word without its
// count word is an error. Images larger than the runs could ever fill are refused before
// anything is allocated.
Result<image::Image> rleDecodeRGB15(std::string_view runs, uint32_t width, uint32_t height);

}  // namespace tessivar::vatpress::binary
