// Span painters: each writes coverage spans straight into one printer pixel layout, so a layer
// is never drawn into an intermediate image. Also the bit access of the packed 3-bit layouts.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "slicing/raster/paths/paths.hpp"
#include "slicing/raster/image/image.hpp"
#include "slicing/raster/coverage/span.hpp"

namespace tessivar::coverage {

// Compositing operators; every constructor leaves Over.
enum class Op : int { Over = 0, Source = 1 };

// Below this coverage a thresholded span is not painted; at or above it, fully.
inline constexpr uint32_t kThresholdAlpha = 0x7777;

// Grey blend of painter level c over old level d with coverage a (0..65535).
inline uint8_t BlendGray(Op op, uint32_t d, uint32_t c, uint32_t a) {
  if (op == Op::Over) return uint8_t((d * (65535 - a * 255 / 65535) * 257 + c * a) / 65535);
  return uint8_t(c * (a / 65535));
}
// The painter level of a colour: the low byte of the mean of its 16-bit channels.
inline uint8_t GrayLevel(paths::Color c) {
  return uint8_t((uint32_t(c.R) * 257 + uint32_t(c.G) * 257 + uint32_t(c.B) * 257) / 3);
}

// Shared 3-bit access at a byte and a bit offset 0..7 from its top bit; set stores the top
// three bits of v. Offsets 6 and 7 spill into the next byte.
inline uint8_t get3bit(std::span<const uint8_t> buf, size_t b, unsigned off) {
  if (off <= 5) return (buf[b] >> (5 - off)) & 7;
  if (off == 6) return uint8_t((buf[b] & 0x03) << 1 | buf[b + 1] >> 7);
  return uint8_t((buf[b] & 0x01) << 2 | buf[b + 1] >> 6);
}
inline void set3bit(std::span<uint8_t> buf, size_t b, unsigned off, uint8_t v) {
  const unsigned l = v >> 5;
  if (off <= 5) {
    const unsigned mask = 0xE0u >> off;
    buf[b] = uint8_t((buf[b] & ~mask) | ((l << (5 - off)) & mask));
  } else if (off == 6) {
    buf[b] = uint8_t((buf[b] & ~0x03u) | (l >> 1));
    buf[b + 1] = uint8_t((buf[b + 1] & ~0x80u) | ((l & 1) << 7));
  } else {
    buf[b] = uint8_t((buf[b] & ~0x01u) | (l >> 2));
    buf[b + 1] = uint8_t((buf[b + 1] & ~0xC0u) | ((l & 3) << 6));
  }
}

// Packed 3-bit layout (8 pixels in 3 bytes): the level 0..7 of pixel i; Set3bit stores 7 for
// a value of 100 or more and 0 otherwise (the layout is black and white).
inline uint8_t Get3bit(std::span<const uint8_t> buf, size_t i) { return get3bit(buf, 3 * i / 8, 3 * i % 8); }
inline void Set3bit(std::span<uint8_t> buf, size_t i, uint8_t v) {
  set3bit(buf, 3 * i / 8, 3 * i % 8, v >= 100 ? 0xFF : 0);
}
// Packed 3-bit layout with alpha (8 pixels in 4 bytes): Set3bitAlpha stores v / 32, and
// writing the group's last pixel sets its alpha byte to 255.
inline uint8_t Get3bitAlpha(std::span<const uint8_t> buf, size_t i) {
  const size_t k = i % 8;
  return get3bit(buf, 4 * (i / 8) + 3 * k / 8, 3 * k % 8);
}
inline void Set3bitAlpha(std::span<uint8_t> buf, size_t i, uint8_t v) {
  const size_t k = i % 8, g = 4 * (i / 8);
  set3bit(buf, g + 3 * k / 8, 3 * k % 8, v);
  if (k == 7) buf[g + 3] = 255;
}

// What every painter shares: the canvas bytes, its rectangle in printer pixels, operator,
// configuration.
class PainterBase : public Painter {
 public:
  PainterBase(std::span<uint8_t> pix, image::Rectangle rect) : Pix(pix), Rect(rect.Canon()) {}
  void SetConfig(paths::Config c) override { Config = c; }

