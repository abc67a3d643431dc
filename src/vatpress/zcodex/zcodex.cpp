/*
 * Writes a print as a ZCODEX zip archive and reads one back. Encoding stores the layer images
 * first, then two JSON records built from the print, then a preview. Decoding goes the other way:
 * the optional G-code member maps layers to slice images, the records supply layer count and
 * exposure, and the first image supplies the pixel size. Both records are also kept in the print's
 * metadata, where a later encode picks them up, so fields that the print itself does not model
 * survive a round trip.
 */
#include "vatpress/zcodex/zcodex.hpp"

#include <sstream>

#include "core/base/num.hpp"
#include "vatpress/png.hpp"
#include "vatpress/text.hpp"

namespace tessivar::vatpress::zcodex {
namespace {

// Bounds each text member, the G-code and the two records alike, at 256 MiB when it is read.
constexpr uint64_t kMaxTextBytes = uint64_t(256) << 20;
constexpr size_t kMaxLine = 64 * 1024;
// At this pitch 1440 x 2560 pixels measure 72 x 128 mm, the same figures that Register gives for
// the machine.
constexpr float kPixelMillimeter = 0.05f;

// Five digits is a minimum width: slice 7 becomes Slice00007.png, while 123456 keeps all six
// digits.
std::string layerName(int64_t slice) { return Sprintf("ResinSlicesData/Slice%05lld.png", static_cast<long long>(slice)); }

// Seconds to the milliseconds of the records, 2.5 to 2500; decode divides by 1000 to get back.
int64_t millis(float s) { return SaturatingCast<int64_t>(s * 1000.0f); }

template <typename R>
std::string document(const R& r) {
  return field::ToJson(r, json::WriteOptions{.indent = false, .escapeHtml = true}) + "\n";
}

// Decodes the first JSON value of a member into a record (what follows it is not read).
template <typename R>
Status loadJSON(const ZipIn& zip, const std::string& name, R& out) {
  if (!zip.Has(name)) return Fail(ErrorKind::kBadInput, name + " not found in archive");
  auto text = zip.Read(name, kMaxTextBytes);
  if (!text) return text.error();
  field::Json j;
  // The stream operator throws on malformed JSON; the catch turns that into a bad-input status
  // naming the member.
  try {
    std::istringstream in(*text);
    in >> j;
  } catch (const std::exception& ex) {
    return Fail(ErrorKind::kBadInput, name + ": " + ex.what());
  }
  // A JSON null passes on to the codec, while arrays, strings and numbers are refused here.
  if (!j.is_object() && !j.is_null()) return Fail(ErrorKind::kBadInput, name + ": " + field::Describe(j) + " is not an object");
  field::Errors errs;
  // The codec collects its problems in errs instead of returning them, so the status must be
  // checked before out is used.
  field::Codec<R>::Read(out, j, errs, "");
  if (Status s = errs.status(); !s) return Error::Wrap(name + ": ", s.error());
  return Ok();
}

}  // namespace

const field::Table<UserSettingsData>& UserSettingsData::Fields() {
  // Built once, on the first call, and deliberately not deleted, so the reference handed out stays
  // valid until the program ends.
  static const auto* table = [] {
    using U = UserSettingsData;
    auto* t = new field::Table<U>;
    // The strings are the JSON keys of the file; changing one changes the format, not just a
    // label.
    t->Add("MaxLayer", &U::MaxLayer)
        .Add("PrintTime", &U::PrintTime)
        .Add("MaterialVolume", &U::MaterialVolume)
        .Add("IsAdvanced", &U::IsAdvanced)
        .Add("Printer", &U::Printer)
        .Add("MaterialType", &U::MaterialType)
        .Add("MaterialId", &U::MaterialId)
        .Add("LayerThickness", &U::LayerThickness)
        .Add("RaftEnabled", &U::RaftEnabled)
        .Add("RaftHeight", &U::RaftHeight)
        .Add("RaftOffset", &U::RaftOffset)
        .Add("ModelLiftEnabled", &U::ModelLiftEnabled)
        .Add("ModelLiftHeight", &U::ModelLiftHeight)
        .Add("CrossSupportEnabled", &U::CrossSupportEnabled)
        .Add("LayerExposureTime", &U::LayerExposureTime)
        .Add("LayerThicknessesDisplayTime", &U::LayerThicknessesDisplayTime)
        .Add("ExposureOffTime", &U::ExposureOffTime)
        .Add("BottomLayerExposureTime", &U::BottomLayerExposureTime)
        .Add("BottomLayersCount", &U::BottomLayersCount)
        .Add("SupportAdditionalExposureEnabled", &U::SupportAdditionalExposureEnabled)
        .Add("SupportAdditionalExposureTime", &U::SupportAdditionalExposureTime)
        .Add("ZLiftDistance", &U::ZLiftDistance)
        .Add("ZLiftRetractRate", &U::ZLiftRetractRate)
        .Add("ZLiftFeedRate", &U::ZLiftFeedRate)
        .Add("AntiAliasing", &U::AntiAliasing)
        .Add("XCorrection", &U::XCorrection)
        .Add("YCorrection", &U::YCorrection)
        .Add("HollowEnabled", &U::HollowEnabled)
        .Add("HollowThickness", &U::HollowThickness)
        .Add("InfillDensity", &U::InfillDensity);
    return t;
  }();
  return *table;
}

const field::Table<ResinMetadataLayer>& ResinMetadataLayer::Fields() {
  static const auto* table = [] {
    auto* t = new field::Table<ResinMetadataLayer>;
    t->Add("Layer", &ResinMetadataLayer::Layer).Add("UsedMaterialVolume", &ResinMetadataLayer::UsedMaterialVolume);
    return t;
  }();
  return *table;
}

const field::Table<ResinMetadata>& ResinMetadata::Fields() {
  static const auto* table = [] {
    using R = ResinMetadata;
    auto* t = new field::Table<R>;
    t->Add("Guid", &R::Guid)
        .Add("Material", &R::Material)
        .Add("MaterialId", &R::MaterialId)
        .Add("LayerThickness", &R::LayerThickness)
        .Add("PrintTime", &R::PrintTime)
        .Add("LayerTime", &R::LayerTime)
        .Add("BottomLayersTime", &R::BottomLayersTime)
        .Add("AdditionalSupportLayerTime", &R::AdditionalSupportLayerTime)
        .Add("BottomLayersNumber", &R::BottomLayersNumber)
        .Add("BlankingLayerTime", &R::BlankingLayerTime)
        .Add("TotalMaterialVolumeUsed", &R::TotalMaterialVolumeUsed)
        .Add("TotalMaterialWeightUsed", &R::TotalMaterialWeightUsed)
        .Add("TotalLayersCount", &R::TotalLayersCount)
        .Add("DisableSettingsChanges", &R::DisableSettingsChanges)
        .Add("Pauses", &R::Pauses)
        .Add("Layers", &R::Layers, field::Empty::kArray);
    return t;
  }();
  return *table;
}

std::string UserSettingsJSON(const UserSettingsData& u) { return document(u); }
std::string ResinMetadataJSON(const ResinMetadata& r) { return document(r); }

UserSettingsData UserSettingsOf(const Printable& p) {
  UserSettingsData u;
  // The pointer form of any_cast gives null when the key holds another type; the record then keeps
  // its defaults.
  if (const MetadataValue* m = p.Metadata(kUserSettingsKey))
    if (const auto* taken = std::any_cast<UserSettingsData>(m)) u = *taken;
  const Size size = p.Size();
  const Exposure e = p.Exposure();
  const Bottom b = p.Bottom();
  // From here the print's own values win over the carried record, while fields not assigned below,
  // such as Printer and MaterialType, keep what it held.
  u.MaxLayer = size.Layers;
  // Two significant digits: 0.05 gives "0.05 mm", but 0.0375 gives "0.038 mm". Decoding takes the
  // height from ResinMetadata, which holds the unrounded float.
  u.LayerThickness = Sprintf("%.2g mm", double(size.LayerHeight));
  u.LayerExposureTime = millis(e.LightOnTime);
  u.ExposureOffTime = millis(e.LightOffTime);
  u.BottomLayerExposureTime = millis(b.LightOnTime);
  u.BottomLayersCount = b.Count;
  u.ZLiftDistance = e.LiftHeight;
  u.ZLiftRetractRate = e.RetractSpeed;
  u.ZLiftFeedRate = e.LiftSpeed;
  return u;
}

ResinMetadata ResinMetadataOf(const Printable& p) {
  ResinMetadata r;
  if (const MetadataValue* m = p.Metadata(kResinMetadataKey))
    if (const auto* taken = std::any_cast<ResinMetadata>(m)) r = *taken;
  const Size size = p.Size();
  const Exposure e = p.Exposure();
  const Bottom b = p.Bottom();
  r.LayerThickness = size.LayerHeight;
  r.LayerTime = millis(e.LightOnTime);
  r.BottomLayersTime = millis(b.LightOnTime);
  r.TotalLayersCount = size.Layers;
  r.BottomLayersNumber = b.Count;
  r.BlankingLayerTime = millis(e.LightOffTime);
  // A carried record still lists the layers of the file it came from. Encode appends one entry a
  // layer, so without this a 100-layer print written back would list 200.
  r.Layers.clear();
  return r;
}

Status ZcodexFormat::Encode(Output& out, const Printable& p) {
  ZipOut zip(out);
  const Size size = p.Size();
  UserSettingsData u = UserSettingsOf(p);
  ResinMetadata r = ResinMetadataOf(p);
  // Encoded in parallel, stored in layer order: the same archive as one layer after another.
  TESSIVAR_TRY(AddLayerMembers(
      zip, size.Layers, [&](int64_t i) { return LayerPngMember(p, size, i, layerName(i)); }, Run));
  // The length of this list is what decode takes as the layer count, so it needs one entry a
  // layer; the material volume is written as 0.
  for (int64_t i = 0; i < size.Layers; ++i) r.Layers.push_back({i, 0});
  TESSIVAR_TRY(zip.Add("UserSettingsData", UserSettingsJSON(u)));
  TESSIVAR_TRY(zip.Add("ResinMetadata", ResinMetadataJSON(r)));
  const image::Image* preview = p.Preview(PreviewType::Tiny);
  if (!preview) preview = p.Preview(PreviewType::Huge);
  if (preview) TESSIVAR_TRY(AddPreviewMember(zip, "Preview.png", *preview));
  return zip.Finish();
}

// Works as a small state machine: a "<Slice> n" line sets the current slice and a "<Delay_model>"
// line emits it. Slice 3 followed by two delays yields 3, 3; a delay before the first slice line
// yields 0.
Result<std::vector<int64_t>> SliceList(std::string_view text) {
  std::vector<int64_t> out;
  int64_t current = 0;
  for (std::string_view line; NextLine(text, line);) {
    // An overlong line ends the scan without an error, keeping the slices found so far; decode
    // then compares their number with the layer count.
    if (line.size() > kMaxLine) break;
    if (line == "<Delay_model>") {
      out.push_back(current);
    } else if (line.rfind("<Slice> ", 0) == 0) {
      // Skips the 8 characters of "<Slice> "; extra spaces around the number are dropped, but a
      // line with no number fails below.
      std::string_view num = line.substr(8);
      while (!num.empty() && num.front() == ' ') num.remove_prefix(1);
      while (!num.empty() && num.back() == ' ') num.remove_suffix(1);
      auto v = ParseSignedDecimal(num);
      if (!v) return Fail(ErrorKind::kBadInput, "ResinGCodeData: Invalid slice load: '" + std::string(line) + "'");
      current = *v;
    }
  }
  return out;
}

namespace {

Result<std::unique_ptr<Zcodex>> decode(Result<ZipIn> opened, uint64_t archiveBytes) {
  if (!opened) return opened.error();
  const ZipIn& zip = *opened;
  // Absent and empty differ: without the G-code member layer i is slice i, whereas an empty list
  // fails as soon as the record has layers.
  std::optional<std::vector<int64_t>> slices;
  if (zip.Has("ResinGCodeData")) {
    auto text = zip.Read("ResinGCodeData", kMaxTextBytes);
    if (!text) return text.error();
    auto list = SliceList(*text);
    if (!list) return list.error();
    slices = std::move(*list);
  }
  UserSettingsData u;
  ResinMetadata r;
  TESSIVAR_TRY(loadJSON(zip, "UserSettingsData", u));
  TESSIVAR_TRY(loadJSON(zip, "ResinMetadata", r));

  // The count comes from the entries in Layers, not from TotalLayersCount or MaxLayer, which are
  // not compared with it.
  const int64_t count = int64_t(r.Layers.size());
  // The naming callback below indexes slices by layer, so a shorter list would be read past its
  // end. Surplus slices are ignored.
  if (slices && int64_t(slices->size()) < count) {
    return Fail(ErrorKind::kBadInput, "ResinGCodeData: " + std::to_string(slices->size()) + " slices for " + std::to_string(count) +
                " layers");
  }
  auto print = std::make_unique<Zcodex>();
  // With slices 4 and 7, layer 1 is read from Slice00007.png; with no list it is Slice00001.png.
  auto pngs = ReadLayerMembers(zip, count, archiveBytes,
                               [&](int64_t i) { return layerName(slices ? (*slices)[size_t(i)] : i); });
  if (!pngs) return pngs.error();
  print->layerPng = std::move(*pngs);

  Properties& props = print->Properties;
  // The archive has a single preview, so it is loaded under both types and a request for either
  // can be met.
  TESSIVAR_TRY(ReadPreviewMember(zip, "Preview.png", PreviewType::Tiny, props));
  TESSIVAR_TRY(ReadPreviewMember(zip, "Preview.png", PreviewType::Huge, props));
  // Fallback size for an archive without layers; otherwise the first image's header replaces it.
  props.Size.X = 1440;
  props.Size.Y = 2560;
  if (!print->layerPng.empty()) {
    auto h = ReadPngHeader(print->layerPng.front());
    if (!h) return Error::Wrap(layerName(slices ? (*slices)[0] : 0) + ": ", h.error());
    props.Size.X = h->Width;
    props.Size.Y = h->Height;
  }
  props.Size.Millimeter = {float(props.Size.X) * kPixelMillimeter, float(props.Size.Y) * kPixelMillimeter};
  props.Size.Layers = count;
  props.Size.LayerHeight = r.LayerThickness;
  Exposure& e = props.Exposure;
  e.LightOnTime = float(r.LayerTime) / 1000;
  e.LightOffTime = float(r.BlankingLayerTime) / 1000;
  // The records have no field for light power or retract height, so these are fixed at 255 and 0.
  e.LightPWM = 255;
  e.LiftHeight = u.ZLiftDistance;
  e.LiftSpeed = u.ZLiftFeedRate;
  e.RetractHeight = 0;
  e.RetractSpeed = u.ZLiftRetractRate;
  Bottom& b = props.Bottom;
  // Copies the whole normal exposure into the bottom one, so the bottom light-on time must be set
  // after it or it would be overwritten.
  static_cast<Exposure&>(b) = e;
  b.LightOnTime = float(r.BottomLayersTime) / 1000;
  b.Count = r.BottomLayersNumber;
  b.Transition = 0;
  // Moved last, since the values above are read from u and r. The stored types must stay exactly
  // these for the any_cast in UserSettingsOf and ResinMetadataOf to find them.
  props.Metadata[kUserSettingsKey] = std::move(u);
  props.Metadata[kResinMetadataKey] = std::move(r);
  return print;
}

}  // namespace

Result<std::unique_ptr<Printable>> ZcodexFormat::Decode(const Input& in, int64_t size) {
  return DecodeArchive<Zcodex>(in, size, decode);
}

// Shares decode with ZcodexFormat::Decode, so a change to the checks there affects both ways in.
Result<std::unique_ptr<Zcodex>> DecodeBytes(std::string data) { return DecodeArchiveBytes<Zcodex>(std::move(data), decode); }

void Register() {
  RegisterFormatter(".zcodex", [](std::string_view suffix) { return std::make_unique<ZcodexFormat>(suffix); });
  (void)RegisterMachine("inkspire", "Zortrax", "Inkspire", 1440, 2560, 72, 128, ".zcodex");
}

}  // namespace tessivar::vatpress::zcodex
