// The print model of the printer-file library: every printer file, whatever its format, is
// described by one Printable (size, default, bottom and per-layer exposure, layer heights, layer
// images, two previews, free metadata). Readers return a Printable; writers take one.
//
// Rules every implementation keeps:
// - LayerImage, LayerExposure and LayerZ are called from several layer tasks at once; answer
//   them from data that is not changed after the print was built, and return a fresh image
//   from each LayerImage call.
// - LayerImage can fail (a stored layer that does not decode); the failure reads
//   "Layer N: <cause>" and ends the conversion that asked, never the process.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "records/field/field.hpp"
#include "slicing/raster/image/image.hpp"

namespace tessivar::vatpress {

// The physical size of the image area in millimetres.
struct SizeMillimeter {
  float X = 0;  // width
  float Y = 0;  // depth
  static const field::Table<SizeMillimeter>& Fields();
};

struct Size {
  int64_t X = 0;  // image width in pixels
  int64_t Y = 0;  // image height in pixels
  vatpress::SizeMillimeter Millimeter;
  int64_t Layers = 0;
  float LayerHeight = 0;  // mm
  static const field::Table<Size>& Fields();
};

// How one layer is cured and how the plate moves after it.
struct Exposure {
  float LightOnTime = 0;   // s
  float LightOffTime = 0;  // s
  uint8_t LightPWM = 0;    // 255 full power; 0 means unset and LayerExposure reads it as 255
  float LiftHeight = 0;    // mm
  float LiftSpeed = 0;     // mm/min
  float RetractHeight = 0; // mm
  float RetractSpeed = 0;  // mm/min

  // Time one layer takes, in units of 10^-9 s (float32 seconds, truncated).
  int64_t Duration() const;
  // The exposure the fraction f of the way from this one to target (LightPWM 0).
  vatpress::Exposure Interpolate(const vatpress::Exposure& target, float f) const;

  friend bool operator==(const Exposure&, const Exposure&) = default;
  static const field::Table<Exposure>& Fields();
};

// The exposure of the first layers; its seven exposure keys sit at the top level in JSON.
struct Bottom : Exposure {
  int64_t Count = 0;       // bottom layers
  int64_t Transition = 0;  // layers blending from the bottom to the normal exposure

  friend bool operator==(const Bottom&, const Bottom&) = default;
  static const field::Table<Bottom>& Fields();
};

// Names a preview image.
enum class PreviewType : uint8_t { Tiny = 0, Huge = 1 };

// Free metadata values: std::string for texts (what "is a text" means to the writers), a
// format's own record type where a format carries one across, json::OrderedJson for anything
// read from JSON that is not a text.
using MetadataValue = std::any;
// The text under the value, or nullptr when it holds something else.
const std::string* MetadataText(const MetadataValue& v);

struct Properties {
  vatpress::Size Size;
  vatpress::Exposure Exposure;  // normal layers
  vatpress::Bottom Bottom;
  std::map<PreviewType, image::Image> Preview;  // not part of the JSON form
  std::map<std::string, MetadataValue> Metadata;  // "Metadata", left out when empty

  // The exposure of layer i: bottom, transition blend, normal; LightPWM 0 read as 255.
  vatpress::Exposure LayerExposure(int64_t i) const;
  // The height of layer i's top: (i + 1) x LayerHeight rounded to 0.01 mm.
  float LayerZ(int64_t i) const;
  static const field::Table<Properties>& Fields();
};

// One row of a layer: Size().X grey pixels, valid during the call. y counts from 0; a row 0
// after others starts the layer over (the rows so far are to be dropped).
using LayerRowFn = std::function<void(int64_t y, const uint8_t* row)>;

class Printable {
 public:
  virtual ~Printable() = default;
  virtual vatpress::Bottom Bottom() const = 0;
  virtual vatpress::Exposure Exposure() const = 0;
  virtual vatpress::Exposure LayerExposure(int64_t index) const = 0;
  // Layer index as an 8-bit grey image of Size().X by Size().Y pixels (0 dark, 255 lit).
  virtual Result<image::Image> LayerImage(int64_t index) const = 0;
  // Layer index row by row, top to bottom, as LayerImage gives it once CheckLayerImage passes
  // it (its failure is "Layer <index>: <cause>"); the default walks LayerImage's image. Prints
  // that keep their layers encoded decode them row by row, without the whole image.
  virtual Status LayerRows(int64_t index, const LayerRowFn& row) const;
  virtual float LayerZ(int64_t index) const = 0;
  // The value under key, or nullptr when there is none. Valid while the print lives.
  virtual const MetadataValue* Metadata(const std::string& key) const = 0;
  virtual std::vector<std::string> MetadataKeys() const = 0;
  // The preview of a type, or nullptr when there is none. Valid while the print lives.
  virtual const image::Image* Preview(PreviewType type) const = 0;
  virtual vatpress::Size Size() const = 0;
};

// The base print record: answers Printable from its Properties. Formats embed it and override
// what they keep themselves (usually LayerImage).
class Print : public Printable {
 public:
  Print() = default;
  explicit Print(vatpress::Properties p) : Properties(std::move(p)) {}

  vatpress::Bottom Bottom() const override { return Properties.Bottom; }
  vatpress::Exposure Exposure() const override { return Properties.Exposure; }
  vatpress::Exposure LayerExposure(int64_t index) const override { return Properties.LayerExposure(index); }
  // A new all-zero grey image of the print's size.
  Result<image::Image> LayerImage(int64_t index) const override;
  float LayerZ(int64_t index) const override { return Properties.LayerZ(index); }
  const MetadataValue* Metadata(const std::string& key) const override;
  std::vector<std::string> MetadataKeys() const override;
  const image::Image* Preview(PreviewType type) const override;
  vatpress::Size Size() const override { return Properties.Size; }

  // The pixel rectangle (0, 0) to (Size.X, Size.Y).
  image::Rectangle Bounds() const;
  // The value under key when it is an unsigned 8-bit number, else fallback.
  uint8_t GetMetadataUint8(const std::string& key, uint8_t fallback) const;

  vatpress::Properties Properties;
};

// The layer rectangle of a size, or an error when the size has no image of that shape
// (a side 0 or negative, or larger than an image can be).
Result<image::Rectangle> LayerBounds(const vatpress::Size& s);

// The error of a layer that failed: "Layer <index>: <cause>". A layer that does not decode,
// is missing or does not fit the print is bad input (a cause's own kind, or a system error,
// stands).
Error LayerError(int64_t index, const Error& cause);

// A reader's failure as a file that is not what its format says (truncated, corrupt, out of
// range): kBadInput, unless the failure already has a kind or is a system error (a read that
// failed says so itself, a missing file is not found).
Error Corrupt(Error e);

// Checks that an image is an 8-bit grey image of the size's shape, as LayerImage promises.
Status CheckLayerImage(const image::Image& img, const vatpress::Size& s);

}  // namespace tessivar::vatpress
