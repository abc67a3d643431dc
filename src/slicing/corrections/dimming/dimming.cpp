#include "slicing/corrections/dimming/dimming.hpp"

#include <algorithm>
#include <bit>
#include <string>

#include "core/base/num.hpp"
#include "core/mlog/mlog.hpp"

namespace tessivar::dimming {
namespace {

// One bit a pixel, rows of `words` words.
struct Bits {
  int w = 0, h = 0, words = 0;
  std::vector<uint64_t> b;
  uint64_t* row(int y) { return b.data() + size_t(y) * size_t(words); }
  bool at(int x, int y) const { return (b[size_t(y) * size_t(words) + size_t(x >> 6)] >> (x & 63)) & 1; }
};

// Bit x of the result is set when bits x - s .. x + s of the row are all set (columns outside
// the row count as unset).
void windowAnd(const uint64_t* in, uint64_t* out, int words, int w, int s) {
  std::copy(in, in + words, out);
  auto shifted = [&](int i, int k) -> uint64_t {  // bits of the row moved by k (bit x = in[x + k])
    const int q = k >> 6, r = k & 63;  // k may be negative: floor division
    const int j = i + q;
    const uint64_t lo = (j >= 0 && j < words) ? in[j] : 0;
    if (r == 0) return lo;
    const uint64_t hi = (j + 1 >= 0 && j + 1 < words) ? in[j + 1] : 0;
    return (lo >> r) | (hi << (64 - r));
  };
  for (int k = -s; k <= s; ++k) {
    if (k == 0) continue;
    for (int i = 0; i < words; ++i) out[i] &= shifted(i, k);
  }
  // Columns past the row's end hold no pixels.
  if (w % 64) out[words - 1] &= (uint64_t(1) << (w % 64)) - 1;
}

void panicked(const std::string& why) {
  mlog::PrintLine("Panic on dimming " + why);
}

}  // namespace

bool frame::wallCheck(int64_t o, int s, int w, int m, std::span<const uint8_t> pix, bool& outside) {
  const int64_t len = int64_t(pix.size());
  auto lit = [&](int64_t dy, int64_t dx) -> int {  // 1 lit, 0 not, -1 outside
    const int64_t q = o + (dy * w + dx) * 4 + m;
    if (q < 0 || q >= len) return -1;
    return pix[size_t(q)] == 255;
  };
  bool pass = true;
  if (lastPassed && lastOffset == o - 4) {
    for (int dy = -s; dy <= s && pass; ++dy) {
      const int v = lit(dy, s);
      if (v < 0) return outside = true, false;
      pass = v == 1;
    }
  } else {
    for (int dy = -s; dy <= s && pass; ++dy)
      for (int dx = -s; dx <= s && pass; ++dx) {
        const int v = lit(dy, dx);
        if (v < 0) return outside = true, false;
        pass = v == 1;
      }
  }
  lastPassed = pass;
  lastOffset = o;
  return pass;
}

namespace {

// The dimmable pixels as a bit mask; false when there are none (or the search was abandoned).
bool dimmable(int w, int h, int border, int m, uint8_t level, std::span<const uint8_t> pix, Bits& out) {
  if (w <= 0 || h <= 0 || border <= 0) return false;
  if (pix.size() < size_t(w) * size_t(h) * 4) {
    panicked("runtime error: index out of range: " + std::to_string(pix.size()) + " bytes for " +
             std::to_string(w) + "x" + std::to_string(h));
    return false;
  }
  const int f = std::max(border / 2, 1);
  const int s = border / 2 > 0 ? border : 1;
  const int xEnd = f * (w / f - 2), yEnd = f * (h / f - 2);
  if (3 * f >= xEnd || 3 * f >= yEnd) return false;

  // The wall test through bit masks: bit set when the pixel's whole square is lit. Pixels
  // whose square reaches past the image take the byte-offset test below.
  Bits lit{w, h, (w + 63) / 64, {}}, sq{w, h, (w + 63) / 64, {}};
  lit.b.assign(size_t(lit.words) * size_t(h), 0);
  sq.b.assign(lit.b.size(), 0);
  Bits lvl{w, h, lit.words, {}};
  lvl.b.assign(lit.b.size(), 0);
  for (int y = 0; y < h; ++y) {
    const uint8_t* p = pix.data() + size_t(y) * size_t(w) * 4 + m;
    uint64_t *r = lit.row(y), *l = lvl.row(y);
    for (int x = 0; x < w; ++x) {
      const uint8_t v = p[size_t(x) * 4];
      r[x >> 6] |= uint64_t(v == 255) << (x & 63);
      l[x >> 6] |= uint64_t(v == level) << (x & 63);
    }
  }
  {
    std::vector<uint64_t> hrow(lit.b.size());
    for (int y = 0; y < h; ++y) windowAnd(lit.row(y), hrow.data() + size_t(y) * lit.words, lit.words, w, s);
    for (int y = s; y + s < h; ++y) {
      uint64_t* r = sq.row(y);
      std::copy(hrow.begin() + ptrdiff_t(size_t(y - s) * lit.words),
                hrow.begin() + ptrdiff_t(size_t(y - s + 1) * lit.words), r);
      for (int dy = -s + 1; dy <= s; ++dy) {
        const uint64_t* q = hrow.data() + size_t(y + dy) * lit.words;
        for (int i = 0; i < lit.words; ++i) r[i] &= q[i];
      }
    }
  }

  out = Bits{w, h, lit.words, {}};
  out.b.assign(lit.b.size(), 0);
  bool any = false;
  frame fr;
  bool outside = false;
  const int words = lit.words;
  // Columns whose square lies inside the row; the others take the byte-offset test.
  const size_t nw = static_cast<size_t>(words);
  std::vector<uint64_t> fastCols(nw, 0), colAnd(nw), solid(nw);
  for (int x = s; x + s < w; ++x) fastCols[size_t(x >> 6)] |= uint64_t(1) << (x & 63);
  auto bit = [](const std::vector<uint64_t>& v, int x) { return (v[size_t(x >> 6)] >> (x & 63)) & 1; };
  // Block rows in memory order (the set of positions does not depend on the order of the blocks).
  for (int y = 3 * f; y < yEnd; y += f) {
    // A block is solid when every one of its pixels is at the level: the rows of the block
    // row ANDed, then f columns at a time.
    std::copy(lvl.row(y), lvl.row(y) + words, colAnd.begin());
    for (int yy = y + 1; yy < y + f; ++yy) {
      const uint64_t* r = lvl.row(yy);
      for (int i = 0; i < words; ++i) colAnd[size_t(i)] &= r[i];
    }
    std::fill(solid.begin(), solid.end(), 0);
    bool anySolid = false;
    for (int x = 3 * f; x < xEnd; x += f) {
      bool all = true;
      for (int xx = x; xx < x + f && all; ++xx) all = bit(colAnd, xx);
      if (!all) continue;
      anySolid = true;
      for (int xx = x; xx < x + f; ++xx) solid[size_t(xx >> 6)] |= uint64_t(1) << (xx & 63);
    }
    if (!anySolid) continue;
    for (int yy = y; yy < y + f; ++yy) {
      const bool fastRow = yy - s >= 0 && yy + s < h;
      uint64_t* o = out.row(yy);
      const uint64_t* q = sq.row(yy);
      for (int i = 0; i < words; ++i) {
        const uint64_t fast = fastRow ? fastCols[size_t(i)] : 0;
        const uint64_t v = solid[size_t(i)] & fast & q[i];
        o[i] |= v;
        any |= v != 0;
        for (uint64_t slow = solid[size_t(i)] & ~fast; slow; slow &= slow - 1) {
          const int xx = i * 64 + std::countr_zero(slow);
          const size_t off = (size_t(yy) * size_t(w) + size_t(xx)) * 4;
          const bool pass = fr.wallCheck(int64_t(off), s, w, m, pix, outside);
          if (outside) {
            panicked("runtime error: index out of range at pixel offset " + std::to_string(off));
            return false;
          }
          if (pass) {
            o[i] |= uint64_t(1) << (xx & 63);
            any = true;
          }
        }
      }
    }
  }
  return any;
}

}  // namespace

std::vector<size_t> DimmablePos(int w, int h, int border, int m, uint8_t level, std::span<const uint8_t> pix) {
  std::vector<size_t> out;
  Bits b;
  if (!dimmable(w, h, border, m, level, pix, b)) return out;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (b.at(x, y)) out.push_back((size_t(y) * size_t(w) + size_t(x)) * 4);
  return out;
}

Scale::Scale(float k) {
  for (int v = 0; v < 256; ++v) lut[v] = uint8_t(SaturatingCast<int>(float(v) * k));
}

float Factor(size_t o, int64_t row, int n, profile::DimmingMode mode, float t) {
  if (mode != profile::DimmingMode::kCheckerboard) return t;
  const float u = o % 8 == 0 ? 1 : t;
  if (row % 2 == int64_t(n) % 2) return u == 1 ? t : 1;
  return u;
}

void Dimming(int w, int h, int n, int border, uint64_t skip, profile::DimmingMode mode, uint8_t amount,
             profile::RGBA fill, std::span<uint8_t> pix) {
  if (mode == profile::DimmingMode::kOff || n < 0 || skip >= uint64_t(n) || border == 0 || w <= 0) return;
  int m = 1;
  if (fill.B > fill.R && fill.B > fill.G) m = 2;
  else if (fill.R > fill.B && fill.R > fill.G) m = 0;
  Bits b;
  if (!dimmable(w, h, border, m, fill.R, pix, b)) return;
  const float t = float(amount) / 255;
  const Scale dim(t);
  for (int y = 0; y < h; ++y) {
    const uint64_t* r = b.row(y);
    for (int wd = 0; wd < b.words; ++wd)
      for (uint64_t v = r[wd]; v; v &= v - 1) {
        const size_t o = (size_t(y) * size_t(w) + size_t(wd * 64 + std::countr_zero(v))) * 4;
        // The factor is t or 1, and 1 leaves the bytes as they are.
        if (Factor(o, y, n, mode, t) != 1.0f) dim.Apply(pix.data() + o);
      }
  }
}

}  // namespace tessivar::dimming
