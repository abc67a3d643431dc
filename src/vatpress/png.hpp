// PNG for printer files: encoding with the encoder's default settings, and decoding with a cap
// on the decoded size read from the header before anything is allocated (a small file can
// claim a huge image). Layer helpers turn a decoded image into the 8-bit grey layer a
// Printable returns.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "slicing/output/png/encoder.hpp"
#include "slicing/raster/image/image.hpp"

namespace tessivar::vatpress {

// Default cap: 2^28 pixels (16384 x 16384), far beyond any printer's screen or preview.
inline constexpr uint64_t kMaxPngPixels = uint64_t(1) << 28;

struct PngHeader {
  uint32_t Width = 0, Height = 0;
  uint8_t BitDepth = 0;  // as in the IHDR chunk
  png::ColorType ColorType = png::ColorType::kGrey;  // any byte, named or not
};
// The header of PNG data; an error when the data does not start like a PNG file.
Result<PngHeader> ReadPngHeader(std::string_view data);

// Decodes PNG data; images of more than maxPixels pixels are refused unread.
Result<image::Image> DecodePNG(std::string_view data, uint64_t maxPixels = kMaxPngPixels);

// As DecodePNG, but an 8-bit RGB image comes back as the 8-bit grey AsGray makes of it, without
// the colour image between: what a layer reader wants. Any other image comes back as DecodePNG
// gives it.
Result<image::Image> DecodePNGToGray(std::string_view data, uint64_t maxPixels = kMaxPngPixels);

// DecodePNGToGray's fast path row by row, without the image: row(y, pixels) for every row from
// the top, each row the image's (8-bit grey) and valid during the call. False when the data is
// not of the kinds that path takes or not regular: the general decoder has to decide then, and
// rows may have been handed on before that was found.
bool DecodePNGGrayRows(std::string_view data, const std::function<void(int64_t, const uint8_t*)>& row);

// How hard PNG encoding compresses: Default is the encoder's default (zlib level 6); Fast is
// the vectorised level-1 deflater, several times faster on layer images and about as small.
// The decoded pixels are the same either way.
enum class PngCompression { Default, Fast };

// The encoder settings EncodePNG uses for c.
const png::Encoder& PngEncoder(PngCompression c);

// A sink that appends what it is given to a string.
class StringSink final : public zstream::Sink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  Status Write(const uint8_t* p, size_t n) override;

 private:
  std::string& out_;
};

// PNG bytes of an image in its own colour model.
Result<std::string> EncodePNG(const image::ImageView& img, PngCompression c = PngCompression::Default);

// Any image converted to 8-bit grey (luma of its premultiplied 16-bit colour).
image::Image AsGray(const image::ImageView& img);

}  // namespace tessivar::vatpress
