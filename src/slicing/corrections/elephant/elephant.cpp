#include "slicing/corrections/elephant/elephant.hpp"

#include <algorithm>
#include <vector>

#include "slicing/corrections/dimming/dimming.hpp"

namespace tessivar::elephant {
namespace {

constexpr uint8_t kBand = 127;

// The state of one walk across bands of lit pixels: every band entered from an unlit pixel
// (or from the image's edge) marks its first border + 1 pixels.
struct Band {
  bool lit = false;
  int k = 0;
  void Step(uint8_t* p, int border) {
    if (p[0] == 0) {
      lit = false;
      return;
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
};

// Walks n pixels from `first` in steps of `step` (bytes).
void scanLine(uint8_t* first, int64_t step, int n, int border) {
  Band b;
  uint8_t* p = first;
  for (int i = 0; i < n; ++i, p += step) b.Step(p, border);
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
  std::vector<Band> cols(static_cast<size_t>(w));
  for (int i = 0; i < h; ++i) {
    const int y = down ? i : h - 1 - i;
    uint8_t* p = pix.data() + size_t(y) * size_t(w) * 4;
    for (int x = 0; x < w; ++x, p += 4) cols[size_t(x)].Step(p, border);
  }
}
void scanTTB(int w, int h, int border, std::span<uint8_t> pix) { scanColumns(w, h, border, pix, true); }
void scanBTT(int w, int h, int border, std::span<uint8_t> pix) { scanColumns(w, h, border, pix, false); }

void Dimming(int w, int h, int n, int border, int layers, profile::DimmingMode mode, std::span<uint8_t> pix,
             float amount) {
  if (mode == profile::DimmingMode::kOff || border == 0 || n > layers || !fits(w, h, pix)) return;
  // The four scans only read the red byte and all mark alike, so their order does not matter:
  // rows are scanned both ways and the downward column state advanced in one pass from the
  // top, then the upward column state and the darkening in one pass from the bottom.
  std::vector<Band> cols(static_cast<size_t>(w));
  auto column = [&](uint8_t* p, int x) { cols[size_t(x)].Step(p, border); };
  for (int y = 0; y < h; ++y) {
    uint8_t* row = pix.data() + size_t(y) * size_t(w) * 4;
    scanLine(row, 4, w, border);
    scanLine(row + size_t(w - 1) * 4, -4, w, border);
    for (int x = 0; x < w; ++x) column(row + size_t(x) * 4, x);
  }
  std::fill(cols.begin(), cols.end(), Band{});
  const float t = amount / 255;
  const dimming::Scale dim(t);
  for (int y = h - 1; y >= 0; --y) {
    uint8_t* row = pix.data() + size_t(y) * size_t(w) * 4;
    for (int x = 0; x < w; ++x) column(row + size_t(x) * 4, x);
    for (int x = 0; x < w; ++x) {
      uint8_t* p = row + size_t(x) * 4;
      if (p[3] != kBand) continue;
      // The factor is t or 1, and 1 leaves the bytes as they are.
      const size_t o = (size_t(y) * size_t(w) + size_t(x)) * 4;
      if (dimming::Factor(o, y, n, mode, t) != 1.0f) dim.Apply(p);
      p[3] = 255;
    }
  }
}

}  // namespace tessivar::elephant
