// ZCODEX: a zip archive of
//   "ResinSlicesData/Slice%05d.png"   one 8-bit grey PNG a layer, in layer order
//   "UserSettingsData", "ResinMetadata"   compact JSON descriptions, a line feed after each
//   "Preview.png"                     the tiny preview, else the huge one, when there is one
// The two records carry over through the metadata keys "zcodex/UserSettingsData" and
// "zcodex/ResinMetadata": a print read from a ZCODEX file writes them back into a new one.
//
// The reader takes the slice of each layer from the "<Slice> n" lines of the G-code member
// "ResinGCodeData" when the archive has one (the printer's own files), else layer i is slice i
// (this writer's files); the image size is the first layer's, at 0.05 mm a pixel.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "records/field/field.hpp"
#include "vatpress/archive.hpp"
#include "vatpress/format.hpp"
#include "vatpress/layers.hpp"

namespace tessivar::vatpress::zcodex {

struct UserSettingsData {
  int64_t MaxLayer = 0;
  std::string PrintTime;
  float MaterialVolume = 0;
  int64_t IsAdvanced = 0;
  std::string Printer;
  std::string MaterialType;
  std::string MaterialId;
  std::string LayerThickness;  // "0.05 mm"
  int64_t RaftEnabled = 0;
  float RaftHeight = 0;
  float RaftOffset = 0;
  int64_t ModelLiftEnabled = 0;
  float ModelLiftHeight = 0;
  int64_t CrossSupportEnabled = 0;
  int64_t LayerExposureTime = 0;  // ms
  std::vector<std::string> LayerThicknessesDisplayTime;
  int64_t ExposureOffTime = 0;          // ms
  int64_t BottomLayerExposureTime = 0;  // ms
  int64_t BottomLayersCount = 0;
  int64_t SupportAdditionalExposureEnabled = 0;
  int64_t SupportAdditionalExposureTime = 0;
  float ZLiftDistance = 0;     // mm
  float ZLiftRetractRate = 0;  // mm/min
  float ZLiftFeedRate = 0;     // mm/min
  int64_t AntiAliasing = 0;
  int64_t XCorrection = 0;
  int64_t YCorrection = 0;
  int64_t HollowEnabled = 0;
  float HollowThickness = 0;
  float InfillDensity = 0;
  static const field::Table<UserSettingsData>& Fields();
};

struct ResinMetadataLayer {
  int64_t Layer = 0;
  float UsedMaterialVolume = 0;
  static const field::Table<ResinMetadataLayer>& Fields();
};

struct ResinMetadata {
  std::string Guid;
  std::string Material;
  int64_t MaterialId = 0;
  float LayerThickness = 0;  // mm
  int64_t PrintTime = 0;
  int64_t LayerTime = 0;         // ms
  int64_t BottomLayersTime = 0;  // ms
  int64_t AdditionalSupportLayerTime = 0;
  int64_t BottomLayersNumber = 0;
  int64_t BlankingLayerTime = 0;  // ms
  float TotalMaterialVolumeUsed = 0;
  float TotalMaterialWeightUsed = 0;
  int64_t TotalLayersCount = 0;
  bool DisableSettingsChanges = false;
  std::vector<int64_t> Pauses;
  std::vector<ResinMetadataLayer> Layers;  // written as [] when empty
  static const field::Table<ResinMetadata>& Fields();
};

inline constexpr const char* kUserSettingsKey = "zcodex/UserSettingsData";
inline constexpr const char* kResinMetadataKey = "zcodex/ResinMetadata";

class ZcodexFormat final : public Formatter {
 public:
  explicit ZcodexFormat(std::string_view suffix) : Formatter(suffix) {}
  Result<std::unique_ptr<Printable>> Decode(const Input& in, int64_t size) override;
  Status Encode(Output& out, const Printable& p) override;
  RunOptions Run;  // layer workers (0: one per usable processor)
};

// Other colour models of a stored layer come back as grey.
class Zcodex final : public PngLayerPrint {
 public:
  Zcodex() { convertColour = true; }
};

// The two documents as written (compact JSON and a line feed).
std::string UserSettingsJSON(const UserSettingsData& u);
std::string ResinMetadataJSON(const ResinMetadata& r);
// The records of a print (taken over from its metadata, with the print's values set over).
UserSettingsData UserSettingsOf(const Printable& p);
ResinMetadata ResinMetadataOf(const Printable& p);

// The slice number of each "<Delay_model>" line of a G-code text.
Result<std::vector<int64_t>> SliceList(std::string_view gcode);

// Reads ZCODEX bytes in memory (the fuzz target's entry).
Result<std::unique_ptr<Zcodex>> DecodeBytes(std::string data);

// Registers ".zcodex" and the "inkspire" model.
void Register();

}  // namespace tessivar::vatpress::zcodex
