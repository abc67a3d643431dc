// The ".fdg" printer file, versions 2 and 3: one 216-byte header that holds the parameters,
// the CTB layer and image information records, a fixed machine name, its own layer cipher and
// grey runs kept within a row and broken at the row's middle (shared with ".phz").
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
#include "vatpress/ctb/ctb.hpp"
#include "vatpress/format.hpp"

namespace tessivar::vatpress::fdg {

inline constexpr uint32_t kMagic = 0xBD3C7AC8;
inline constexpr std::string_view kMachineName = "Voxelab Polaris";

struct fdgHeader {
  uint32_t Magic = 0;
  uint32_t Version = 0;
  uint32_t LayerCount = 0;
  uint32_t BottomCount = 0;
  uint32_t Projector = 0;
  uint32_t BottomLayerCount = 0;
  uint32_t ResolutionX = 0;
  uint32_t ResolutionY = 0;
  float LayerHeight = 0;
  float LayerExposure = 0;
  float BottomExposure = 0;
  uint32_t PreviewHigh = 0;
  uint32_t PreviewLow = 0;
  uint32_t LayerDefs = 0;
  uint32_t PrintTime = 0;
  uint32_t AntiAliasLevel = 0;
  uint16_t LightPWM = 0;
  uint16_t BottomLightPWM = 0;
  float HeightMM = 0;
  std::array<float, 3> BedSizeMM{};
  uint32_t EncryptionSeed = 0;
  uint32_t AntiAliasDepth = 0;
  uint32_t EncryptionMode = 0;
  float VolumeMilliliters = 0;
  float WeightGrams = 0;
  float CostDollars = 0;
  uint32_t MachineOffset = 0;
  uint32_t MachineSize = 0;
  float BottomLightOffTime = 0;
  float LightOffTime = 0;
  float BottomLiftHeight = 0;
  float BottomLiftSpeed = 0;
  float LiftHeight = 0;
  float LiftSpeed = 0;
  float RetractSpeed = 0;
  uint32_t Timestamp = 0;  // minutes since 1970-01-01 00:00 UTC
  std::array<uint8_t, 4> ChiTuBoxVersion{};
  template <typename V>
  constexpr void Fields(V& v) {
    v(Magic), v(Version), v(LayerCount), v(BottomCount), v(Projector), v(BottomLayerCount);
    v(ResolutionX), v(ResolutionY), v(LayerHeight), v(LayerExposure), v(BottomExposure);
    v(PreviewHigh), v(PreviewLow), v(LayerDefs), v(PrintTime), v(AntiAliasLevel), v(LightPWM);
    v(BottomLightPWM), v.Reserved(8), v(HeightMM), v(BedSizeMM), v(EncryptionSeed);
    v(AntiAliasDepth), v(EncryptionMode), v(VolumeMilliliters), v(WeightGrams), v(CostDollars);
    v(MachineOffset), v(MachineSize), v(BottomLightOffTime), v(LightOffTime), v.Reserved(4);
    v(BottomLiftHeight), v(BottomLiftSpeed), v(LiftHeight), v(LiftSpeed), v(RetractSpeed);
    v.Reserved(28), v(Timestamp), v(ChiTuBoxVersion), v.Reserved(24);
  }
};
static_assert(pack::SizeOf<fdgHeader>() == 216);

// The layer cipher of ".fdg"; seed 0 leaves the bytes as they are.
binary::CipherKey cipherKey(uint32_t seed, uint32_t layer);
std::string cipher(uint32_t seed, uint32_t layer, std::string_view bytes);

// Grey runs within each row, a run also broken where the row's middle column begins: a value
// byte 0x80 | (grey x 257 >> 9, at most 124), then counts of at most 125 summing to length - 1.
binary::Runs rleEncodeGraymap(const image::Image& img);
// The same runs built row by row (runs never cross a row): Row for each row from the top,
// then Finish.
class GraymapRuns {
 public:
  void Row(const uint8_t* row, int width);
  binary::Runs Finish();

 private:
  binary::Runs r_;
  // The runs so far, written through a pointer: a row gives at most one byte a pixel.
  std::unique_ptr<char[]> buf_;
  size_t len_ = 0, cap_ = 0;
};
// The grey image of bounds; "expected %v pixels, saw %v" when the runs do not fill it exactly
// (checked before the image is allocated).
Result<image::Image> rleDecodeGraymap(image::Rectangle bounds, std::string_view runs);

class Formatter final : public vatpress::Formatter {
 public:
  explicit Formatter(std::string_view suffix);
  Result<std::unique_ptr<Printable>> Decode(const Input& in, int64_t size) override;
  Status Encode(Output& out, const Printable& p) override;

  uint32_t EncryptionSeed = 0;
  int64_t Version = 2;
};

class Print final : public binary::DecodedPrint {
 public:
  Result<image::Image> LayerImage(int64_t index) const override;
  vatpress::Exposure LayerExposure(int64_t index) const override;

  uint32_t Seed = 0;
  std::vector<std::optional<ctb::ctbImageInfo>> ImageInfo;  // one entry per layer
};

// Registers ".fdg" and its machine table.
void Register();

}  // namespace tessivar::vatpress::fdg
