/*
 * Turns an image view, or grey rows supplied one at a time, into a PNG stream on a sink. Rows are
 * converted to the layout of the chosen colour code, staged behind a filter byte in large runs,
 * and compressed; the compressed bytes then pass through a 32 KiB buffer that becomes IDAT chunks.
 * Chunk output keeps its first error and ignores later writes, so a failed stream gets no end
 * chunk. Compressor and staging rows may be borrowed from a pool, and what one image leaves in
 * them must not change the bytes of the next. The row-wise writer follows the same path but owns
 * its state and needs begin, rows and finish in that order.
 */
#include "slicing/output/png/encoder.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessivar::png {

int ZlibLevel(CompressionLevel l) {
  switch (l) {
    case NoCompression: return 0;
    case BestSpeed: return 1;
    case BestCompression: return 9;
    // Minus one is zlib's own request for its default level.
    default: return -1;
  }
}

namespace {

Error formatError(const std::string& s) { return Error("png: invalid format: " + s); }
Error unsupportedError(const std::string& s) { return Error("png: unsupported feature: " + s); }

// bitsPerPixel is depth times channels, such as 16 * 4 = 64 for TCA16. writeImage sizes its rows
// from it, so it must agree with what rowGeneral writes.
struct CodeInfo {
  ColorType colorType;
  uint8_t depth, bitsPerPixel;
};
CodeInfo info(ColorCode c) {
  using enum ColorType;
  switch (c) {
    case ColorCode::G8: return {kGrey, 8, 8};
    case ColorCode::G16: return {kGrey, 16, 16};
    case ColorCode::TC8: return {kRGB, 8, 24};
    case ColorCode::TC16: return {kRGB, 16, 48};
    case ColorCode::P1: return {kPalette, 1, 1};
    case ColorCode::P2: return {kPalette, 2, 2};
    case ColorCode::P4: return {kPalette, 4, 4};
    case ColorCode::P8: return {kPalette, 8, 8};
    case ColorCode::TCA8: return {kRGBA, 8, 32};
    case ColorCode::TCA16: return {kRGBA, 16, 64};
  }
  // Reached only by a value outside the enumerators; it keeps the function returning something
  // defined.
  return {kGrey, 8, 8};
}

void putBE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
void putBE16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

// Frames data as PNG chunks. The first error sticks in err_ and turns later calls into no-ops, so
// a caller can write several chunks and check once at the end.
class ChunkWriter {
 public:
  explicit ChunkWriter(zstream::Sink& out) : out_(out) {}
  void write(const char* name, const uint8_t* data, size_t n) {
    if (!err_) return;
    // The length field has 32 bits; a longer chunk would be written with a truncated length.
    if (n > std::numeric_limits<uint32_t>::max()) {
      err_ = unsupportedError(std::string(name) + " chunk is too large: " + std::to_string(n));
      return;
    }
    uint8_t head[8];
    putBE32(head, uint32_t(n));
    std::memcpy(head + 4, name, 4);
    // The checksum covers the chunk name and the data but not the length, so it starts at head + 4
    // and the second call carries on from the first.
    uint32_t crc = zstream::Crc32(0, head + 4, 4);
    crc = zstream::Crc32(crc, data, n);
    uint8_t tail[4];
    putBE32(tail, crc);
    if (!(err_ = out_.Write(head, 8))) return;
    if (n && !(err_ = out_.Write(data, n))) return;
    err_ = out_.Write(tail, 4);
  }
  void raw(const uint8_t* p, size_t n) {
    if (!err_) return;
    err_ = out_.Write(p, n);
  }
  Status err_;

