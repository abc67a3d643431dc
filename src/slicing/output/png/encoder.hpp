// The general PNG writer: every PNG colour type and bit depth, chosen from the image's colour
// model, rows never filtered. The RGB layer writer (package png) is the same encoder cut down
// to three bytes a pixel.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/base/error.hpp"
#include "slicing/raster/image/image.hpp"
#include "slicing/output/zstream/zstream.hpp"

namespace tessivar::png {

// 0 the compressor's default, -1 stored, -2 fastest (zlib level 1), -3 smallest (level 9);
// any other value the default.
enum CompressionLevel : int {
  DefaultCompression = 0,
  NoCompression = -1,
  BestSpeed = -2,
  BestCompression = -3,
};
int ZlibLevel(CompressionLevel l);

// Encoder state that a pool may keep between calls: the zlib writer and its level, and the
// row staging buffer.
struct EncoderBuffer {
  std::unique_ptr<zstream::ZlibWriter> zw;
  int zwLevel = -100;
  zstream::Backend backend = zstream::Backend::Auto;
  std::vector<uint8_t> rows;
  // Per row of a run of rowBytes bytes: whether rows holds a zero row there (the filter byte
  // and every pixel), so that a zero row need not be written again.
  std::vector<char> zeroRows;
  size_t zeroRowBytes = 0;
};

class EncoderBufferPool {
 public:
  virtual ~EncoderBufferPool() = default;
  virtual std::unique_ptr<EncoderBuffer> Get() = 0;  // may return none
  virtual void Put(std::unique_ptr<EncoderBuffer> b) = 0;
};

struct Encoder {
  CompressionLevel Level = DefaultCompression;
  EncoderBufferPool* BufferPool = nullptr;
  // Which compressor serves the level (benchmarks compare them).
  zstream::Backend Backend = zstream::Backend::Auto;

  // Writes one complete PNG file to out. Errors: "png: invalid format: ...",
  // "png: unsupported feature: ..." or those of the output and the compressor.
  Status Encode(zstream::Sink& out, const image::ImageView& img) const;
};

// An 8-bit grey PNG written row by row: byte for byte what Encoder::Encode writes for the grey
// image of those rows (the same staging of rows into the compressor, the same chunks), without
// the image. Begin, then Row for each of the height rows from the top, then Finish; the first
// failure is kept and returned by Finish, as is a count of rows other than the height.
class GreyRowWriter {
 public:
  GreyRowWriter(const Encoder& e, zstream::Sink& out);
  ~GreyRowWriter();
  GreyRowWriter(const GreyRowWriter&) = delete;
  GreyRowWriter& operator=(const GreyRowWriter&) = delete;
  Status Begin(int64_t width, int64_t height);
  void Row(const uint8_t* pixels);
  Status Finish();

 private:
  struct State;
  std::unique_ptr<State> st_;
};

// The IHDR chunk's colour type, as PNG numbers it; a file read may hold any other byte.
enum class ColorType : uint8_t { kGrey = 0, kRGB = 2, kPalette = 3, kGreyAlpha = 4, kRGBA = 6 };

// Colour codes: IHDR colour type and bit depth.
enum class ColorCode : uint8_t { G8, G16, TC8, TC16, P1, P2, P4, P8, TCA8, TCA16 };

namespace detail {
// The encoder shared by both writers; rgbOnly selects the RGB layer writer's colour choice
// and row layout.
Status Encode(const Encoder& e, zstream::Sink& out, const image::ImageView& img, bool rgbOnly);
}  // namespace detail

}  // namespace tessivar::png
