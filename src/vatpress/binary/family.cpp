#include "vatpress/binary/family.hpp"

#include <cinttypes>
#include <cstdio>
#include <limits>

#include "core/base/num.hpp"
#include "vatpress/binary/hash.hpp"
#include "vatpress/binary/rgb15.hpp"
#include "vatpress/format.hpp"

namespace tessivar::vatpress::binary {

Result<uint32_t> Fit32(uint64_t v, std::string_view what) {
  if (v > std::numeric_limits<uint32_t>::max()) {
    return Fail("the file is too large for its format: " + std::string(what) + " " +
                std::to_string(v) + " does not fit a 32-bit field");
  }
  return uint32_t(v);
}

uint32_t PrintTimeSeconds(const Printable& p) {
  const int64_t s = PrintDuration(p) / 1000000000;
  if (s <= 0) return 0;
  if (s > int64_t(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
  return uint32_t(s);
}

float ResinVolume(uint64_t litPixels, const vatpress::Size& s, double factor) {
  const double pixels = double(s.X) * double(s.Y);
  if (!(pixels > 0)) return 0;
  const float area = s.Millimeter.X * s.Millimeter.Y;
  return float(double(litPixels) * double(s.LayerHeight) * double(area) / pixels * factor / 1000);
}

uint8_t FloatMod256(float v) { return uint8_t(SaturatingCast<int64_t>(v) & 0xff); }

Result<PreviewPlaced> PlacePreview(const Printable& p, PreviewType type, uint64_t at,
                                   const PreviewRules& rules, pack::BlockMap& blocks) {
  const image::Image* img = p.Preview(type);
  if (!img) return PreviewPlaced{at, 0};
  std::string runs = rleEncodeRGB15(*img);
  if (runs.empty()) {
    if (!rules.EmptyTakesRoom) return PreviewPlaced{at, 0};
    auto off = Fit32(at, "preview offset");
    if (!off) return off.error();
    TESSIVAR_TRY(blocks.Place(at, std::string(kPreviewRecordSize, '\0')));
    return PreviewPlaced{AlignUp(at + kPreviewRecordSize, rules.Align), *off};
  }
  PreviewRecord rec;
  rec.ResolutionX = uint32_t(img->Bounds().Dx());
  rec.ResolutionY = uint32_t(img->Bounds().Dy());
  auto off = Fit32(at, "preview offset");
  auto runsAt = Fit32(at + kPreviewRecordSize, "preview offset");
  auto len = Fit32(runs.size(), "preview length");
  if (!off) return off.error();
  if (!runsAt) return runsAt.error();
  if (!len) return len.error();
  rec.ImageOffset = *runsAt;
  rec.ImageLength = *len;
  const uint64_t next = AlignUp(at + kPreviewRecordSize + runs.size(), rules.Align);
  TESSIVAR_TRY(blocks.Place(at, pack::Pack(rec)));
  TESSIVAR_TRY(blocks.Place(at + kPreviewRecordSize, std::move(runs)));
  return PreviewPlaced{next, *off};
}

void RegisterMachines(std::span<const MachineEntry> entries) {
  for (const MachineEntry& m : entries) {
    std::vector<std::string> args;
    if (m.Args) args.emplace_back(m.Args);
    if (!RegisterMachine(m.Key, m.Vendor, m.Model, m.X, m.Y, m.Xmm, m.Ymm, m.Extension, args)) return;
  }
}

Result<std::vector<LayerResult>> EncodeLayersBy(const Printable& p, int perLayer,
                                               const std::function<Status(int64_t, std::span<Runs>)>& code,
                                               RunOptions opt) {
  const vatpress::Size size = p.Size();
  const int64_t n = size.Layers;
  if (n < 0) return Fail("layer count " + std::to_string(n) + " is negative");
  std::vector<LayerResult> results(size_t(n) * size_t(perLayer));
  Status s = RunLayers(
      n,
      [&](int64_t i) -> Status {
        std::vector<Runs> runs(static_cast<size_t>(perLayer));
        TESSIVAR_TRY(code(i, runs));
        const float z = p.LayerZ(i);
        const vatpress::Exposure e = p.LayerExposure(i);
        for (int j = 0; j < perLayer; ++j) {
          LayerResult& r = results[size_t(i) * size_t(perLayer) + size_t(j)];
          r.Z = z;
          r.Exposure = e;
          r.Rle = std::move(runs[size_t(j)].Rle);
          r.Hash = runs[size_t(j)].Hash;
          r.BitsOn = runs[size_t(j)].BitsOn;
        }
        return Ok();
      },
      opt);
  if (!s) return s.error();
  return results;
}

Result<std::vector<LayerResult>> EncodeLayers(const Printable& p, int perLayer, const LayerCoder& code,
                                              RunOptions opt) {
  const vatpress::Size size = p.Size();
  return EncodeLayersBy(
      p, perLayer,
      [&](int64_t i, std::span<Runs> runs) -> Status {
        auto img = p.LayerImage(i);
        if (!img) return img.error();
        if (auto ok = CheckLayerImage(*img, size); !ok) return LayerError(i, ok.error());
        return code(*img, runs);
      },
      opt);
}

LayerDef LayerDefOf(const LayerResult& r) {
  LayerDef d;
  d.LayerHeight = r.Z;
  d.LayerExposure = r.Exposure.LightOnTime;
  d.LayerOffTime = r.Exposure.LightOffTime;
  return d;
}

std::string PackLayerTable(const std::vector<LayerDef>& defs) {
  std::string table;
  table.reserve(size_t(kLayerDefSize) * defs.size());
  for (const auto& d : defs) pack::PackTo(table, d);
  return table;
}

void ApplyParamDefaults(Properties& props) {
  props.Bottom.LiftHeight = props.Exposure.LiftHeight = 5;
  props.Bottom.LiftSpeed = props.Exposure.LiftSpeed = 300;
  props.Bottom.RetractSpeed = props.Exposure.RetractSpeed = 300;
}

std::optional<uint32_t> SharedBlocks::Find(uint64_t key, std::string_view bytes) const {
  auto [lo, hi] = blocks_.equal_range(key);
  for (auto it = lo; it != hi; ++it)
    if (it->second.first == bytes) return it->second.second;
  return std::nullopt;
}

void SharedBlocks::Add(uint64_t key, std::string_view bytes, uint32_t offset) {
  blocks_.emplace(key, std::make_pair(bytes, offset));
}

Result<std::string> ReadFile(const Input& in, int64_t size) { return ReadAll(in, size); }

Status CheckMagic(uint32_t got, uint32_t want) {
  if (got == want) return Ok();
  char buf[48];
  std::snprintf(buf, sizeof buf, "Unknown header magic: 0x%08" PRIx32, got);
  return Fail(ErrorKind::kBadInput, buf);
}

Status ReadPreview(std::string_view data, uint32_t offset, PreviewType type, Properties& props) {
  if (offset == 0) return Ok();
  auto rec = pack::Unpack<PreviewRecord>(data, offset, "preview record");
  if (!rec) return rec.error();
  auto runs = pack::Bytes(data, rec->ImageOffset, rec->ImageLength, "preview image");
  if (!runs) return runs.error();
  auto img = rleDecodeRGB15(*runs, rec->ResolutionX, rec->ResolutionY);
  if (!img) return img.error();
  props.Preview[type] = std::move(*img);
  return Ok();
}

Result<std::vector<LayerDef>> ReadLayerDefs(std::string_view data, uint64_t table, uint64_t count) {
  if (table > data.size()) {
    return Fail(ErrorKind::kBadInput, "layer table at offset " + std::to_string(table) + " lies outside the file of " +
                std::to_string(data.size()) + " bytes");
  }
  TESSIVAR_TRY(pack::CheckCount(count, kLayerDefSize, data.size() - table, "layer"));
  std::vector<LayerDef> defs;
  defs.reserve(size_t(count));
  for (uint64_t i = 0; i < count; ++i) {
    auto d = pack::Unpack<LayerDef>(data, table + kLayerDefSize * i, "layer record");
    if (!d) return d.error();
    auto b = pack::Bytes(data, d->ImageOffset, d->ImageLength, "layer " + std::to_string(i) + " image");
    if (!b) return b.error();
    defs.push_back(*d);
  }
  return defs;
}

std::string MachineName(const Printable& p) {
  const MetadataValue* v = p.Metadata("Machine");
  if (!v) return "default";
  if (const std::string* s = MetadataText(*v)) return *s;
  return "";
}

float DecodedPrint::LayerZ(int64_t index) const {
  if (index < 0 || uint64_t(index) >= LayerDefs.size()) return Properties.LayerZ(index);
  return LayerDefs[size_t(index)].LayerHeight;
}

Result<std::string_view> DecodedPrint::Block(int64_t index) const {
  if (index < 0 || uint64_t(index) >= LayerDefs.size()) {
    return LayerError(index, Error("no such layer in a print of " + std::to_string(LayerDefs.size())));
  }
  const LayerDef& d = LayerDefs[size_t(index)];
  auto b = pack::Bytes(Data, d.ImageOffset, d.ImageLength, "layer image");
  if (!b) return LayerError(index, b.error());
  return *b;
}

Result<image::Image> DecodedPrint::DecodeLayer(
    int64_t index, uint32_t seed, std::string (*cipher)(uint32_t, uint32_t, std::string_view),
    Result<image::Image> (*decode)(image::Rectangle, std::string_view)) const {
  auto block = Block(index);
  if (!block) return block.error();
  auto bounds = LayerBounds(Properties.Size);
  if (!bounds) return LayerError(index, bounds.error());
  auto img = cipher ? decode(*bounds, cipher(seed, uint32_t(index), *block)) : decode(*bounds, *block);
  if (!img) return LayerError(index, img.error());
  return img;
}

}  // namespace tessivar::vatpress::binary
