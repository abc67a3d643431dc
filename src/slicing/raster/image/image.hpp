// Image records with colour models: the pixel buffers that layer canvases, preview images and
// decoded files live in. An Image owns its bytes; an ImageView refers to bytes someone else
// owns (a pooled layer canvas), so encoders never copy pixel data to read it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tessivar::image {

struct Point {
  int X = 0, Y = 0;
  friend bool operator==(Point, Point) = default;
};

// Half-open pixel rectangle [Min, Max).
struct Rectangle {
  Point Min, Max;
  int Dx() const { return Max.X - Min.X; }
  int Dy() const { return Max.Y - Min.Y; }
  bool Empty() const { return Min.X >= Max.X || Min.Y >= Max.Y; }
  // Both corners in order, whatever order they were given in.
  Rectangle Canon() const;
  friend bool operator==(Rectangle, Rectangle) = default;
};
inline Rectangle Rect(int x0, int y0, int x1, int y1) { return {{x0, y0}, {x1, y1}}; }

// Colour models. Gray16, RGBA64 and NRGBA64 store their channels big-endian, two bytes each.
// RGBA holds premultiplied colour, NRGBA straight colour.
enum class Model : uint8_t { Gray, Gray16, RGBA, NRGBA, RGBA64, NRGBA64, Alpha, Alpha16, Paletted };

// Bytes a pixel of the model.
int BytesPerPixel(Model m);
// The model's name as logs show it ("*image.Gray", "*image.NRGBA", ...).
std::string_view ModelName(Model m);

// 8-bit straight (non-premultiplied) colour, as palettes and fill colours carry it.
struct NRGBA {
  uint8_t R = 0, G = 0, B = 0, A = 0;
  friend bool operator==(NRGBA, NRGBA) = default;
};

// 16-bit premultiplied colour: every model converts through this.
struct RGBA64 {
  uint32_t R = 0, G = 0, B = 0, A = 0;
};
RGBA64 Premultiply(NRGBA c);
// 8-bit straight colour of a premultiplied 16-bit colour.
NRGBA ToNRGBA(RGBA64 c);

class ImageView {
 public:
  ImageView() = default;
  ImageView(Model m, Rectangle r, int stride, const uint8_t* pix, size_t len,
            std::span<const NRGBA> palette = {})
      : model_(m), rect_(r), stride_(stride), pix_(pix), len_(len), palette_(palette) {}

  Model ColorModel() const { return model_; }
  Rectangle Bounds() const { return rect_; }
  int Stride() const { return stride_; }
  const uint8_t* Pix() const { return pix_; }
  size_t PixLen() const { return len_; }
  std::span<const NRGBA> Palette() const { return palette_; }
  // First byte of the pixel at (x, y), which must lie inside the bounds.
  size_t Offset(int x, int y) const {
    return static_cast<size_t>(y - rect_.Min.Y) * stride_ +
           static_cast<size_t>(x - rect_.Min.X) * BytesPerPixel(model_);
  }
  const uint8_t* Row(int y) const {
    return pix_ + static_cast<size_t>(y - rect_.Min.Y) * stride_;
  }
  // The pixel at (x, y) as 16-bit premultiplied colour.
  RGBA64 At(int x, int y) const;
  // True when every pixel is fully opaque.
  bool Opaque() const;

  // The same view, told that every byte of every pixel outside r is zero (a layer canvas
  // knows what it drew), so that an encoder need not read those pixels. Ink is the bounds
  // when nothing was told.
  ImageView WithInk(Rectangle r) const {
    ImageView v = *this;
    v.ink_ = r;
    v.hasInk_ = true;
    return v;
  }
  Rectangle Ink() const { return hasInk_ ? ink_ : rect_; }

 private:
  Model model_ = Model::Gray;
  Rectangle rect_;
  int stride_ = 0;
  const uint8_t* pix_ = nullptr;
  size_t len_ = 0;
  std::span<const NRGBA> palette_;
  Rectangle ink_;
  bool hasInk_ = false;
};

class Image {
 public:
  Image() = default;
  // A zeroed image of the model over the rectangle, rows packed without padding.
  Image(Model m, Rectangle r);
  Image(Model m, Rectangle r, int stride, std::vector<uint8_t> pix)
      : model_(m), rect_(r), stride_(stride), pix_(std::move(pix)) {}

  Model ColorModel() const { return model_; }
  Rectangle Bounds() const { return rect_; }
  int Stride() const { return stride_; }
  std::vector<uint8_t>& Pix() { return pix_; }
  const std::vector<uint8_t>& Pix() const { return pix_; }
  std::vector<NRGBA>& Palette() { return palette_; }
  const std::vector<NRGBA>& Palette() const { return palette_; }

  ImageView View() const {
    return ImageView(model_, rect_, stride_, pix_.data(), pix_.size(), palette_);
  }
  operator ImageView() const { return View(); }
  RGBA64 At(int x, int y) const { return View().At(x, y); }
  bool Opaque() const { return View().Opaque(); }

 private:
  Model model_ = Model::Gray;
  Rectangle rect_;
  int stride_ = 0;
  std::vector<uint8_t> pix_;
  std::vector<NRGBA> palette_;
};

// 8-bit grey level of a colour (the luminance weights of the grey colour model).
uint8_t GrayOf(RGBA64 c);
uint16_t Gray16Of(RGBA64 c);

}  // namespace tessivar::image
