/*
 * Holds the print model's JSON tables, its per-layer arithmetic and the checks on layer images. A
 * Print answers from its Properties: LayerExposure picks bottom, blended or normal values, and
 * LayerZ derives the height from the index. LayerRows asks LayerImage for a picture, passes it
 * through CheckLayerImage and hands out its rows. Failures go through LayerError, which adds the
 * layer number and lets Corrupt decide the kind.
 */
#include "vatpress/print.hpp"

#include <climits>
#include <cmath>

#include "core/base/num.hpp"

namespace tessivar::vatpress {

// Built on the first call and never deleted, so references to the table stay valid even while
// other statics are destroyed. The four Fields functions below work the same way.
const field::Table<SizeMillimeter>& SizeMillimeter::Fields() {
  static const auto* table = [] {
    auto* t = new field::Table<SizeMillimeter>;
    t->Add("X", &SizeMillimeter::X).Add("Y", &SizeMillimeter::Y);
    return t;
  }();
  return *table;
}

const field::Table<Size>& Size::Fields() {
  static const auto* table = [] {
    auto* t = new field::Table<Size>;
    t->Add("X", &Size::X)
        .Add("Y", &Size::Y)
        .Add("Millimeter", &Size::Millimeter)
        .Add("Layers", &Size::Layers)
        .Add("LayerHeight", &Size::LayerHeight);
    return t;
  }();
  return *table;
}

const field::Table<Exposure>& Exposure::Fields() {
  static const auto* table = [] {
    auto* t = new field::Table<Exposure>;
    t->Add("LightOnTime", &Exposure::LightOnTime)
        .Add("LightOffTime", &Exposure::LightOffTime)
        .AddOmitEmpty("LightPWM", &Exposure::LightPWM)
        .Add("LiftHeight", &Exposure::LiftHeight)
        .Add("LiftSpeed", &Exposure::LiftSpeed)
        .AddOmitEmpty("RetractHeight", &Exposure::RetractHeight)
        .AddOmitEmpty("RetractSpeed", &Exposure::RetractSpeed);
    return t;
  }();
  return *table;
}

const field::Table<Bottom>& Bottom::Fields() {
  static const auto* table = [] {
    auto* t = new field::Table<Bottom>;
    t->Embed(Exposure::Fields()).Add("Count", &Bottom::Count).Add("Transition", &Bottom::Transition);
    return t;
  }();
  return *table;
}

// The pointer form of any_cast gives nullptr on another type instead of throwing. The match is
// exact: a value stored as const char* is not a text here.
const std::string* MetadataText(const MetadataValue& v) { return std::any_cast<std::string>(&v); }

namespace {

void writeMetadata(const std::map<std::string, MetadataValue>& m, json::Writer& w) {
  w.BeginObject();
  for (const auto& [k, v] : m) {
    w.Key(k);
    if (const auto* s = MetadataText(v)) w.String(*s);
    else if (const auto* j = std::any_cast<json::OrderedJson>(&v)) w.Value(*j);
    else if (const auto* j2 = std::any_cast<json::Json>(&v)) w.Value(*j2);
    else w.Null();  // a format's own record has no JSON form here
  }
  w.EndObject();
}

// Null empties the map, while an object is merged in: its keys replace equal ones and the others
// stay. Texts are stored as std::string because MetadataText finds only that type.
void readMetadata(std::map<std::string, MetadataValue>& m, const field::Json& j, field::Errors& e) {
  if (j.is_null()) {
    m.clear();
    return;
  }
  if (!j.is_object()) return e.Mismatch("Metadata", j, "object");
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (it.value().is_string()) m[it.key()] = it.value().get<std::string>();
    else m[it.key()] = json::OrderedJson(it.value());
  }
}

}  // namespace

