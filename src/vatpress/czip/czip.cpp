/*
 * Turns a Printable into a zip archive and back, with the text header of "run.gcode" as the bridge
 * in both directions. Encode fills a czipConfig from the print, adds the layer images, then the
 * G-code text that RunGcode builds from that same record, then the previews. decode goes the other
 * way: header lines first, because the layer count found there decides which images are read, then
 * the print's properties. One field table drives both Marshal and Unmarshal, so a header field
 * added there is written and read alike.
 */
#include "vatpress/czip/czip.hpp"

#include <variant>

#include "core/base/num.hpp"
#include "vatpress/text.hpp"

namespace tessivar::vatpress::czip {
namespace {

// Upper bound handed to the read of "run.gcode", 256 MiB, so an archive member cannot unpack to
// unlimited memory.
constexpr uint64_t kMaxGcodeBytes = uint64_t(256) << 20;
// A line longer than this ends the header in decode, before Unmarshal sees it.
constexpr size_t kMaxLine = 64 * 1024;

using Member = std::variant<float czipConfig::*, int64_t czipConfig::*, MirrorMode czipConfig::*,
                            std::string czipConfig::*>;

struct Field {
  const char* name;
  Member member;
};

// The order here is the order of the written lines; reading goes by name, so lines may come in
// another order. A name must match its header key but for the case of the first letter.
const Field kFields[] = {
    {"FileName", &czipConfig::FileName},
    {"MachineType", &czipConfig::MachineType},
    {"EstimatedPrintTime", &czipConfig::EstimatedPrintTime},
    {"Volume", &czipConfig::Volume},
    {"Resin", &czipConfig::Resin},
    {"Weight", &czipConfig::Weight},
    {"Price", &czipConfig::Price},
    {"LayerHeight", &czipConfig::LayerHeight},
    {"ResolutionX", &czipConfig::ResolutionX},
    {"ResolutionY", &czipConfig::ResolutionY},
    {"MachineX", &czipConfig::MachineX},
    {"MachineY", &czipConfig::MachineY},
    {"MachineZ", &czipConfig::MachineZ},
    {"ProjectType", &czipConfig::ProjectType},
    {"NormalExposureTime", &czipConfig::NormalExposureTime},
    {"BottomLayExposureTime", &czipConfig::BottomLayExposureTime},
    {"BottomLayerExposureTime", &czipConfig::BottomLayerExposureTime},
    {"NormalDropSpeed", &czipConfig::NormalDropSpeed},
    {"NormalLayerLiftHeight", &czipConfig::NormalLayerLiftHeight},
    {"ZSlowUpDistance", &czipConfig::ZSlowUpDistance},
    {"NormalLayerLiftSpeed", &czipConfig::NormalLayerLiftSpeed},
    {"BottomLayCount", &czipConfig::BottomLayCount},
    {"BottomLayerCount", &czipConfig::BottomLayerCount},
    {"Mirror", &czipConfig::Mirror},
    {"TotalLayer", &czipConfig::TotalLayer},
    {"BottomLayerLiftHeight", &czipConfig::BottomLayerLiftHeight},
    {"BottomLayerLiftSpeed", &czipConfig::BottomLayerLiftSpeed},
    {"BottomLightOffTime", &czipConfig::BottomLightOffTime},
    {"LightOffTime", &czipConfig::LightOffTime},
};

// Lowers the first letter only: "ZSlowUpDistance" gives "zSlowUpDistance". Unmarshal raises that
// letter again before it searches the table, so the two must change together.
std::string keyOf(const char* field) {
  std::string k = field;
  if (!k.empty() && k[0] >= 'A' && k[0] <= 'Z') k[0] = char(k[0] - 'A' + 'a');
  return k;
}

// Layers count from 0 in the code and from 1 in the archive: index 0 is "1.png". Encode, decode
// and the image lines of RunGcode share this function, so the names in the G-code match the stored
// members.
std::string layerName(int64_t i) { return std::to_string(i + 1) + ".png"; }

// Seconds to whole milliseconds, 6.5 s to 6500. The saturating cast matters because a plain cast
// of a float outside the integer's range is undefined.
int64_t millis(float s) { return SaturatingCast<int64_t>(s * 1000.0f); }
long long trunc(float v) { return SaturatingCast<long long>(v); }

}  // namespace

std::string czipConfig::Marshal() const {
  std::string out;
  for (const Field& f : kFields) {
    out += ';' + keyOf(f.name) + ':';
    // The member pointer's type picks the text form at compile time; an enum is written as its
    // number.
    std::visit(
        [&](auto m) {
          using T = std::remove_cvref_t<decltype(this->*m)>;
          const T& v = this->*m;
          if constexpr (std::is_same_v<T, float>) out += ShortestFloat32(v, -4, 6);
          else if constexpr (std::is_same_v<T, int64_t> || std::is_enum_v<T>)
            out += std::to_string(static_cast<int64_t>(v));
          else out += v;
        },
        f.member);
    out += '\n';
  }
  return out;
}

bool czipConfig::Unmarshal(std::string_view line) {
  if (line.size() < 4 || line[0] != ';') return false;
  std::string_view scan = line.substr(1);
  // The value ends at the first blank, tab, line end or '#', so whatever follows on the line is
  // ignored.
  scan = scan.substr(0, scan.find_first_of(" \t\r\n#"));
  std::string_view key, value;
  const size_t last = scan.rfind(':');
  if (last == std::string_view::npos) {
    value = scan;
  } else {
    value = scan.substr(last + 1);
    // Key and value are the last two parts between colons: ";a:b:c" gives key "b" and value "c".
    // With the only colon in front, last - 1 would wrap round, hence the test for 0; the key is
    // then empty and the line is refused.
    const size_t before = scan.rfind(':', last == 0 ? std::string_view::npos : last - 1);
    const size_t from = (last == 0 || before == std::string_view::npos) ? 0 : before + 1;
    key = scan.substr(from, last - from);
  }
  // A line without a colon ends here too, which is how ";START_GCODE_BEGIN" stops the header.
  if (key.empty()) return false;
  std::string field(key);
  if (field[0] >= 'a' && field[0] <= 'z') field[0] = char(field[0] - 'a' + 'A');
  for (const Field& f : kFields) {
    if (field != f.name) continue;
    return std::visit(
        [&](auto m) -> bool {
          using T = std::remove_cvref_t<decltype(this->*m)>;
          T& v = this->*m;
          // Our own writer leaves the file name (and a machine type that is not text) empty:
          // an empty text is a value, and the header goes on.
          if constexpr (std::is_same_v<T, std::string>) {
            v = std::string(value);
            return true;
          }
          if (value.empty()) return false;
          if constexpr (std::is_same_v<T, float>) {
            auto r = ParseFloat32(value);
            if (!r) return false;
            v = *r;
          } else if constexpr (std::is_same_v<T, int64_t> || std::is_enum_v<T>) {
            // A mirror code we do not name is kept as it came, so it is written back the same.
            auto r = ParseInteger(value, INT64_MIN, INT64_MAX, true);
            // A number that does not parse leaves the field as it was.
            if (!r) return false;
            v = static_cast<T>(*r);
          }
          return true;
        },
        f.member);
  }
  return false;
}

// The header goes first since decode reads from the top of the text. The layer count comes from h
// while heights and exposures come from p, so both must describe the same print.
std::string RunGcode(const Printable& p, const czipConfig& h) {
  std::string out = h.Marshal();
  out += ";START_GCODE_BEGIN\nG21;\nG90;\nM106 S0;\nG28 Z0;\n\n;START_GCODE_END\n";
  for (int64_t i = 0; i < h.TotalLayer; ++i) {
    const float z = p.LayerZ(i);
    const Exposure e = p.LayerExposure(i);
    out += Sprintf("\n;LAYER_START:%lld\n", static_cast<long long>(i));
    out += Sprintf(";currPos:%.2f\n", double(z));
    out += "M6054 \"" + layerName(i) + "\";show Image\n";
    // G90 set absolute positions, so the lift is an absolute height: a layer at 0.05 mm with a 5
    // mm lift moves to Z5.05, then back to Z0.05.
    out += Sprintf("G0 Z%.2f F%lld;\n", double(z + e.LiftHeight), trunc(e.LiftSpeed));
    out += Sprintf("G0 Z%.2f F%lld;\n", double(z), trunc(e.RetractSpeed));
    // The wait with the light off comes after the move down and before the light; the next G4,
    // between light on and light off, is the exposure itself.
    out += Sprintf("G4 P%lld;\n", static_cast<long long>(millis(e.LightOffTime)));
    out += Sprintf("M106 S%d;light on\n", int(e.LightPWM));
    out += Sprintf("G4 P%lld;\n", static_cast<long long>(millis(e.LightOnTime)));
    out += "M106 S0; light off\n\n;LAYER_END\n";
  }
  out += "\n;END_GCODE_BEGIN\nM106 S0;\n";
  // Encode sets MachineZ to the last layer's height, so this final move ends one normal lift above
  // the finished print.
  out += Sprintf("G1 Z%.2f F25\n", double(h.MachineZ + h.NormalLayerLiftHeight));
  out += "M18;\n\n;END_GCODE_END\n";
  return out;
}

Status Format::Encode(Output& out, const Printable& p) {
  ZipOut zip(out);
  const Size size = p.Size();
  const Exposure exp = p.Exposure();
  const Bottom bottom = p.Bottom();

  czipConfig h;
  h.FileName = "";
  // Without a "Machine" entry the type is "default"; an entry that is not text gives an empty one.
  if (const MetadataValue* m = p.Metadata("Machine")) {
    const std::string* t = MetadataText(*m);
    h.MachineType = t ? *t : "";
  } else {
    h.MachineType = "default";
  }
  // The duration is in nanoseconds and the header field in seconds.
  h.EstimatedPrintTime = float(PrintDuration(p) / 1000000000);
  h.Volume = 0;
  h.Resin = "default";
  h.Weight = 0;
  h.Price = 0;
  h.LayerHeight = size.LayerHeight;
  h.ResolutionX = size.X;
  h.ResolutionY = size.Y;
  h.MachineX = size.Millimeter.X;
  h.MachineY = size.Millimeter.Y;
  h.MachineZ = p.LayerZ(size.Layers - 1);
  h.ProjectType = "mirror_LCD";
  h.NormalExposureTime = exp.LightOnTime;
  h.BottomLayExposureTime = bottom.LightOnTime;
  h.BottomLayerExposureTime = bottom.LightOnTime;
  h.NormalDropSpeed = exp.RetractSpeed;
  h.NormalLayerLiftHeight = exp.LiftHeight;
  // This one field carries the retract height, and decode gives it to the normal and the bottom
  // layers alike.
  h.ZSlowUpDistance = exp.RetractHeight;
  h.NormalLayerLiftSpeed = exp.LiftSpeed;
  h.BottomLayCount = bottom.Count;
  h.BottomLayerCount = bottom.Count;
  h.Mirror = MirrorMode::kMirrored;
  h.TotalLayer = size.Layers;
  h.BottomLayerLiftHeight = bottom.LiftHeight;
  h.BottomLayerLiftSpeed = bottom.LiftSpeed;
  h.BottomLightOffTime = bottom.LightOffTime;
  h.LightOffTime = exp.LightOffTime;

  TESSIVAR_TRY(AddLayerMembers(
      zip, size.Layers, [&](int64_t i) { return LayerPngMember(p, size, i, layerName(i)); }, Run));
  TESSIVAR_TRY(zip.Add("run.gcode", RunGcode(p, h)));
  if (const image::Image* img = p.Preview(PreviewType::Tiny)) TESSIVAR_TRY(AddPreviewMember(zip, "preview_cropping.png", *img));
  if (const image::Image* img = p.Preview(PreviewType::Huge)) TESSIVAR_TRY(AddPreviewMember(zip, "preview.png", *img));
  // A zip keeps its member directory at the end, so this must follow the last Add.
  return zip.Finish();
}

namespace {

Result<std::unique_ptr<Print>> decode(Result<ZipIn> opened, uint64_t archiveBytes) {
  if (!opened) return opened.error();
  const ZipIn& zip = *opened;
  if (!zip.Has("run.gcode")) return Fail(ErrorKind::kBadInput, "run.gcode not found in archive");
  auto text = zip.Read("run.gcode", kMaxGcodeBytes);
  if (!text) return text.error();
  czipConfig h;
  std::string_view rest = *text;
  for (std::string_view line; NextLine(rest, line);) {
    // Fields whose lines were not reached keep their defaults, zero or empty.
    if (line.size() > kMaxLine || !h.Unmarshal(line)) break;
  }

  auto print = std::make_unique<Print>();
  auto pngs = ReadLayerMembers(zip, h.TotalLayer, archiveBytes, layerName);
  if (!pngs) return pngs.error();
  print->layerPng = std::move(*pngs);

  Properties& props = print->Properties;
  TESSIVAR_TRY(ReadPreviewMember(zip, "preview_cropping.png", PreviewType::Tiny, props));
  TESSIVAR_TRY(ReadPreviewMember(zip, "preview.png", PreviewType::Huge, props));
  props.Size.X = h.ResolutionX;
  props.Size.Y = h.ResolutionY;
  props.Size.Millimeter = {h.MachineX, h.MachineY};
  props.Size.Layers = h.TotalLayer;
  props.Size.LayerHeight = h.LayerHeight;
  Exposure& e = props.Exposure;
  e.LightOnTime = h.NormalExposureTime;
  e.LightOffTime = h.LightOffTime;
  // The header has no field for light power, so the reader sets 255 for normal and bottom layers,
  // whatever the layer blocks say.
  e.LightPWM = 255;
  e.LiftHeight = h.NormalLayerLiftHeight;
  e.LiftSpeed = h.NormalLayerLiftSpeed;
  e.RetractHeight = h.ZSlowUpDistance;
  e.RetractSpeed = h.NormalDropSpeed;
  Bottom& b = props.Bottom;
  b.LightOnTime = h.BottomLayerExposureTime;
  b.LightOffTime = h.BottomLightOffTime;
  b.LightPWM = 255;
  b.LiftHeight = h.BottomLayerLiftHeight;
  b.LiftSpeed = h.BottomLayerLiftSpeed;
  b.RetractHeight = h.ZSlowUpDistance;
  b.RetractSpeed = h.NormalDropSpeed;
  b.Count = h.BottomLayerCount;
  b.Transition = 0;
  props.Metadata["Machine"] = h.MachineType;
  return print;
}

}  // namespace

Result<std::unique_ptr<Printable>> Format::Decode(const Input& in, int64_t size) {
  return DecodeArchive<Print>(in, size, decode);
}

Result<std::unique_ptr<Print>> DecodeBytes(std::string data) { return DecodeArchiveBytes<Print>(std::move(data), decode); }

void Register() {
  RegisterFormatter(".zip", [](std::string_view suffix) { return std::make_unique<Format>(suffix); });
  // The second model is registered only when the first registration succeeds.
  if (!RegisterMachine("s400", "Kelant", "S400", 2560, 1600, 192, 120, ".zip")) return;
  (void)RegisterMachine("shuffle", "Phrozen", "Shuffle", 1440, 2560, 67.68f, 120.32f, ".zip");
}

}  // namespace tessivar::vatpress::czip
