// CWS: a zip archive of one PNG a layer and one G-code file whose leading comment lines carry
// the build parameters.
//   "<base>%04d.png"   the layer images, 8-bit grey (base "vatpress"; the index grows past four
//                      digits when it needs to)
//   "<base>.gcode"     the comment header (one ";(name = value unit )" line a parameter), then
//                      the body: exposure on, delay, exposure off, lift, lower, layer by layer
// Layers are encoded in parallel and stored in layer order, then the G-code.
//
// The reader takes the base from the archive's last member ending in ".gcode" ("vatpress"
// without one) and the print's description from the comment header.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vatpress/archive.hpp"
#include "vatpress/format.hpp"
#include "vatpress/layers.hpp"

namespace tessivar::vatpress::cws {

// Who wrote the file: the first comment line.
struct cwsHeader {
  std::string Vendor;
  std::string SlicerName;
  std::string SlicerVersion;
  std::string SlicerArch;
  CivilTime Timestamp;  // local time
  // "<vendor> <name> <version> <arch> YYYY-MM-DD hh:mm:ss"
  std::string String() const;
};

// The build parameters, in the order of the comment lines.
struct cwsConfig {
  cwsHeader Header;
  float Xppm = 0;
  float Yppm = 0;
  int64_t XResolution = 0;
  int64_t YResolution = 0;
  float LayerThickness = 0;  // mm
  int64_t LayerTime = 0;     // ms
  bool RenderOutlines = false;
  int64_t OutlineWidthInset = 0;
  int64_t OutlineWidthOutset = 0;
  int64_t BottomLayersTime = 0;  // ms
  int64_t BottomLayers = 0;
  int64_t BlankingLayerTime = 0;  // ms
  std::string BuildDirection;
  int64_t LiftDistance = 0;  // mm
  int64_t SlideTileValue = 0;
  bool UseMainliftGCodeTab = false;
  bool AntiAliasing = false;
  float AntiAliasingValue = 0;
  float ZLiftFeedRate = 0;        // mm/min
  float ZBottomLiftFeedRate = 0;  // mm/min
  float ZLiftRetractRate = 0;     // mm/min
  bool FlipX = false;
  bool FlipY = false;
  int64_t Layers = 0;

  // One parameter: its value text, line name and unit text (" mm", " ms", " mm/min" or "").
  struct Attr {
    std::string Value;
    std::string Name;
    std::string Unit;
  };
  // Field index 1 to 24 (0 is the header).
  Attr FieldAttr(int index) const;
  // The index (1 to 24) of the parameter with that line name, 0 when none has it.
  static int ValueByName(std::string_view lineName);

  // Writes the comment header.
  std::string Save() const;
  // Fills the record from comment lines; the first value that does not parse ends it.
  Status Load(std::string_view text);
};

// The parameter line name of a field name: a blank before every upper-case letter but the
// first character ("LayerThickness" -> "Layer Thickness").
std::string LineName(std::string_view field);

class Format final : public Formatter {
 public:
  explicit Format(std::string_view suffix) : Formatter(suffix) {}
  Result<std::unique_ptr<Printable>> Decode(const Input& in, int64_t size) override;
  Status Encode(Output& out, const Printable& p) override;
  RunOptions Run;  // layer workers (0: one per usable processor)
};

class Print final : public PngLayerPrint {};

// Reads CWS bytes in memory (the fuzz target's entry).
Result<std::unique_ptr<Print>> DecodeBytes(std::string data);

// The G-code body after the comment header.
std::string GcodeBody(const Printable& p, int64_t layers);

// Registers ".cws" and the "elfin" model.
void Register();

}  // namespace tessivar::vatpress::cws
