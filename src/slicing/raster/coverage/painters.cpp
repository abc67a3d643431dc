#include "slicing/raster/coverage/painters.hpp"

#include <algorithm>
#include <cstring>

#include "core/mlog/mlog.hpp"

namespace tessivar::coverage {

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
  if (Config.AntiAlias == paths::Config::Thresholded) {
    if (a < kThresholdAlpha) return false;
    a = 65535;
  }
  return true;
}

void Painter8bit::Paint(std::span<const Span> spans, bool) {
  eachRun(spans, [&](const Span& s, int64_t x0, int64_t x1, uint32_t a) {
    uint8_t* p = Pix.data() + (s.Y - Rect.Min.Y) * Stride + (x0 - Rect.Min.X);
    const size_t n = size_t(x1 - x0);
    if (a == 65535) {
      std::memset(p, c, n);  // both operators give the colour at full coverage
    } else {
      for (size_t i = 0; i < n; ++i) p[i] = BlendGray(Op, p[i], c, a);
    }
    return true;
  });
}

namespace {

// Bytes of a group of 8 equal 3-bit levels: the level repeated over 24 bits.
uint32_t repeat3(unsigned l) {
  uint32_t bits = 0;
  for (int k = 0; k < 8; ++k) bits = bits << 3 | l;
  return bits;
}

// Paints pixels [i, end) of a packed 3-bit canvas: at full coverage the pixels up to a group
// boundary one by one, whole groups of 8 by fill(first group, groups), the rest one by one;
// else each pixel blended from its old level.
template <class Get, class Set, class Fill>
inline void paint3(std::span<uint8_t> pix, int64_t i, int64_t end, uint32_t a, Op op, uint8_t c,
                   Get get, Set set, Fill fill) {
  if (a == 65535) {
    for (; i < end && i % 8 != 0; ++i) set(pix, size_t(i), c);
    const int64_t groups = (end - i) / 8;
    if (groups > 0) {
      fill(i / 8, groups);
      i += 8 * groups;
    }
    for (; i < end; ++i) set(pix, size_t(i), c);
  } else {
    for (; i < end; ++i) {
      const uint32_t d = get(pix, size_t(i)) * 32u;
      set(pix, size_t(i), BlendGray(op, d, c, a));
    }
  }
}

}  // namespace

void Painter3bit::Paint(std::span<const Span> spans, bool) {
  const int64_t w = Rect.Dx();
  eachRun(spans, [&](const Span& s, int64_t x0, int64_t x1, uint32_t a) {
    const int64_t row = (s.Y - Rect.Min.Y) * w - Rect.Min.X;
    // Whole groups of 8 pixels take three bytes of one pattern.
    paint3(
        Pix, row + x0, row + x1, a, Op, c,
        [](std::span<const uint8_t> b, size_t k) { return Get3bit(b, k); },
        [](std::span<uint8_t> b, size_t k, uint8_t v) { Set3bit(b, k, v); },
        [&](int64_t g, int64_t groups) {
          std::memset(Pix.data() + 3 * g, c >= 100 ? 0xFF : 0x00, size_t(3 * groups));
        });
    return true;
  });
}

void Painter3bitAlpha::Paint(std::span<const Span> spans, bool) {
  const int64_t w = Rect.Dx();
  eachRun(spans, [&](const Span& s, int64_t x0, int64_t x1, uint32_t a) {
    const int64_t row = (s.Y - Rect.Min.Y) * w - Rect.Min.X;
    paint3(
        Pix, row + x0, row + x1, a, Op, c,
        [](std::span<const uint8_t> b, size_t k) { return Get3bitAlpha(b, k); },
        [](std::span<uint8_t> b, size_t k, uint8_t v) { Set3bitAlpha(b, k, v); },
        [&](int64_t first, int64_t groups) {
          const uint32_t bits = repeat3(c >> 5);
          const uint8_t g[4] = {uint8_t(bits >> 16), uint8_t(bits >> 8), uint8_t(bits), 255};
          uint8_t* p = Pix.data() + 4 * first;
          for (int64_t k = 0; k < groups; ++k) std::memcpy(p + 4 * k, g, 4);
        });
    return true;
  });
}

void PainterPPPA::Paint(std::span<const Span> spans, bool) {
  const int64_t w = Rect.Dx();
  eachRun(spans, [&](const Span& s, int64_t x0, int64_t x1, uint32_t a) {
    const int64_t first = (s.Y - Rect.Min.Y) * w + (x0 - Rect.Min.X);
    switch (Config.PppaMode) {
      case paths::Config::RGBA8888:
        writeRGBA8888(first, x1 - x0, a);
        return true;
      case paths::Config::BGRA8888:
        writeBGRA8888(first, x1 - x0, a);
        return true;
      default:
        mlog::Add("Renderer", mlog::kError, "PPPA mode: is config correct?");
        return false;
    }
  });
}

