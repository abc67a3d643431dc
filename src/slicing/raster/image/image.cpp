/*
 * Reads pixels of every colour model as 16-bit premultiplied colour, and reduces such colour to
 * 8-bit straight colour or to grey. BytesPerPixel ties the parts together: it sets the row length
 * of a new Image and the pixel step in ImageView::Offset, so its sizes must agree with the bytes
 * that At and Opaque read. Neither of those checks its reads against the buffer length.
 */
#include "slicing/raster/image/image.hpp"

#include <algorithm>

namespace tessivar::image {

// Corners (5,1) and (2,4) become Min (2,1) and Max (5,4).
Rectangle Rectangle::Canon() const {
  return {{std::min(Min.X, Max.X), std::min(Min.Y, Max.Y)},
          {std::max(Min.X, Max.X), std::max(Min.Y, Max.Y)}};
}

int BytesPerPixel(Model m) {
  switch (m) {
    case Model::Gray:
    case Model::Alpha:
    case Model::Paletted:
      return 1;
    case Model::Gray16:
    case Model::Alpha16:
      return 2;
    case Model::RGBA:
    case Model::NRGBA:
      return 4;
    case Model::RGBA64:
    case Model::NRGBA64:
      return 8;
  }
  return 1;
}

std::string_view ModelName(Model m) {
  switch (m) {
    case Model::Gray: return "*image.Gray";
    case Model::Gray16: return "*image.Gray16";
    case Model::RGBA: return "*image.RGBA";
    case Model::NRGBA: return "*image.NRGBA";
    case Model::RGBA64: return "*image.RGBA64";
    case Model::NRGBA64: return "*image.NRGBA64";
    case Model::Alpha: return "*image.Alpha";
    case Model::Alpha16: return "*image.Alpha16";
    case Model::Paletted: return "*image.Paletted";
  }
  return "image";
}

// v | v << 8 widens a byte so that 0xff becomes 0xffff. Channel 0x80 at alpha 0x80 gives 0x8080 *
// 0x80 / 0xff = 0x4080, rounded down.
RGBA64 Premultiply(NRGBA c) {
  auto ch = [&](uint32_t v) { return ((v | v << 8) * c.A) / 0xff; };
  return {ch(c.R), ch(c.G), ch(c.B), uint32_t(c.A) * 0x101};
}

NRGBA ToNRGBA(RGBA64 c) {
  if (c.A == 0xffff) return {uint8_t(c.R >> 8), uint8_t(c.G >> 8), uint8_t(c.B >> 8), 0xff};
  // Without alpha there is no colour to recover, and the division below would be by zero.
  if (c.A == 0) return {};
  // Undoes the premultiplication: 0x4080 at alpha 0x8080 gives 0x807f, whose high byte is 0x80
  // again.
  auto ch = [&](uint32_t v) { return uint8_t(((v * 0xffff) / c.A) >> 8); };
  return {ch(c.R), ch(c.G), ch(c.B), uint8_t(c.A >> 8)};
}

uint8_t GrayOf(RGBA64 c) {
  // The weights add up to 65536, so white sums to 65536 * 65535 + 32768, which still fits in 32
  // bits, and yields 255.
  return uint8_t((19595 * c.R + 38470 * c.G + 7471 * c.B + (1 << 15)) >> 24);
}
uint16_t Gray16Of(RGBA64 c) {
  return uint16_t((19595 * c.R + 38470 * c.G + 7471 * c.B + (1 << 15)) >> 16);
}

Image::Image(Model m, Rectangle r) : model_(m), rect_(r.Canon()) {
  // Uses the ordered rect_, not r, so that swapped corners can't make the stride negative.
  stride_ = rect_.Dx() * BytesPerPixel(m);
  pix_.assign(static_cast<size_t>(stride_) * rect_.Dy(), 0);
}

static uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

RGBA64 ImageView::At(int x, int y) const {
  const uint8_t* p = pix_ + Offset(x, y);
  switch (model_) {
    case Model::Gray: {
      uint32_t v = p[0] * 0x101u;
      return {v, v, v, 0xffff};
    }
    case Model::Gray16: {
      uint32_t v = be16(p);
      return {v, v, v, 0xffff};
    }
    case Model::RGBA:
      // Already premultiplied, so widening each byte is enough.
      return {p[0] * 0x101u, p[1] * 0x101u, p[2] * 0x101u, p[3] * 0x101u};
    case Model::NRGBA:
      return Premultiply({p[0], p[1], p[2], p[3]});
    case Model::RGBA64:
      return {be16(p), be16(p + 2), be16(p + 4), be16(p + 6)};
    case Model::NRGBA64: {
      uint32_t a = be16(p + 6);
      return {be16(p) * a / 0xffff, be16(p + 2) * a / 0xffff, be16(p + 4) * a / 0xffff, a};
    }
    case Model::Alpha: {
      uint32_t a = p[0] * 0x101u;
      return {a, a, a, a};
    }
    case Model::Alpha16: {
      uint32_t a = be16(p);
      return {a, a, a, a};
    }
    case Model::Paletted:
      if (p[0] < palette_.size()) return Premultiply(palette_[p[0]]);
      return {0, 0, 0, 0xffff};  // an index past the palette reads as opaque black
  }
  return {};
}

bool ImageView::Opaque() const {
  if (rect_.Empty()) return true;
  const int w = rect_.Dx();
  // Tests the alpha found off bytes into each pixel, and stops at the first one below the maximum.
  auto rows = [&](int bpp, int off, auto&& isMax) {
    for (int y = rect_.Min.Y; y < rect_.Max.Y; ++y) {
      const uint8_t* r = Row(y);
      for (int x = 0; x < w; ++x)
        if (!isMax(r + x * bpp + off)) return false;
    }
    return true;
  };
  auto max8 = [](const uint8_t* p) { return *p == 0xff; };
  auto max16 = [](const uint8_t* p) { return p[0] == 0xff && p[1] == 0xff; };
  switch (model_) {
    case Model::Gray:
    case Model::Gray16:
      return true;
    case Model::RGBA:
    case Model::NRGBA:
      return rows(4, 3, max8);
    case Model::RGBA64:
    case Model::NRGBA64:
      return rows(8, 6, max16);
    case Model::Alpha:
      return rows(1, 0, max8);
    case Model::Alpha16:
      return rows(2, 0, max16);
    case Model::Paletted: {
      // Notes which indices occur first, so a transparent palette entry that no pixel uses doesn't
      // count.
      bool present[256] = {};
      for (int y = rect_.Min.Y; y < rect_.Max.Y; ++y) {
        const uint8_t* r = Row(y);
        for (int x = 0; x < w; ++x) present[r[x]] = true;
      }
      for (int i = 0; i < 256; ++i) {
        if (!present[i]) continue;
        if (size_t(i) >= palette_.size()) continue;  // reads as opaque black
        if (palette_[i].A != 0xff) return false;
      }
      return true;
    }
  }
  return true;
}

}  // namespace tessivar::image
