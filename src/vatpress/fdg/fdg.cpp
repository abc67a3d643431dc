#include "vatpress/fdg/fdg.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <optional>

#include "vatpress/binary/hash.hpp"

namespace tessivar::vatpress::fdg {

namespace {

constexpr uint64_t kHeaderSize = pack::SizeOf<fdgHeader>();
constexpr uint64_t kMaxCount = 125;

// The pixels the runs write, counted without writing them.
uint64_t pixelsOf(std::string_view runs) {
  uint64_t n = 0;
  for (unsigned char b : runs) n += (b & 0x80) ? 1 : b;
  return n;
}

}  // namespace

binary::CipherKey cipherKey(uint32_t seed, uint32_t layer) {
  const uint32_t f = (seed - 0x1DCB76C3u) ^ 0x257E2431u;
  return {f * (layer ^ 0x110BDACDu) * 0x82391EFDu, f};
}

std::string cipher(uint32_t seed, uint32_t layer, std::string_view bytes) {
  if (seed == 0) return std::string(bytes);
  return binary::CipherStream(bytes, cipherKey(seed, layer));
}

void GraymapRuns::Row(const uint8_t* row, int w) {
  const int mid = w / 2;
  // grey x 257 >> 9 (the OR of the 16-bit channels of a grey pixel), at most 124.
  static const auto table = [] {
    std::array<uint8_t, 256> t{};
    for (uint32_t g = 0; g < 256; ++g) t[g] = uint8_t(std::min<uint32_t>((g * 257) >> 9, 124));
    return t;
  }();
  auto value = [](uint8_t g) { return table[g]; };
  auto put = [&](uint8_t v, uint64_t len) {
    r_.Rle += char(0x80 | v);
    uint64_t rest = len - 1;
    for (; rest > kMaxCount; rest -= kMaxCount) r_.Rle += char(kMaxCount);
    if (rest > 0) r_.Rle += char(rest);
    if (v != 0) r_.BitsOn += len;
  };
  int x = 0;
  while (x < w) {
    const uint8_t v = value(row[x]);
    const int end = x < mid ? mid : w;  // the middle column always starts a run
    int e = x + 1;
    // Dark runs (grey 0 and 1 give 0), most of a layer, eight pixels at a time.
    if (v == 0)
      for (uint64_t q; e + 8 <= end; e += 8) {
        std::memcpy(&q, row + e, 8);
        if ((q & 0xFEFEFEFEFEFEFEFEull) != 0) break;
      }
    while (e < end && value(row[e]) == v) ++e;
    put(v, uint64_t(e - x));
    x = e;
  }
}

binary::Runs GraymapRuns::Finish() {
  r_.Hash = binary::hash64(r_.Rle);
  return std::move(r_);
}

binary::Runs rleEncodeGraymap(const image::Image& img) {
  return binary::RunsOfImage<GraymapRuns>(img);
}

Result<std::vector<binary::LayerResult>> EncodeGraymapLayers(const Printable& p) {
  const int width = int(p.Size().X);
  return binary::EncodeLayersBy(p, 1, [&](int64_t i, std::span<binary::Runs> out) -> Status {
    std::optional<GraymapRuns> runs;
    TESSIVAR_TRY(p.LayerRows(i, [&](int64_t y, const uint8_t* row) {
      if (y == 0) runs.emplace();  // a layer started over drops its rows so far
      runs->Row(row, width);
    }));
    out[0] = runs ? runs->Finish() : GraymapRuns().Finish();
    return Ok();
  });
}

Result<image::Image> rleDecodeGraymap(image::Rectangle bounds, std::string_view runs) {
  const uint64_t expected = uint64_t(bounds.Dx()) * uint64_t(bounds.Dy());
  const uint64_t saw = pixelsOf(runs);
  if (saw != expected) {
    return Fail(ErrorKind::kBadInput, "expected " + std::to_string(expected) + " pixels, saw " + std::to_string(saw));
  }
  image::Image img(image::Model::Gray, bounds);
  uint8_t* pix = img.Pix().data();
  uint8_t grey = 0;
  uint64_t at = 0;
  for (unsigned char b : runs) {
    uint64_t n = b;
    if (b & 0x80) {
      grey = uint8_t(((b & 0x7F) << 1) | (b & 1));
      if (grey > 251) grey = 255;
      n = 1;
    }
    std::fill(pix + at, pix + at + n, grey);
    at += n;
  }
  return img;
}

Formatter::Formatter(std::string_view suffix) : vatpress::Formatter(suffix) {
  Options().Uint32(&EncryptionSeed, "encryption-seed", "e", 0, "Specify a specific encryption seed");
  Options().Int(&Version, "version", "v", 2, "Specify the CTB version (2 or 3)");
}

Status Formatter::Encode(Output& out, const Printable& p) {
  if (Version != 2 && Version != 3) return Fail(ErrorKind::kBadInput, "unsupported version " + std::to_string(Version));
  const vatpress::Size size = p.Size();
  if (size.Layers <= 0) return Fail(ErrorKind::kBadInput, "the print has no layers");
  auto layerCount = binary::Fit32(uint64_t(size.Layers), "layer count");
  if (!layerCount) return layerCount.error();
  const uint64_t n = uint64_t(size.Layers);

  uint32_t seed = EncryptionSeed;
  while (seed == 0) seed = Random32();

  fdgHeader h;
  h.Magic = kMagic;
  h.Version = uint32_t(Version);
  h.EncryptionSeed = seed;

  pack::BlockMap blocks;
  const binary::PreviewRules rules{true, 1};
  auto previewsEnd = binary::PlacePreviews(p, kHeaderSize, rules, blocks, h);
  if (!previewsEnd) return previewsEnd.error();

  const uint64_t machineAt = *previewsEnd;
  const uint64_t tableAt = machineAt + kMachineName.size();
  uint64_t cursor = tableAt + binary::kLayerDefSize * n;

  auto results = EncodeGraymapLayers(p);
  if (!results) return results.error();

  std::vector<binary::LayerDef> defs;
  auto lit = ctb::PlaceEncipheredLayers(*results, seed, cipher, Version == 3, cursor, blocks, defs);
  if (!lit) return lit.error();

  auto machineOff = binary::Fit32(machineAt, "machine name offset");
  auto table = binary::Fit32(tableAt, "layer table offset");
  if (!machineOff) return machineOff.error();
  if (!table) return table.error();

  binary::FillHeader(h, p, *layerCount, *table);
  h.AntiAliasDepth = 4;
  h.EncryptionMode = 0x4C;
  // This format's volume carries a factor of 200 that printers expect.
  h.VolumeMilliliters = binary::ResinVolume(*lit, size, 200);
  h.WeightGrams = 1.1f * h.VolumeMilliliters;
  h.CostDollars = 0.1f * h.WeightGrams;
  h.MachineOffset = *machineOff;
  h.MachineSize = uint32_t(kMachineName.size());
  const int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(Now().time_since_epoch()).count();
  h.Timestamp = uint32_t(std::clamp<int64_t>(secs / 60, 0, UINT32_MAX));
  h.ChiTuBoxVersion = {0, 0, 7, 1};

  TESSIVAR_TRY(blocks.Place(0, pack::Pack(h)));
  TESSIVAR_TRY(blocks.Place(machineAt, std::string(kMachineName)));
  TESSIVAR_TRY(blocks.Place(tableAt, binary::PackLayerTable(defs)));
  return blocks.WriteTo(out);
}

Result<std::unique_ptr<Printable>> Formatter::Decode(const Input& in, int64_t size) {
  auto print = std::make_unique<Print>();
  auto h = binary::ReadHeader<fdgHeader>(in, size, kMagic, *print);
  if (!h) return h.error();
  const std::string_view file = print->Data;
  Properties& props = print->Properties;
  TESSIVAR_TRY(binary::ReadPreviews(file, *h, props));

  auto defs = binary::ReadLayerDefs(file, h->LayerDefs, h->LayerCount);
  if (!defs) return defs.error();
  print->LayerDefs = std::move(*defs);
  print->Seed = h->EncryptionSeed;
  auto infos = ctb::ReadImageInfos(file, print->LayerDefs, h->Version);
  if (!infos) return infos.error();
  print->ImageInfo = std::move(*infos);

  binary::ApplyHeader(*h, props);
  return std::unique_ptr<Printable>(std::move(print));
}

Result<image::Image> Print::LayerImage(int64_t index) const {
  return DecodeLayer(index, Seed, cipher, rleDecodeGraymap);
}

vatpress::Exposure Print::LayerExposure(int64_t index) const {
  if (index < 0 || size_t(index) >= LayerDefs.size()) return Properties.LayerExposure(index);
  return ctb::LayerExposureOf(Properties, LayerDefs[size_t(index)], ImageInfo[size_t(index)], index);
}

void Register() {
  RegisterFormatter(".fdg", [](std::string_view s) { return std::make_unique<Formatter>(s); });
  (void)RegisterMachine("polaris", "Voxelab", "Polaris", 1440, 2560, 68.04f, 120.96f, ".fdg");
}

}  // namespace tessivar::vatpress::fdg
