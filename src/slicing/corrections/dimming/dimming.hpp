// Wall dimming: pixels deep inside solid areas (farther than a border from every wall) are
// darkened by a set amount, optionally in a checkerboard that moves from layer to layer.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "records/profile/profile.hpp"

namespace tessivar::dimming {

// Dims the dimmable pixels of a w × h 4-byte image in place. Nothing happens for kOff, for
// the first `skip` layers, or for border 0. kCheckerboard darkens every second pixel,
// alternating between rows and layers; any other mode darkens them all.
void Dimming(int w, int h, int n, int border, uint64_t skip, profile::DimmingMode mode, uint8_t amount,
             profile::RGBA fill, std::span<uint8_t> pix);

// Byte offsets of the pixels that lie in a solid block (channel m equals level throughout)
// and whose square of ±border pixels is lit (255 in channel m). Empty when a read would fall
// outside the pixels (logged).
std::vector<size_t> DimmablePos(int w, int h, int border, int m, uint8_t level,
                                std::span<const uint8_t> pix);

// The factor of a pixel at byte offset o of row `row` on layer n: t, or the checkerboard of
// kCheckerboard (shared with the elephant-foot compensation).
float Factor(size_t o, int64_t row, int n, profile::DimmingMode mode, float t);

// R, G and B of a pixel scaled by a factor, int(float32(byte) × factor) each, through a
// table worked out once.
struct Scale {
  uint8_t lut[256];
  explicit Scale(float k);
  void Apply(uint8_t* p) const {
    p[0] = lut[p[0]];
    p[1] = lut[p[1]];
    p[2] = lut[p[2]];
  }
};

// The scan state of the wall test.
struct frame {
  bool lastPassed = false;
  int64_t lastOffset = -1;
  // True when the (2s + 1)² square around the pixel at byte offset o is 255 in channel m;
  // only the new column is read when the previous pixel tested was the left neighbour and
  // passed. Sets outside when a read falls outside the pixels.
  bool wallCheck(int64_t o, int s, int w, int m, std::span<const uint8_t> pix, bool& outside);
};

}  // namespace tessivar::dimming
