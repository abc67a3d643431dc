/*
 * Turns batches of coverage spans into pixels of the layer image, in one of several layouts: a
 * byte a pixel, 3-bit levels packed with or without an alpha byte, three printer pixels per four
 * bytes, and RGBA. Each Paint passes its spans through the shared clip, converts the surviving
 * range to a buffer position relative to Rect.Min, and writes there. Full coverage mostly takes a
 * bulk path of repeated byte patterns, partial coverage goes pixel by pixel. Spans must arrive in
 * ascending Y, because the first one below the rectangle ends the batch.
 */
#include "slicing/rastering/painters.hpp"

#include <algorithm>
#include <cstring>

#include "core/mlog/mlog.hpp"

namespace tessivar::rastering {

// False means there is nothing to draw for this span; x0, x1 and a are then not to be used. The
// caller must look at stop to tell a skipped span from the end of the batch.
bool PainterBase::clip(const Span& s, int64_t& x0, int64_t& x1, uint32_t& a, bool& stop) const {
  stop = false;
  if (s.Y < Rect.Min.Y) return false;
  if (s.Y >= Rect.Max.Y) {
    stop = true;
    return false;
  }
  x0 = std::max<int64_t>(s.X0, Rect.Min.X);
  x1 = std::min<int64_t>(s.X1, Rect.Max.X);
  if (x0 >= x1) return false;
  a = s.Alpha;
  // Thresholding leaves no partial coverage: what passes is raised to 65535, so painters take
  // their full-coverage branch.
  if (Config.AntiAlias == draw2d::Config::Thresholded) {
    if (a < kThresholdAlpha) return false;
    a = 65535;
  }
  return true;
}

void Painter8bit::Paint(std::span<const Span> spans, bool) {
  for (const Span& s : spans) {
    int64_t x0, x1;
    uint32_t a;
    bool stop;
    if (!clip(s, x0, x1, a, stop)) {
      if (stop) return;
      continue;
    }
    uint8_t* p = Pix.data() + (s.Y - Rect.Min.Y) * Stride + (x0 - Rect.Min.X);
    const size_t n = size_t(x1 - x0);
    if (a == 65535) {
      std::memset(p, c, n);  // both operators give the colour at full coverage
    } else {
      for (size_t i = 0; i < n; ++i) p[i] = BlendGray(Op, p[i], c, a);
    }
  }
}

namespace {

// Bytes of a group of 8 equal 3-bit levels: the level repeated over 24 bits.
uint32_t repeat3(unsigned l) {
  // Level 5 (binary 101) gives 0xB6DB6D.
  uint32_t bits = 0;
  for (int k = 0; k < 8; ++k) bits = bits << 3 | l;
  return bits;
}

}  // namespace

void Painter3bit::Paint(std::span<const Span> spans, bool) {
  const int64_t w = Rect.Dx();
  for (const Span& s : spans) {
    int64_t x0, x1;
    uint32_t a;
    bool stop;
    if (!clip(s, x0, x1, a, stop)) {
      if (stop) return;
      continue;
    }
    // Pixels are numbered across rows without padding, so a group of 8 may straddle two rows. With
    // Rect.Min at (10, 2) and w = 100, x = 15 on row 3 is pixel 90 + 15 = 105.
    const int64_t row = (s.Y - Rect.Min.Y) * w - Rect.Min.X;
    int64_t i = row + x0;
    const int64_t end = row + x1;
    if (a == 65535) {
      // Whole groups of 8 pixels take three bytes of one pattern.
      const uint8_t v = c;
      // Single pixels up to a group boundary, since a bulk write would overwrite neighbours
      // sharing the bytes. For pixels 105 to 129, 105..111 go singly, two groups fill bytes
      // 42..47, and 128 and 129 are left for the last loop.
      for (; i < end && i % 8 != 0; ++i) Set3bit(Pix, size_t(i), v);
      const int64_t groups = (end - i) / 8;
      if (groups > 0) {
        std::memset(Pix.data() + 3 * (i / 8), v >= 100 ? 0xFF : 0x00, size_t(3 * groups));
        i += 8 * groups;
      }
      for (; i < end; ++i) Set3bit(Pix, size_t(i), v);
    } else {
      for (; i < end; ++i) {
        // A 3-bit level is widened to the 8-bit scale by 32, so level 7 blends as 224, not 255.
        const uint32_t d = Get3bit(Pix, size_t(i)) * 32u;
        Set3bit(Pix, size_t(i), BlendGray(Op, d, c, a));
      }
    }
  }
}

void Painter3bitAlpha::Paint(std::span<const Span> spans, bool) {
  const int64_t w = Rect.Dx();
  for (const Span& s : spans) {
    int64_t x0, x1;
    uint32_t a;
    bool stop;
    if (!clip(s, x0, x1, a, stop)) {
      if (stop) return;
      continue;
    }
    const int64_t row = (s.Y - Rect.Min.Y) * w - Rect.Min.X;
    int64_t i = row + x0;
    const int64_t end = row + x1;
    if (a == 65535) {
      const uint8_t v = c;
      for (; i < end && i % 8 != 0; ++i) Set3bitAlpha(Pix, size_t(i), v);
      const int64_t groups = (end - i) / 8;
      if (groups > 0) {
        const uint32_t bits = repeat3(v >> 5);
        // The first pixel sits in the top bits of the first byte; the fourth byte is the group's
        // alpha.
        const uint8_t g[4] = {uint8_t(bits >> 16), uint8_t(bits >> 8), uint8_t(bits), 255};
        uint8_t* p = Pix.data() + 4 * (i / 8);
        for (int64_t k = 0; k < groups; ++k) std::memcpy(p + 4 * k, g, 4);
        i += 8 * groups;
      }
      for (; i < end; ++i) Set3bitAlpha(Pix, size_t(i), v);
    } else {
      for (; i < end; ++i) {
        const uint32_t d = Get3bitAlpha(Pix, size_t(i)) * 32u;
        Set3bitAlpha(Pix, size_t(i), BlendGray(Op, d, c, a));
      }
    }
  }
}

void PainterPPPA::Paint(std::span<const Span> spans, bool) {
  const int64_t w = Rect.Dx();
  for (const Span& s : spans) {
    int64_t x0, x1;
    uint32_t a;
    bool stop;
    if (!clip(s, x0, x1, a, stop)) {
      if (stop) return;
      continue;
    }
    const int64_t first = (s.Y - Rect.Min.Y) * w + (x0 - Rect.Min.X);
    switch (Config.PppaMode) {
      case draw2d::Config::RGBA8888:
        writeRGBA8888(first, x1 - x0, a);
        break;
      case draw2d::Config::BGRA8888:
        writeBGRA8888(first, x1 - x0, a);
        break;
      // Returning drops the rest of the batch, so the error is logged at most once per call.
      default:
        mlog::Add("Renderer", mlog::kError, "PPPA mode: is config correct?");
        return;
    }
  }
}

// Pixel order RGBA8888: pixel j of triple k in byte 4k + j; the source rule whatever the
// operator, so partly covered pixels become 0. Writing p2 marks the triple written.
void PainterPPPA::writeRGBA8888(int64_t i, int64_t n, uint32_t a) {
  // Integer division makes the factor 1 at a = 65535 and 0 below it.
  const uint8_t v = uint8_t(c * (a / 65535));
  uint8_t* pix = Pix.data();
  const int64_t end = i + n;
  auto one = [&](int64_t p) {
    const int64_t k = p / 3, j = p % 3;
    pix[4 * k + j] = v;
    if (j == 2) pix[4 * k + 3] = 255;
  };
  for (; i < end && i % 3 != 0; ++i) one(i);
  const uint8_t g[4] = {v, v, v, 255};
  for (; i + 3 <= end; i += 3) std::memcpy(pix + 4 * (i / 3), g, 4);
  for (; i < end; ++i) one(i);
}

// Pixel order BGRA8888: a triple is stored (p2, p1, p0, alpha). Each printer pixel goes to its
// own byte, blended from that byte's old value, so a span that covers part of a triple keeps
// the pixels that an earlier span wrote into the rest of it.
void PainterPPPA::writeBGRA8888(int64_t i, int64_t n, uint32_t a) {
  uint8_t* pix = Pix.data();
  const int64_t end = i + n;
  auto one = [&](int64_t p) {
    uint8_t* q = pix + 4 * (p / 3);
    // Pixel 6 is the first of triple 2 and lands in byte 10, where the RGBA8888 order would use
    // byte 8.
    uint8_t& b = q[2 - p % 3];
    b = BlendGray(Op, b, c, a);
    q[3] = 255;
  };
  if (a == 65535) {
    for (; i < end && i % 3 != 0; ++i) one(i);
    const uint8_t g[4] = {c, c, c, 255};
    for (; i + 3 <= end; i += 3) std::memcpy(pix + 4 * (i / 3), g, 4);
  }
  // Finishes the tail of a full-coverage span, or blends a whole partial one, for which i has not
  // moved.
  for (; i < end; ++i) one(i);
}

void RGBAPainter::Paint(std::span<const Span> spans, bool) {
  const bool strideOk = Stride == 4 * Rect.Dx();
  for (const Span& s : spans) {
    int64_t x0, x1;
    uint32_t a;
    bool stop;
    if (!clip(s, x0, x1, a, stop)) {
      if (stop) return;
      continue;
    }
    // A mismatch is only reported; painting goes on with rows addressed by Stride.
    if (!strideOk) mlog::Add("Renderer", mlog::kError, "draw2d: paint RGBA", "RGBA `stride` is _not_ as expected");
    uint8_t* p = Pix.data() + (s.Y - Rect.Min.Y) * Stride + 4 * (x0 - Rect.Min.X);
    const int64_t n = x1 - x0;
    if (Op == Op::Over) {
      const uint32_t m = 65535 - a * ca / 65535;
      // The factor 257 widens the stored 8-bit channel to 16 bits. The sums below fit in 32 bits
      // as long as cr, cg and cb do not exceed ca.
      const uint32_t mm = m * 257;
      // Reached only when both the coverage and the colour's alpha are 65535.
      if (m == 0) {
        // Full coverage: the colour itself, alpha untouched.
        const uint8_t rgb[4] = {uint8_t(cr * a / 65535 / 256), uint8_t(cg * a / 65535 / 256),
                                uint8_t(cb * a / 65535 / 256), 0};
        uint32_t colour, keep = 0;
        std::memcpy(&colour, rgb, 4);
        const uint8_t alphaOnly[4] = {0, 0, 0, 0xFF};
        std::memcpy(&keep, alphaOnly, 4);
        for (int64_t k = 0; k < n; ++k, p += 4) {
          uint32_t px;
          std::memcpy(&px, p, 4);
          px = (px & keep) | colour;
          std::memcpy(p, &px, 4);
        }
      } else {
        // Opaque white at a = 32768 over a 0 channel gives 128, and over 255 stays 255. The alpha
        // byte is not written.
        for (int64_t k = 0; k < n; ++k, p += 4) {
          p[0] = uint8_t((p[0] * mm + cr * a) / 65535 / 256);
          p[1] = uint8_t((p[1] * mm + cg * a) / 65535 / 256);
          p[2] = uint8_t((p[2] * mm + cb * a) / 65535 / 256);
        }
      }
    } else {
      // The old pixel is not read: partial coverage scales the colour towards black, and alpha
      // still becomes 255.
      const uint8_t r = uint8_t(cr * a / 65535 / 256), g = uint8_t(cg * a / 65535 / 256),
                    b = uint8_t(cb * a / 65535 / 256);
      for (int64_t k = 0; k < n; ++k, p += 4) {
        p[0] = r;
        p[1] = g;
        p[2] = b;
        p[3] = 255;
      }
    }
  }
}

}  // namespace tessivar::rastering
