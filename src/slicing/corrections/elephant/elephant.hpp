// Elephant-foot compensation: on the first layers, a band along every edge of the solid areas
// is darkened, so the over-cured bottom of a print keeps its size.
#pragma once

#include <cstdint>
#include <span>

#include "records/profile/profile.hpp"

namespace tessivar::elephant {

// Darkens a band of border + 1 pixels inward from every edge (seen along rows and columns)
// of a w × h 4-byte image, on layers 1..layers. Nothing happens for kOff or border 0. The
// factor is amount / 255, in the checkerboard of wall dimming for kCheckerboard.
void Dimming(int w, int h, int n, int border, int layers, profile::DimmingMode mode, std::span<uint8_t> pix,
             float amount);

// Mark the bands (alpha 127) looking at the red byte, lit meaning non-zero, in one direction.
void scanLTR(int w, int h, int border, std::span<uint8_t> pix);
void scanRTL(int w, int h, int border, std::span<uint8_t> pix);
void scanTTB(int w, int h, int border, std::span<uint8_t> pix);
void scanBTT(int w, int h, int border, std::span<uint8_t> pix);

}  // namespace tessivar::elephant
