// The plate: the record of one print job with its folder, and the list of plates with
// numbering, sorting, tagging, deleting and print-time estimates from past prints.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/boundary/boundaries.hpp"
#include "records/area/area.hpp"
#include "records/field/field.hpp"
#include "records/format/multicure.hpp"
#include "records/profile/profile.hpp"

namespace tessivar::plate {

// The system's path separator.
#ifdef _WIN32
inline constexpr char kSep = '\\';
#else
inline constexpr char kSep = '/';
#endif

struct Rectangle {
  uint64_t X1 = 0, X2 = 0, Y1 = 0, Y2 = 0;  // JSON keys "x1", "x2", "y1", "y2"
  static const field::Table<Rectangle>& Fields();
};
using RectangleStruct = std::vector<Rectangle>;

// The package-wide list lock: guards every list, its order, and the plates' FillAreas and
// Updated while they are set.
std::shared_mutex& ListLock();

struct PlateStruct : boundary::Boundaries {
  int64_t PlateID = 0;
  int64_t ProfileID = 0;
  std::shared_ptr<profile::Struct> Profile;
  uint64_t CreatedDate = 0;
  std::string StopLayers;
  std::string Path;  // display name
  int64_t LowQualityLayerNumber = 0;
  boundary::Placement AutoCenter = boundary::Placement::kCentreBox;
  uint64_t Updated = 0;
  uint64_t LastPrint = 0;
  int64_t PrintTime = 0;
  int64_t PrintEst = 0;
  uint8_t ImageRotate = 0;  // 0 = the profile's, n > 0 = rotation n - 1
  float MaskEffect = 0;
  double XRes = 0, YRes = 0, ZRes = 0;  // overrides in µm, 0 = none
  std::string MultiCure;
  std::string MultiThickness;
  std::vector<double> CureTimes;
  std::vector<float> DynamicThickness;
  float Offset = 0;
  std::vector<int64_t> OverHangs;
  bool Risky = false;
  bool IsFaulty = false;
  bool Repaired = false;
  std::vector<int64_t> FaultyLayers;
  bool Corrupted = false;
  float TotalSolidArea = 0;  // ml
  std::vector<area::LayerInfo> FillAreas;  // stored in "info.json"
  std::string BlackoutData;
  int64_t LayersCount = 0;
  RectangleStruct Rectangles;  // parsed from BlackoutData
  bool Processed = false;
  std::string CustomDir;
  uint8_t Status = 0;
  bool Feedback = false;
  bool ReSliceNeeded = false;
  bool MultiMaterial = false;
  int64_t PrintID = 0;
  format::MultiCure MC;

  std::string Dir() const;
  std::string Folder() const;
  std::string Mkdir() const;
  // Saves the record as "plate.json" in its folder (nothing for plate 0).
  void Update();
  // Replaces the record from a file (default: its "plate.json"), keeping its identity.
  tessivar::Status UpdateFromJSON(const std::string& path = "");
  void LoadFillAreas();
  // Resin volume in ml from the layer areas and the thickness in µm; writes "info.json".
  // Writes "info.json"; the failure to write it is returned.
  tessivar::Status SaveFillAreas(float thickness);
  bool Covered() const { return !BlackoutData.empty(); }
  std::vector<std::string> FileList(const std::string& suffix) const;
  tessivar::Status RemoveCoverFiles() const;
  tessivar::Status RemoveImages() const;

  static const field::Table<PlateStruct>& Fields();
};

using PlatePtr = std::shared_ptr<PlateStruct>;

// Whether "public/plates/<id>/plate.<kind>" exists, and its size.
std::pair<int64_t, bool> SourceExist(const std::string& kind, int64_t id);
// The first source kind found, in the order stl, 3mf, slc, svg, obj, kettcut, mesh.
std::tuple<std::string, int64_t, bool> HasSource(int64_t id);

class PlatesStruct {
 public:
  // Highest PlateID first.
  std::vector<PlatePtr> List;

  void Init(const std::string& path, int64_t corruptedID);
  void Save() const;
  void SavePlate(int64_t id);
  int64_t NewID() const;
  int64_t Add(const PlatePtr& p, int64_t layerCount, bool keepID);
  int64_t Update(const PlatePtr& p, int64_t layerCount);
  PlatePtr New(int64_t layerCount);
  void Delete(int64_t id);
  void DeleteAll();
  // The listed plate itself, or a fresh record that is not listed.
  PlatePtr Select(int64_t id) const;
  PlateStruct Load(int64_t id) const;
  static std::string Path(int64_t id);
  std::pair<std::vector<std::string>, std::vector<std::string>> ListNames() const;
  void TagSliceAll();
  void TagSliceProfile(int64_t profileID);
  bool IsSliced(const std::vector<int64_t>& ids) const;
  int64_t FirstPendingPlate() const;
  void PlateTimeEstimate(int64_t id);
  int64_t TimeEstimate(int64_t profileID, int64_t layers, int64_t copies) const;
  int64_t estimateUsingPast(int64_t profileID, int64_t layers) const;
  std::pair<std::vector<uint64_t>, std::map<uint64_t, int64_t>> similarPlates(
      int64_t profileID) const;

  size_t Len() const { return List.size(); }
  bool Less(size_t i, size_t j) const { return List[j]->PlateID < List[i]->PlateID; }
  void Swap(size_t i, size_t j) { std::swap(List[i], List[j]); }

  const std::string& FilePath() const { return path_; }

 private:
  void sortLocked();
  std::string path_;
};

}  // namespace tessivar::plate
