/*
 * Works out how many bytes a canvas needs in its pixel layout, then either makes an image of that
 * size or binds a painter to a buffer the caller owns. DisplayDriverImg and NewCanvas both switch
 * on the mode and go through the same size helpers, so they agree on the bytes a layout takes.
 * Coordinates are widened to 64 bits before they are subtracted, and sizes are checked before
 * anything is allocated. Nothing is kept between calls.
 */
#include "slicing/raster/canvas/canvas.hpp"

#include <limits>

namespace tessivar::canvas {
namespace {

constexpr const char* kHuge3bit = "3-bit rectangle has huge or negative dimensions";
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Both operands must be non-negative. Dividing the limit avoids forming the product, and a = 0 is
// let through first because it cannot be a divisor.
bool mulOverflows(int64_t a, int64_t b) { return a != 0 && b > kMax / a; }

}  // namespace

CanvasMode ModeForDisplayController(machine::DisplayControllerMode displayController) {
  using machine::DisplayControllerMode;
  switch (displayController) {
    case DisplayControllerMode::kMonoRGBA:
    case DisplayControllerMode::kMonoBGRA: return CanvasMode::kPPPA;
    case DisplayControllerMode::k3bit: return CanvasMode::kPacked3bitAlpha;
    default: return CanvasMode::kRGBA;
  }
}

// A negative or overflowing size comes back as a successful result with Total = -1, not as an
// error, so callers must test Total before using it.
Result<Sizes> mul3bit(int64_t w, int64_t h) {
  if (w < 0 || h < 0 || mulOverflows(w, h) || mulOverflows(3, w * h)) return Sizes{};
  if ((w * h) % 8 != 0)
    return Fail(
        "3-bit renderer: image size should be divisible by 8 to avoid skewed distortions, off-by-one "
        "panics, and other side effects.");
  // 16 x 2 pixels give 96 / 8 = 12 bytes, 6 a row. 4 x 2 passes the check above with 3 bytes, but
  // these do not split over 2 rows and are refused below.
  const int64_t total = 3 * w * h / 8;
  if (h == 0 || total % h != 0)
    return Fail(
        "3-bit renderer: The pixel buffer length \"a\" must be divisible by image height \"y\". It is "
        "expected and is asserted by previous source code statements.");
  return Sizes{total, total / h};
}

Result<Sizes> mul3bitAlpha(int64_t w, int64_t h) {
  auto s = mul3bit(w, h);
  if (!s) return s;
  // Must precede the row check: Row is -1 here, and -1 % 3 is not 0, so a huge size would be
  // reported as a bad width.
  if (s->Total < 0) return Sizes{};
  const int64_t r = s->Row;
  if (r % 3 != 0)
    return Fail(
        "3-bit (with alpha) renderer: image width should be divisible by 3 to avoid skewed distortions, "
        "off-by-one panics, and other side effects.");
  // One alpha byte joins every three packed bytes: a row of 16 pixels goes from 6 to 8 bytes.
  const int64_t d = r + r / 3;
  if (mulOverflows(h, d)) return Fail(kHuge3bit);
  return Sizes{h * d, d};
}

namespace {

Result<Sized3bit> sized3bit(bool alpha, int x0, int y0, int x1, int y1, std::span<uint8_t> given) {
  const int64_t w = int64_t(x1) - x0, h = int64_t(y1) - y0;
  auto s = alpha ? mul3bitAlpha(w, h) : mul3bit(w, h);
  if (!s) return s.error();
  if (s->Total < 0) return Fail(kHuge3bit);
  // Keeps x0 + Row inside int for ByteRect; the limit is taken in 64 bits because a negative x0
  // lifts it above int.
  if (s->Row > std::numeric_limits<int>::max() - int64_t(x0)) return Fail(kHuge3bit);
  Sized3bit out;
  if (given.size() >= size_t(s->Total)) {
    out.Pix = given.first(size_t(s->Total));
  } else {
    out.Buffer.assign(size_t(s->Total), 0);
    // Moving the result keeps this view valid, as a moved vector keeps its storage; the Pix of a
    // copy would still point into the source's Buffer.
    out.Pix = out.Buffer;
  }
  out.PixelRect = image::Rect(x0, y0, x1, y1);
  out.ByteRect = image::Rect(x0, y0, x0 + int(s->Row), y1);
  return out;
}

}  // namespace

Result<Sized3bit> Gray3bit(int x0, int y0, int x1, int y1, std::span<uint8_t> given) {
  return sized3bit(false, x0, y0, x1, y1, given);
}
Result<Sized3bit> Gray3bitAlpha(int x0, int y0, int x1, int y1, std::span<uint8_t> given) {
  return sized3bit(true, x0, y0, x1, y1, given);
}

namespace {

// Bytes a row of the three-pixels-per-4-byte layout, after its checks.
Result<int64_t> pppaRowBytes(int64_t w, int64_t h) {
  constexpr const char* kHuge = "PPPA rectangle has huge or negative dimensions";
  if (w < 0 || h < 0) return Fail(kHuge);
  if (w % 3 != 0)
    return Fail(
        "PPPA renderer: image width should be divisible by 3 to avoid skewed distortions, off-by-one "
        "panics, and other side effects.");
  const int64_t f = w + w / 3;
  // h * f is checked here so that callers may multiply them unchecked, and f must fit int because
  // it becomes RowBytes.
  if (mulOverflows(h, f) || f > std::numeric_limits<int>::max()) return Fail(kHuge);
  return f;
}

}  // namespace

Result<SizedPPPA> GrayPPPA(int x0, int y0, int x1, int y1, std::span<uint8_t> given) {
  const int64_t w = int64_t(x1) - x0, h = int64_t(y1) - y0;
  auto rowBytes = pppaRowBytes(w, h);
  if (!rowBytes) return rowBytes.error();
  const int64_t f = *rowBytes;
  const int64_t total = h * f;
  SizedPPPA out;
  // Only an exact size is taken, so a longer buffer is replaced by a new one, unlike in the 3-bit
  // case.
  if (given.size() == size_t(total)) {
    out.Pix = given;
  } else {
    out.Buffer.assign(size_t(total), 0);
    out.Pix = out.Buffer;
  }
  out.PixelRect = image::Rect(x0, y0, x1, y1);
  // 9 pixels make 12 bytes, seen as 3 RGBA pixels.
  out.RGBARect = image::Rect(x0, y0, x0 + int(w / 3), y1);
  out.RowBytes = int(f);
  return out;
}

namespace {

constexpr const char* kHugeRect = "rectangle has huge or negative dimensions";
constexpr const char* kBadMode = "canvas mode is not as expected";

// Bytes of a grey or RGBA canvas, when they fit.
bool plainSize(int64_t w, int64_t h, int64_t bpp, int64_t& total) {
  // The tests run left to right, so w * bpp is formed only once known to fit. On failure total is
  // left as it was.
  if (mulOverflows(w, bpp) || w * bpp > std::numeric_limits<int>::max() || mulOverflows(h, w * bpp))
    return false;
  total = w * bpp * h;
  return true;
}

}  // namespace

Result<image::Image> DisplayDriverImg(CanvasMode mode, int x0, int y0, int x1, int y1) {
  if (x1 < x0 || y1 < y0) return Fail(kHugeRect);
  const int64_t w = int64_t(x1) - x0, h = int64_t(y1) - y0;
  int64_t total = 0;
  switch (mode) {
    case CanvasMode::kGray8:
      if (!plainSize(w, h, 1, total)) return Fail(kHugeRect);
      return image::Image(image::Model::Gray, image::Rect(x0, y0, x1, y1));
    case CanvasMode::kRGBA:
      if (!plainSize(w, h, 4, total)) return Fail(kHugeRect);
      return image::Image(image::Model::RGBA, image::Rect(x0, y0, x1, y1));
    case CanvasMode::kPacked3bit:
    case CanvasMode::kPacked3bitAlpha: {
      // With no buffer given, the sizing allocates the bytes itself. The image's width counts
      // bytes, so 16 pixels with alpha are 8 wide.
      auto s = mode == CanvasMode::kPacked3bit ? Gray3bit(x0, y0, x1, y1, {})
                                               : Gray3bitAlpha(x0, y0, x1, y1, {});
      if (!s) return s.error();
      const int row = s->ByteRect.Dx();
      return image::Image(image::Model::Gray, s->ByteRect, row, std::move(s->Buffer));
    }
    case CanvasMode::kPPPA: {
      auto s = GrayPPPA(x0, y0, x1, y1, {});
      if (!s) return s.error();
      return image::Image(image::Model::RGBA, s->RGBARect, s->RowBytes, std::move(s->Buffer));
    }
    default:
      return Fail(kBadMode);
  }
}

Result<std::unique_ptr<context::GraphicContext>> NewCanvas(CanvasMode mode, int x0, int y0, int x1, int y1,
                                                             std::span<uint8_t> pix) {
  // The rectangle is normalised first, so reversed corners mean the same canvas.
  const image::Rectangle r = image::Rect(x0, y0, x1, y1).Canon();
  x0 = r.Min.X, y0 = r.Min.Y, x1 = r.Max.X, y1 = r.Max.Y;
  const int64_t w = int64_t(x1) - x0, h = int64_t(y1) - y0;
  // The painter writes into the caller's buffer only: one too short for the layout would
  // have its strokes go into a buffer nobody sees, or past the end, so it is refused.
  auto tooShort = [&](int64_t need) -> Result<std::unique_ptr<context::GraphicContext>> {
    return Fail("canvas buffer of " + std::to_string(pix.size()) + " bytes is smaller than the " +
                std::to_string(need) + " bytes of the canvas");
  };
  int64_t total = 0;
  switch (mode) {
    case CanvasMode::kGray8:
      if (!plainSize(w, h, 1, total)) return Fail(kHugeRect);
      if (int64_t(pix.size()) < total) return tooShort(total);
      return context::NewGraphicContext8bit(pix, r.Min, r.Max, int(w));
    case CanvasMode::kRGBA:
      if (!plainSize(w, h, 4, total)) return Fail(kHugeRect);
      if (int64_t(pix.size()) < total) return tooShort(total);
      return context::NewGraphicContextRGBA(pix, r.Min, r.Max, int(4 * w));
    case CanvasMode::kPacked3bit:
    case CanvasMode::kPacked3bitAlpha: {
      auto s = mode == CanvasMode::kPacked3bit ? Gray3bit(x0, y0, x1, y1, pix)
                                               : Gray3bitAlpha(x0, y0, x1, y1, pix);
      if (!s) return s.error();
      // A filled Buffer means pix was too short and was replaced; its size is the number of bytes
      // needed, and it dies with s on return.
      if (!s->Buffer.empty()) return tooShort(int64_t(s->Buffer.size()));
      if (mode == CanvasMode::kPacked3bit) return context::NewGraphicContext3bit(s->Pix, r.Min, r.Max);
      return context::NewGraphicContext3bitAlpha(s->Pix, r.Min, r.Max);
    }
    case CanvasMode::kPPPA: {
      // GrayPPPA would swap a longer buffer for a new one, so the size is worked out directly and
      // pix cut to it.
      auto f = pppaRowBytes(w, h);
      if (!f) return f.error();
      const int64_t need = *f * h;
      if (int64_t(pix.size()) < need) return tooShort(need);
      return context::NewGraphicContextPPPA(pix.first(size_t(need)), r.Min, r.Max);
    }
    default:
      return Fail(kBadMode);
  }
}

}  // namespace tessivar::canvas
