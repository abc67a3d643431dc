#include "vatpress/sl1/sl1.hpp"

#include <algorithm>

#include "vatpress/png.hpp"
#include "vatpress/text.hpp"

namespace tessivar::vatpress::sl1 {
namespace {

constexpr uint64_t kMaxIniBytes = uint64_t(64) << 20;
constexpr size_t kMaxLine = 64 * 1024;

std::string layerName(const std::string& jobDir, int64_t i) {
  return jobDir + Sprintf("%05lld.png", static_cast<long long>(i));
}

std::string g3(float v) { return Sprintf("%.3g", double(v)); }

Status float32Key(const std::map<std::string, std::string>& s, const std::string& key, float& out) {
  auto it = s.find(key);
  if (it == s.end()) return ErrConfigMissing(key);
  auto v = ParseFloat32(it->second);
  if (!v) return ErrConfigInvalid(key);
  out = *v;
  return Ok();
}

Status uintKey(const std::map<std::string, std::string>& s, const std::string& key, uint64_t& out) {
  auto it = s.find(key);
  if (it == s.end()) return ErrConfigMissing(key);
  auto v = ParseDecimal(it->second, UINT32_MAX);
  if (!v) return ErrConfigInvalid(key);
  out = *v;
  return Ok();
}

}  // namespace

Error ErrConfigMissing(const std::string& key) { return Error(ErrorKind::kBadInput, "config.ini: Parameter '" + key + "' missing"); }
Error ErrConfigInvalid(const std::string& key) { return Error(ErrorKind::kBadInput, "config.ini: Parameter '" + key + "' invalid"); }

std::map<std::string, std::string> read_ini(std::string_view text) {
  std::map<std::string, std::string> out;
  for (std::string_view line; NextLine(text, line);) {
    if (line.size() > kMaxLine) break;
    const size_t eq = line.find(" = ");
    if (eq == std::string_view::npos) continue;  // a blank line, a heading or a comment
    out[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 3));
  }
  return out;
}

Status sl1Config::unmap(const std::map<std::string, std::string>& s) {
  auto it = s.find("jobDir");
  if (it == s.end()) return ErrConfigMissing("jobDir");
  jobDir = it->second;
  TESSIVAR_TRY(float32Key(s, "expTime", expTime));
  TESSIVAR_TRY(float32Key(s, "expTimeFirst", expTimeFirst));
  TESSIVAR_TRY(float32Key(s, "layerHeight", layerHeight));
  TESSIVAR_TRY(float32Key(s, "printTime", printTime));
  TESSIVAR_TRY(float32Key(s, "usedMaterial", usedMaterial));
  TESSIVAR_TRY(uintKey(s, "numFade", numFade));
  TESSIVAR_TRY(uintKey(s, "numFast", numFast));
  TESSIVAR_TRY(uintKey(s, "numSlow", numSlow));
  // The display keys live in the second settings member; a file without them has no size in mm.
  for (auto [key, target] : {std::pair{"display_width", &width}, std::pair{"display_height", &height}}) {
    if (!s.count(key)) continue;
    float v = 0;
    TESSIVAR_TRY(float32Key(s, key, v));
    *target = v;
  }
  for (auto [key, target] : {std::pair{"display_pixels_x", &pixelsX}, std::pair{"display_pixels_y", &pixelsY}}) {
    if (!s.count(key)) continue;
    uint64_t v = 0;
    TESSIVAR_TRY(uintKey(s, key, v));
    *target = v;
  }
  if (auto o = s.find("display_orientation"); o != s.end()) orientation = o->second;
  return Ok();
}

std::string sl1Timestamp(WallClock::time_point t) {
  const CivilTime c = UtcTime(t);
  return Sprintf("%d-%02d-%02d at %02d:%02d:%02d UTC", c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second);
}

Format::Format(std::string_view suffix) : Formatter(suffix) {
  Options().String(&MaterialName, "material-name", "m", "3DM-ABS @", "config.init entry 'materialName'");
}