const field::Table<Properties>& Properties::Fields() {
  static const auto* table = [] {
    auto* t = new field::Table<Properties>;
    t->Add("Size", &Properties::Size)
        .Add("Exposure", &Properties::Exposure)
        .Add("Bottom", &Properties::Bottom)
        // Previews are images of their own in every file; their JSON key is read past.
        .Custom(
            "Metadata", [](const Properties& p, json::Writer& w) { writeMetadata(p.Metadata, w); },
            [](Properties& p, const field::Json& j, field::Errors& e) { readMetadata(p.Metadata, j, e); })
        .OmitWhen([](const Properties& p) { return p.Metadata.empty(); });
    return t;
  }();
  return *table;
}

// A speed of 0 leaves its move out instead of dividing by it. For example 8 s on, 1 s off and a 6
// mm lift at 96 mm/min without a retract speed give 8 + 1 + 3.75 + 3.75 = 16.5 s.
int64_t Exposure::Duration() const {
  float t = LightOnTime + LightOffTime;
  if (LiftSpeed > 0) t += LiftHeight / LiftSpeed * 60;
  if (RetractSpeed > 0) t += (2 * RetractHeight + LiftHeight) / RetractSpeed * 60;
  else if (LiftSpeed > 0) t += LiftHeight / LiftSpeed * 60;  // the way back at lift speed
  return SaturatingCast<int64_t>(t * 1e9f);
}

Exposure Exposure::Interpolate(const Exposure& target, float f) const {
  Exposure r;
  // The times blend with the product in double, as the stored values were always computed.
  r.LightOnTime = LightOnTime + float(double(target.LightOnTime - LightOnTime) * double(f));
  r.LightOffTime = LightOffTime + float(double(target.LightOffTime - LightOffTime) * double(f));
  // Left unset so that LayerExposure fills in 255: a blended layer carries the LightPWM of neither
  // end.
  r.LightPWM = 0;
  r.LiftHeight = LiftHeight + (target.LiftHeight - LiftHeight) * f;
  r.LiftSpeed = LiftSpeed + (target.LiftSpeed - LiftSpeed) * f;
  r.RetractHeight = RetractHeight + (target.RetractHeight - RetractHeight) * f;
  r.RetractSpeed = RetractSpeed + (target.RetractSpeed - RetractSpeed) * f;
  return r;
}

// With Count 5 and Transition 3, layers 0 to 4 get the bottom exposure, layers 5, 6 and 7 blend
// with f = 1/4, 2/4 and 3/4, and layer 8 is the first normal one.
Exposure Properties::LayerExposure(int64_t i) const {
  const int64_t count = Bottom.Count, transition = Bottom.Transition;
  vatpress::Exposure e;
  // Count and transition come from files: the distance past the bottom layers is taken in
  // unsigned arithmetic (i >= count there) so that no extreme count overflows it.
  const uint64_t past = i < count ? 0 : uint64_t(i) - uint64_t(count);
  if (i < count) {
    e = static_cast<const vatpress::Exposure&>(Bottom);
  } else if (transition > 0 && past < uint64_t(transition)) {
    const float f = float(double(past) + 1) / float(double(transition) + 1);
    e = static_cast<const vatpress::Exposure&>(Bottom).Interpolate(Exposure, f);
  } else {
    e = Exposure;
  }
  if (e.LightPWM == 0) e.LightPWM = 255;
  return e;
}

// Multiplying and rounding in double keeps the float error of LayerHeight from growing with i:
// layer 2 at 0.05 mm gives 0.15.
float Properties::LayerZ(int64_t i) const {
  const double z = double(i + 1) * double(Size.LayerHeight);
  return float(std::round(z * 100) / 100);
}

// Both sides are compared with INT_MAX before they are multiplied, so the product stays below 2^62
// and cannot overflow. A size of exactly 2^30 pixels still passes.
Result<image::Rectangle> LayerBounds(const vatpress::Size& s) {
  if (s.X <= 0 || s.Y <= 0) {
    return Fail("print size " + std::to_string(s.X) + " x " + std::to_string(s.Y) +
                " pixels has no layer image");
  }
  // Images index rows with int and keep X x Y bytes; 2^30 pixels (1 GiB) is far beyond any
  // printer's screen.
  if (s.X > INT_MAX || s.Y > INT_MAX || s.X * s.Y > (int64_t(1) << 30)) {
    return Fail("print size " + std::to_string(s.X) + " x " + std::to_string(s.Y) +
                " pixels is too large");
  }
  return image::Rect(0, 0, int(s.X), int(s.Y));
}

