// CZIP (".zip"): a zip archive of
//   "%d.png"                 one 8-bit grey PNG a layer, numbered from 1
//   "run.gcode"              the header (one ";key:value" comment line a czipConfig field),
//                            the start block, one block a layer, the end block
//   "preview_cropping.png"   the tiny preview, when the print has one
//   "preview.png"            the huge preview, when the print has one
// Layers are encoded in parallel and stored in layer order.
//
// The reader takes the print's description from the header lines at the top of "run.gcode"
// and stops at the first line that is not one (the start block).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "vatpress/archive.hpp"
#include "vatpress/format.hpp"
#include "vatpress/layers.hpp"

namespace tessivar::vatpress::czip {

// The header's "mirror" code: our writer always says mirrored (1). A read code outside these
// two is kept as it came.
enum class MirrorMode : int64_t { kNone = 0, kMirrored = 1 };

// The header of "run.gcode", in the order of its lines.
struct czipConfig {
  std::string FileName;
  std::string MachineType;
  float EstimatedPrintTime = 0;  // s
  float Volume = 0;
  std::string Resin;
  float Weight = 0;
  float Price = 0;
  float LayerHeight = 0;  // mm
  int64_t ResolutionX = 0;
  int64_t ResolutionY = 0;
  float MachineX = 0;  // mm
  float MachineY = 0;
  float MachineZ = 0;
  std::string ProjectType;
  float NormalExposureTime = 0;  // s
  float BottomLayExposureTime = 0;
  float BottomLayerExposureTime = 0;
  float NormalDropSpeed = 0;        // mm/min
  float NormalLayerLiftHeight = 0;  // mm
  float ZSlowUpDistance = 0;        // mm
  float NormalLayerLiftSpeed = 0;   // mm/min
  int64_t BottomLayCount = 0;
  int64_t BottomLayerCount = 0;
  MirrorMode Mirror = MirrorMode::kNone;
  int64_t TotalLayer = 0;
  float BottomLayerLiftHeight = 0;  // mm
  float BottomLayerLiftSpeed = 0;   // mm/min
  float BottomLightOffTime = 0;     // s
  float LightOffTime = 0;           // s

  // The header text: ";key:value\n" a field, the key the field name with a lower-case first
  // letter.
  std::string Marshal() const;
  // Takes one header line; false when it is no header line of a known key with a value that
  // parses. A text key with an empty value sets an empty text and answers true.
  bool Unmarshal(std::string_view line);
};

class Format final : public Formatter {
 public:
  explicit Format(std::string_view suffix) : Formatter(suffix) {}
  Result<std::unique_ptr<Printable>> Decode(const Input& in, int64_t size) override;
  Status Encode(Output& out, const Printable& p) override;
  RunOptions Run;  // layer workers (0: one per usable processor)
};

class Print final : public PngLayerPrint {
 public:
  czipConfig config;  // left empty by the reader
};

// The whole "run.gcode" text of a print with its header.
std::string RunGcode(const Printable& p, const czipConfig& header);

// Reads CZIP bytes in memory (the fuzz target's entry).
Result<std::unique_ptr<Print>> DecodeBytes(std::string data);

// Registers ".zip" and the "s400" and "shuffle" models.
void Register();

}  // namespace tessivar::vatpress::czip