  std::span<uint8_t> Pix;
  image::Rectangle Rect;
  coverage::Op Op = Op::Over;
  paths::Config Config;

  // The columns [X0, X1) and rows [Y0, Y1) in printer pixels that spans were painted on since
  // the painter was made (X0 >= X1 when none): every byte it wrote lies under that box, so
  // whoever pools the canvas clears only that much of it.
  struct Extent {
    int64_t X0 = INT64_MAX, Y0 = INT64_MAX, X1 = INT64_MIN, Y1 = INT64_MIN;
    bool Empty() const { return X0 >= X1 || Y0 >= Y1; }
  };
  mutable Extent Touched;

 protected:
  // Clips the span to the rectangle and applies the coverage mode: false when nothing is to
  // be painted, stop when the span lies below the rectangle.
  bool clip(const Span& s, int64_t& x0, int64_t& x1, uint32_t& a, bool& stop) const;

  // Calls run(s, x0, x1, a) on the clipped part of each span, in order; a span below the
  // rectangle, or run returning false, ends the walk.
  template <class Run>
  void eachRun(std::span<const Span> spans, Run&& run) const {
    for (const Span& s : spans) {
      int64_t x0, x1;
      uint32_t a;
      bool stop;
      if (!clip(s, x0, x1, a, stop)) {
        if (stop) return;
        continue;
      }
      Touched.X0 = std::min(Touched.X0, x0);
      Touched.X1 = std::max(Touched.X1, x1);
      Touched.Y0 = std::min<int64_t>(Touched.Y0, s.Y);
      Touched.Y1 = std::max<int64_t>(Touched.Y1, int64_t(s.Y) + 1);
      if (!run(s, x0, x1, a)) return;
    }
  }
};

class GreyPainter : public PainterBase {
 public:
  using PainterBase::PainterBase;
  void SetColor(paths::Color color) override { c = GrayLevel(color); }
  uint8_t c = 0;
};

// Layout 1: one byte a pixel.
class Painter8bit final : public GreyPainter {
 public:
  Painter8bit(std::span<uint8_t> pix, image::Rectangle rect, int stride)
      : GreyPainter(pix, rect), Stride(stride) {}
  void Paint(std::span<const Span> spans, bool done) override;
  int Stride;
};

// Layout 2: 3-bit packed, black and white.
class Painter3bit final : public GreyPainter {
 public:
  using GreyPainter::GreyPainter;
  void Paint(std::span<const Span> spans, bool done) override;
};

// Layout 3: 3-bit packed with an alpha byte every 8 pixels, eight levels.
class Painter3bitAlpha final : public GreyPainter {
 public:
  using GreyPainter::GreyPainter;
  void Paint(std::span<const Span> spans, bool done) override;
};

// Layout 4: three printer pixels per 4-byte pixel, in the configured pixel order.
class PainterPPPA final : public GreyPainter {
 public:
  using GreyPainter::GreyPainter;
  void Paint(std::span<const Span> spans, bool done) override;

 private:
  void writeRGBA8888(int64_t first, int64_t n, uint32_t a);
  void writeBGRA8888(int64_t first, int64_t n, uint32_t a);
};

// Layout 5: RGBA, 4 bytes a pixel.
class RGBAPainter final : public PainterBase {
 public:
  RGBAPainter(std::span<uint8_t> pix, image::Rectangle rect, int stride)
      : PainterBase(pix, rect), Stride(stride) {}
  void Paint(std::span<const Span> spans, bool done) override;
  void SetColor(paths::Color c) override {
    cr = uint32_t(c.R) * 257;
    cg = uint32_t(c.G) * 257;
    cb = uint32_t(c.B) * 257;
    ca = 65535;  // the colour's own alpha is ignored
  }
  int Stride;
  uint32_t cr = 0, cg = 0, cb = 0, ca = 65535;
};

}  // namespace tessivar::coverage
