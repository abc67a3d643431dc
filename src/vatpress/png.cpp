#include "vatpress/png.hpp"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "slicing/output/files/files.hpp"
#include "slicing/output/png/encoder.hpp"

namespace tessivar::vatpress {
namespace {

uint32_t be32(const char* p) {
  const auto* b = reinterpret_cast<const uint8_t*>(p);
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

// The luma AsGray gives an opaque 8-bit colour pixel.
inline uint8_t lumaOf(uint32_t r, uint32_t g, uint32_t b) {
  return uint8_t((19595 * (r * 257u) + 38470 * (g * 257u) + 7471 * (b * 257u) + (1 << 15)) >> 24);
}

// The layers the fast paths take: 8-bit grey or 8-bit RGB, not interlaced, of a sane size.
bool simpleKind(std::string_view d, const PngHeader& h) {
  const bool grey = h.ColorType == png::ColorType::kGrey && h.BitDepth == 8;
  const bool rgb = h.ColorType == png::ColorType::kRGB && h.BitDepth == 8;
  if ((!grey && !rgb) || h.Width == 0 || h.Height == 0 || h.Width > (1u << 24) || h.Height > (1u << 24))
    return false;
  return d[26] == 0 && d[27] == 0 && d[28] == 0;  // compression, filter, interlace
}

// The image data of a regular file: IHDR, ancillary chunks, consecutive IDATs, IEND, every CRC
// checked, no transparency, no palette; nothing otherwise.
std::optional<std::string> simpleIdat(std::string_view d) {
  std::string idat;
  size_t at = 8;
  bool seenIdat = false, idatDone = false, end = false;
  while (!end) {
    if (d.size() - at < 12) return std::nullopt;
    const uint32_t len = be32(d.data() + at);
    if (len > d.size() - at - 12) return std::nullopt;
    const std::string_view type = d.substr(at + 4, 4);
    const uint32_t crc = be32(d.data() + at + 8 + len);
    if (uint32_t(crc32(0, reinterpret_cast<const Bytef*>(d.data() + at + 4), uInt(len + 4))) != crc) return std::nullopt;
    const bool critical = (type[0] & 0x20) == 0;
    if (type == "IDAT") {
      if (idatDone) return std::nullopt;
      seenIdat = true;
      idat.append(d.data() + at + 8, len);
    } else {
      if (seenIdat) idatDone = true;
      if (type == "IEND") end = true;
      else if (type == "tRNS" || (critical && type != "IHDR")) return std::nullopt;
      else if (type == "IHDR" && at != 8) return std::nullopt;
    }
    at += 12 + size_t(len);
  }
  if (!seenIdat) return std::nullopt;
  return idat;
}

// A zlib stream header the general decoder takes: DEFLATE, a window of at most 32 KiB, its
// check right, no preset dictionary; and room for the checksum.
bool zlibHeaderOk(std::string_view z) {
  if (z.size() < 6) return false;
  const uint8_t cmf = uint8_t(z[0]), flg = uint8_t(z[1]);
  return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && (uint32_t(cmf) << 8 | flg) % 31 == 0 && (flg & 0x20) == 0;
}

// Undoes a row's filter in place, prev being the row above (unfiltered); false for a filter
// type PNG does not have.
bool unfilter(uint8_t filter, uint8_t* cur, const uint8_t* prev, size_t rowBytes, size_t bpp) {
  switch (filter) {
    case 0: break;
    case 1:
      for (size_t i = bpp; i < rowBytes; ++i) cur[i] = uint8_t(cur[i] + cur[i - bpp]);
      break;
    case 2:
      for (size_t i = 0; i < rowBytes; ++i) cur[i] = uint8_t(cur[i] + prev[i]);
      break;
    case 3:
      for (size_t i = 0; i < rowBytes; ++i) cur[i] = uint8_t(cur[i] + (((i >= bpp ? cur[i - bpp] : 0) + prev[i]) >> 1));
      break;
    case 4:
      for (size_t i = 0; i < rowBytes; ++i) {
        const int a = i >= bpp ? cur[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        cur[i] = uint8_t(cur[i] + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c));
      }
      break;
    default: return false;
  }
  return true;
}

// The grey of an RGB row into dst (every byte written): most of a layer is black, whose luma
// is 0, so black pixels go eight at a time.
void rgbRowToGray(const uint8_t* cur, uint8_t* dst, size_t w) {
  size_t x = 0;
  for (; x + 8 <= w; x += 8) {
    uint64_t a, b, c;
    std::memcpy(&a, cur + 3 * x, 8);
    std::memcpy(&b, cur + 3 * x + 8, 8);
    std::memcpy(&c, cur + 3 * x + 16, 8);
    if ((a | b | c) == 0) {
      std::memset(dst + x, 0, 8);
      continue;
    }
    for (size_t k = x; k < x + 8; ++k) dst[k] = lumaOf(cur[3 * k], cur[3 * k + 1], cur[3 * k + 2]);
  }
  for (; x < w; ++x) dst[x] = lumaOf(cur[3 * x], cur[3 * x + 1], cur[3 * x + 2]);
}

// The rows of a layer of a simpleKind header as 8-bit grey (RGB as its luma), a few hundred
// KiB of rows inflated at a time, so they are unfiltered and handed on while still in the
// cache; false at the first irregularity.
bool decodeRows(std::string_view d, const PngHeader& h, const std::function<void(int64_t, const uint8_t*)>& row) {
  const bool grey = h.ColorType == png::ColorType::kGrey;
  const size_t bpp = grey ? 1 : 3;
  const size_t rowBytes = size_t(h.Width) * bpp, stride = rowBytes + 1;
  auto idat = simpleIdat(d);
  if (!idat || idat->size() > UINT32_MAX || stride * h.Height + 1 > UINT32_MAX) return false;

  // A few hundred KiB of rows at a time, so the inflated rows are unfiltered and handed on
  // while they are still in the cache.
  const size_t chunkRows = std::clamp<size_t>((size_t(256) << 10) / stride, 1, h.Height);
  auto chunk = std::make_unique_for_overwrite<uint8_t[]>(chunkRows * stride);
  std::vector<uint8_t> above(rowBytes, 0);  // the last row of the chunk before, unfiltered
  std::vector<uint8_t> greyRow(grey ? 0 : h.Width);
  // The zlib header and checksum are checked here, the DEFLATE data inflated raw: the checksum
  // then passes over the zero runs of a layer without summing them.
  if (!zlibHeaderOk(*idat)) return false;
  const uint8_t cmf = uint8_t((*idat)[0]);
  inflate_state st;
  isal_inflate_init(&st);
  st.crc_flag = ISAL_DEFLATE;
  st.hist_bits = uint32_t(cmf >> 4) + 8;
  st.next_in = reinterpret_cast<uint8_t*>(idat->data()) + 2;
  st.avail_in = uint32_t(idat->size() - 2);
  uint32_t adler = 1;
  for (uint32_t y0 = 0; y0 < h.Height;) {
    const size_t rows = std::min<size_t>(chunkRows, h.Height - y0);
    st.next_out = chunk.get();
    st.avail_out = uint32_t(rows * stride);
    while (st.avail_out > 0) {
      const uint32_t out = st.avail_out, in = st.avail_in;
      if (isal_inflate(&st) != ISAL_DECOMP_OK) return false;
      if (st.avail_out > 0 && (st.block_state == ISAL_BLOCK_FINISH || (st.avail_out == out && st.avail_in == in)))
        return false;  // the data ends before the image does
    }
    adler = zstream::Adler32(adler, chunk.get(), rows * stride);  // before the rows are unfiltered
    for (size_t k = 0; k < rows; ++k) {
      uint8_t* cur = chunk.get() + k * stride;
      const uint8_t filter = *cur++;
      if (!unfilter(filter, cur, k == 0 ? above.data() : cur - stride, rowBytes, bpp)) return false;
      if (grey) {
        row(int64_t(y0 + k), cur);
      } else {
        rgbRowToGray(cur, greyRow.data(), h.Width);
        row(int64_t(y0 + k), greyRow.data());
      }
    }
    std::memcpy(above.data(), chunk.get() + (rows - 1) * stride + 1, rowBytes);
    y0 += uint32_t(rows);
  }
  // The stream ends with the image, its checksum checked, not a byte more.
  uint8_t spare = 0;
  st.next_out = &spare;
  st.avail_out = 1;
  if (st.block_state != ISAL_BLOCK_FINISH && isal_inflate(&st) != ISAL_DECOMP_OK) return false;
  if (st.block_state != ISAL_BLOCK_FINISH || st.avail_out != 1) return false;
  // The checksum follows the last block's byte; whole bytes the inflater read ahead are
  // still in its bit buffer.
  const size_t trailer = size_t(st.next_in - reinterpret_cast<const uint8_t*>(idat->data())) - size_t(st.read_in_length / 8);
  if (st.read_in_length < 0 || trailer + 4 > idat->size()) return false;
  return be32(idat->data() + trailer) == adler;
}

// The fast path for the layer images every conversion decodes (simpleKind, simpleIdat). The
// image data is inflated with the vectorised inflater (zlib's took three quarters of a 4K
// layer's decoding) and the rows are unfiltered in place. With toGray an RGB image comes back
// as its grey (AsGray of the colour image), skipping a colour image four times the grey one's
// size. Anything else, and any irregularity, returns nothing and the general decoder decides,
// so both paths give the same answers.
std::optional<image::Image> decodeSimple(std::string_view d, const PngHeader& h, bool toGray) {
  if (!simpleKind(d, h)) return std::nullopt;
  const bool grey = h.ColorType == png::ColorType::kGrey;
  if (grey || toGray) {
    // Row by row into the image: no inflated copy of the whole image between.
    image::Image out(image::Model::Gray, image::Rect(0, 0, int(h.Width), int(h.Height)));
    uint8_t* pix = out.Pix().data();
    const size_t stride = size_t(out.Stride());
    if (!decodeRows(d, h, [&](int64_t y, const uint8_t* row) { std::memcpy(pix + size_t(y) * stride, row, h.Width); }))
      return std::nullopt;
    return out;
  }
  const size_t bpp = 3;
  const size_t rowBytes = size_t(h.Width) * bpp;
  const size_t rawSize = (rowBytes + 1) * h.Height;
  auto idat = simpleIdat(d);
  if (!idat) return std::nullopt;

  if (idat->size() > UINT32_MAX || rawSize + 1 > UINT32_MAX || !zlibHeaderOk(*idat)) return std::nullopt;
  // Left uninitialised: the checks below make sure the inflater wrote every byte read.
  // One spare byte shows data beyond the image.
  auto raw = std::make_unique_for_overwrite<uint8_t[]>(rawSize + 1);
  inflate_state st;
  isal_inflate_init(&st);
  st.crc_flag = ISAL_ZLIB;
  st.next_in = reinterpret_cast<uint8_t*>(idat->data());
  st.avail_in = uint32_t(idat->size());
  st.next_out = raw.get();
  st.avail_out = uint32_t(rawSize + 1);
  if (isal_inflate(&st) != ISAL_DECOMP_OK || st.block_state != ISAL_BLOCK_FINISH || st.avail_out != 1)
    return std::nullopt;

  image::Image out(image::Model::RGBA, image::Rect(0, 0, int(h.Width), int(h.Height)));
  const std::vector<uint8_t> zeros(rowBytes, 0);
  const uint8_t* prev = zeros.data();
  for (uint32_t y = 0; y < h.Height; ++y) {
    uint8_t* cur = raw.get() + size_t(y) * (rowBytes + 1);
    const uint8_t filter = *cur++;
    if (!unfilter(filter, cur, prev, rowBytes, bpp)) return std::nullopt;
    uint8_t* dst = out.Pix().data() + size_t(y) * out.Stride();
    for (uint32_t x = 0; x < h.Width; ++x) {
      dst[4 * x] = cur[3 * x];
      dst[4 * x + 1] = cur[3 * x + 1];
      dst[4 * x + 2] = cur[3 * x + 2];
      dst[4 * x + 3] = 255;
    }
    prev = cur;
  }
  return out;
}

}  // namespace

Result<PngHeader> ReadPngHeader(std::string_view data) {
  static const char sig[8] = {char(0x89), 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (data.size() < 8 || std::memcmp(data.data(), sig, 8) != 0) return Fail(ErrorKind::kBadInput, "png: not a PNG file");
  if (data.size() < 33 || be32(data.data() + 8) != 13 || std::memcmp(data.data() + 12, "IHDR", 4) != 0)
    return Fail(ErrorKind::kBadInput, "png: invalid format: missing IHDR");
  PngHeader h;
  h.Width = be32(data.data() + 16);
  h.Height = be32(data.data() + 20);
  h.BitDepth = uint8_t(data[24]);
  h.ColorType = png::ColorType(uint8_t(data[25]));
  return h;
}

Result<image::Image> DecodePNG(std::string_view data, uint64_t maxPixels) {
  auto h = ReadPngHeader(data);
  if (!h) return h.error();
  if (uint64_t(h->Width) * h->Height > maxPixels) {
    return Fail(ErrorKind::kTooLarge, "png: image of " + std::to_string(h->Width) + " x " + std::to_string(h->Height) +
                " pixels is too large");
  }
  if (auto fast = decodeSimple(data, *h, false)) return std::move(*fast);
  return files::DecodeImage(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

Result<image::Image> DecodePNGToGray(std::string_view data, uint64_t maxPixels) {
  auto h = ReadPngHeader(data);
  if (!h) return h.error();
  if (uint64_t(h->Width) * h->Height > maxPixels) {
    return Fail(ErrorKind::kTooLarge, "png: image of " + std::to_string(h->Width) + " x " + std::to_string(h->Height) +
                " pixels is too large");
  }
  if (auto fast = decodeSimple(data, *h, true)) return std::move(*fast);
  return files::DecodeImage(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

bool DecodePNGGrayRows(std::string_view d, const std::function<void(int64_t, const uint8_t*)>& row) {
  auto h = ReadPngHeader(d);
  if (!h || uint64_t(h->Width) * h->Height > kMaxPngPixels || !simpleKind(d, *h)) return false;
  return decodeRows(d, *h, row);
}

Status StringSink::Write(const uint8_t* p, size_t n) {
  out_.append(reinterpret_cast<const char*>(p), n);
  return Ok();
}

const png::Encoder& PngEncoder(PngCompression c) {
  static const png::Encoder normal;
  static const png::Encoder fast = [] {
    png::Encoder e;
    e.Level = png::BestSpeed;
    e.Backend = zstream::Backend::Isal;
    return e;
  }();
  return c == PngCompression::Fast ? fast : normal;
}

Result<std::string> EncodePNG(const image::ImageView& img, PngCompression c) {
  std::string out;
  StringSink sink(out);
  TESSIVAR_TRY(PngEncoder(c).Encode(sink, img));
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
        d[x] = lumaOf(s[0], s[1], s[2]);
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