 private:
  zstream::Sink& out_;
};

// The PNG signature and the IHDR chunk of a w x h image in colour code ci.
void writeHead(ChunkWriter& cw, uint32_t w, uint32_t h, const CodeInfo& ci) {
  static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  cw.raw(kSig, 8);
  uint8_t ihdr[13];
  putBE32(ihdr, w);
  putBE32(ihdr + 4, h);
  ihdr[8] = ci.depth;
  ihdr[9] = uint8_t(ci.colorType);
  // Deflate, the standard filter set and no interlacing: rows go out once, top to bottom, each
  // with its own filter byte.
  ihdr[10] = ihdr[11] = ihdr[12] = 0;
  cw.write("IHDR", ihdr, 13);
}

// Every write becomes one IDAT chunk; the buffered sink in front cuts the stream into chunks of
// 32,768 bytes.
class IdatSink final : public zstream::Sink {
 public:
  explicit IdatSink(ChunkWriter& cw) : cw_(cw) {}
  Status Write(const uint8_t* p, size_t n) override {
    cw_.write("IDAT", p, n);
    // Handing back the sticky error lets a failed output stop the compressor.
    return cw_.err_;
  }

 private:
  ChunkWriter& cw_;
};

// Three bytes of each 4-byte pixel; the fourth is dropped.
void rgbaToRgb(uint8_t* dst, const uint8_t* src, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
#endif
  // Stops with at least one pixel left unless a run of zeros ends exactly at n, because the
  // four-byte stores need a following pixel to spill into.
  while (i + 1 < n) {
#if defined(__SSE2__)
    // Most of a layer is black: sixteen black pixels at a time.
    if (i + 16 <= n) {
      const auto* v = reinterpret_cast<const __m128i*>(src + 4 * i);
      // All 64 bytes are joined, the fourth of each pixel included, so only wholly zero pixels
      // take this path. Black with alpha 255 goes through the copying loop and gives the same
      // zeros.
      const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                                       _mm_or_si128(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, zero)) == 0xFFFF) {
        auto* d = reinterpret_cast<__m128i*>(dst + 3 * i);
        // Sixteen pixels make 48 output bytes, exactly three vectors.
        _mm_storeu_si128(d, zero);
        _mm_storeu_si128(d + 1, zero);
        _mm_storeu_si128(d + 2, zero);
        i += 16;
        continue;
      }
    }
#endif
    // Four black pixels at a time.
    if (i + 4 <= n) {
      uint64_t q[2];
      // Copied into words instead of read through a cast, since src need not be aligned for them.
      std::memcpy(q, src + 4 * i, sizeof q);
      if ((q[0] | q[1]) == 0) {
        std::memset(dst + 3 * i, 0, 12);
        i += 4;
        continue;
      }
    }
    // Four-byte stores that overlap by one byte: the next pixel overwrites the spare byte, so
    // the last pixel is left to the loop below.
    for (const size_t stop = std::min(i + 4, n - 1); i < stop; ++i) std::memcpy(dst + 3 * i, src + 4 * i, 4);
  }
  // With n = 5, pixels 0 to 3 are stored above, the last one spilling into byte 12; this loop then
  // writes bytes 12 to 14 as pixel 4.
  for (; i < n; ++i) {
    dst[3 * i] = src[4 * i];
    dst[3 * i + 1] = src[4 * i + 1];
    dst[3 * i + 2] = src[4 * i + 2];
  }
}

// The view's ink inside its bounds; empty (at the bounds' corner) when they do not meet.
image::Rectangle inkOf(const image::ImageView& m) {
  const image::Rectangle b = m.Bounds(), k = m.Ink();
  image::Rectangle r{{std::max(b.Min.X, k.Min.X), std::max(b.Min.Y, k.Min.Y)},
                     {std::min(b.Max.X, k.Max.X), std::min(b.Max.Y, k.Max.Y)}};
  // Without overlap the corners cross: bounds 0 to 100 and ink 120 to 130 give 120 to 100.
  // Resetting to the bounds' corner keeps the offsets taken from it at zero, not negative.
  if (r.Empty()) r = {b.Min, b.Min};
  return r;
}

