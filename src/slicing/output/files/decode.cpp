// Image decoding by content: PNG through libspng, BMP of our own.
#include <spng.h>

#include <cstring>
#include <limits>
#include <memory>

#include "slicing/output/files/files.hpp"

namespace tessivar::files {
namespace {

// Larger images than this are refused before anything is allocated for them.
constexpr uint64_t kMaxDecodedBytes = uint64_t(2) << 30;
// Bounds width and height in both decoders, so a side, and a stride of up to 131,072 * 8 =
// 1,048,576 bytes, fits the int that Rect and the stride use.
constexpr uint32_t kMaxSide = 1u << 17;

Error pngError(const char* what, int rc) {
  return Error(std::string("png: ") + what + ": " + spng_strerror(rc));
}

// Reads the header first, picks from it the pixel model and the matching libspng output format,
// checks the decoded size, and only then allocates and decodes. The input is read in place, so
// data must stay valid for the whole call.
Result<image::Image> decodePNG(const uint8_t* data, size_t n) {
  // The deleter frees the context on each of the early returns below.
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  if (!ctx) return Fail("png: out of memory");
  spng_set_image_limits(ctx.get(), kMaxSide, kMaxSide);
  spng_set_chunk_limits(ctx.get(), 64u << 20, 64u << 20);
  int rc = spng_set_png_buffer(ctx.get(), data, n);
  if (rc) return pngError("invalid data", rc);
  spng_ihdr ihdr{};
  if ((rc = spng_get_ihdr(ctx.get(), &ihdr))) return pngError("invalid header", rc);
  spng_trns trns{};
  // A non-zero answer means no usable tRNS chunk. That is normal for most files, so it selects the
  // model instead of failing the decode.
  const bool hasTrns = spng_get_trns(ctx.get(), &trns) == 0;
  const image::Rectangle r = image::Rect(0, 0, int(ihdr.width), int(ihdr.height));

  image::Model model;
  int fmt;
  int flags = SPNG_DECODE_TRNS;
  bool swap16 = false;
  switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
      if (hasTrns) {
        // A transparent grey value needs an alpha channel, so such a grey image widens to four
        // channels of straight alpha.
        model = ihdr.bit_depth == 16 ? image::Model::NRGBA64 : image::Model::NRGBA;
      } else {
        model = ihdr.bit_depth == 16 ? image::Model::Gray16 : image::Model::Gray;
      }
      break;
    case SPNG_COLOR_TYPE_TRUECOLOR:
      // Without tRNS every pixel is opaque, and at full alpha premultiplied and straight colour
      // are the same bytes, so the plain RGBA models fit.
      if (hasTrns) model = ihdr.bit_depth == 16 ? image::Model::NRGBA64 : image::Model::NRGBA;
      else model = ihdr.bit_depth == 16 ? image::Model::RGBA64 : image::Model::RGBA;
      break;
    case SPNG_COLOR_TYPE_INDEXED:
      model = image::Model::Paletted;
      break;
    default:  // grey with alpha, truecolour with alpha
      model = ihdr.bit_depth == 16 ? image::Model::NRGBA64 : image::Model::NRGBA;
      break;
  }
  switch (model) {
    case image::Model::Gray: fmt = SPNG_FMT_G8; flags = 0; break;
    // The raw format keeps the file's big-endian samples, which is why this case leaves swap16
    // false while the 16-bit RGBA case sets it.
    case image::Model::Gray16: fmt = SPNG_FMT_RAW; flags = 0; break;
    case image::Model::Paletted: fmt = SPNG_FMT_RAW; flags = 0; break;
    case image::Model::RGBA:
    case image::Model::NRGBA: fmt = SPNG_FMT_RGBA8; break;
    default: fmt = SPNG_FMT_RGBA16; swap16 = true; break;
  }
  size_t size = 0;
  if ((rc = spng_decoded_image_size(ctx.get(), fmt, &size))) return pngError("invalid header", rc);
  // The side limit alone is not enough: 131,072 squared at four bytes a pixel would be 64 GiB, so
  // the total is checked before the vector is sized.
  if (size > kMaxDecodedBytes) return Fail("png: image too large to decode");
  std::vector<uint8_t> raw(size);
  if ((rc = spng_decode_image(ctx.get(), raw.data(), size, fmt, flags))) return pngError("cannot decode", rc);