std::string ConfigIni(const Printable& p, const std::string& materialName, WallClock::time_point time) {
  const Size size = p.Size();
  const Bottom bottom = p.Bottom();
  const std::string height = g3(size.LayerHeight);
  std::string material = materialName;
  if (material.size() >= 2 && material.compare(material.size() - 2, 2, " @") == 0) material += height;
  const float printTime = float(PrintDuration(p)) / 1e9f;
  // The printer reads numFast + numSlow as the number of layers: the bottom (slow) layers are
  // counted out of the layer images, never on top of them.
  const int64_t layers = std::max<int64_t>(size.Layers, 0);
  const int64_t slow = std::clamp<int64_t>(bottom.Count, 0, layers);
  const std::map<std::string, std::string> settings = {
      {"action", "print"},
      {"expTime", g3(p.Exposure().LightOnTime)},
      {"expTimeFirst", g3(bottom.LightOnTime)},
      {"fileCreationTimestamp", sl1Timestamp(time)},
      {"jobDir", "vatpress"},
      {"layerHeight", height},
      {"materialName", material},
      {"numFade", std::to_string(bottom.Transition)},
      {"numFast", std::to_string(layers - slow)},
      {"numSlow", std::to_string(slow)},
      {"printProfile", height + " Normal"},
      {"printTime", Sprintf("%.3f", double(printTime))},
      {"printerModel", "SL1"},
      {"printerProfile", "Original Prusa SL1"},
      {"prusaSlicerVersion", "vatpress"},
      {"usedMaterial", "0.0"},
  };
  std::string out;
  for (const auto& [k, v] : settings) out += k + " = " + v + "\n";
  return out;
}

std::string DisplayIni(const Printable& p) {
  // As the printer's own files have it: the display stands upright (portrait), its x axis along
  // the image's height.
  const Size size = p.Size();
  const std::map<std::string, std::string> settings = {
      {"display_height", ShortestFloat32(size.Millimeter.X)},
      {"display_orientation", "portrait"},
      {"display_pixels_x", std::to_string(size.Y)},
      {"display_pixels_y", std::to_string(size.X)},
      {"display_width", ShortestFloat32(size.Millimeter.Y)},
  };
  std::string out;
  for (const auto& [k, v] : settings) out += k + " = " + v + "\n";
  return out;
}

Status Format::Encode(Output& out, const Printable& p) {
  ZipOut zip(out);
  const Size size = p.Size();
  TESSIVAR_TRY(zip.Add("config.ini", ConfigIni(p, MaterialName, Now())));
  TESSIVAR_TRY(AddLayerMembers(
      zip, size.Layers, [&](int64_t i) { return LayerPngMember(p, size, i, layerName("vatpress", i)); }, Run));
  // Thumbnails are named after their size: of two previews of one size only the first goes in,
  // as an archive must not hold two members of one name.
  std::vector<std::string> thumbnails;
  for (PreviewType type : {PreviewType::Tiny, PreviewType::Huge}) {
    const image::Image* img = p.Preview(type);
    if (!img) continue;
    const image::Rectangle b = img->Bounds();
    std::string name = Sprintf("thumbnail/thumbnail%dx%d.png", b.Dx(), b.Dy());
    if (std::find(thumbnails.begin(), thumbnails.end(), name) != thumbnails.end()) continue;
    TESSIVAR_TRY(AddPreviewMember(zip, name, *img));
    thumbnails.push_back(std::move(name));
  }
  // The display's pixels and millimetres, which config.ini does not hold and a reader needs for
  // the print's size.
  TESSIVAR_TRY(zip.Add("prusaslicer.ini", DisplayIni(p)));
  return zip.Finish();
}

