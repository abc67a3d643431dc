// Small prints for the binary printer-file tests: layers given as grey images (or made from a
// pattern), exposures and previews set by the test.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "vatpress/print.hpp"

namespace tessivar::vatpress::testing {

class SamplePrint : public Print {
 public:
  SamplePrint(int x, int y, std::vector<image::Image> layers) : layers_(std::move(layers)) {
    Properties.Size.X = x;
    Properties.Size.Y = y;
    Properties.Size.Layers = int64_t(layers_.size());
    Properties.Size.LayerHeight = 0.05f;
    Properties.Size.Millimeter = {68.04f, 120.96f};
    Properties.Exposure.LightOnTime = 8;
    Properties.Exposure.LightOffTime = 1.5f;
    Properties.Exposure.LiftHeight = 6;
    Properties.Exposure.LiftSpeed = 60;
    Properties.Exposure.RetractSpeed = 150;
    Properties.Bottom.LightOnTime = 40;
    Properties.Bottom.LightOffTime = 2;
    Properties.Bottom.LiftHeight = 7;
    Properties.Bottom.LiftSpeed = 40;
    Properties.Bottom.RetractSpeed = 150;
    Properties.Bottom.Count = 1;
  }

  Result<image::Image> LayerImage(int64_t i) const override {
    if (i < 0 || size_t(i) >= layers_.size()) return LayerError(i, Error("no such layer"));
    return layers_[size_t(i)];
  }

 private:
  std::vector<image::Image> layers_;
};

// A grey image whose pixel (x, y) is f(x, y).
inline image::Image GreyImage(int w, int h, const std::function<uint8_t(int, int)>& f) {
  image::Image img(image::Model::Gray, image::Rect(0, 0, w, h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.Pix()[size_t(y) * size_t(w) + size_t(x)] = f(x, y);
  return img;
}

// An RGBA preview whose pixel (x, y) is f(x, y).
inline image::Image RgbaImage(int w, int h, const std::function<image::NRGBA(int, int)>& f) {
  image::Image img(image::Model::RGBA, image::Rect(0, 0, w, h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const image::NRGBA c = f(x, y);
      uint8_t* p = img.Pix().data() + (size_t(y) * size_t(w) + size_t(x)) * 4;
      p[0] = c.R;
      p[1] = c.G;
      p[2] = c.B;
      p[3] = c.A;
    }
  return img;
}

inline std::string Hex(std::string_view b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    if (!s.empty()) s += ' ';
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

inline std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s += char(b);
  return s;
}

}  // namespace tessivar::vatpress::testing