  if (swap16) {
    for (size_t i = 0; i + 1 < raw.size(); i += 2) std::swap(raw[i], raw[i + 1]);  // host order to big-endian
  }
  if (model != image::Model::Paletted) {
    // The decoder packs rows without gaps, so the total divided by the height is the exact stride.
    const int stride = int(size / ihdr.height);
    return image::Image(model, r, stride, std::move(raw));
  }
  // Indices come packed at the file's bit depth; spread them one a byte.
  image::Image out(image::Model::Paletted, r);
  const unsigned depth = ihdr.bit_depth;
  const size_t rowBytes = size / ihdr.height;
  for (uint32_t y = 0; y < ihdr.height; ++y) {
    const uint8_t* src = raw.data() + y * rowBytes;
    uint8_t* d = out.Pix().data() + size_t(y) * out.Stride();
    for (uint32_t x = 0; x < ihdr.width; ++x) {
      const size_t bit = size_t(x) * depth;
      // Pixels fill a byte from its high bits down. At depth 2, x = 5 starts at bit 10, so it is
      // in byte 1, shifted right by 8 - 2 - 2 = 4 and masked with 3.
      d[x] = depth == 8 ? src[x] : uint8_t((src[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1));
    }
  }
  spng_plte plte{};
  if ((rc = spng_get_plte(ctx.get(), &plte))) return pngError("missing palette", rc);
  for (uint32_t i = 0; i < plte.n_entries; ++i) {
    // The tRNS table may be shorter than the palette; entries past its end are opaque. With one
    // alpha for four colours, colours 1 to 3 get 255.
    const uint8_t a = hasTrns && i < trns.n_type3_entries ? trns.type3_alpha[i] : 255;
    out.Palette().push_back({plte.entries[i].red, plte.entries[i].green, plte.entries[i].blue, a});
  }
  return out;
}

// Bytes are joined by shifts, so neither alignment nor host byte order matters. The top byte is
// widened to unsigned first, since shifting it by 24 as an int could reach the sign bit.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Uncompressed BMP of 8, 24 or 32 bits a pixel, rows bottom-up or top-down.
Result<image::Image> decodeBMP(const uint8_t* p, size_t n) {
  // 54 is the 14-byte file header plus the 40-byte info header, so every fixed field read below
  // lies inside the buffer.
  if (n < 54) return Fail("bmp: truncated header");
  const uint32_t offset = le32(p + 10), infoSize = le32(p + 14);
  if (infoSize < 40 || 14 + uint64_t(infoSize) > n) return Fail("bmp: unsupported header");
  const int32_t w = int32_t(le32(p + 18)), hRaw = int32_t(le32(p + 22));
  const uint16_t planes = le16(p + 26), bpp = le16(p + 28);
  const uint32_t compression = le32(p + 30);
  if (planes != 1 || compression != 0 || (bpp != 8 && bpp != 24 && bpp != 32))
    return Fail("bmp: unsupported format");
  // The minimum int32 is refused because negating it below would overflow.
  if (w <= 0 || hRaw == 0 || hRaw == std::numeric_limits<int32_t>::min() || uint32_t(w) > kMaxSide)
    return Fail("bmp: invalid size");
  const bool topDown = hRaw < 0;
  const int32_t h = topDown ? -hRaw : hRaw;
  if (uint32_t(h) > kMaxSide) return Fail("bmp: invalid size");
  // Rows are padded to four bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3 words, so
  // 12 bytes for 9 of colour.
  const uint64_t rowBytes = ((uint64_t(w) * bpp + 31) / 32) * 4;
  // The offset is tested first so that n - offset cannot wrap.
  if (offset > n || rowBytes * uint64_t(h) > n - offset) return Fail("bmp: truncated pixel data");
  const image::Rectangle r = image::Rect(0, 0, w, h);
  if (bpp == 8) {
    uint32_t colours = le32(p + 46);
    if (colours == 0 || colours > 256) colours = 256;
    const uint64_t palAt = 14 + uint64_t(infoSize);
    // Keeps the palette in front of the pixel data, which is already known to lie in the buffer.
    // With the palette at 54 and pixels at 118, a count of 256 drops to 64 / 4 = 16.
    if (palAt + 4ull * colours > offset) colours = uint32_t((offset > palAt ? offset - palAt : 0) / 4);
    image::Image out(image::Model::Paletted, r);
    for (uint32_t i = 0; i < colours; ++i) {
      const uint8_t* e = p + palAt + 4 * i;
      out.Palette().push_back({e[2], e[1], e[0], 255});
    }
    for (int32_t y = 0; y < h; ++y) {
      // A bottom-up file stores the last row first, so output row 0 comes from file row h - 1.
      const uint8_t* src = p + offset + rowBytes * uint64_t(topDown ? y : h - 1 - y);
      std::memcpy(out.Pix().data() + size_t(y) * out.Stride(), src, size_t(w));
    }
    return out;
  }
  image::Image out(image::Model::RGBA, r);
  const size_t step = bpp / 8;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* src = p + offset + rowBytes * uint64_t(topDown ? y : h - 1 - y);
    uint8_t* d = out.Pix().data() + size_t(y) * out.Stride();
    for (int32_t x = 0; x < w; ++x, src += step, d += 4) {
      // BMP stores blue first. The fourth byte of a 32-bit pixel is ignored and the result is
      // always opaque.
      d[0] = src[2];
      d[1] = src[1];
      d[2] = src[0];
      d[3] = 255;
    }
  }
  return out;
}

}  // namespace

Result<image::Image> DecodeImage(const uint8_t* data, size_t n) {
  static const uint8_t pngSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // The length is tested before the bytes, so short or empty input falls through to the unknown
  // format error.
  if (n >= 8 && std::memcmp(data, pngSig, 8) == 0) return decodePNG(data, n);
  if (n >= 2 && data[0] == 'B' && data[1] == 'M') return decodeBMP(data, n);
  return Fail("image: unknown format");
}

}  // namespace tessivar::files