// Writes all 3 * w bytes of the row whatever the ink, because d may still hold an earlier row. The
// ink must already be clipped by inkOf.
void rowRGB(uint8_t* d, const image::ImageView& m, int y, const image::Rectangle& ink) {
  const image::Rectangle b = m.Bounds();
  const size_t w = size_t(b.Dx());
  if (m.ColorModel() == image::Model::RGBA || m.ColorModel() == image::Model::NRGBA) {
    // Pixels outside the ink are zero: written, not read.
    if (y < ink.Min.Y || y >= ink.Max.Y) {
      std::memset(d, 0, 3 * w);
      return;
    }
    // For a width of 10 and ink from 3 to 7, 9 bytes are cleared, 4 pixels converted and 9 more
    // bytes cleared.
    const size_t x0 = size_t(ink.Min.X - b.Min.X), x1 = size_t(ink.Max.X - b.Min.X);
    std::memset(d, 0, 3 * x0);
    rgbaToRgb(d + 3 * x0, m.Row(y) + 4 * x0, x1 - x0);
    std::memset(d + 3 * x1, 0, 3 * (w - x1));
    return;
  }
  // Other models go through At and keep the high byte of each 16-bit channel; the ink is not used
  // for them.
  for (int x = b.Min.X; x < b.Max.X; ++x, d += 3) {
    const image::RGBA64 c = m.At(x, y);
    d[0] = uint8_t(c.R >> 8);
    d[1] = uint8_t(c.G >> 8);
    d[2] = uint8_t(c.B >> 8);
  }
}

// Writes one row in the layout of code, without the filter byte. The code must come from
// chooseCode for the same image: the palette cases copy stored bytes as indices, which only a
// paletted image has.
void rowGeneral(uint8_t* d, const image::ImageView& m, int y, ColorCode code) {
  const image::Rectangle b = m.Bounds();
  const size_t w = size_t(b.Dx());
  const image::Model model = m.ColorModel();
  const uint8_t* src = m.Row(y);
  switch (code) {
    case ColorCode::G8:
      if (model == image::Model::Gray) {
        std::memcpy(d, src, w);
      } else {
        for (int x = b.Min.X; x < b.Max.X; ++x) *d++ = image::GrayOf(m.At(x, y));
      }
      return;
    case ColorCode::TC8:
      if (model == image::Model::RGBA || model == image::Model::NRGBA) {
        // chooseCode picks this code only for an opaque image, so dropping the alpha loses nothing
        // and premultiplied colour equals straight.
        rgbaToRgb(d, src, w);
      } else {
        for (int x = b.Min.X; x < b.Max.X; ++x, d += 3) {
          const image::RGBA64 c = m.At(x, y);
          d[0] = uint8_t(c.R >> 8);
          d[1] = uint8_t(c.G >> 8);
          d[2] = uint8_t(c.B >> 8);
        }
      }
      return;
    case ColorCode::P8:
      std::memcpy(d, src, w);
      return;
    case ColorCode::P1:
    case ColorCode::P2:
    case ColorCode::P4: {
      const unsigned bits = code == ColorCode::P1 ? 1 : code == ColorCode::P2 ? 2 : 4;
      const unsigned perByte = 8 / bits;
      unsigned acc = 0, count = 0;
      for (size_t x = 0; x < w; ++x) {
        // The leftmost pixel ends up in the highest bits. The mask keeps an index too large for
        // the depth from spilling into its neighbours.
        acc = acc << bits | (src[x] & ((1u << bits) - 1));
        if (++count == perByte) {
          *d++ = uint8_t(acc);
          acc = count = 0;
        }
      }
      // A last, partly filled byte is moved up and padded with zero bits. At 2 bits, indices 1, 2,
      // 3 give 0b011011, shifted by 2 * (4 - 3) to 0b01101100.
      if (count) *d = uint8_t(acc << (bits * (perByte - count)));
      return;
    }
    case ColorCode::TCA8:
      if (model == image::Model::NRGBA) {
        std::memcpy(d, src, 4 * w);
      } else if (model == image::Model::RGBA) {
        for (size_t x = 0; x < w; ++x, d += 4, src += 4) {
          const uint32_t a = src[3];
          // Zero alpha has no colour to recover and would divide by zero below.
          if (a == 0) {
            std::memset(d, 0, 4);
          } else if (a == 255) {
            std::memcpy(d, src, 4);
          } else {
            // PNG wants straight alpha, so the premultiplied colour is divided by it at 16-bit
            // precision; 16842495 is 257 * 65535. A colour of 64 at alpha 128 gives 32767, and its
            // high byte is 127. The largest product, 255 * 16842495, still fits 32 bits.
            for (int k = 0; k < 3; ++k) d[k] = uint8_t((uint32_t(src[k]) * 16842495u / (a * 257)) >> 8);
            d[3] = uint8_t(a);
          }
        }
      } else {
        for (int x = b.Min.X; x < b.Max.X; ++x, d += 4) {
          const image::NRGBA c = image::ToNRGBA(m.At(x, y));
          d[0] = c.R;
          d[1] = c.G;
          d[2] = c.B;
          d[3] = c.A;
        }
      }
      return;
    case ColorCode::G16:
      if (model == image::Model::Gray16) {
        // Gray16 pixels are already stored big-endian, as PNG wants them.
        std::memcpy(d, src, 2 * w);
      } else {
        for (int x = b.Min.X; x < b.Max.X; ++x, d += 2) putBE16(d, image::Gray16Of(m.At(x, y)));
      }
      return;
    case ColorCode::TC16:
      // Used only for opaque images, so the premultiplied values need no division.
      for (int x = b.Min.X; x < b.Max.X; ++x, d += 6) {
        const image::RGBA64 c = m.At(x, y);
        putBE16(d, c.R);
        putBE16(d + 2, c.G);
        putBE16(d + 4, c.B);
      }
      return;
    case ColorCode::TCA16:
      if (model == image::Model::NRGBA64) {  // already straight 16-bit colour, big-endian
        std::memcpy(d, src, 8 * w);
        return;
      }
      for (int x = b.Min.X; x < b.Max.X; ++x, d += 8) {
        image::RGBA64 c = m.At(x, y);
        // The same return to straight alpha at 16 bits: red 0x4000 at alpha 0x8000 becomes 16384 *
        // 65535 / 32768 = 0x7FFF. Zero alpha is cleared first to avoid the division, and full
        // alpha needs none.
        if (c.A == 0) {
          c = {};
        } else if (c.A != 0xffff) {
          c.R = c.R * 0xffff / c.A;
          c.G = c.G * 0xffff / c.A;
          c.B = c.B * 0xffff / c.A;
        }
        putBE16(d, c.R);
        putBE16(d + 2, c.G);
        putBE16(d + 4, c.B);
        putBE16(d + 6, c.A);
      }
      return;
  }
}

