// The BMP form that printers taking BMP layers read: a 14-byte file header, a 40-byte
// information header, rows bottom-up padded to four bytes.
#include <cstring>
#include <limits>

#include "slicing/output/files/files.hpp"

namespace tessivar::files {
namespace {

void le32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
void le16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// True when every alpha byte of the 4-byte pixels equals v.
bool allAlpha(const image::ImageView& m, uint8_t v) {
  const image::Rectangle b = m.Bounds();
  for (int y = b.Min.Y; y < b.Max.Y; ++y) {
    const uint8_t* r = m.Row(y);
    for (int x = 0; x < b.Dx(); ++x)
      if (r[4 * x + 3] != v) return false;
  }
  return true;
}

}  // namespace

Status encodeBMP(zstream::Sink& w, const image::ImageView& src) {
  const image::Rectangle b = src.Bounds();
  const int64_t dx = b.Dx(), dy = b.Dy();
  if (dx <= 0 || dy <= 0) return Fail("bmp: invalid image size: " + std::to_string(dx) + "x" + std::to_string(dy));

  // Colour models other than grey, paletted and 8-bit RGBA go through RGBA.
  image::Image converted;
  const image::ImageView* m = &src;
  image::ImageView cv;
  const image::Model model = src.ColorModel();
  if (model != image::Model::Gray && model != image::Model::Paletted && model != image::Model::RGBA &&
      model != image::Model::NRGBA) {
    converted = ToRGBA(src);
    cv = converted.View();
    m = &cv;
  }
  const image::Model mm = m->ColorModel();
  const bool indexed = mm == image::Model::Gray || mm == image::Model::Paletted;
  // A layer canvas whose alpha was never set (all 0) is written from its stored colour like an
  // opaque one; a real mix of alpha values keeps it in a 32-bit form.
  const bool rgb24 = !indexed && (allAlpha(*m, 255) || allAlpha(*m, 0));
  const unsigned bpp = indexed ? 8 : rgb24 ? 24 : 32;
  const uint64_t rowBytes = ((uint64_t(dx) * bpp + 31) / 32) * 4;
  const uint32_t paletteBytes = indexed ? 256 * 4 : 0;
  const uint64_t imageSize = rowBytes * uint64_t(dy);
  const uint64_t offset = 14 + 40 + paletteBytes;
  if (offset + imageSize > std::numeric_limits<uint32_t>::max() || dx > std::numeric_limits<int32_t>::max() ||
      dy > std::numeric_limits<int32_t>::max())
    return Fail("bmp: image too large");

  uint8_t head[54] = {'B', 'M'};
  le32(head + 2, uint32_t(offset + imageSize));
  le32(head + 10, uint32_t(offset));
  le32(head + 14, 40);
  le32(head + 18, uint32_t(dx));
  le32(head + 22, uint32_t(dy));
  le16(head + 26, 1);
  le16(head + 28, uint16_t(bpp));
  le32(head + 34, uint32_t(imageSize));
  if (indexed) le32(head + 46, 256);
  TESSIVAR_TRY(w.Write(head, sizeof head));
  if (indexed) {
    uint8_t pal[256 * 4] = {};
    for (int i = 0; i < 256; ++i) {
      uint8_t* e = pal + 4 * i;
      if (mm == image::Model::Gray) {
        e[0] = e[1] = e[2] = uint8_t(i);
      } else if (size_t(i) < m->Palette().size()) {
        const image::NRGBA c = image::ToNRGBA(image::Premultiply(m->Palette()[i]));
        e[0] = c.B, e[1] = c.G, e[2] = c.R;
      }
    }
    TESSIVAR_TRY(w.Write(pal, sizeof pal));
  }

  std::vector<uint8_t> row(rowBytes, 0);
  for (int64_t yy = dy - 1; yy >= 0; --yy) {
    const int y = b.Min.Y + int(yy);
    const uint8_t* s = m->Row(y);
    uint8_t* d = row.data();
    if (indexed) {
      std::memcpy(d, s, size_t(dx));
    } else if (rgb24) {
      for (int64_t x = 0; x < dx; ++x, s += 4, d += 3) {
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
      }
    } else {
      const bool premultiplied = mm == image::Model::RGBA;
      for (int64_t x = 0; x < dx; ++x, s += 4, d += 4) {
        const uint32_t a = s[3];
        if (premultiplied && a == 0) {
          std::memset(d, 0, 4);
        } else if (premultiplied && a != 255) {
          d[0] = uint8_t(uint32_t(s[2]) * 0xff / a);
          d[1] = uint8_t(uint32_t(s[1]) * 0xff / a);
          d[2] = uint8_t(uint32_t(s[0]) * 0xff / a);
          d[3] = uint8_t(a);
        } else {
          d[0] = s[2];
          d[1] = s[1];
          d[2] = s[0];
          d[3] = uint8_t(a);
        }
      }
    }
    TESSIVAR_TRY(w.Write(row.data(), row.size()));
  }
  return Ok();
}

}  // namespace tessivar::files
