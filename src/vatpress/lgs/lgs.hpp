// ".lgs" and ".lgs30": a 180-byte little-endian header beginning "Longer3D", the tiny preview
// as raw 16-bit colour words (high byte first), then one block a layer: a u32 length and that
// many bytes of nibble runs. The suffixes differ only in the model number and one header value.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vatpress/binary/family.hpp"
#include "vatpress/format.hpp"
#include "vatpress/pack.hpp"

namespace tessivar::vatpress::lgs {

struct lgsHeader {
  std::array<uint8_t, 8> Name{};
  uint32_t Uint_08 = 0, Uint_0c = 0, Uint_10 = 0, Uint_14 = 0, Uint_18 = 0;
  float PixelPerMmY = 0, PixelPerMmX = 0, ImageY = 0, ImageX = 0, LayerHeight = 0;
  float ExposureTimeMs = 0, BottomExposureTimeMs = 0, Float_38 = 0, LightOffDelayMs = 0, BottomLightOffDelayMs = 0;
  float BottomHeight = 0, Float_48 = 0, BottomLiftHeight = 0, LiftHeight = 0, LiftSpeed = 0, LiftSpeed_ = 0;
  float BottomLiftSpeed = 0, BottomLiftSpeed_ = 0, Float_64 = 0, Float_68 = 0, Float_6c = 0, Float_70 = 0;
  float Float_74 = 0, Float_78 = 0, Float_7c = 0, Float_80 = 0, Float_84 = 0, Float_88 = 0, Float_8c = 0;
  float Float_90 = 0, Float_94 = 0;
  uint32_t Uint_98 = 0, Uint_9c = 0, Uint_a0 = 0, LayerCount = 0, Uint_a8 = 0, PreviewSizeX = 0, PreviewSizeY = 0;
  template <typename V>
  constexpr void Fields(V& v) {
    v(Name), v(Uint_08), v(Uint_0c), v(Uint_10), v(Uint_14), v(Uint_18);
    v(PixelPerMmY), v(PixelPerMmX), v(ImageY), v(ImageX), v(LayerHeight);
    v(ExposureTimeMs), v(BottomExposureTimeMs), v(Float_38), v(LightOffDelayMs), v(BottomLightOffDelayMs);
    v(BottomHeight), v(Float_48), v(BottomLiftHeight), v(LiftHeight), v(LiftSpeed), v(LiftSpeed_);
    v(BottomLiftSpeed), v(BottomLiftSpeed_), v(Float_64), v(Float_68), v(Float_6c), v(Float_70);
    v(Float_74), v(Float_78), v(Float_7c), v(Float_80), v(Float_84), v(Float_88), v(Float_8c);
    v(Float_90), v(Float_94);
    v(Uint_98), v(Uint_9c), v(Uint_a0), v(LayerCount), v(Uint_a8), v(PreviewSizeX), v(PreviewSizeY);
  }
};
static_assert(pack::SizeOf<lgsHeader>() == 180);

// The nibble runs of a grey image: each run's length in base-16 digits, most significant first,
// each digit one byte with the run's high nibble.
std::string Rle4Encode(const image::Image& img);
// The same runs built row by row (a layer's rows as they are decoded): Row for each row from
// the top, then Finish. Runs cross rows, so the open run is carried from one row to the next.
class Rle4Runs {
 public:
  void Row(const uint8_t* row, int width);
  std::string Finish();

 private:
  void put(uint8_t c, uint64_t n);

  std::string out_;
  uint8_t cur_ = 0;  // the first run is black and may be empty
  uint64_t n_ = 0;
};
// The grey image of width x height from the runs.
Result<image::Image> Rle4Decode(std::string_view runs, int width, int height);
// The preview's colour words, high byte first, rows from the top.
std::string RGB15Encode(const image::Image& img);
Result<image::Image> RGB15Decode(int width, int height, std::string_view words);

class Formatter final : public vatpress::Formatter {
 public:
  explicit Formatter(std::string_view suffix);
  Result<std::unique_ptr<Printable>> Decode(const Input& in, int64_t size) override;
  Status Encode(Output& out, const Printable& p) override;
  uint32_t Model = 10;  // 10 (".lgs") or 30 (".lgs30")
  RunOptions Run;       // layer workers (0: one per usable processor)
};

class Print final : public vatpress::Print {
 public:
  Result<image::Image> LayerImage(int64_t index) const override;
  std::string Data;                   // the whole file
  std::vector<std::string_view> rleMap;  // each layer block's runs, in file order (views of Data)
};

// Reads a file in memory (the fuzz target's entry).
Result<std::unique_ptr<Print>> DecodeBytes(std::string data);

// Registers ".lgs" and ".lgs30" and the "orange10" and "orange30" models.
void Register();

}  // namespace tessivar::vatpress::lgs
