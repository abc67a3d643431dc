// The resin profile: a resin's exposure, motion and slicing settings, exchanged as JSON with
// the web application, printer hosts and job folders; and the list of profiles.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "records/field/field.hpp"

namespace tessivar::profile {

using StringMap = std::optional<std::map<std::string, std::string>>;

// An 8-bit colour with alpha; JSON keys R, G, B, A.
struct RGBA {
  uint8_t R = 0, G = 0, B = 0, A = 0;
  bool operator==(const RGBA&) const = default;
  static const field::Table<RGBA>& Fields();
};
// "{R G B A}", as error texts print a colour.
std::string ColorText(const RGBA& c);

struct UserDefined {
  int64_t ZStepWait = 0;
  int64_t LiftSpeed = 0;
  int64_t RetractSpeed = 0;
  double TopWait = 0;
  double WaitHeight = 0;
  double CureTime = 0;  // seconds per layer
  double WaitBeforePrint = 0;
  double WaitAfterPrint = 0;
  double SupportCureTime = 0;
  int64_t SupportLayerNumber = 0;
  static const field::Table<UserDefined>& Fields();
};

// How wall dimming (PixelDiming) and the elephant-foot compensation (ElephantType) darken the
// pixels they pick: not at all, every second one in a pattern that moves from row to row and
// layer to layer, or all of them (as does any other value).
enum class DimmingMode : uint8_t { kOff = 0, kCheckerboard = 1, kAll = 2 };

// Hatching (HatchingType): any mode but kNone leaves the layer's corrections (wall dimming,
// elephant foot, barrel correction, light mask) out.
enum class HatchingMode : uint8_t { kNone = 0 };

// Options that shape the layer images; also recorded in the job's options file.
struct SliceOptions {
  uint8_t AdaptSlicing = 0;
  double AdaptSlicingMin = 0, AdaptSlicingMax = 0;
  double SupportOffset = 0, Offset = 0;
  std::string FillColor, BlankColor;  // "#rrggbb" or "#rgb"
  double DimAmount = 0;
  int64_t DimWall = 0;  // legacy, see Migrate
  float DimBorder = 0;
  uint64_t DimSkip = 0;
  DimmingMode PixelDiming = DimmingMode::kOff;
  HatchingMode HatchingType = HatchingMode::kNone;
  uint8_t ElephantMidExposure = 0;
  DimmingMode ElephantType = DimmingMode::kOff;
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
  double XYRes = 0;     // horizontal pixel size override, µm
  double YRes = 0;      // vertical pixel size override, µm
  double ZResPerc = 0;  // layer-height correction, percent
  static const field::Table<SliceOptions>& Fields();
};

struct CodeOptions {
  std::string DynamicCureTime, DynamicSpeed, DynamicRetractSpeed, ShieldBeforeLayer,
      ShieldAfterLayer, ShieldDuringCure, ShieldStart, ShieldResume, ShieldFinish, LaserCode,
      ShutterOpenGcode, ShutterCloseGcode;
  static const field::Table<CodeOptions>& Fields();
};

struct DetectionCodes {
  std::string SeparationDetection, ResinLevelDetection, AutoLevelDetection, CrashDetection,
      DynamicWait;
  static const field::Table<DetectionCodes>& Fields();
};

struct DirectControl {
  double SlowSectionHeight = 0;
  int64_t SlowSectionStepWait = 0;
  static const field::Table<DirectControl>& Fields();
};

struct Deprecated {
  int64_t JumpPerLayer = 0;
  std::string DynamicWaitAfterLift, DynamicLift;
  double JumpHeight = 0;
  double LowQualityCureTime = 0;
  int64_t LowQualitySkipPerLayer = 0;
  double XYResPerc = 0;  // pixel-size correction, percent
  static const field::Table<Deprecated>& Fields();
};

struct Struct : UserDefined, SliceOptions, CodeOptions, DetectionCodes, DirectControl, Deprecated {
  int64_t ResinID = 0;
  int64_t ProfileID = 0;
  std::string Title;
  std::string Desc;
  std::string Color;
  double ResinPrice = 0;
  double OptimumTemperature = 0;
  double Depth = 0;  // layer height, µm
  double SupportTopWait = 0;
  double SupportWaitHeight = 0;
  double SupportDepth = 0;
  double SupportWaitBeforePrint = 0;
  double SupportWaitAfterPrint = 0;
  uint8_t TransitionalLayer = 0;
  uint64_t Updated = 0;  // Unix seconds of the last Add or Update
  bool ManufacturerLock = false;
  StringMap CustomValues;
  uint8_t Type = 0;

  RGBA FillRGB() const;
  RGBA BlankRGB() const;
  // Pixel sizes and layer height in µm; an override above 0 wins.
  double HRes(double machine, double override) const;
  double VRes(double machine, double machineY, double override) const;
  double ZRes(double override) const;
  // Fills the newer fields from legacy ones.
  void Migrate();

  static const field::Table<Struct>& Fields();
};

// Reads "#rrggbb" (or "#rgb", each digit doubled); channels not read stay 255.
std::tuple<uint8_t, uint8_t, uint8_t> StrToRGB(std::string_view text);

// Error returned by SetProfile for a taken id.
const Error& ErrSameID();

// A list of profiles with the operations of a small profile store. Changes save the whole
// list to the path given to Init (nothing when none). Meant for one task at a time.
class ProfilesStruct {
 public:
  std::vector<Struct> List;

  // Loads the list; after a failed read the list is migrated but not saved, so a partial
  // read never overwrites the user's file.
  void Init(const std::string& path);
  void Save() const;
  void Add(Struct& p);
  void Update(Struct& p);
  Status SetProfile(const Struct& p);
  void Delete(int64_t id);
  Struct Profile(int64_t id) const;
  std::vector<Struct> Array() const;
  std::pair<std::vector<std::string>, std::vector<std::string>> ListNames() const;
  void Migrate();

  size_t Len() const { return List.size(); }
  bool Less(size_t i, size_t j) const { return List[i].Title < List[j].Title; }
  void Swap(size_t i, size_t j) { std::swap(List[i], List[j]); }

  const std::string& FilePath() const { return path_; }

 private:
  void migrateAll();
  std::string path_;
};

}  // namespace tessivar::profile
