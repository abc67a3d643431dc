#include "slicing/elephant/elephant.hpp"

#include <vector>

#include "slicing/dimming/dimming.hpp"

namespace tessivar::elephant {
namespace {

constexpr uint8_t kBand = 127;

// Walks n pixels from `first` in steps of `step` (bytes): every band of lit pixels entered
// from an unlit one (or from the image's edge) marks its first border + 1 pixels.
void scanLine(uint8_t* first, int64_t step, int n, int border) {
  bool lit = false;
  int k = 0;
  uint8_t* p = first;
  for (int i = 0; i < n; ++i, p += step) {
    if (p[0] == 0) {
      lit = false;
      continue;
    }
    if (!lit) {
      lit = true;
      k = 0;
    }
    if (k <= border) {
      p[3] = kBand;
      ++k;
    }
  }
}

bool fits(int w, int h, std::span<uint8_t> pix) {
  return w > 0 && h > 0 && pix.size() >= size_t(w) * size_t(h) * 4;
}

}  // namespace

void scanLTR(int w, int h, int border, std::span<uint8_t> pix) {
  if (!fits(w, h, pix)) return;
  for (int y = 0; y < h; ++y) scanLine(pix.data() + size_t(y) * size_t(w) * 4, 4, w, border);
}
void scanRTL(int w, int h, int border, std::span<uint8_t> pix) {
  if (!fits(w, h, pix)) return;
  for (int y = 0; y < h; ++y) scanLine(pix.data() + (size_t(y) * size_t(w) + size_t(w - 1)) * 4, -4, w, border);
}
// Down (or up) every column, walked row by row with one state a column so that the image is
// read in memory order.
void scanColumns(int w, int h, int border, std::span<uint8_t> pix, bool down) {
  if (!fits(w, h, pix)) return;
  std::vector<uint8_t> lit(size_t(w), 0);
  std::vector<int> k(size_t(w), 0);
  for (int i = 0; i < h; ++i) {
    const int y = down ? i : h - 1 - i;
    uint8_t* p = pix.data() + size_t(y) * size_t(w) * 4;
    for (int x = 0; x < w; ++x, p += 4) {
      if (p[0] == 0) {
        lit[size_t(x)] = 0;
        continue;
      }
      if (!lit[size_t(x)]) {
        lit[size_t(x)] = 1;
        k[size_t(x)] = 0;
      }
      if (k[size_t(x)] <= border) {
        p[3] = kBand;
        ++k[size_t(x)];
      }
    }
  }
}
void scanTTB(int w, int h, int border, std::span<uint8_t> pix) { scanColumns(w, h, border, pix, true); }
void scanBTT(int w, int h, int border, std::span<uint8_t> pix) { scanColumns(w, h, border, pix, false); }

void Dimming(int w, int h, int n, int border, int layers, int mode, std::span<uint8_t> pix, float amount) {
  if (mode == 0 || border == 0 || n > layers || !fits(w, h, pix)) return;
  scanLTR(w, h, border, pix);
  scanRTL(w, h, border, pix);
  scanTTB(w, h, border, pix);
  scanBTT(w, h, border, pix);
  const float t = amount / 255;
  const dimming::Scale dim(t);
  const size_t total = size_t(w) * size_t(h) * 4;
  for (size_t o = 0; o < total; o += 4) {
    if (pix[o + 3] != kBand) continue;
    // The factor is t or 1, and 1 leaves the bytes as they are.
    if (dimming::Factor(o, int64_t(o / 4 / size_t(w)), n, mode, t) != 1.0f) dim.Apply(pix.data() + o);
    pix[o + 3] = 255;
  }
}

}  // namespace tessivar::elephant
