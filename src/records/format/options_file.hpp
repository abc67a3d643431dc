// The options file of a job folder ("options.json", and the archive member of that name): a
// plain record of what a job was sliced with and what it found, with every key the file has
// ever held, in the file's order and number forms. Keys nothing reads any more (the running
// flag, the legacy wall and hatching counts, the input file) are kept, so files stay as the
// printers and older folders have them. It is written once a job is set up or done, and is the
// only thing read back from a stored job folder.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/boundary/boundaries.hpp"
#include "records/area/area.hpp"
#include "records/field/field.hpp"
#include "records/format/multicure.hpp"
#include "records/machine/machine.hpp"
#include "records/profile/profile.hpp"

namespace tessivar::format {

struct OptionsFile {
  // The per-layer area statistics as the file holds them (key "Area").
  struct AreaTable {
    int64_t PlateID = 0;
    std::vector<area::LayerInfo> Layers;  // written as [] when empty
    bool Kill = false;
    static const field::Table<AreaTable>& Fields();
  };

  // ---- the job ----
  std::string Type;  // input kind
  std::string URL;
  int64_t PWidth = 0, PHeight = 0;  // screen, px
  float ScaleFactor = 0;
  int64_t StartLayer = 0;
  float SupportDepth = 0;  // the profile's layer depth, µm
  int64_t SupportLayerNumber = 0;
  double Thickness = 0;            // µm
  float XOffset = 0, YOffset = 0;  // screen position of the model origin, px
  float ZOffset = 0;               // mm
  double XPixelSize = 0, YPixelSize = 0;  // mm per px
  std::vector<uint8_t> Mask;              // base64
  boundary::Placement AutoCenter = boundary::Placement::kCentreBox;
  bool SliceFromZero = false;
  bool DisableValidator = false;
  bool PreviewGenerate = false;
  bool Running = false;  // legacy: whether layers were rendering when the file was written
  bool Debug = false;
  bool IsFaulty = false;
  bool Corrupted = false;
  bool MultiMaterial = false;
  std::string AdaptExport;
  std::string PreviewColor;
  std::vector<int64_t> FaultyLayers;
  std::vector<int64_t> OverhangLayers;
  std::map<int64_t, uint8_t> LayerStatus;
  std::optional<boundary::Boundaries> Boundary;
  std::optional<AreaTable> Area;
  MultiCure MC;
  std::string MultiThickness;
  std::string ExportPath;
  std::string NetworkSave;
  // ---- the model file ----
  std::string File;
  int64_t FileSize = 0;
  // ---- the resin profile's slicing settings (its "YRes" is never written) ----
  uint8_t AdaptSlicing = 0;
  double AdaptSlicingMin = 0, AdaptSlicingMax = 0;
  double SupportOffset = 0, Offset = 0;
  std::string FillColor, BlankColor;
  double DimAmount = 0;
  int64_t DimWall = 0;  // legacy
  float DimBorder = 0;
  uint64_t DimSkip = 0;
  profile::DimmingMode PixelDiming = profile::DimmingMode::kOff;
  profile::HatchingMode HatchingType = profile::HatchingMode::kNone;
  uint8_t ElephantMidExposure = 0;
  profile::DimmingMode ElephantType = profile::DimmingMode::kOff;
  double ElephantAmount = 0;
  int64_t ElephantWall = 0;  // legacy
  float ElephantBorder = 0, ElephantThickness = 0;
  int64_t ElephantLayers = 0;  // legacy
  int64_t HatchingWall = 0, HatchingGap = 0, HatchingOuterWall = 0, HatchingTopCap = 0,
          HatchingBottomCap = 0;  // legacy
  float HatchingBorder = 0, HatchingSpace = 0, HatchingOuter = 0, HatchingTop = 0,
        HatchingBottom = 0;
  double MultiCureGap = 0;  // mm
  double AntiAliasThreshold = 0;
  uint8_t AntiAlias = 0, AntiAlias3D = 0;
  uint8_t ImageRotate = 0;  // quarter turns
  uint8_t IgnoreMask = 0;
  double XYRes = 0;
  double ZResPerc = 0;
  // ---- the screen's slicer settings ----
  int64_t PreviewWidth = 0, PreviewHeight = 0;
  double AreaPaddingTop = 0, AreaPaddingBottom = 0, AreaPaddingLeft = 0, AreaPaddingRight = 0;
  double BarrelFactor = 0;
  int64_t BarrelX = 0, BarrelY = 0;
  machine::ImageMirrorMode ImageMirror = machine::ImageMirrorMode::kNone;
  machine::DisplayControllerMode DisplayController = machine::DisplayControllerMode::kRGBA;
  std::string LightOutputFormula;
  // ---- progress and layer heights ----
  int64_t ObjectCount = 0, CurrentObjectCount = 0;
  int64_t PlateID = 0;
  int64_t LayerID = 0;
  int64_t LayerCount = 0;
  std::string UUID;
  std::vector<float> DynamicThickness;  // mm above the layer base, layer n at n-1
  // ---- output (the raster's "YRes" is never written) ----
  double XRes = 0;  // µm per px
  profile::RGBA FillColorRGB, BlankColorRGB;
  machine::LayerExport ExportType = machine::LayerExport::kPNG;
  std::string OutputPath;
  std::string Suffix;
  uint8_t SkipEmpty = 0;

  // The profile's and the screen's settings as they are set, into their keys.
  void Record(const profile::SliceOptions& p);
  void Record(const machine::ConfigSlicerOptions& m);

  static const field::Table<OptionsFile>& Fields();
};

}  // namespace tessivar::format