// Takes the smallest code that holds the image. A palette of 3 colours gets 2 bits a pixel and one
// of 17 gets 8. An empty palette also lands on P1, but detail::Encode refuses it before any row is
// read.
ColorCode chooseCode(const image::ImageView& m, bool rgbOnly) {
  if (rgbOnly) return ColorCode::TC8;
  switch (m.ColorModel()) {
    case image::Model::Paletted: {
      const size_t n = m.Palette().size();
      if (n <= 2) return ColorCode::P1;
      if (n <= 4) return ColorCode::P2;
      if (n <= 16) return ColorCode::P4;
      return ColorCode::P8;
    }
    case image::Model::Gray: return ColorCode::G8;
    case image::Model::Gray16: return ColorCode::G16;
    case image::Model::RGBA:
    case image::Model::NRGBA:
    // Opaque images drop the alpha channel, a quarter of the raw bytes.
    case image::Model::Alpha: return m.Opaque() ? ColorCode::TC8 : ColorCode::TCA8;
    default: return m.Opaque() ? ColorCode::TC16 : ColorCode::TCA16;
  }
}

// Rows are staged in runs of about this many bytes before going to the compressor.
constexpr size_t kStage = 256 * 1024;

// Converts, stages and compresses all rows into out. The state may come from an earlier image of
// another size, so everything that depends on this image is worked out again. The caller has
// already checked the size and the view's length, and flushes out afterwards.
Status writeImage(EncoderBuffer& st, zstream::Sink& out, const image::ImageView& m, ColorCode code,
                  int level, zstream::Backend backend, bool rgbOnly) {
  // A kept compressor is bound to its level and backend; if either differs it is replaced,
  // otherwise the Reset below is enough to start a new stream.
  if (!st.zw || st.zwLevel != level || st.backend != backend) {
    auto zw = zstream::NewWriter(level, backend);
    if (!zw) return zw.error();
    st.zw = std::move(*zw);
    st.zwLevel = level;
    st.backend = backend;
  }
  TESSIVAR_TRY(st.zw->Reset(out));
  const image::Rectangle b = m.Bounds();
  const size_t w = size_t(b.Dx());
  // One filter byte, then the pixels rounded up to whole bytes: 5 pixels at 2 bits are 10 bits, so
  // 2 bytes and a row of 3.
  const size_t rowBytes = rgbOnly ? 1 + 3 * w : 1 + (size_t(info(code).bitsPerPixel) * w + 7) / 8;
  // The run length comes from this image alone, never from the size a pooled buffer kept from
  // an earlier one: igzip's and the stored level's output depend on how the input is split.
  const size_t runBytes = std::max<size_t>(1, kStage / rowBytes) * rowBytes;
  const size_t had = st.rows.size();
  if (had < runBytes) st.rows.resize(runBytes);  // new bytes are zero
  const size_t slots = runBytes / rowBytes;
  // zeroRows tells for each row place in the run whether its bytes are known to be zero. The flags
  // hold from one image to the next while the row length stays the same; another length moves the
  // places, so they are rebuilt.
  if (st.zeroRowBytes != rowBytes || st.zeroRows.size() < slots) {
    st.zeroRows.assign(slots, 0);
    // Only places starting past the old size are surely zero. With 100-byte rows and 250 old
    // bytes, places 0 to 2 are unknown and place 3 onward is zero.
    for (size_t k = 0; k < slots; ++k) st.zeroRows[k] = k * rowBytes >= had;
    st.zeroRowBytes = rowBytes;
  }
  size_t used = 0;
  Status result;
  const image::Rectangle ink = inkOf(m);
  // Only the RGB path clears what lies outside the ink, so the shortcuts below are limited to it;
  // rowGeneral reads whole rows.
  const bool inked = rgbOnly && (m.ColorModel() == image::Model::RGBA || m.ColorModel() == image::Model::NRGBA);
  // The stream's checksum is summed here, row by row while each row is in the cache, over
  // what is not known to be zero; the compressor then does not read the rows for it.
  uint32_t adler = 1;
  // inkFrom counts the filter byte too. For a width of 10 and ink from 3 to 7, it is 10, inkBytes
  // is 12, and 31 - 10 - 12 = 9 zero bytes follow.
  const size_t inkFrom = 1 + 3 * size_t(ink.Min.X - b.Min.X), inkBytes = 3 * size_t(ink.Max.X - ink.Min.X);
  for (int y = b.Min.Y; y < b.Max.Y; ++y) {
    uint8_t* row = st.rows.data() + used;
    char& zero = st.zeroRows[used / rowBytes];
    if (inked && (y < ink.Min.Y || y >= ink.Max.Y)) {
      // A row outside the ink is zero, filter byte and all: written once per place in the run.
      if (!zero) std::memset(row, 0, rowBytes);
      zero = 1;
      // Zero bytes still change an Adler-32 sum, so they must be counted even though they are not
      // read.
      adler = zstream::Adler32Zeros(adler, rowBytes);
    } else {
      row[0] = 0;  // filter type None, always
      if (rgbOnly) rowRGB(row + 1, m, y, ink);
      else rowGeneral(row + 1, m, y, code);
      // The place now holds pixels, so a later blank row that lands here must clear it again.
      zero = 0;
      if (inked) {  // zero left and right of the ink
        adler = zstream::Adler32Zeros(adler, inkFrom);
        adler = zstream::Adler32(adler, row + inkFrom, inkBytes);
        adler = zstream::Adler32Zeros(adler, rowBytes - inkFrom - inkBytes);
      } else {
        adler = zstream::Adler32(adler, row, rowBytes);
      }
    }
    used += rowBytes;
    if (used == runBytes) {
      // The sum runs over the whole image so far and is not restarted with each run.
      result = st.zw->WriteSummed(st.rows.data(), used, adler);
      used = 0;
      if (!result) break;
    }
  }
  // The last run is usually short of runBytes and is still waiting here.
  if (result && used) result = st.zw->WriteSummed(st.rows.data(), used, adler);
  // The stream is closed even after a failed write, but the write's error is the one reported.
  const Status closed = st.zw->Close();
  if (!result) return result;
  return closed;
}

}  // namespace

