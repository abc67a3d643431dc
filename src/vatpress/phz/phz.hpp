// The ".phz" printer file: one 216-byte header that holds the parameters, the print's machine
// name, plain layer records and the grey runs of ".fdg". Its cipher is optional: with seed 0
// the layers are stored plain and identical layers share one block.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "vatpress/binary/cipher.hpp"
#include "vatpress/binary/family.hpp"
#include "vatpress/format.hpp"

namespace tessivar::vatpress::phz {

inline constexpr uint32_t kMagic = 0x9FDA83AE;

struct phzHeader {
  uint32_t Magic = 0;
  uint32_t Version = 0;
  float LayerHeight = 0;
  float LayerExposure = 0;
  float BottomExposure = 0;
  uint32_t BottomCount = 0;
  uint32_t ResolutionX = 0;
  uint32_t ResolutionY = 0;
  uint32_t PreviewHigh = 0;
  uint32_t LayerDefs = 0;
  uint32_t LayerCount = 0;
  uint32_t PreviewLow = 0;
  uint32_t PrintTime = 0;
  uint32_t Projector = 0;
  uint32_t AntiAliasLevel = 0;
  uint16_t LightPWM = 0;
  uint16_t BottomLightPWM = 0;
  float HeightMM = 0;
  std::array<float, 3> BedSizeMM{};
  uint32_t EncryptionSeed = 0;
  float BottomLightOffTime = 0;
  float LayerOffTime = 0;
  uint32_t BottomLayerCount = 0;
  float BottomLiftHeight = 0;
  float BottomLiftSpeed = 0;
  float LiftHeight = 0;
  float LiftSpeed = 0;
  float RetractSpeed = 0;
  float VolumeMilliliters = 0;
  float WeightGrams = 0;
  float CostDollars = 0;
  uint32_t MachineOffset = 0;
  uint32_t MachineSize = 0;
  uint32_t EncryptionMode = 0;
  std::array<uint8_t, 4> ChiTuBoxVersion{};
  template <typename V>
  constexpr void Fields(V& v) {
    v(Magic), v(Version), v(LayerHeight), v(LayerExposure), v(BottomExposure), v(BottomCount);
    v(ResolutionX), v(ResolutionY), v(PreviewHigh), v(LayerDefs), v(LayerCount), v(PreviewLow);
    v(PrintTime), v(Projector), v(AntiAliasLevel), v(LightPWM), v(BottomLightPWM), v.Reserved(8);
    v(HeightMM), v(BedSizeMM), v(EncryptionSeed), v(BottomLightOffTime), v(LayerOffTime);
    v(BottomLayerCount), v.Reserved(4), v(BottomLiftHeight), v(BottomLiftSpeed), v(LiftHeight);
    v(LiftSpeed), v(RetractSpeed), v(VolumeMilliliters), v(WeightGrams), v(CostDollars);
    v.Reserved(4), v(MachineOffset), v(MachineSize), v.Reserved(24), v(EncryptionMode);
    v.Reserved(8), v(ChiTuBoxVersion), v.Reserved(24);
  }
};
static_assert(pack::SizeOf<phzHeader>() == 216);

// The layer cipher of ".phz"; seed 0 leaves the bytes as they are.
binary::CipherKey cipherKey(uint32_t seed, uint32_t layer);
std::string cipher(uint32_t seed, uint32_t layer, std::string_view bytes);

class Formatter final : public vatpress::Formatter {
 public:
  explicit Formatter(std::string_view suffix);
  Result<std::unique_ptr<Printable>> Decode(const Input& in, int64_t size) override;
  Status Encode(Output& out, const Printable& p) override;

  uint32_t EncryptionSeed = 0;
};

class Print final : public binary::DecodedPrint {
 public:
  Result<image::Image> LayerImage(int64_t index) const override;
  vatpress::Exposure LayerExposure(int64_t index) const override;

  uint32_t Seed = 0;
};

// Registers ".phz" and its machine table.
void Register();

}  // namespace tessivar::vatpress::phz
