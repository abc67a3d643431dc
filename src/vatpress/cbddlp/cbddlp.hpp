// The ".cbddlp" (header version 2: a parameter record and 1 to 16 anti-aliasing levels) and
// ".photon" (version 1: neither) printer files. A layer is one one-bit run-length bitmap per
// level; the reader rebuilds grey by counting in how many levels a pixel is lit. Nothing is
// enciphered, so identical level bitmaps of any layers share one block.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vatpress/binary/family.hpp"
#include "vatpress/format.hpp"

namespace tessivar::vatpress::cbddlp {

inline constexpr uint32_t kMagic = 0x12FD0019;

struct cbddlpHeader {
  uint32_t Magic = 0;
  uint32_t Version = 0;
  std::array<float, 3> BedSizeMM{};
  float LayerHeight = 0;
  float LayerExposure = 0;
  float BottomExposure = 0;
  float LayerOffTime = 0;
  uint32_t BottomCount = 0;
  uint32_t ResolutionX = 0;
  uint32_t ResolutionY = 0;
  uint32_t PreviewHigh = 0;
  uint32_t LayerDefs = 0;
  uint32_t LayerCount = 0;
  uint32_t PreviewLow = 0;
  uint32_t PrintTime = 0;
  uint32_t Projector = 0;
  uint32_t ParamOffset = 0;
  uint32_t ParamSize = 0;
  uint32_t AntiAliasLevel = 0;
  uint16_t LightPWM = 0;
  uint16_t BottomLightPWM = 0;
  template <typename V>
  constexpr void Fields(V& v) {
    v(Magic), v(Version), v(BedSizeMM), v.Reserved(12), v(LayerHeight), v(LayerExposure);
    v(BottomExposure), v(LayerOffTime), v(BottomCount), v(ResolutionX), v(ResolutionY);
    v(PreviewHigh), v(LayerDefs), v(LayerCount), v(PreviewLow), v(PrintTime), v(Projector);
    v(ParamOffset), v(ParamSize), v(AntiAliasLevel), v(LightPWM), v(BottomLightPWM), v.Reserved(12);
  }
};
static_assert(pack::SizeOf<cbddlpHeader>() == 112);

struct cbddlpParam {
  float BottomLiftHeight = 0;
  float BottomLiftSpeed = 0;
  float LiftHeight = 0;
  float LiftSpeed = 0;
  float RetractSpeed = 0;
  float VolumeMilliliters = 0;
  float WeightGrams = 0;
  float CostDollars = 0;
  float BottomLightOffTime = 0;
  float LightOffTime = 0;
  uint32_t BottomLayerCount = 0;
  template <typename V>
  constexpr void Fields(V& v) {
    v(BottomLiftHeight), v(BottomLiftSpeed), v(LiftHeight), v(LiftSpeed), v(RetractSpeed);
    v(VolumeMilliliters), v(WeightGrams), v(CostDollars), v(BottomLightOffTime), v(LightOffTime);
    v(BottomLayerCount), v.Reserved(16);
  }
};
static_assert(pack::SizeOf<cbddlpParam>() == 60);

// The threshold of level j out of levels: (j x (256 / levels) - 1) mod 256, so level 0's is 255;
// a single level lights grey 128 and above.
uint8_t LevelThreshold(int level, int levels);
// The one-bit runs of one level: a byte a run, bit 7 lit, length 1 to 125 in bits 0-6.
binary::Runs rleEncodeBitmap(const image::Image& img, int level, int levels);
// The same runs built row by row (a layer's rows as they are decoded): Row for each row from
// the top, then Finish. Runs cross rows, so the open run is carried from one row to the next.
class BitmapRuns {
 public:
  BitmapRuns(int level, int levels) : threshold_(LevelThreshold(level, levels)) {}
  void Row(const uint8_t* row, int width);
  binary::Runs Finish();

 private:
  void flush();

  binary::Runs r_;
  uint8_t threshold_;
  bool lit_ = false;
  uint64_t n_ = 0;
};
// Every layer's runs of each level straight from its decoded rows (LayerRows), no layer image
// between: result i x levels + j is layer i's level j.
Result<std::vector<binary::LayerResult>> EncodeBitmapLayers(const Printable& p, int levels);
// Adds 1 to the counter of every pixel a lit run of the level covers.
template <typename Counter>
Status rleDecodeInto(std::span<Counter> counters, std::string_view runs);
// The grey image of bounds from a layer's level blocks, level 0 first.
Result<image::Image> rleDecodeBitmaps(image::Rectangle bounds, std::span<const std::string_view> levels);

class Formatter final : public vatpress::Formatter {
 public:
  explicit Formatter(std::string_view suffix);
  Result<std::unique_ptr<Printable>> Decode(const Input& in, int64_t size) override;
  Status Encode(Output& out, const Printable& p) override;

  int64_t Version = 2;
  int64_t AntiAlias = 1;
};

class Print final : public binary::DecodedPrint {
 public:
  Result<image::Image> LayerImage(int64_t index) const override;
  vatpress::Exposure LayerExposure(int64_t index) const override;

  // Every layer's own level records, level 0 first (kept per layer, so two layers that share
  // their level-0 block keep their own other levels).
  std::vector<std::vector<binary::LayerDef>> Levels;
};

// Registers ".cbddlp" and ".photon" and the machine table.
void Register();

}  // namespace tessivar::vatpress::cbddlp