Status Encoder::Encode(zstream::Sink& out, const image::ImageView& img) const {
  return detail::Encode(*this, out, img, false);
}

namespace detail {

// Everything that can be refused from the view's shape is refused before the first byte goes out.
// A bad palette is found only after the header, so that failure leaves a started stream behind.
Status Encode(const Encoder& e, zstream::Sink& out, const image::ImageView& m, bool rgbOnly) {
  const image::Rectangle b = m.Bounds();
  // Widened before subtracting, since the difference of two extreme int corners would overflow.
  const int64_t w = int64_t(b.Max.X) - b.Min.X, h = int64_t(b.Max.Y) - b.Min.Y;
  if (w < 1 || h < 1 || w >= (int64_t(1) << 32) || h >= (int64_t(1) << 32))
    return formatError("invalid image size: " + std::to_string(w) + "x" + std::to_string(h));
  // Reading rows past the end of the buffer would be undefined: a view that is too short for
  // its bounds is refused.
  const size_t bpp = size_t(image::BytesPerPixel(m.ColorModel()));
  // The last row needs only its pixels, not a full stride. For 10 x 3 pixels of 4 bytes at stride
  // 64, 2 * 64 + 40 = 168 bytes are enough, which lets a view end at the edge of its parent.
  if (m.Stride() < 0 || size_t(m.Stride()) < bpp * size_t(w) ||
      m.PixLen() < size_t(h - 1) * size_t(m.Stride()) + bpp * size_t(w))
    return formatError("image buffer is smaller than its bounds");

  std::unique_ptr<EncoderBuffer> st;
  if (e.BufferPool) st = e.BufferPool->Get();
  if (!st) st = std::make_unique<EncoderBuffer>();
  // Hands the state back on every return, failures included. It is declared after st, so it runs
  // before st is destroyed; without a pool, st simply frees the state.
  struct GiveBack {
    EncoderBufferPool* pool;
    std::unique_ptr<EncoderBuffer>& st;
    ~GiveBack() {
      if (pool) pool->Put(std::move(st));
    }
  } giveBack{e.BufferPool, st};

  const ColorCode code = chooseCode(m, rgbOnly);
  const CodeInfo ci = info(code);
  ChunkWriter cw(out);
  writeHead(cw, uint32_t(w), uint32_t(h), ci);

  if (ci.colorType == ColorType::kPalette) {
    const auto pal = m.Palette();
    if (pal.empty() || pal.size() > 256) {
      // err_ is true while all is well, so an earlier write error is kept.
      if (cw.err_) cw.err_ = formatError("bad palette length: " + std::to_string(pal.size()));
    } else {
      uint8_t plte[768], trns[256];
      size_t last = 0;
      bool anyTrans = false;
      for (size_t i = 0; i < pal.size(); ++i) {
        plte[3 * i] = pal[i].R;
        plte[3 * i + 1] = pal[i].G;
        plte[3 * i + 2] = pal[i].B;
        trns[i] = pal[i].A;
        if (pal[i].A != 0xff) {
          // Remembers the last entry that is not opaque. Alphas 255, 0, 255, 255 give a tRNS chunk
          // of two bytes, and readers take the missing entries as opaque.
          last = i;
          anyTrans = true;
        }
      }
      // The format requires PLTE before tRNS, and both before the first IDAT.
      cw.write("PLTE", plte, 3 * pal.size());
      if (anyTrans) cw.write("tRNS", trns, last + 1);
    }
  }

  if (cw.err_) {
    IdatSink idat(cw);
    // Gathers the compressor's output, so that small writes do not each become a chunk.
    zstream::BufferedSink buffered(idat, 32768);
    Status s = writeImage(*st, buffered, m, code, ZlibLevel(e.Level), e.Backend, rgbOnly);
    if (s) s = buffered.Flush();
    // A compressor error has not passed through the chunk writer; storing it there keeps IEND from
    // being written after broken data.
    if (!s && cw.err_) cw.err_ = s;
  }
  cw.write("IEND", nullptr, 0);
  return cw.err_;
}

}  // namespace detail