// Pixel order RGBA8888: pixel j of triple k in byte 4k + j, blended from that byte's old
// value as every other layout blends (writing partly covered pixels as 0 darkened every
// sloped edge and could erase a wall under two pixels wide). Writing p2 marks the triple
// written.
void PainterPPPA::writeRGBA8888(int64_t i, int64_t n, uint32_t a) {
  uint8_t* pix = Pix.data();
  const int64_t end = i + n;
  auto one = [&](int64_t p) {
    const int64_t k = p / 3, j = p % 3;
    uint8_t& b = pix[4 * k + j];
    b = BlendGray(Op, b, c, a);
    if (j == 2) pix[4 * k + 3] = 255;
  };
  if (a == 65535 || Config.BlankBelow) {
    // Full coverage gives the colour under both operators; over a blank canvas every pixel of
    // the span gets the same value, and nothing needs reading.
    const uint8_t v = BlendGray(Op, 0, c, a);
    auto set = [&](int64_t p) {
      const int64_t k = p / 3, j = p % 3;
      pix[4 * k + j] = v;
      if (j == 2) pix[4 * k + 3] = 255;
    };
    for (; i < end && i % 3 != 0; ++i) set(i);
    const uint8_t g[4] = {v, v, v, 255};
    uint32_t whole;
    std::memcpy(&whole, g, 4);
    // The whole triples between as one run of equal 4-byte pixels.
    const int64_t k0 = i / 3, k1 = end / 3;
    if (k1 > k0) {
      uint8_t* q = pix + 4 * k0;
      for (int64_t k = 0; k < k1 - k0; ++k) std::memcpy(q + 4 * k, &whole, 4);
      i = 3 * k1;
    }
    for (; i < end; ++i) set(i);
    return;
  }
  for (; i < end; ++i) one(i);
}

// Pixel order BGRA8888: a triple is stored (p2, p1, p0, alpha). Each printer pixel goes to its
// own byte, blended from that byte's old value, so a span that covers part of a triple keeps
// the pixels that an earlier span wrote into the rest of it.
void PainterPPPA::writeBGRA8888(int64_t i, int64_t n, uint32_t a) {
  uint8_t* pix = Pix.data();
  const int64_t end = i + n;
  if (Config.BlankBelow && a != 65535) {
    // Over a blank canvas every pixel of the span gets the same value: nothing to read.
    const uint8_t v = BlendGray(Op, 0, c, a);
    for (; i < end; ++i) {
      uint8_t* q = pix + 4 * (i / 3);
      q[2 - i % 3] = v;
      q[3] = 255;
    }
    return;
  }
  auto one = [&](int64_t p) {
    uint8_t* q = pix + 4 * (p / 3);
    uint8_t& b = q[2 - p % 3];
    b = BlendGray(Op, b, c, a);
    q[3] = 255;
  };
  if (a == 65535) {
    for (; i < end && i % 3 != 0; ++i) one(i);
    const uint8_t g[4] = {c, c, c, 255};
    for (; i + 3 <= end; i += 3) std::memcpy(pix + 4 * (i / 3), g, 4);
  }
  for (; i < end; ++i) one(i);
}

void RGBAPainter::Paint(std::span<const Span> spans, bool) {
  const bool strideOk = Stride == 4 * Rect.Dx();
  eachRun(spans, [&](const Span& s, int64_t x0, int64_t x1, uint32_t a) {
    if (!strideOk) mlog::Add("Renderer", mlog::kError, "draw2d: paint RGBA", "RGBA `stride` is _not_ as expected");
    uint8_t* p = Pix.data() + (s.Y - Rect.Min.Y) * Stride + 4 * (x0 - Rect.Min.X);
    const int64_t n = x1 - x0;
    if (Op == Op::Over) {
      const uint32_t m = 65535 - a * ca / 65535;
      const uint32_t mm = m * 257;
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
      } else if (Config.BlankBelow) {
        const uint8_t r = uint8_t(cr * a / 65535 / 256), g = uint8_t(cg * a / 65535 / 256),
                      b = uint8_t(cb * a / 65535 / 256);
        for (int64_t k = 0; k < n; ++k, p += 4) {
          p[0] = r;
          p[1] = g;
          p[2] = b;
        }
      } else {
        for (int64_t k = 0; k < n; ++k, p += 4) {
          p[0] = uint8_t((p[0] * mm + cr * a) / 65535 / 256);
          p[1] = uint8_t((p[1] * mm + cg * a) / 65535 / 256);
          p[2] = uint8_t((p[2] * mm + cb * a) / 65535 / 256);
        }
      }
    } else {
      const uint8_t r = uint8_t(cr * a / 65535 / 256), g = uint8_t(cg * a / 65535 / 256),
                    b = uint8_t(cb * a / 65535 / 256);
      for (int64_t k = 0; k < n; ++k, p += 4) {
        p[0] = r;
        p[1] = g;
        p[2] = b;
        p[3] = 255;
      }
    }
    return true;
  });
}

}  // namespace tessivar::coverage
