/*
 * Collects per-layer area records under one mutex and describes their JSON form. Reset sizes the
 * table for a job, Add fills or replaces single layers, and Snapshot hands out a copy that later
 * writes can't change. The mutex is not recursive, so a thread that holds it through Lock must not
 * call Reset, Untouched, Add or Snapshot.
 */
#include "records/area/area.hpp"

#include <algorithm>

namespace tessivar::area {

const field::Table<LayerInfo>& LayerInfo::Fields() {
  using T = LayerInfo;
  static const field::Table<T> t = field::Table<T>()
                                       .Add("TotalSolidArea", &T::TotalSolidArea)
                                       .Add("LargestArea", &T::LargestArea)
                                       .Add("SmallestArea", &T::SmallestArea)
                                       .Add("MinX", &T::MinX)
                                       .Add("MinY", &T::MinY)
                                       .Add("MaxX", &T::MaxX)
                                       .Add("MaxY", &T::MaxY)
                                       .Add("AreaCount", &T::AreaCount);
  return t;
}

const field::Table<AreaStruct>& AreaStruct::Fields() {
  using T = AreaStruct;
  // The job's table always holds a list, so it is written as [] when empty.
  static const field::Table<T> t = field::Table<T>()
                                       .Add("PlateID", &T::PlateID)
                                       .Add("Layers", &T::Layers, field::Empty::kArray)
                                       .Add("Kill", &T::Kill);
  return t;
}

AreaStruct::AreaStruct(int64_t plateID, std::string path, int64_t layerCount) {
  Reset(plateID, std::move(path), layerCount);
}

void AreaStruct::Reset(int64_t plateID, std::string path, int64_t layerCount) {
  std::lock_guard lk(mu_);
  PlateID = plateID;
  path_ = std::move(path);
  Kill = false;
  const int64_t n = layerCount < 0 ? 0 : layerCount;
  Layers.clear();
  // Only capacity is reserved for an unknown count: 0 gives an empty list with room for 99999, so
  // adding layers up to there moves no records.
  Layers.reserve(size_t(layerCount < 1 ? 99999 : layerCount));
  Layers.resize(size_t(n));
}

bool AreaStruct::Untouched() {
  std::lock_guard lk(mu_);
  // A record of all zeros can't be told from a missing one, so adding such a record leaves the
  // table untouched.
  return !Kill && std::all_of(Layers.begin(), Layers.end(), [](const LayerInfo& l) { return l == LayerInfo{}; });
}

Result<LayerInfo> AreaStruct::Add(int64_t layer, float total, float largest, float smallest,
                                  int64_t areaCount, int64_t minX, int64_t minY, int64_t maxX,
                                  int64_t maxY) {
  if (layer < 1) return Fail(ErrorKind::kBadInput, "area statistics: layer " + std::to_string(layer) + " is below 1");
  std::lock_guard lk(mu_);
  // Layers may arrive in any order: adding layer 5 to an empty list makes five records, the first
  // four still zero.
  if (Layers.size() < size_t(layer)) Layers.resize(size_t(layer));
  LayerInfo& r = Layers[size_t(layer - 1)];
  // The values follow the order of the struct's members, where areaCount comes last, unlike the
  // parameters.
  r = LayerInfo{total, largest, smallest, minX, minY, maxX, maxY, areaCount};
  return r;
}

std::string AreaStruct::LayerPath(int64_t layer) const {
  return path_ + "/" + std::to_string(layer) + ".png";
}

std::vector<LayerInfo> AreaStruct::Snapshot() {
  std::lock_guard lk(mu_);
  return Layers;
}

}  // namespace tessivar::area
