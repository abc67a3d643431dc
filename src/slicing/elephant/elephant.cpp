#include "slicing/elephant/elephant.hpp"

#include "core/base/num.hpp"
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
void scanTTB(int w, int h, int border, std::span<uint8_t> pix) {
  if (!fits(w, h, pix)) return;
  for (int x = 0; x < w; ++x) scanLine(pix.data() + size_t(x) * 4, int64_t(w) * 4, h, border);
}
void scanBTT(int w, int h, int border, std::span<uint8_t> pix) {
  if (!fits(w, h, pix)) return;
  for (int x = 0; x < w; ++x)
    scanLine(pix.data() + (size_t(h - 1) * size_t(w) + size_t(x)) * 4, -int64_t(w) * 4, h, border);
}

void Dimming(int w, int h, int n, int border, int layers, int mode, std::span<uint8_t> pix, float amount) {
  if (mode == 0 || border == 0 || n > layers || !fits(w, h, pix)) return;
  scanLTR(w, h, border, pix);
  scanRTL(w, h, border, pix);
  scanTTB(w, h, border, pix);
  scanBTT(w, h, border, pix);
  const float t = amount / 255;
  const size_t total = size_t(w) * size_t(h) * 4;
  for (size_t o = 0; o < total; o += 4) {
    if (pix[o + 3] != kBand) continue;
    const float k = dimming::Factor(o, int64_t(o / 4 / size_t(w)), n, mode, t);
    for (int c = 0; c < 3; ++c) pix[o + c] = uint8_t(SaturatingCast<int>(float(pix[o + c]) * k));
    pix[o + 3] = 255;
  }
}

}  // namespace tessivar::elephant
