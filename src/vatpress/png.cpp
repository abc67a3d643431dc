#include "vatpress/png.hpp"

#include <cstring>

#include "slicing/img/img.hpp"
#include "slicing/pngray/encoder.hpp"

namespace tessivar::vatpress {
namespace {

uint32_t be32(const char* p) {
  const auto* b = reinterpret_cast<const uint8_t*>(p);
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

class StringSink final : public zstream::Sink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  Status Write(const uint8_t* p, size_t n) override {
    out_.append(reinterpret_cast<const char*>(p), n);
    return Ok();
  }

 private:
  std::string& out_;
};

}  // namespace

Result<PngHeader> ReadPngHeader(std::string_view data) {
  static const char sig[8] = {char(0x89), 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (data.size() < 8 || std::memcmp(data.data(), sig, 8) != 0) return Fail("png: not a PNG file");
  if (data.size() < 33 || be32(data.data() + 8) != 13 || std::memcmp(data.data() + 12, "IHDR", 4) != 0)
    return Fail("png: invalid format: missing IHDR");
  PngHeader h;
  h.Width = be32(data.data() + 16);
  h.Height = be32(data.data() + 20);
  h.BitDepth = uint8_t(data[24]);
  h.ColorType = uint8_t(data[25]);
  return h;
}

Result<image::Image> DecodePNG(std::string_view data, uint64_t maxPixels) {
  auto h = ReadPngHeader(data);
  if (!h) return h.error();
  if (uint64_t(h->Width) * h->Height > maxPixels) {
    return Fail("png: image of " + std::to_string(h->Width) + " x " + std::to_string(h->Height) +
                " pixels is too large");
  }
  return img::DecodeImage(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

Result<std::string> EncodePNG(const image::ImageView& img) {
  std::string out;
  StringSink sink(out);
  TESSIVAR_TRY(pngray::Encoder{}.Encode(sink, img));
  return out;
}

image::Image AsGray(const image::ImageView& src) {
  const image::Rectangle b = src.Bounds();
  image::Image out(image::Model::Gray, b);
  if (src.ColorModel() == image::Model::Gray) {
    for (int y = b.Min.Y; y < b.Max.Y; ++y)
      std::memcpy(out.Pix().data() + size_t(y - b.Min.Y) * out.Stride(), src.Row(y), size_t(b.Dx()));
    return out;
  }
  if (src.ColorModel() == image::Model::RGBA) {
    // The common case (8-bit truecolour layers): the luma of At() without its per-pixel switch.
    for (int y = b.Min.Y; y < b.Max.Y; ++y) {
      const uint8_t* s = src.Row(y);
      uint8_t* d = out.Pix().data() + size_t(y - b.Min.Y) * out.Stride();
      for (int x = 0; x < b.Dx(); ++x, s += 4) {
        const uint32_t r = s[0] * 257u, g = s[1] * 257u, bl = s[2] * 257u;
        d[x] = uint8_t((19595 * r + 38470 * g + 7471 * bl + (1 << 15)) >> 24);
      }
    }
    return out;
  }
  for (int y = b.Min.Y; y < b.Max.Y; ++y) {
    uint8_t* d = out.Pix().data() + size_t(y - b.Min.Y) * out.Stride();
    for (int x = b.Min.X; x < b.Max.X; ++x) d[x - b.Min.X] = image::GrayOf(src.At(x, y));
  }
  return out;
}

}  // namespace tessivar::vatpress