// The index is printed as given, counting from 0.
Error LayerError(int64_t index, const Error& cause) {
  return Corrupt(Error::Wrap("Layer " + std::to_string(index) + ": ", cause));
}

// The kind is looked at first, then the code of the error and of its causes, so a failed read deep
// in the chain keeps its meaning. Calling this again on its own result changes nothing.
Error Corrupt(Error e) {
  if (e.Kind() != ErrorKind::kUnspecified) return e;
  for (const Error* c = &e; c; c = c->Cause())
    if (c->Code() != 0) return e;
  e.WithKind(ErrorKind::kBadInput);
  return e;
}

Status CheckLayerImage(const image::Image& img, const vatpress::Size& s) {
  if (img.ColorModel() != image::Model::Gray) {
    return Fail("image is " + std::string(image::ModelName(img.ColorModel())) + ", not 8-bit grey");
  }
  // Only the extent is compared, not the origin, so an image whose bounds start elsewhere than (0,
  // 0) passes too.
  const image::Rectangle b = img.Bounds();
  if (b.Dx() != s.X || b.Dy() != s.Y) {
    return Fail("image is " + std::to_string(b.Dx()) + " x " + std::to_string(b.Dy()) +
                " pixels, the print is " + std::to_string(s.X) + " x " + std::to_string(s.Y));
  }
  return Ok();
}

// An error of LayerImage goes on unchanged, as its text already names the layer; only the check's
// failure is wrapped here. Row numbers are taken relative to the image's top edge, and the row
// pointers die with the local image.
Status Printable::LayerRows(int64_t index, const LayerRowFn& row) const {
  auto img = LayerImage(index);
  if (!img) return img.error();
  if (Status ok = CheckLayerImage(*img, Size()); !ok) return LayerError(index, ok.error());
  const image::Rectangle b = img->Bounds();
  for (int y = b.Min.Y; y < b.Max.Y; ++y) row(y - b.Min.Y, img->View().Row(y));
  return Ok();
}

// The index serves only the error text: it is not compared with Size.Layers.
Result<image::Image> Print::LayerImage(int64_t index) const {
  auto r = LayerBounds(Properties.Size);
  if (!r) return LayerError(index, r.error());
  return image::Image(image::Model::Gray, *r);
}

// The pointer leads into the map's own node, so adding other keys leaves it valid, but erasing
// this key does not.
const MetadataValue* Print::Metadata(const std::string& key) const {
  auto it = Properties.Metadata.find(key);
  return it == Properties.Metadata.end() ? nullptr : &it->second;
}

std::vector<std::string> Print::MetadataKeys() const {
  std::vector<std::string> k;
  for (const auto& [key, v] : Properties.Metadata) k.push_back(key);
  return k;
}

const image::Image* Print::Preview(PreviewType type) const {
  auto it = Properties.Preview.find(type);
  return it == Properties.Preview.end() ? nullptr : &it->second;
}

// Unlike LayerBounds this reports no error for an empty or oversized print, so it is no check to
// make before allocating.
image::Rectangle Print::Bounds() const {
  return image::Rect(0, 0, SaturatingCast<int>(double(Properties.Size.X)),
                     SaturatingCast<int>(double(Properties.Size.Y)));
}

// The stored type must be exactly uint8_t: an int, or a number read from JSON, gives the fallback.
uint8_t Print::GetMetadataUint8(const std::string& key, uint8_t fallback) const {
  const MetadataValue* v = Metadata(key);
  if (!v) return fallback;
  if (const auto* u = std::any_cast<uint8_t>(v)) return *u;
  return fallback;
}

}  // namespace tessivar::vatpress