namespace {

Result<std::unique_ptr<Print>> decode(Result<ZipIn> opened, uint64_t archiveBytes) {
  if (!opened) return opened.error();
  const ZipIn& zip = *opened;
  if (!zip.Has("config.ini")) return Fail(ErrorKind::kBadInput, "config.ini not found in archive");
  auto text = zip.Read("config.ini", kMaxIniBytes);
  if (!text) return text.error();
  std::map<std::string, std::string> settings = read_ini(*text);
  // The display lives in a second settings member; older files of ours lack it.
  if (zip.Has("prusaslicer.ini")) {
    auto more = zip.Read("prusaslicer.ini", kMaxIniBytes);
    if (!more) return more.error();
    for (auto& [k, v] : read_ini(*more)) settings.emplace(k, v);  // config.ini's value stays
  }
  sl1Config c;
  TESSIVAR_TRY(c.unmap(settings));

  auto print = std::make_unique<Print>();
  // The fast and the slow (bottom) layers together are the layers; each count is at most 32
  // bits, so the sum does not wrap.
  const uint64_t layers = c.numFast + c.numSlow;
  auto pngs = ReadLayerMembers(zip, int64_t(layers), archiveBytes, [&](int64_t i) { return layerName(c.jobDir, i); });
  if (!pngs) return pngs.error();
  print->layerPng = std::move(*pngs);
  Properties& props = print->Properties;

  // The image size is the first layer's; the display's millimetres follow the display axis
  // whose pixel count the image width has (the printer's own settings name the display's
  // axes crossed with the image's when it stands upright).
  if (!print->layerPng.empty()) {
    auto h = ReadPngHeader(print->layerPng.front());
    if (!h) return Error::Wrap(layerName(c.jobDir, 0) + ": ", h.error());
    props.Size.X = h->Width;
    props.Size.Y = h->Height;
  } else if (c.pixelsX && c.pixelsY) {
    props.Size.X = int64_t(*c.pixelsY);
    props.Size.Y = int64_t(*c.pixelsX);
  }
  // An upright display runs its x axis along the image's height; without an orientation the
  // pixel counts tell.
  bool crossed = c.pixelsY && uint64_t(props.Size.X) == *c.pixelsY &&
                 !(c.pixelsX && uint64_t(props.Size.X) == *c.pixelsX);
  if (c.orientation == "portrait") crossed = true;
  if (c.orientation == "landscape") crossed = false;
  props.Size.Millimeter.X = (crossed ? c.height : c.width).value_or(0);
  props.Size.Millimeter.Y = (crossed ? c.width : c.height).value_or(0);
  props.Size.Layers = int64_t(layers);
  props.Size.LayerHeight = c.layerHeight;

  // The time left over from the exposures, spread over the layers; never negative and never a
  // division by no layers.
  double off = 0;
  if (layers > 0) {
    off = (double(c.printTime) - double(c.numFade) * double(c.expTimeFirst) -
           (double(layers) - double(c.numFade)) * double(c.expTime)) /
          double(layers) / 1000;
    if (!(off > 0)) off = 0;
  }
  Exposure& e = props.Exposure;
  e.LightOnTime = c.expTime;
  e.LightOffTime = float(off);
  e.LightPWM = 255;
  e.LiftHeight = 4;
  e.LiftSpeed = 60;
  e.RetractHeight = 4;
  e.RetractSpeed = 60;
  Bottom& b = props.Bottom;
  static_cast<Exposure&>(b) = e;
  b.LightOnTime = c.expTimeFirst;
  b.Count = int64_t(c.numSlow);
  b.Transition = int64_t(c.numFade);

  // Thumbnails: the two fixed names first, then any other thumbnail PNG in archive order.
  TESSIVAR_TRY(ReadPreviewMember(zip, "thumbnail/thumbnail400x400.png", PreviewType::Tiny, props));
  TESSIVAR_TRY(ReadPreviewMember(zip, "thumbnail/thumbnail800x480.png", PreviewType::Huge, props));
  for (const std::string& n : zip.Names()) {
    if (props.Preview.size() == 2) break;
    if (n.rfind("thumbnail/", 0) != 0 || n.size() < 14 || n.compare(n.size() - 4, 4, ".png") != 0) continue;
    if (n == "thumbnail/thumbnail400x400.png" || n == "thumbnail/thumbnail800x480.png") continue;
    const PreviewType type = props.Preview.count(PreviewType::Tiny) ? PreviewType::Huge : PreviewType::Tiny;
    TESSIVAR_TRY(ReadPreviewMember(zip, n, type, props));
  }
  return print;
}

}  // namespace

Result<std::unique_ptr<Printable>> Format::Decode(const Input& in, int64_t size) {
  return DecodeArchive<Print>(in, size, decode);
}

Result<std::unique_ptr<Print>> DecodeBytes(std::string data) { return DecodeArchiveBytes<Print>(std::move(data), decode); }

void Register() {
  RegisterFormatter(".sl1", [](std::string_view suffix) { return std::make_unique<Format>(suffix); });
  (void)RegisterMachine("sl1", "Prusa", "SL1", 1440, 2560, 68.04f, 120.96f, ".sl1");
}

}  // namespace tessivar::vatpress::sl1
