#include "vatpress/uvj/uvj.hpp"

#include "vatpress/archive.hpp"
#include "vatpress/png.hpp"
#include "vatpress/text.hpp"
#include "vatpress/zip.hpp"

namespace tessivar::vatpress::uvj {
namespace {

// A layer PNG is at most a 2^30-pixel grey image's worth of bytes; all layers together may
// inflate to at most this many times the archive (PNG data hardly deflates), so a small
// archive of highly compressible members cannot fill the memory.
constexpr uint64_t kMaxLayerBytes = uint64_t(256) << 20;
constexpr uint64_t kInflateRatio = 8;
constexpr uint64_t kInflateSlack = uint64_t(256) << 20;

std::string layerName(int64_t i) { return Sprintf("slice/%08lld.png", static_cast<long long>(i)); }

Exposure unsetFullPower(Exposure e) {
  if (e.LightPWM == 255) e.LightPWM = 0;
  return e;
}

// Bit depths and colour types the reader takes: grey of 1, 2, 4 or 8 bits, 8-bit RGB.
Status checkLayerPng(std::string_view png, const Size& size) {
  auto h = ReadPngHeader(png);
  if (!h) return h.error();
  const bool grey = h->ColorType == png::ColorType::kGrey &&
                    (h->BitDepth == 1 || h->BitDepth == 2 || h->BitDepth == 4 || h->BitDepth == 8);
  const bool rgb = h->ColorType == png::ColorType::kRGB && h->BitDepth == 8;
  if (!grey && !rgb) {
    return Fail(ErrorKind::kBadInput, "unsupported layer image: colour type " + std::to_string(int(h->ColorType)) + " at " +
                std::to_string(h->BitDepth) + " bits (8-bit grey or RGB expected)");
  }
  if (int64_t(h->Width) != size.X || int64_t(h->Height) != size.Y) {
    return Fail(ErrorKind::kBadInput, "image is " + std::to_string(h->Width) + " x " + std::to_string(h->Height) +
                " pixels, the print is " + std::to_string(size.X) + " x " + std::to_string(size.Y));
  }
  return Ok();
}

}  // namespace

const field::Table<UVJLayer>& UVJLayer::Fields() {
  static const auto* table = [] {
    auto* t = new field::Table<UVJLayer>;
    t->Add("Z", &UVJLayer::Z).Add("Exposure", &UVJLayer::Exposure);
    return t;
  }();
  return *table;
}

const field::Table<UVJConfig>& UVJConfig::Fields() {
  static const auto* table = [] {
    auto* t = new field::Table<UVJConfig>;
    t->Add("Properties", &UVJConfig::Properties).Add("Layers", &UVJConfig::Layers, field::Empty::kArray);
    return t;
  }();
  return *table;
}

std::string ConfigJSON(const UVJConfig& c) {
  return field::ToJson(c, json::WriteOptions{.indent = true, .indentUnit = "  "});
}

Status UVJFormat::Encode(Output& out, const Printable& p) {
  ZipOut zip(out);
  UVJConfig cfg;
  cfg.Properties.Size = p.Size();
  cfg.Properties.Exposure = unsetFullPower(p.Exposure());
  const Bottom bottom = p.Bottom();
  cfg.Properties.Bottom = bottom;
  static_cast<Exposure&>(cfg.Properties.Bottom) = unsetFullPower(bottom);
  const Size size = cfg.Properties.Size;
  const int64_t n = size.Layers;

  TESSIVAR_TRY(AddLayerMembers(
      zip, n,
      // The fast deflater, as every archive's layers: a 4K layer in about a millisecond
      // instead of some fifty, the file about as small, the pixels the same.
      [&](int64_t i) { return LayerPngMember(p, size, i, layerName(i)); },
      Run));
  // Every layer is in the archive, so the list below has exactly n entries.
  for (int64_t i = 0; i < n; ++i) cfg.Layers.push_back(UVJLayer{p.LayerZ(i), unsetFullPower(p.LayerExposure(i))});

  TESSIVAR_TRY(zip.Add("config.json", ConfigJSON(cfg) + "\n"));
  for (auto [type, name] : {std::pair{PreviewType::Tiny, "preview/tiny.png"}, std::pair{PreviewType::Huge, "preview/huge.png"}}) {
    const image::Image* img = p.Preview(type);
    if (!img) continue;
    auto png = EncodePNG(*img);
    if (!png) return png.error();
    TESSIVAR_TRY(zip.Add(name, *png));
  }
  return zip.Finish();
}

Result<std::unique_ptr<UVJ>> DecodeMembers(MemberSource& members, uint64_t archiveBytes) {
  if (!members.Has("config.json")) return Fail(ErrorKind::kBadInput, "config.json not found in archive");
  auto text = members.Take("config.json", uint64_t(64) << 20);
  if (!text) return text.error();

  UVJConfig cfg;
  cfg.Properties.Exposure.LightPWM = 255;
  cfg.Properties.Bottom.LightPWM = 255;
  TESSIVAR_TRY(field::FromJson(cfg, *text));
  const int64_t layers = cfg.Properties.Size.Layers;
  if (!cfg.Layers.empty() && int64_t(cfg.Layers.size()) != layers) {
    return Fail(ErrorKind::kBadInput, "config.json: expected " + std::to_string(layers) + " layers, found " +
                std::to_string(cfg.Layers.size()) + " layers");
  }

  auto uvj = std::make_unique<UVJ>();
  // Grown layer by layer: a count that the archive does not back ends at the first missing
  // member, before anything is allocated for it.
  const uint64_t budget = kInflateRatio * archiveBytes + kInflateSlack;
  uint64_t used = 0;
  for (int64_t i = 0; i < layers; ++i) {
    const std::string name = layerName(i);
    if (!members.Has(name)) return Fail(name + ": Missing from archive");
    auto png = members.Take(name, std::min(kMaxLayerBytes, budget - used));
    if (!png) return png.error();
    used += png->size();
    uvj->layerPng.push_back(std::move(*png));
  }
  for (auto [type, name] : {std::pair{PreviewType::Tiny, "preview/tiny.png"}, std::pair{PreviewType::Huge, "preview/huge.png"}}) {
    if (!members.Has(name)) continue;
    auto png = members.Take(name, kMaxLayerBytes);
    if (!png) return png.error();
    auto img = DecodePNG(*png);
    if (!img) return Error::Wrap(std::string(name) + ": ", img.error());
    cfg.Properties.Preview[type] = std::move(*img);
  }
  uvj->Properties = std::move(cfg.Properties);
  uvj->Layers = std::move(cfg.Layers);
  return uvj;
}

namespace {

class ZipMembers final : public MemberSource {
 public:
  explicit ZipMembers(const ZipIn& zip) : zip_(zip) {}
  bool Has(const std::string& name) const override { return zip_.Has(name); }
  Result<std::string> Take(const std::string& name, uint64_t limit) override { return zip_.Read(name, limit); }

