/*
 * Turns preview images into 16-bit colour runs and back. The encoder walks the pixels row by row,
 * holds one open run and hands it to the run writer when the colour changes or the run is full.
 * The decoder first bounds the stated size by what the bytes can cover, then paints the runs in
 * sequence into an RGBA image.
 */
#include "vatpress/binary/rgb15.hpp"

#include "vatpress/pack.hpp"

namespace tessivar::vatpress::binary {

// Full white gives 0xF800 | 0x07C0 | 0x001F = 0xFFDF: bit 5 stays clear for the run flag.
uint16_t ColorWord(image::RGBA64 c) {
  return uint16_t((c.R >> 11) << 11 | (c.G >> 11) << 6 | (c.B >> 11));
}

void rleRGB15(std::string& out, uint16_t w, int n) {
  switch (n) {
    case 1: pack::PutLe16(out, w); break;
    case 2:
      pack::PutLe16(out, w);
      pack::PutLe16(out, w);
      break;
    // Three pixels become the flagged word and 0x3002; the longest run, 4095, ends in 0x3FFE.
    default:
      pack::PutLe16(out, uint16_t(w | 0x0020));
      pack::PutLe16(out, uint16_t((n - 1) | 0x3000));
      break;
  }
}

std::string rleEncodeRGB15(const image::ImageView& img) {
  std::string out;
  const image::Rectangle b = img.Bounds();
  if (b.Empty()) return out;
  uint16_t cur = 0;
  int n = 0;
  for (int y = b.Min.Y; y < b.Max.Y; ++y) {
    for (int x = b.Min.X; x < b.Max.X; ++x) {
      const uint16_t w = ColorWord(img.At(x, y));
      if (n > 0 && (w != cur || n == kMaxRGB15Run)) {
        rleRGB15(out, cur, n);
        n = 0;
      }
      cur = w;
      ++n;
    }
  }
  if (n > 0) rleRGB15(out, cur, n);
  return out;
}

// Previews are thumbnails; 16 Mpixel is far beyond any printer's screen.
constexpr uint64_t kMaxPreviewPixels = uint64_t(1) << 24;

Result<image::Image> rleDecodeRGB15(std::string_view runs, uint32_t width, uint32_t height) {
  const uint64_t pixels = uint64_t(width) * height;
  // Every word covers at most 4096 pixels; more than the runs can reach is a forged size.
  const uint64_t reach = (uint64_t(runs.size()) / 2 + 1) * (kMaxRGB15Run + 1);
  // Each side is checked alone too: with a height of 0 the product is 0, and a huge width would
  // otherwise reach the int conversion below.
  if (pixels > reach || pixels > kMaxPreviewPixels || width > kMaxPreviewPixels || height > kMaxPreviewPixels) {
    return Fail(ErrorKind::kBadInput, "preview of " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels is larger than its " + std::to_string(runs.size()) +
                " bytes of colour runs can fill");
  }
  image::Image img(image::Model::RGBA, image::Rect(0, 0, int(width), int(height)));
  uint8_t* pix = img.Pix().data();
  uint64_t at = 0;
  const auto* p = reinterpret_cast<const uint8_t*>(runs.data());
  const size_t words = runs.size() / 2;
  for (size_t i = 0; i < words; ++i) {
    const uint16_t w = pack::Le16(p + 2 * i);
    uint64_t n = 1;
    if (w & 0x0020) {
      if (i + 1 >= words) return Fail(ErrorKind::kBadInput, "preview colour runs are cut short");
      n = (pack::Le16(p + 2 * (i + 1)) & 0x0fff) + 1;
      ++i;
    }
    const uint8_t r = Widen5(w >> 11), g = Widen5((w >> 6) & 0x1f), bl = Widen5(w & 0x1f);
    // Once the image is full the remaining words are still walked, so a cut-off run at the end
    // fails even then.
    for (; n > 0 && at < pixels; --n, ++at) {
      uint8_t* q = pix + 4 * at;
      q[0] = r;
      q[1] = g;
      q[2] = bl;
      q[3] = 255;
    }
  }
  return img;
}

}  // namespace tessivar::vatpress::binary
