// Layer canvases in the printer's pixel layout: buffer sizes and checks, image views, and the
// graphic context bound to a canvas buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/base/error.hpp"
#include "records/machine/machine.hpp"
#include "slicing/raster/context/graphic_context.hpp"
#include "slicing/raster/image/image.hpp"

namespace tessivar::canvas {

// A canvas's pixel layout. Other values name no layout: the canvas functions refuse them.
enum class CanvasMode : int {
  kGray8 = 1,            // one byte a pixel
  kPacked3bit = 2,       // 8 pixels in 3 bytes
  kPacked3bitAlpha = 3,  // 8 pixels in 4 bytes, the fourth an alpha byte
  kPPPA = 4,             // three printer pixels per 4-byte pixel
  kRGBA = 5,             // 4 bytes a pixel
};

// The layout a display controller takes: the mono screens three pixels per 4-byte pixel, 3-bit
// packed with alpha, anything else (an unnamed value too) RGBA.
CanvasMode ModeForDisplayController(machine::DisplayControllerMode displayController);

// A canvas image: its bytes and the view the layout is seen as.
Result<image::Image> DisplayDriverImg(CanvasMode mode, int x0, int y0, int x1, int y1);

// Binds the layout's painter to an existing buffer of the layout's size.
Result<std::unique_ptr<context::GraphicContext>> NewCanvas(CanvasMode mode, int x0, int y0, int x1, int y1,
                                                             std::span<uint8_t> pix);

struct Sized3bit {
  std::vector<uint8_t> Buffer;  // used only when the given buffer did not fit
  std::span<uint8_t> Pix;       // the buffer to paint into
  image::Rectangle PixelRect, ByteRect;
};
// Sizes a packed 3-bit (with alpha) buffer: a given buffer of at least the size is used (its
// view shortened to the size), otherwise a new zeroed one is made.
Result<Sized3bit> Gray3bit(int x0, int y0, int x1, int y1, std::span<uint8_t> given);
Result<Sized3bit> Gray3bitAlpha(int x0, int y0, int x1, int y1, std::span<uint8_t> given);

struct SizedPPPA {
  std::vector<uint8_t> Buffer;
  std::span<uint8_t> Pix;
  image::Rectangle PixelRect, RGBARect;
  int RowBytes = 0;
};
Result<SizedPPPA> GrayPPPA(int x0, int y0, int x1, int y1, std::span<uint8_t> given);

// Packed 3-bit sizes: (total bytes, bytes a row), or an error.
struct Sizes {
  int64_t Total = -1, Row = -1;
};
Result<Sizes> mul3bit(int64_t w, int64_t h);
Result<Sizes> mul3bitAlpha(int64_t w, int64_t h);

}  // namespace tessivar::canvas
