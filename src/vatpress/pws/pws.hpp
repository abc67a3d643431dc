// ".pws" and ".pw0": one file layout, files beginning "ANYCUBIC". A file mark points at three
// sections (header, preview, layer table), each a 12-byte name and a length; the layers'
// compressed images follow the layer table back to back. The suffixes differ in how a layer is
// compressed:
//   ".pws"  1, 2, 4 or 8 one-bit run-length bitmaps, one a level, concatenated
//   ".pw0"  4-bit grey runs, then a 2-byte checksum (CRC-16/ARC table, high byte first)
// The run kind comes from the suffix, never from the file.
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

namespace tessivar::vatpress::pws {

using MarkBytes = std::array<uint8_t, 12>;
// A name filled up with zero bytes to 12.
MarkBytes MarkOf(std::string_view name);

struct Filemark {
  MarkBytes Mark{};
  uint32_t Version = 0;
  uint32_t AreaNum = 0;
  uint32_t HeaderAddr = 0;
  uint32_t PreviewAddr = 0;
  uint32_t LayerDefAddr = 0;
  uint32_t LayerImageAddr = 0;
  template <typename V>
  constexpr void Fields(V& v) {
    v(Mark), v(Version), v(AreaNum), v(HeaderAddr), v.Reserved(4), v(PreviewAddr), v.Reserved(4);
    v(LayerDefAddr), v.Reserved(4), v(LayerImageAddr);
  }
};
static_assert(pack::SizeOf<Filemark>() == 48);

struct Section {
  MarkBytes Mark{};
  uint32_t Length = 0;  // bytes after the head in this section
  template <typename V>
  constexpr void Fields(V& v) {
    v(Mark), v(Length);
  }
};
static_assert(pack::SizeOf<Section>() == 16);

struct Header {
  float PixelSize = 0;  // micrometres
  float LayerHeight = 0;
  float LightOnTime = 0;
  float LightOffTime = 0;
  float BottomLightOnTime = 0;
  float BottomLayers = 0;
  float LiftHeight = 0;
  float LiftSpeed = 0;     // mm/s
  float RetractSpeed = 0;  // mm/s
  float Volume = 0;
  uint32_t AntiAlias = 0;
  uint32_t ResolutionX = 0;
  uint32_t ResolutionY = 0;
  float Weight = 0;
  float Price = 0;
  uint32_t ResinType = 0;
  uint32_t PerLayerOverride = 0;
  template <typename V>
  constexpr void Fields(V& v) {
    v(PixelSize), v(LayerHeight), v(LightOnTime), v(LightOffTime), v(BottomLightOnTime), v(BottomLayers);
    v(LiftHeight), v(LiftSpeed), v(RetractSpeed), v(Volume), v(AntiAlias), v(ResolutionX), v(ResolutionY);
    v(Weight), v(Price), v(ResinType), v(PerLayerOverride), v.Reserved(12);
  }
};
static_assert(pack::SizeOf<Header>() == 80);

struct Preview {
  uint32_t Width = 0;
  uint32_t Resolution = 0;
  uint32_t Height = 0;
  template <typename V>
  constexpr void Fields(V& v) {
    v(Width), v(Resolution), v(Height), v.Reserved(16);
  }
};
static_assert(pack::SizeOf<Preview>() == 28);

struct Layer {
  uint32_t ImageAddr = 0;
  uint32_t ImageLength = 0;
  float LiftHeight = 0;
  float LiftSpeed = 0;  // mm/s
  float LightOnTime = 0;
  float LayerHeight = 0;
  template <typename V>
  constexpr void Fields(V& v) {
    v(ImageAddr), v(ImageLength), v(LiftHeight), v(LiftSpeed), v(LightOnTime), v(LayerHeight), v.Reserved(8);
  }
};
static_assert(pack::SizeOf<Layer>() == 32);

inline constexpr int kPreviewWidth = 224, kPreviewHeight = 168;

// The layer checksum of ".pw0" ("abc" gives 0x7BC0; no bytes give 0).
uint16_t Checksum(std::string_view bytes);

// ".pws": the level runs of an image, levels concatenated.
std::string EncodeLevels(const image::Image& img, int levels);
Result<image::Image> DecodeLevels(std::string_view data, int levels, int width, int height);
// ".pw0": the 4-bit runs of an image with their checksum.
std::string EncodeNibbles(const image::Image& img);
// The same runs built row by row (a layer's rows as they are decoded): Row for each row from
// the top, then Finish. Runs cross rows, so the open run is carried from one row to the next.
class NibbleRuns {
 public:
  void Row(const uint8_t* row, int width);
  std::string Finish();

 private:
  void put(unsigned v, uint64_t n);

  std::string out_;
  unsigned cur_ = 0;
  uint64_t n_ = 0;
};
Result<image::Image> DecodeNibbles(std::string_view data, int width, int height);

// The preview's RGB565 words: the image scaled to 224 x 168 by nearest-neighbour sampling.
std::string PreviewPixels(const image::Image& img);

class Format final : public Formatter {
 public:
  explicit Format(std::string_view suffix);
  Result<std::unique_ptr<Printable>> Decode(const Input& in, int64_t size) override;
  Status Encode(Output& out, const Printable& p) override;

  uint32_t AntiAlias = 1;
  int SliceFormat = 0;  // 1: 4-bit runs (".pw0"), 0: one-bit level runs (".pws")
  RunOptions Run;       // layer workers (0: one per usable processor)
};

class Print final : public vatpress::Print {
 public:
  Result<image::Image> LayerImage(int64_t index) const override;
  vatpress::Exposure LayerExposure(int64_t index) const override;

  std::string Data;  // the whole file
  bool perLayerOverride = false;
  int SliceFormat = 0;
  uint32_t Levels = 1;
  std::vector<Layer> Layers;
};

// Reads a file in memory for a suffix (the fuzz target's entry).
Result<std::unique_ptr<Print>> DecodeBytes(std::string data, std::string_view suffix);

// Registers ".pws" and ".pw0" and the "photons" and "photon0" models.
void Register();

}  // namespace tessivar::vatpress::pws
