/*
 * Writes and reads a zip archive of one PNG per layer and a G-code file that opens with the
 * print's settings as comment lines. The table kParams drives both Save and Load, so a setting is
 * looked up under the name it was written with. Encode adds the layers, then the G-code, then
 * finishes the archive. Decoding goes the other way round, since the G-code's name and slice count
 * tell which PNG members to read. The motion commands are not read back, so a decoded print has
 * only the general and bottom exposures.
 */
#include "vatpress/cws/cws.hpp"

#include "core/base/num.hpp"
#include "vatpress/png.hpp"
#include "vatpress/text.hpp"

namespace tessivar::vatpress::cws {
namespace {

constexpr const char* kBase = "vatpress";
constexpr const char* kVendor = "tessivar/vatpress";
constexpr uint64_t kMaxGcodeBytes = uint64_t(256) << 20;

using Member = std::variant<float cwsConfig::*, int64_t cwsConfig::*, bool cwsConfig::*, std::string cwsConfig::*>;

struct Param {
  const char* field;
  const char* lineName;  // nullptr: LineName(field)
  const char* unit;
  Member member;
};

// The order here is the order of the lines Save writes, and a row's position plus 1 is the index
// that FieldAttr and ValueByName use, 0 being the header. The names are part of the file format:
// after a change, Load skips the old name in existing files. A new row also needs the count below
// raised.
const Param kParams[] = {
    {"Xppm", "Pix per mm X", "", &cwsConfig::Xppm},
    {"Yppm", "Pix per mm Y", "", &cwsConfig::Yppm},
    {"XResolution", nullptr, "", &cwsConfig::XResolution},
    {"YResolution", nullptr, "", &cwsConfig::YResolution},
    {"LayerThickness", nullptr, "mm", &cwsConfig::LayerThickness},
    {"LayerTime", nullptr, "ms", &cwsConfig::LayerTime},
    {"RenderOutlines", nullptr, "", &cwsConfig::RenderOutlines},
    {"OutlineWidthInset", nullptr, "", &cwsConfig::OutlineWidthInset},
    {"OutlineWidthOutset", nullptr, "", &cwsConfig::OutlineWidthOutset},
    {"BottomLayersTime", nullptr, "ms", &cwsConfig::BottomLayersTime},
    {"BottomLayers", "Number of Bottom Layers", "", &cwsConfig::BottomLayers},
    {"BlankingLayerTime", nullptr, "ms", &cwsConfig::BlankingLayerTime},
    {"BuildDirection", nullptr, "", &cwsConfig::BuildDirection},
    {"LiftDistance", nullptr, "mm", &cwsConfig::LiftDistance},
    {"SlideTileValue", "Slide/Tilt Value", "", &cwsConfig::SlideTileValue},
    {"UseMainliftGCodeTab", "Use Mainlift GCode Tab", "", &cwsConfig::UseMainliftGCodeTab},
    {"AntiAliasing", nullptr, "", &cwsConfig::AntiAliasing},
    {"AntiAliasingValue", nullptr, "", &cwsConfig::AntiAliasingValue},
    {"ZLiftFeedRate", nullptr, "mm/min", &cwsConfig::ZLiftFeedRate},
    {"ZBottomLiftFeedRate", nullptr, "mm/min", &cwsConfig::ZBottomLiftFeedRate},
    {"ZLiftRetractRate", nullptr, "mm/min", &cwsConfig::ZLiftRetractRate},
    {"FlipX", nullptr, "", &cwsConfig::FlipX},
    {"FlipY", nullptr, "", &cwsConfig::FlipY},
    {"Layers", "Number of Slices", "", &cwsConfig::Layers},
};
constexpr int kParamCount = int(sizeof kParams / sizeof kParams[0]);
static_assert(kParamCount == 24);

std::string lineNameOf(const Param& p) { return p.lineName ? p.lineName : LineName(p.field); }

// Milliseconds of a time in seconds, truncated (float32 product, as the fields are float32).
int64_t millis(float s) { return SaturatingCast<int64_t>(s * 1000.0f); }

std::string layerName(const std::string& base, int64_t i) {
  return base + Sprintf("%04lld.png", static_cast<long long>(i));
}

std::string_view trim(std::string_view s, std::string_view chars) {
  while (!s.empty() && chars.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

}  // namespace

// Puts a space before each capital but the first, so LayerTime becomes "Layer Time". Neighbouring
// capitals are split too: UseMainliftGCodeTab would give "G Code", which is why its row names the
// line itself.
std::string LineName(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (i > 0 && field[i] >= 'A' && field[i] <= 'Z') out += ' ';
    out += field[i];
  }
  return out;
}

std::string cwsHeader::String() const {
  return Sprintf("%s %s %s %s %d-%02d-%02d %02d:%02d:%02d", Vendor.c_str(), SlicerName.c_str(), SlicerVersion.c_str(),
                 SlicerArch.c_str(), Timestamp.Year, Timestamp.Month, Timestamp.Day, Timestamp.Hour, Timestamp.Minute,
                 Timestamp.Second);
}

// An index outside 1 to kParamCount is no error: it gives the header text with an empty name and
// unit.
cwsConfig::Attr cwsConfig::FieldAttr(int index) const {
  if (index < 1 || index > kParamCount) return {Header.String(), "", ""};
  const Param& p = kParams[index - 1];
  Attr a;
  a.Name = lineNameOf(p);
  // The leading space matters to Load, which ends a value at the first space; "8000ms" would not
  // parse as a number.
  a.Unit = *p.unit ? std::string(" ") + p.unit : "";
  std::visit(
      [&](auto m) {
        using T = std::remove_cvref_t<decltype(this->*m)>;
        const T& v = this->*m;
        // Three decimals are kept, so a value can shift on its way through a file: 1410 pixels
        // over 73 mm is written as 19.315 per mm, which decodes to about 73.0003 mm.
        if constexpr (std::is_same_v<T, float>) a.Value = Sprintf("%1.3f", double(v));
        else if constexpr (std::is_same_v<T, int64_t>) a.Value = std::to_string(v);
        else if constexpr (std::is_same_v<T, bool>) a.Value = v ? "True" : "False";
        else a.Value = v;
      },
      p.member);
  return a;
}

// The match is exact, case and spaces included. The result is one more than the row's position,
// leaving 0 for an unknown name.
int cwsConfig::ValueByName(std::string_view lineName) {
  for (int i = 0; i < kParamCount; ++i)
    if (lineNameOf(kParams[i]) == lineName) return i + 1;
  return 0;
}

std::string cwsConfig::Save() const {
  std::string out = "; " + Header.String() + "\n";
  out += ";(****Build and Slicing Parameters****)\n";
  for (int i = 1; i <= kParamCount; ++i) {
    const Attr a = FieldAttr(i);
    // Load looks for " = ", and the space before the sign comes from the padding, so a name may
    // have at most 23 characters. "Number of Bottom Layers" has exactly 23; one of 24 would be
    // written but never found again.
    out += Sprintf(";(%-24s= %s%s )\n", a.Name.c_str(), a.Value.c_str(), a.Unit.c_str());
  }
  out += ";(****Machine Configuration ******)\n";
  const float px = float(XResolution) / Xppm, py = float(YResolution) / Yppm, pz = float(Layers) * LayerThickness;
  out += Sprintf(";(%-24s= %1.2fmm )\n", "Platform X Size", double(px));
  out += Sprintf(";(%-24s= %1.2fmm )\n", "Platform Y Size", double(py));
  out += Sprintf(";(%-24s= %1.2fmm )\n", "Platform Z Size", double(pz));
  for (const char* axis : {"Max X Feedrate", "Max Y Feedrate", "Max Z Feedrate"})
    out += Sprintf(";(%-24s= %dmm/min )\n", axis, 200);
  out += Sprintf(";(%-24s= %s )\n", "Machine Type", "UV_LCD");
  // Load matches this line too, as it carries the same name as the Layers row, and so sets the
  // count a second time.
  out += ";Number of Slices = " + std::to_string(Layers) + "\n";
  return out;
}

// Lines without " = " or with an unknown name are skipped; only a known name with a bad value is
// an error. A field without a line keeps what it held, a repeated name takes the last value, and a
// failure leaves earlier fields already changed.
Status cwsConfig::Load(std::string_view text) {
  size_t lineNo = 0;
  for (std::string_view line; NextLine(text, line);) {
    ++lineNo;
    if (line.size() < 3 || line[0] != ';') continue;
    const std::string_view rest = line.substr(1);
    const size_t eq = rest.find(" = ");
    if (eq == std::string_view::npos) continue;
    const std::string_view name = trim(rest.substr(0, eq), " (");
    std::string_view right = rest.substr(eq + 3);
    while (!right.empty() && right.front() == ' ') right.remove_prefix(1);
    // The value ends at the first space, which drops the unit and the closing bracket: "8000 ms )"
    // gives 8000. Text values must therefore hold no spaces, as with the underscore in Bottom_Up.
    const std::string_view value = trim(right.substr(0, right.find(' ')), " )");
    const int idx = ValueByName(name);
    if (idx == 0) continue;
    Status s = std::visit(
        [&](auto m) -> Status {
          using T = std::remove_cvref_t<decltype(this->*m)>;
          T& v = this->*m;
          if constexpr (std::is_same_v<T, float>) {
            auto r = ParseFloat32(value);
            if (!r) return r.error();
            v = *r;
          } else if constexpr (std::is_same_v<T, int64_t>) {
            auto r = ParseSignedDecimal(value);
            if (!r) return r.error();
            v = *r;
          } else if constexpr (std::is_same_v<T, bool>) {
            auto r = ParseBool(value);
            if (!r) return r.error();
            v = *r;
          } else {
            v = std::string(value);
          }
          return Ok();
        },
        kParams[idx - 1].member);
    if (!s) {
      return Fail("line " + std::to_string(lineNo) + ": " + std::string(name) + ": invalid value \"" +
                  std::string(value) + "\": " + s.error().Message());
    }
  }
  return Ok();
}

std::string GcodeBody(const Printable& p, int64_t layers) {
  std::string out = "\nG28\nG21 ;Set units to be mm\nG91 ;Relative Positioning\nM17 ;Enable motors\n;<Slice> Blank\nM106 S0\n";
  float zPrev = 0;
  for (int64_t i = 0; i < layers; ++i) {
    const float z = p.LayerZ(i);
    const Exposure e = p.LayerExposure(i);
    const int64_t f = SaturatingCast<int64_t>(e.LiftSpeed);
    // Moves are relative, so this one undoes the lift that ended the previous pass and adds the
    // layer's step: from 0.05 to 0.10 with a lift of 5 it writes Z-4.950. Layer 0 has no lift to
    // undo and is lit without a move. At F100 the delay is 7200.
    if (i > 0) {
      out += Sprintf("G1 Z%1.3f F%lld\n", double((z - zPrev) - e.LiftHeight), static_cast<long long>(f));
      // A lift speed of 0 or less has no travel time to wait for.
      out += Sprintf(";<Delay> %lld\n", static_cast<long long>(f > 0 ? 720000 / f : 0));
    }
    out += Sprintf("\n;<Slice> %lld\n", static_cast<long long>(i));
    // The light is switched off again before the lift below, so that nothing moves during the
    // exposure.
    out += Sprintf("M106 S%d\n;<Delay> %lld\n", int(e.LightPWM), static_cast<long long>(millis(e.LightOnTime)));
    out += "M106 S0\n;<Slice> Blank\n";
    out += Sprintf("G1 Z%1.3f F%lld\n", double(e.LiftHeight), static_cast<long long>(f));
    zPrev = z;
  }
  out += "\nM18 ;Disable Motors\nM106 S0\nG1 Z80\n;<Completed>\n";
  return out;
}

Status Format::Encode(Output& out, const Printable& p) {
  ZipOut zip(out);
  const Size size = p.Size();
  const Exposure exp = p.Exposure();
  const Bottom bottom = p.Bottom();
  const std::string base = kBase;

  // A failed layer is held: the G-code still goes in, and the layer's failure is the result.
  const Status layers = AddLayerMembers(
      zip, size.Layers, [&](int64_t i) { return LayerPngMember(p, size, i, layerName(base, i)); }, Run);

  cwsConfig c;
  c.Header = {kVendor, "vatpress", "v0.0.0", "64-bits", LocalTime(Now())};
  c.Xppm = float(size.X) / size.Millimeter.X;
  c.Yppm = float(size.Y) / size.Millimeter.Y;
  c.XResolution = size.X;
  c.YResolution = size.Y;
  c.LayerThickness = size.LayerHeight;
  c.LayerTime = millis(exp.LightOnTime);
  c.RenderOutlines = false;
  c.OutlineWidthInset = 2;
  c.OutlineWidthOutset = 0;
  c.BottomLayersTime = millis(bottom.LightOnTime);
  c.BottomLayers = bottom.Count;
  c.BlankingLayerTime = millis(exp.LightOffTime);
  c.BuildDirection = "Bottom_Up";
  // The fraction is lost here: a lift of 5.5 is stored as 5 and decoded as 5, though the G-code
  // moves keep 5.500.
  c.LiftDistance = SaturatingCast<int64_t>(exp.LiftHeight);
  c.SlideTileValue = 0;
  c.UseMainliftGCodeTab = false;
  c.AntiAliasing = true;
  c.AntiAliasingValue = 2;
  c.ZLiftFeedRate = exp.LiftSpeed;
  c.ZBottomLiftFeedRate = bottom.LiftSpeed;
  c.ZLiftRetractRate = exp.RetractSpeed;
  c.FlipX = true;
  c.FlipY = true;
  c.Layers = size.Layers;

  const Status gcode = zip.Add(base + ".gcode", c.Save() + GcodeBody(p, size.Layers));
  // Finish runs even after a failure. The caller gets the first failure in the order layers,
  // G-code, archive end.
  const Status finished = zip.Finish();
  if (!layers) return layers;
  if (!gcode) return gcode;
  return finished;
}

namespace {

Result<std::unique_ptr<Print>> decode(Result<ZipIn> opened, uint64_t archiveBytes) {
  if (!opened) return opened.error();
  const ZipIn& zip = *opened;
  std::string base = kBase;
  // The G-code's name gives the base of the layer names: job.gcode leads to job0000.png. If there
  // are several, the last one listed wins; if there is none, the default stays and the error names
  // vatpress.gcode.
  for (const std::string& n : zip.Names()) {
    if (n.size() >= 6 && n.compare(n.size() - 6, 6, ".gcode") == 0) base = n.substr(0, n.size() - 6);
  }
  const std::string gcodeName = base + ".gcode";
  if (!zip.Has(gcodeName)) return Fail(gcodeName + " not found in archive");
  auto text = zip.Read(gcodeName, kMaxGcodeBytes);
  if (!text) return text.error();
  cwsConfig c;
  if (Status s = c.Load(*text); !s) return Error::Wrap(gcodeName + ": ", s.error());
  // Checked before the count is used to read the layer members.
  if (c.Layers < 0) return Fail(gcodeName + ": number of slices " + std::to_string(c.Layers) + " is negative");

  auto print = std::make_unique<Print>();
  auto pngs = ReadLayerMembers(zip, c.Layers, archiveBytes, [&](int64_t i) { return layerName(base, i); });
  if (!pngs) return pngs.error();
  print->layerPng = std::move(*pngs);

  Properties& props = print->Properties;
  TESSIVAR_TRY(ReadPreviewMember(zip, "thumbnail/thumbnail400x400.png", PreviewType::Tiny, props));
  TESSIVAR_TRY(ReadPreviewMember(zip, "thumbnail/thumbnail800x480.png", PreviewType::Huge, props));

  props.Size.X = c.XResolution;
  props.Size.Y = c.YResolution;
  props.Size.Millimeter.X = float(c.XResolution) / c.Xppm;
  props.Size.Millimeter.Y = float(c.YResolution) / c.Yppm;
  props.Size.Layers = c.Layers;
  props.Size.LayerHeight = c.LayerThickness;
  Exposure& e = props.Exposure;
  e.LightOnTime = float(c.LayerTime) / 1000;
  e.LightOffTime = float(c.BlankingLayerTime) / 1000;
  // The parameter table has no light level and the M106 values in the motion part are not read, so
  // both exposures get 255.
  e.LightPWM = 255;
  e.LiftHeight = float(c.LiftDistance);
  e.LiftSpeed = c.ZLiftFeedRate;
  e.RetractHeight = 0;
  e.RetractSpeed = c.ZLiftRetractRate;
  Bottom& b = props.Bottom;
  b.LightOnTime = float(c.BottomLayersTime) / 1000;
  b.LightOffTime = float(c.BlankingLayerTime) / 1000;
  b.LightPWM = 255;
  b.LiftHeight = 0;
  b.LiftSpeed = c.ZBottomLiftFeedRate;  // the bottom layers' own speed, which the file carries
  b.RetractHeight = 0;
  b.RetractSpeed = c.ZLiftRetractRate;
  b.Count = c.BottomLayers;
  b.Transition = 0;
  return print;
}

}  // namespace

Result<std::unique_ptr<Printable>> Format::Decode(const Input& in, int64_t size) {
  return DecodeArchive<Print>(in, size, decode);
}

// Takes an archive already in memory through the same decode as Format::Decode.
Result<std::unique_ptr<Print>> DecodeBytes(std::string data) { return DecodeArchiveBytes<Print>(std::move(data), decode); }

void Register() {
  RegisterFormatter(".cws", [](std::string_view suffix) { return std::make_unique<Format>(suffix); });
  (void)RegisterMachine("elfin", "Nova3D", "Elfin", 1410, 2550, 73, 132, ".cws");
}

}  // namespace tessivar::vatpress::cws