// The members point at one another: buffered at idat, and idat at cw. Their order here is the
// order they are built in, and the State must stay at one address, which the heap allocation
// ensures.
struct GreyRowWriter::State {
  State(const Encoder& e, zstream::Sink& out) : enc(e), cw(out), idat(cw), buffered(idat, 32768) {}
  const Encoder enc;  // a copy: a writer made from a temporary encoder must not point at it
  ChunkWriter cw;
  IdatSink idat;
  zstream::BufferedSink buffered;
  EncoderBuffer buf;
  size_t width = 0, rowBytes = 0, runBytes = 0, used = 0;
  uint64_t height = 0, rows = 0;  // the image's rows, and those given so far
  Status result;      // of the compressor
  bool begun = false;
};

GreyRowWriter::GreyRowWriter(const Encoder& e, zstream::Sink& out) : st_(std::make_unique<State>(e, out)) {}
GreyRowWriter::~GreyRowWriter() = default;

// Row does nothing and Finish fails until this has succeeded, because begun is set last.
Status GreyRowWriter::Begin(int64_t w, int64_t h) {
  State& s = *st_;
  if (w < 1 || h < 1 || w >= (int64_t(1) << 32) || h >= (int64_t(1) << 32))
    return formatError("invalid image size: " + std::to_string(w) + "x" + std::to_string(h));
  writeHead(s.cw, uint32_t(w), uint32_t(h), info(ColorCode::G8));
  if (!s.cw.err_) return s.cw.err_;
  // As writeImage does: a new compressor, rows staged in runs of whole rows.
  auto zw = zstream::NewWriter(ZlibLevel(s.enc.Level), s.enc.Backend);
  if (!zw) return zw.error();
  s.buf.zw = std::move(*zw);
  TESSIVAR_TRY(s.buf.zw->Reset(s.buffered));
  s.width = size_t(w);
  s.height = uint64_t(h);
  s.rowBytes = 1 + s.width;
  s.runBytes = std::max<size_t>(1, kStage / s.rowBytes) * s.rowBytes;
  s.buf.rows.resize(s.runBytes);
  s.begun = true;
  return Ok();
}

