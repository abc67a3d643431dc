// The ".ctb" printer file, versions 2 and 3: header, two previews, a parameter record, a
// slicer record, the machine's name, the layer table, in version 3 an image information
// record in front of every layer, and every layer as 7-bit grey runs, always enciphered.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vatpress/binary/cipher.hpp"
#include "vatpress/binary/family.hpp"
#include "vatpress/format.hpp"

namespace tessivar::vatpress::ctb {

inline constexpr uint32_t kMagic = 0x12FD0086;

struct ctbHeader {
  uint32_t Magic = 0;
  uint32_t Version = 0;
  std::array<float, 3> BedSizeMM{};
  float HeightMM = 0;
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
  uint32_t EncryptionSeed = 0;
  uint32_t SlicerOffset = 0;
  uint32_t SlicerSize = 0;
  template <typename V>
  constexpr void Fields(V& v) {
    v(Magic), v(Version), v(BedSizeMM), v.Reserved(8), v(HeightMM), v(LayerHeight);
    v(LayerExposure), v(BottomExposure), v(LayerOffTime), v(BottomCount), v(ResolutionX);
    v(ResolutionY), v(PreviewHigh), v(LayerDefs), v(LayerCount), v(PreviewLow), v(PrintTime);
    v(Projector), v(ParamOffset), v(ParamSize), v(AntiAliasLevel), v(LightPWM), v(BottomLightPWM);
    v(EncryptionSeed), v(SlicerOffset), v(SlicerSize);
  }
};
static_assert(pack::SizeOf<ctbHeader>() == 112);

struct ctbParam {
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
  uint32_t Unknown2C = 0;
  float Unknown30 = 0;
  uint32_t Unknown34 = 0;
  uint32_t Unknown38 = 0;
  template <typename V>
  constexpr void Fields(V& v) {
    v(BottomLiftHeight), v(BottomLiftSpeed), v(LiftHeight), v(LiftSpeed), v(RetractSpeed);
    v(VolumeMilliliters), v(WeightGrams), v(CostDollars), v(BottomLightOffTime), v(LightOffTime);
    v(BottomLayerCount), v(Unknown2C), v(Unknown30), v(Unknown34), v(Unknown38);
  }
};
static_assert(pack::SizeOf<ctbParam>() == 60);

struct ctbSlicer {
  uint32_t MachineOffset = 0;
  uint32_t MachineSize = 0;
  uint32_t EncryptionMode = 0;
  uint32_t TimeSeconds = 0;
  uint32_t Unknown2C = 0;
  std::array<uint8_t, 4> ChiTuBoxVersion{};
  uint32_t Unknown34 = 0;
  uint32_t Unknown38 = 0;
  float Unknown3C = 0;
  uint32_t Unknown40 = 0;
  uint32_t Unknown44 = 0;
  float Unknown48 = 0;
  template <typename V>
  constexpr void Fields(V& v) {
    v.Reserved(28), v(MachineOffset), v(MachineSize), v(EncryptionMode), v(TimeSeconds);
    v(Unknown2C), v(ChiTuBoxVersion), v(Unknown34), v(Unknown38), v(Unknown3C), v(Unknown40);
    v(Unknown44), v(Unknown48);
  }
};
static_assert(pack::SizeOf<ctbSlicer>() == 76);

// In front of every layer's runs in version 3 (and in ".fdg" version 3).
struct ctbImageInfo {
  binary::LayerDef LayerDef;
  uint32_t TotalSize = 0;
  float LiftHeight = 0;
  float LiftSpeed = 0;
  uint32_t Unknown30 = 0;
  uint32_t Unknown34 = 0;
  float RetractSpeed = 0;
  uint32_t Unknown3c = 0;
  uint32_t Unknown40 = 0;
  uint32_t Unknown44 = 0;
  uint32_t Unknown48 = 0;
  uint32_t Unknown4c = 0;
  float LightPWM = 0;  // 0 to 255
  template <typename V>
  constexpr void Fields(V& v) {
    LayerDef.Fields(v);
    v(TotalSize), v(LiftHeight), v(LiftSpeed), v(Unknown30), v(Unknown34), v(RetractSpeed);
    v(Unknown3c), v(Unknown40), v(Unknown44), v(Unknown48), v(Unknown4c), v(LightPWM);
  }
};
static_assert(pack::SizeOf<ctbImageInfo>() == 84);
inline constexpr uint32_t kImageInfoSize = 84;

// The image information record of a layer as the writers fill it.
ctbImageInfo ImageInfoOf(const binary::LayerDef& def, const Exposure& e);
// The layer exposure of a decoded ".ctb" or ".fdg" print: bottom or normal base, the layer
// record's times when above 0, the image information record when there is one.
Exposure LayerExposureOf(const Properties& props, const binary::LayerDef& def,
                         const std::optional<ctbImageInfo>& info, int64_t index);
// The image information record of a layer read from the InfoSize bytes that end at its image.
Result<ctbImageInfo> ReadImageInfo(std::string_view data, const binary::LayerDef& def);
// One entry per layer record: its image information record from version 3 on, when it has one.
Result<std::vector<std::optional<ctbImageInfo>>> ReadImageInfos(std::string_view data,
                                                                 const std::vector<binary::LayerDef>& defs,
                                                                 uint32_t version);

// Places the layers of an always-enciphered file (".ctb", ".fdg") from cursor on, their runs
// already enciphered by the layer tasks (each under its own index), each moved into a block of
// its own, in version 3 after its image information record; fills defs and returns the lit
// pixels of all layers.
Result<uint64_t> PlaceEncipheredLayers(std::vector<binary::LayerResult>& results, bool withInfo,
                                       uint64_t cursor, pack::BlockMap& blocks,
                                       std::vector<binary::LayerDef>& defs);

// The layer cipher of ".ctb"; seed 0 leaves the bytes as they are.
binary::CipherKey cipherKey(uint32_t seed, uint32_t layer);
std::string cipher(uint32_t seed, uint32_t layer, std::string_view bytes);

// Appends a run of n pixels of value v (0 to 127), split where n is past the longest length
// code (0x0FFFFFFF).
void rleAppendRun(std::string& out, uint8_t v, uint64_t n);
// The 7-bit grey runs of a layer (runs cross rows; longer runs than the longest length code
// are split).
binary::Runs rleEncodeGraymap(const image::Image& img);
// The same runs built row by row (a layer's rows as they are decoded): Row for each row from
// the top, then Finish.
class GraymapRuns {
 public:
  void Row(const uint8_t* row, int width);
  binary::Runs Finish();

 private:
  binary::Runs r_;
  uint8_t cur_ = 0;
  uint64_t n_ = 0;
};
// The grey image of bounds from runs; "corrupted RLE data" for a bad length code.
Result<image::Image> rleDecodeGraymap(image::Rectangle bounds, std::string_view runs);

class Formatter final : public vatpress::Formatter {
 public:
  explicit Formatter(std::string_view suffix);
  Result<std::unique_ptr<Printable>> Decode(const Input& in, int64_t size) override;
  Status Encode(Output& out, const Printable& p) override;

  uint32_t EncryptionSeed = 0;
  int64_t Version = 3;
};

class Print final : public binary::DecodedPrint {
 public:
  Result<image::Image> LayerImage(int64_t index) const override;
  vatpress::Exposure LayerExposure(int64_t index) const override;

  uint32_t Seed = 0;
  std::vector<std::optional<ctbImageInfo>> ImageInfo;  // one entry per layer
};

// Registers ".ctb" and its machine table.
void Register();

}  // namespace tessivar::vatpress::ctb
