#include "vatpress/fdg/fdg.hpp"

#include <algorithm>
#include <chrono>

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

binary::Runs rleEncodeGraymap(const image::Image& img) {
  binary::Runs r;
  const image::Rectangle b = img.Bounds();
  const int w = b.Dx(), mid = w / 2;
  auto value = [](uint8_t g) { return std::min(uint8_t((uint32_t(g) * 257) >> 9), uint8_t(124)); };
  auto put = [&](uint8_t v, uint64_t len) {
    r.Rle += char(0x80 | v);
    uint64_t rest = len - 1;
    for (; rest > kMaxCount; rest -= kMaxCount) r.Rle += char(kMaxCount);
    if (rest > 0) r.Rle += char(rest);
    if (v != 0) r.BitsOn += len;
  };
  for (int y = b.Min.Y; y < b.Max.Y; ++y) {
    const uint8_t* row = img.View().Row(y);
    int x = 0;
    while (x < w) {
      const uint8_t v = value(row[x]);
      const int end = x < mid ? mid : w;  // the middle column always starts a run
      int e = x + 1;
      while (e < end && value(row[e]) == v) ++e;
      put(v, uint64_t(e - x));
      x = e;
    }
  }
  r.Hash = binary::hash64(r.Rle);
  return r;
}

Result<image::Image> rleDecodeGraymap(image::Rectangle bounds, std::string_view runs) {
  const uint64_t expected = uint64_t(bounds.Dx()) * uint64_t(bounds.Dy());
  const uint64_t saw = pixelsOf(runs);
  if (saw != expected) {
    return Fail("expected " + std::to_string(expected) + " pixels, saw " + std::to_string(saw));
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
  if (Version != 2 && Version != 3) return Fail("unsupported version " + std::to_string(Version));
  const vatpress::Size size = p.Size();
  const vatpress::Exposure exp = p.Exposure();
  const vatpress::Bottom bot = p.Bottom();
  if (size.Layers <= 0) return Fail("the print has no layers");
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
  auto huge = binary::PlacePreview(p, PreviewType::Huge, kHeaderSize, rules, blocks);
  if (!huge) return huge.error();
  auto tiny = binary::PlacePreview(p, PreviewType::Tiny, huge->Next, rules, blocks);
  if (!tiny) return tiny.error();
  h.PreviewHigh = huge->RecordOffset;
  h.PreviewLow = tiny->RecordOffset;

  const uint64_t machineAt = tiny->Next;
  const uint64_t tableAt = machineAt + kMachineName.size();
  uint64_t cursor = tableAt + binary::kLayerDefSize * n;

  auto results = binary::EncodeLayers(p, 1, [](const image::Image& img, std::span<binary::Runs> out) {
    out[0] = rleEncodeGraymap(img);
    return Ok();
  });
  if (!results) return results.error();

  uint64_t lit = 0;
  std::vector<binary::LayerDef> defs(n);
  for (uint64_t i = 0; i < n; ++i) {
    binary::LayerResult& r = (*results)[i];
    lit += r.BitsOn;
    std::string runs = cipher(seed, uint32_t(i), r.Rle);
    r.Rle.clear();
    r.Rle.shrink_to_fit();
    const uint64_t infoAt = cursor;
    if (Version == 3) cursor += ctb::kImageInfoSize;
    binary::LayerDef& d = defs[i];
    d.LayerHeight = r.Z;
    d.LayerExposure = r.Exposure.LightOnTime;
    d.LayerOffTime = r.Exposure.LightOffTime;
    auto off = binary::Fit32(cursor, "layer image offset");
    auto len = binary::Fit32(runs.size(), "layer image length");
    if (!off) return off.error();
    if (!len) return len.error();
    d.ImageOffset = *off;
    d.ImageLength = *len;
    d.InfoSize = Version == 3 ? ctb::kImageInfoSize : 0;
    if (Version == 3) TESSIVAR_TRY(blocks.Place(infoAt, pack::Pack(ctb::ImageInfoOf(d, r.Exposure))));
    cursor += runs.size();
    TESSIVAR_TRY(blocks.Place(d.ImageOffset, std::move(runs)));
  }

  auto machineOff = binary::Fit32(machineAt, "machine name offset");
  auto table = binary::Fit32(tableAt, "layer table offset");
  if (!machineOff) return machineOff.error();
  if (!table) return table.error();

  h.LayerCount = *layerCount;
  h.BottomCount = uint32_t(std::clamp<int64_t>(bot.Count, 0, UINT32_MAX));
  h.Projector = 1;
  h.BottomLayerCount = h.BottomCount;
  h.ResolutionX = uint32_t(size.X);
  h.ResolutionY = uint32_t(size.Y);
  h.LayerHeight = size.LayerHeight;
  h.LayerExposure = exp.LightOnTime;
  h.BottomExposure = bot.LightOnTime;
  h.LayerDefs = *table;
  h.PrintTime = binary::PrintTimeSeconds(p);
  h.AntiAliasLevel = 1;
  h.LightPWM = binary::HeaderPWM(exp.LightPWM);
  h.BottomLightPWM = binary::HeaderPWM(bot.LightPWM);
  h.HeightMM = float(size.Layers) * size.LayerHeight;
  h.BedSizeMM = {size.Millimeter.X, size.Millimeter.Y, 155};
  h.AntiAliasDepth = 4;
  h.EncryptionMode = 0x4C;
  // This format's volume carries a factor of 200 that printers expect.
  h.VolumeMilliliters = binary::ResinVolume(lit, size, 200);
  h.WeightGrams = 1.1f * h.VolumeMilliliters;
  h.CostDollars = 0.1f * h.WeightGrams;
  h.MachineOffset = *machineOff;
  h.MachineSize = uint32_t(kMachineName.size());
  h.BottomLightOffTime = bot.LightOffTime;
  h.LightOffTime = exp.LightOffTime;
  h.BottomLiftHeight = binary::LiftHeightOr5(bot.LiftHeight);
  h.BottomLiftSpeed = binary::SpeedOr300(bot.LiftSpeed);
  h.LiftHeight = binary::LiftHeightOr5(exp.LiftHeight);
  h.LiftSpeed = binary::SpeedOr300(exp.LiftSpeed);
  h.RetractSpeed = binary::SpeedOr300(exp.RetractSpeed);
  const int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(Now().time_since_epoch()).count();
  h.Timestamp = uint32_t(std::clamp<int64_t>(secs / 60, 0, UINT32_MAX));
  h.ChiTuBoxVersion = {0, 0, 7, 1};

  TESSIVAR_TRY(blocks.Place(0, pack::Pack(h)));
  TESSIVAR_TRY(blocks.Place(machineAt, std::string(kMachineName)));
  std::string table36;
  table36.reserve(size_t(binary::kLayerDefSize * n));
  for (const auto& d : defs) pack::PackTo(table36, d);
  TESSIVAR_TRY(blocks.Place(tableAt, std::move(table36)));
  return blocks.WriteTo(out);
}

Result<std::unique_ptr<Printable>> Formatter::Decode(const Input& in, int64_t size) {
  auto data = binary::ReadFile(in, size);
  if (!data) return data.error();
  auto print = std::make_unique<Print>();
  print->Data = std::move(*data);
  const std::string_view file = print->Data;
  auto h = pack::Unpack<fdgHeader>(file, 0, "header");
  if (!h) return h.error();
  TESSIVAR_TRY(binary::CheckMagic(h->Magic, kMagic));
  Properties& props = print->Properties;
  TESSIVAR_TRY(binary::ReadPreview(file, h->PreviewLow, PreviewType::Tiny, props));
  TESSIVAR_TRY(binary::ReadPreview(file, h->PreviewHigh, PreviewType::Huge, props));

  auto defs = binary::ReadLayerDefs(file, h->LayerDefs, h->LayerCount);
  if (!defs) return defs.error();
  print->LayerDefs = std::move(*defs);
  print->Seed = h->EncryptionSeed;
  print->ImageInfo.resize(print->LayerDefs.size());
  if (h->Version >= 3) {
    for (size_t i = 0; i < print->LayerDefs.size(); ++i) {
      if (print->LayerDefs[i].InfoSize == 0) continue;
      auto info = ctb::ReadImageInfo(file, print->LayerDefs[i]);
      if (!info) return LayerError(int64_t(i), info.error());
      print->ImageInfo[i] = *info;
    }
  }

  props.Size.X = h->ResolutionX;
  props.Size.Y = h->ResolutionY;
  props.Size.Layers = h->LayerCount;
  props.Size.LayerHeight = h->LayerHeight;
  props.Size.Millimeter = {h->BedSizeMM[0], h->BedSizeMM[1]};
  props.Exposure.LightOnTime = h->LayerExposure;
  props.Exposure.LightOffTime = h->LightOffTime;
  props.Exposure.LightPWM = uint8_t(h->LightPWM & 0xFF);
  props.Exposure.LiftHeight = h->LiftHeight;
  props.Exposure.LiftSpeed = h->LiftSpeed;
  props.Exposure.RetractSpeed = h->RetractSpeed;
  props.Exposure.RetractHeight = 6;
  props.Bottom.Count = h->BottomLayerCount;
  props.Bottom.LightOnTime = h->BottomExposure;
  props.Bottom.LightOffTime = h->BottomLightOffTime;
  props.Bottom.LightPWM = uint8_t(h->BottomLightPWM & 0xFF);
  props.Bottom.LiftHeight = h->BottomLiftHeight;
  props.Bottom.LiftSpeed = h->BottomLiftSpeed;
  props.Bottom.RetractSpeed = h->RetractSpeed;
  props.Bottom.RetractHeight = 6;
  return std::unique_ptr<Printable>(std::move(print));
}

Result<image::Image> Print::LayerImage(int64_t index) const {
  auto block = Block(index);
  if (!block) return block.error();
  auto bounds = LayerBounds(Properties.Size);
  if (!bounds) return LayerError(index, bounds.error());
  auto img = rleDecodeGraymap(*bounds, cipher(Seed, uint32_t(index), *block));
  if (!img) return LayerError(index, img.error());
  return img;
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