// Reads exactly width bytes, one grey value each, and copies them, so the caller may reuse its
// buffer at once. It returns nothing; errors are kept for Finish.
void GreyRowWriter::Row(const uint8_t* pixels) {
  State& s = *st_;
  // A surplus row is counted but not stored: a third row for a height of 2 makes rows 3, and
  // Finish reports the mismatch.
  if (!s.begun || !s.result || s.rows++ >= s.height) return;
  uint8_t* row = s.buf.rows.data() + s.used;
  row[0] = 0;  // filter type None, always
  std::memcpy(row + 1, pixels, s.width);
  s.used += s.rowBytes;
  if (s.used == s.runBytes) {
    // Plain Write, since no running checksum is kept here as it is in writeImage.
    s.result = s.buf.zw->Write(s.buf.rows.data(), s.used);
    s.used = 0;
  }
}

Status GreyRowWriter::Finish() {
  State& s = *st_;
  if (!s.begun) return formatError("no image begun");
  // Returns without an end chunk, so a stream with the wrong number of rows is never completed.
  if (s.rows != s.height)
    return formatError("got " + std::to_string(s.rows) + " rows for an image of " + std::to_string(s.height));
  if (s.result && s.used) s.result = s.buf.zw->Write(s.buf.rows.data(), s.used);
  // The order matters: the last rows go in, Close ends the compressed stream, Flush turns what is
  // left in the buffer into IDAT data, and only then may IEND follow.
  const Status closed = s.buf.zw->Close();
  Status w = s.result ? closed : s.result;
  if (w) w = s.buffered.Flush();
  // As in detail::Encode, an error from the compressor is stored so that the IEND write below does
  // nothing.
  if (!w && s.cw.err_) s.cw.err_ = w;
  s.cw.write("IEND", nullptr, 0);
  return s.cw.err_;
}

}  // namespace tessivar::png
