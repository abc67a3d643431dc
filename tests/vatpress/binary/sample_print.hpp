// Small prints for the binary printer-file tests: layers given as grey images (or made from a
// pattern), exposures and previews set by the test.
#pragma once

#include <bit>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <memory>

#include "vatpress/io.hpp"
#include "vatpress/pack.hpp"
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

// Little-endian fields of a file at a byte offset, and a copy with one u32 replaced.
inline uint32_t le32(const std::string& b, size_t at) { return pack::Le32(b.data() + at); }
inline float f32(const std::string& b, size_t at) { return std::bit_cast<float>(le32(b, at)); }
inline std::string put32(std::string b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = char(v >> (8 * k));
  return b;
}

inline std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s += char(b);
  return s;
}

// Decodes a whole file with a new formatter of the type, failing the test on an error.
template <typename F>
std::unique_ptr<Printable> DecodeWith(const char* suffix, const std::string& file) {
  F f(suffix);
  auto r = f.Decode(MemoryInput(file), int64_t(file.size()));
  EXPECT_TRUE(r) << r.error().Message();
  return r ? std::move(*r) : nullptr;
}

// Golden cases of a format's layer cipher: the key and step of a seed and layer, and nine
// known bytes enciphered, which decipher back.
struct CipherCase {
  uint32_t seed, layer, key, step;
  const char* enciphered;
};
template <typename KeyFn, typename CipherFn>
void CheckCipher(KeyFn keyOf, CipherFn cipher, std::initializer_list<CipherCase> cases) {
  const std::string plain = Bytes({0x81, 0x10, 0x00, 0x7f, 0xff, 0x05, 0x20, 0x42, 0x99});
  for (const auto& c : cases) {
    EXPECT_EQ(keyOf(c.seed, c.layer).Key, c.key) << c.seed << " " << c.layer;
    EXPECT_EQ(keyOf(c.seed, c.layer).Step, c.step);
    const std::string enc = cipher(c.seed, c.layer, plain);
    EXPECT_EQ(Hex(enc), c.enciphered);
    EXPECT_EQ(cipher(c.seed, c.layer, enc), plain);
  }
  EXPECT_EQ(cipher(0, 3, plain), plain);  // seed 0: not enciphered
}

}  // namespace tessivar::vatpress::testing
