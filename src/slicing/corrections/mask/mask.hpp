// The light mask: a printer-specific grey image of how bright each part of the light source
// is. Each layer is multiplied by it, so brighter regions are dimmed to match weaker ones.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tessivar::mask {

// Reads folder + "/mask.png" (or "public/plates/mask.png" when the folder has none) and
// raises every byte by int(255 × effect / 100), at most 255. Empty when there is no mask
// file or it cannot be read as an image.
std::vector<uint8_t> Load(const std::string& folder, float effect);

// Multiplies R, G and B of each whole 4-byte pixel by the mask byte at the same offset
// (byte / 255), over the shorter of the two lists. Alpha is not touched.
void Offset(std::span<uint8_t> pix, std::span<const uint8_t> mask);

// How a layer's bytes hold printer pixels.
struct Layout {
  int Width = 0, Height = 0;  // printer pixels
  bool PPPA = false;          // three printer pixels per 4-byte pixel
  bool BGRA = false;          // PPPA pixel order: printer pixel j in byte 2 - j, else byte j
};

// Applies a mask to a layer: a mask of the layer's byte size byte for byte (Offset); a grey
// mask of one byte a printer pixel expanded to the layer's pixels; any other size is skipped
// (logged). False when nothing was applied.
bool Apply(std::span<uint8_t> pix, std::span<const uint8_t> mask, const Layout& l);

}  // namespace tessivar::mask