 private:
  const ZipIn& zip_;
};

Result<std::unique_ptr<UVJ>> decode(Result<ZipIn> opened, uint64_t archiveBytes) {
  if (!opened) return opened.error();
  ZipMembers members(*opened);
  return DecodeMembers(members, archiveBytes);
}

}  // namespace

Result<std::unique_ptr<Printable>> UVJFormat::Decode(const Input& in, int64_t size) {
  return DecodeArchive<UVJ>(in, size, decode);
}

Result<std::unique_ptr<UVJ>> DecodeBytes(std::string data) { return DecodeArchiveBytes<UVJ>(std::move(data), decode); }

Exposure UVJ::LayerExposure(int64_t index) const {
  if (Layers.empty() || index < 0 || uint64_t(index) >= Layers.size()) return Properties.LayerExposure(index);
  vatpress::Exposure e = Layers[size_t(index)].Exposure;
  if (e.LightPWM == 0) e.LightPWM = 255;
  return e;
}

float UVJ::LayerZ(int64_t index) const {
  if (Layers.empty() || index < 0 || uint64_t(index) >= Layers.size()) return Properties.LayerZ(index);
  return Layers[size_t(index)].Z;
}

Result<image::Image> UVJ::LayerImage(int64_t index) const {
  if (index < 0 || uint64_t(index) >= layerPng.size()) return LayerError(index, Error("no such layer"));
  const std::string& png = layerPng[size_t(index)];
  if (Status s = checkLayerPng(png, Properties.Size); !s) return LayerError(index, s.error());
  // The header matched the size above, so the product cannot wrap.
  auto img = DecodePNGToGray(png, std::min(kMaxPngPixels, uint64_t(Properties.Size.X) * uint64_t(Properties.Size.Y)));
  if (!img) return LayerError(index, img.error());
  // A tRNS chunk makes the decoder give straight colour with alpha: not a layer image.
  if (img->ColorModel() == image::Model::Gray) return std::move(*img);
  if (img->ColorModel() == image::Model::RGBA) return AsGray(*img);
  return LayerError(index, Error("unsupported layer image: " + std::string(image::ModelName(img->ColorModel()))));
}

Status UVJ::LayerRows(int64_t index, const LayerRowFn& row) const {
  if (index >= 0 && uint64_t(index) < layerPng.size()) {
    const std::string& png = layerPng[size_t(index)];
    // The header matches the print, so a decoded row is a layer row; the decoder refuses what
    // LayerImage would not give as a grey image of these bytes.
    if (checkLayerPng(png, Properties.Size) && DecodePNGGrayRows(png, row)) return Ok();
  }
  return Print::LayerRows(index, row);
}

void Register() {
  RegisterFormatter(".uvj", [](std::string_view suffix) { return std::make_unique<UVJFormat>(suffix); });
}

}  // namespace tessivar::vatpress::uvj
