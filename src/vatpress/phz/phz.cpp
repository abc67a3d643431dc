#include "vatpress/phz/phz.hpp"

#include <algorithm>

#include "vatpress/fdg/fdg.hpp"

namespace tessivar::vatpress::phz {

namespace {
constexpr uint64_t kHeaderSize = pack::SizeOf<phzHeader>();
}  // namespace

binary::CipherKey cipherKey(uint32_t seed, uint32_t layer) {
  const uint32_t r = seed % 0x4324u;
  return {r * (layer ^ 0x3FAD2212u) * 0x4910913Du, r * 0x34A32231u};
}

std::string cipher(uint32_t seed, uint32_t layer, std::string_view bytes) {
  if (seed == 0) return std::string(bytes);
  return binary::CipherStream(bytes, cipherKey(seed, layer));
}

Formatter::Formatter(std::string_view suffix) : vatpress::Formatter(suffix) {
  Options().Uint32(&EncryptionSeed, "encryption-seed", "e", 0, "Specify a specific encryption seed");
}

Status Formatter::Encode(Output& out, const Printable& p) {
  const vatpress::Size size = p.Size();
  const vatpress::Exposure exp = p.Exposure();
  const vatpress::Bottom bot = p.Bottom();
  const std::string machine = binary::MachineName(p);
  if (size.Layers < 0) return Fail("layer count " + std::to_string(size.Layers) + " is negative");
  auto layerCount = binary::Fit32(uint64_t(size.Layers), "layer count");
  if (!layerCount) return layerCount.error();
  const uint64_t n = uint64_t(size.Layers);
  const uint32_t seed = EncryptionSeed;

  phzHeader h;
  h.Magic = kMagic;
  h.Version = 2;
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
  const uint64_t tableAt = machineAt + machine.size();
  uint64_t cursor = tableAt + binary::kLayerDefSize * n;

  auto results = binary::EncodeLayers(p, 1, [](const image::Image& img, std::span<binary::Runs> out) {
    out[0] = fdg::rleEncodeGraymap(img);
    return Ok();
  });
  if (!results) return results.error();

  uint64_t lit = 0;
  std::vector<binary::LayerDef> defs(n);
  std::vector<std::pair<uint64_t, size_t>> placed;  // plain blocks: offset, layer
  binary::SharedBlocks shared;
  for (uint64_t i = 0; i < n; ++i) {
    binary::LayerResult& r = (*results)[i];
    lit += r.BitsOn;
    binary::LayerDef& d = defs[i];
    d.LayerHeight = r.Z;
    d.LayerExposure = r.Exposure.LightOnTime;
    d.LayerOffTime = r.Exposure.LightOffTime;
    auto len = binary::Fit32(r.Rle.size(), "layer image length");
    if (!len) return len.error();
    d.ImageLength = *len;
    std::optional<uint32_t> off;
    if (seed == 0) off = shared.Find(r.Hash, r.Rle);
    if (!off) {
      auto at = binary::Fit32(cursor, "layer image offset");
      if (!at) return at.error();
      off = *at;
      if (seed == 0) {
        shared.Add(r.Hash, r.Rle, *at);
        placed.emplace_back(cursor, size_t(i));
      } else {
        TESSIVAR_TRY(blocks.Place(cursor, cipher(seed, uint32_t(i), r.Rle)));
        r.Rle.clear();
        r.Rle.shrink_to_fit();
      }
      cursor += *len;
    }
    d.ImageOffset = *off;
  }
  // The shared table views the results' bytes; move them into the map only now.
  for (const auto& [at, k] : placed) TESSIVAR_TRY(blocks.Place(at, std::move((*results)[k].Rle)));

  auto machineOff = binary::Fit32(machineAt, "machine name offset");
  auto machineLen = binary::Fit32(machine.size(), "machine name length");
  auto table = binary::Fit32(tableAt, "layer table offset");
  for (const auto* r : {&machineOff, &machineLen, &table})
    if (!*r) return r->error();

  h.LayerHeight = size.LayerHeight;
  h.LayerExposure = exp.LightOnTime;
  h.BottomExposure = bot.LightOnTime;
  h.BottomCount = uint32_t(std::clamp<int64_t>(bot.Count, 0, UINT32_MAX));
  h.ResolutionX = uint32_t(size.X);
  h.ResolutionY = uint32_t(size.Y);
  h.LayerDefs = *table;
  h.LayerCount = *layerCount;
  h.PrintTime = binary::PrintTimeSeconds(p);
  h.Projector = 1;
  h.AntiAliasLevel = 1;
  h.LightPWM = binary::HeaderPWM(exp.LightPWM);
  h.BottomLightPWM = binary::HeaderPWM(bot.LightPWM);
  h.HeightMM = float(size.Layers) * size.LayerHeight;
  h.BedSizeMM = {size.Millimeter.X, size.Millimeter.Y, 155};
  h.BottomLightOffTime = bot.LightOffTime;
  h.LayerOffTime = exp.LightOffTime;
  h.BottomLayerCount = h.BottomCount;
  h.BottomLiftHeight = binary::LiftHeightOr5(bot.LiftHeight);
  h.BottomLiftSpeed = binary::SpeedOr300(bot.LiftSpeed);
  h.LiftHeight = binary::LiftHeightOr5(exp.LiftHeight);
  h.LiftSpeed = binary::SpeedOr300(exp.LiftSpeed);
  h.RetractSpeed = binary::SpeedOr300(exp.RetractSpeed);
  h.VolumeMilliliters = binary::ResinVolume(lit, size);
  h.MachineOffset = *machineOff;
  h.MachineSize = *machineLen;
  h.EncryptionMode = 28;
  h.ChiTuBoxVersion = {0, 3, 6, 1};

  TESSIVAR_TRY(blocks.Place(0, pack::Pack(h)));
  TESSIVAR_TRY(blocks.Place(machineAt, machine));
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
  auto h = pack::Unpack<phzHeader>(file, 0, "header");
  if (!h) return h.error();
  TESSIVAR_TRY(binary::CheckMagic(h->Magic, kMagic));
  Properties& props = print->Properties;
  auto name = pack::Bytes(file, h->MachineOffset, h->MachineSize, "machine name");
  if (!name) return name.error();
  props.Metadata["Machine"] = std::string(*name);
  TESSIVAR_TRY(binary::ReadPreview(file, h->PreviewLow, PreviewType::Tiny, props));
  TESSIVAR_TRY(binary::ReadPreview(file, h->PreviewHigh, PreviewType::Huge, props));

  auto defs = binary::ReadLayerDefs(file, h->LayerDefs, h->LayerCount);
  if (!defs) return defs.error();
  print->LayerDefs = std::move(*defs);
  print->Seed = h->EncryptionSeed;

  props.Size.X = h->ResolutionX;
  props.Size.Y = h->ResolutionY;
  props.Size.Layers = h->LayerCount;
  props.Size.LayerHeight = h->LayerHeight;
  props.Size.Millimeter = {h->BedSizeMM[0], h->BedSizeMM[1]};
  props.Exposure.LightOnTime = h->LayerExposure;
  props.Exposure.LightOffTime = h->LayerOffTime;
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
  auto img = fdg::rleDecodeGraymap(*bounds, cipher(Seed, uint32_t(index), *block));
  if (!img) return LayerError(index, img.error());
  return img;
}

vatpress::Exposure Print::LayerExposure(int64_t index) const {
  vatpress::Exposure e = Properties.LayerExposure(index);
  if (index < 0 || uint64_t(index) >= LayerDefs.size()) return e;
  const binary::LayerDef& d = LayerDefs[size_t(index)];
  if (d.LayerExposure > 0) e.LightOnTime = d.LayerExposure;
  if (d.LayerOffTime > 0) e.LightOffTime = d.LayerOffTime;
  return e;
}

void Register() {
  RegisterFormatter(".phz", [](std::string_view s) { return std::make_unique<Formatter>(s); });
  (void)RegisterMachine("sonic-mini", "Phrozen", "Sonic Mini", 1080, 1920, 68.04f, 120.96f, ".phz");
}

}  // namespace tessivar::vatpress::phz
