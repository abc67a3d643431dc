// Per-layer area statistics of one slicing job: the layer drawer adds a record per layer, the
// job copies the finished list into the plate, which stores it as "info.json".
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "records/field/field.hpp"

namespace tessivar::area {

// All zeros: a layer without statistics (yet).
struct LayerInfo {
  float TotalSolidArea = 0;  // mm²
  float LargestArea = 0;
  float SmallestArea = 0;
  int64_t MinX = 0, MinY = 0, MaxX = 0, MaxY = 0;  // screen pixels
  int64_t AreaCount = 0;
  bool operator==(const LayerInfo&) const = default;
  static const field::Table<LayerInfo>& Fields();
};

class AreaStruct {
 public:
  int64_t PlateID = 0;
  std::vector<LayerInfo> Layers;  // element n-1 belongs to layer n; guarded by the lock
  bool Kill = false;              // the job stopped before the end

  AreaStruct() = default;
  // A table for a job: layerCount records (none when negative), room for 99999 when the
  // count is not known yet.
  AreaStruct(int64_t plateID, std::string path, int64_t layerCount);
  AreaStruct(const AreaStruct&) = delete;
  AreaStruct& operator=(const AreaStruct&) = delete;

  // Makes the table one for a job, as the constructor makes it. For a table nothing else
  // holds and no job has written to (see Untouched): the job's engine takes over the table
  // its options were built with once the job's folder and layer count are known.
  void Reset(int64_t plateID, std::string path, int64_t layerCount);
  // No layer has a record and the job was not stopped.
  bool Untouched();

  // Stores the record of a layer (layers start at 1; a layer below 1 is refused).
  Result<LayerInfo> Add(int64_t layer, float total, float largest, float smallest,
                        int64_t areaCount, int64_t minX, int64_t minY, int64_t maxX,
                        int64_t maxY);
  // path/<layer>.png, with a forward slash on every system.
  std::string LayerPath(int64_t layer) const;
  const std::string& Path() const { return path_; }

  void Lock() { mu_.lock(); }
  bool TryLock() { return mu_.try_lock(); }
  void Unlock() { mu_.unlock(); }
  // A copy of the list taken under the lock.
  std::vector<LayerInfo> Snapshot();

  static const field::Table<AreaStruct>& Fields();

 private:
  std::string path_;
  std::mutex mu_;
};

}  // namespace tessivar::area
