// The options record of one slicing job: screen, layer heights, colours, output folder,
// multi-cure grid, progress and stop flags. Shared by the job's driving task and its layer
// tasks. Its file form, written into job folders and read back for conversions, is
// OptionsFile (options_file.hpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "core/base/control.hpp"
#include "core/base/error.hpp"
#include "core/base/task.hpp"
#include "core/boundary/boundaries.hpp"
#include "core/reader/reader.hpp"
#include "records/area/area.hpp"
#include "records/field/field.hpp"
#include "records/format/files.hpp"
#include "records/format/multicure.hpp"
#include "records/machine/machine.hpp"
#include "records/profile/profile.hpp"

namespace tessivar::format {

using State = uint8_t;

// The job's identity and progress.
struct Info {
  int64_t ObjectCount = 0;         // objects of a multi-object job, 0 for one object
  int64_t CurrentObjectCount = 0;  // the object being sliced
  int64_t PlateID = 0;
  int64_t LayerID = 0;     // layer reached by the render loop
  int64_t LayerCount = 0;
  std::string UUID;        // task-registry id, checked for cancellation before each layer
  // When not empty, element n-1 is the height in mm of layer n above the layer base.
  std::vector<float> DynamicThickness;
  static const field::Table<Info>& Fields();
};

// Output settings.
struct Raster {
  double XRes = 0;  // µm per px
  double YRes = 0;  // µm per px; never serialised (its key clashes with the profile's)
  profile::RGBA FillColorRGB, BlankColorRGB;
  machine::LayerExport ExportType = machine::LayerExport::kPNG;
  std::string OutputPath;
  std::string Suffix;     // appended to every output file name
  uint8_t SkipEmpty = 0;  // 1 = no file for a layer without contours
  static const field::Table<Raster>& Fields();
};

class Options : public reader::Reader,
                public profile::SliceOptions,
                public machine::ConfigSlicerOptions,
                public Info,
                public Raster {
 public:
  std::string Type;  // input kind; "kettcut" brings its own layer count
  std::string URL;
  int64_t PWidth = 0, PHeight = 0;  // screen, px
  float ScaleFactor = 0;
  int64_t StartLayer = 0;
  float SupportDepth = 0;
  int64_t SupportLayerNumber = 0;
  double Thickness = 0;  // µm
  float XOffset = 0, YOffset = 0;  // screen position of the model origin, px
  float ZOffset = 0;               // mm added to every layer height
  double XPixelSize = 0, YPixelSize = 0;  // mm per px
  std::vector<uint8_t> Mask;
  boundary::Placement AutoCenter = boundary::Placement::kCentreBox;
  bool SliceFromZero = false;
  bool DisableValidator = false;
  bool PreviewGenerate = false;
  std::atomic<bool> Running{false};  // true while layers render; see RunningScope
  bool Debug = false;
  bool IsFaulty = false;  // under the faulty-layer lock
  bool Corrupted = false;
  bool MultiMaterial = false;
  std::string AdaptExport;
  std::string PreviewColor;
  std::vector<int64_t> FaultyLayers;  // under the faulty-layer lock
  std::vector<int64_t> OverhangLayers;
  std::map<int64_t, State> LayerStatus;
  std::shared_ptr<boundary::Boundaries> Boundary;
  std::shared_ptr<area::AreaStruct> Area;
  MultiCure MC;
  std::string MultiThickness;
  std::string ExportPath;
  std::string NetworkSave;

  Options() = default;
  Options(const Options&) = delete;
  Options& operator=(const Options&) = delete;

  std::pair<int64_t, int64_t> DisplayDataSize() const;
  Status Verify() const;
  Status SetTemporaryOutput();
  float LayerToZ(int64_t n) const;
  int64_t CountLayers() const;
  float PlateHeight() const;
  int64_t UpdateLayerCount();
  bool IsIgnoreMask() const { return IgnoreMask != 0; }
  void SetDefaultMulti(const std::string& uuid, int64_t n);
  std::pair<float, float> ToPix(float x, float y) const;
  std::pair<int64_t, int64_t> PlaneToPix(float x, float y) const;
  int64_t MMToPix(float mm) const;
  int64_t MMToLayers(float mm) const;
  float PixToMM(float px) const;
  void AddFaulty(int64_t layer);
  std::vector<int64_t> Faulty() const;
  // A file of the job that could not be written (a full disk): the first cause is kept, and
  // the job stops and ends failed with it. Never serialised.
  void AddWriteError(const std::string& cause);
  bool HasWriteError() const { return writeFailed_.load(); }
  std::string WriteError() const;
  // The job's cancel and pause: cancelled by Kill and, once the job has a task id, when that
  // task is. Never serialised.
  Control Ctl;
  // The job is the task with this id from now on (its UUID and its control's cancel).
  void ControlledBy(const std::string& taskID);
  // The pause, kill and running flags wake their waiters (through the task wake-up) as they
  // change; write them through these calls, not through the atomics.
  void Pause();
  void Resume();
  // Waits while the job is paused.
  void PauseEnforce() const;
  bool IsKilled() const { return KillKey.load(); }
  // Sets the kill flag and waits until the job stops running.
  void Kill();
  void SetRunning(bool on);
  void PackMultiCure();
  std::tuple<int64_t, int64_t, int64_t, int64_t> placeMultiObjects();
  void CenterMultiObject(int64_t x0, int64_t right, int64_t y0, int64_t bottom);

  static const field::Table<Options>& Fields();

 private:
  boundary::Boundaries box() const;
  float base() const;
  mutable std::mutex faultyLock_;
  std::atomic<bool> writeFailed_{false};
  std::string writeError_;  // under the faulty-layer lock
};

// Marks a job running for one scope: Running is cleared on every way out (errors and
// exceptions included), so Kill never waits for a job that has ended.
class RunningScope {
 public:
  explicit RunningScope(Options& o) : o_(o) { o_.SetRunning(true); }
  ~RunningScope() { o_.SetRunning(false); }
  RunningScope(const RunningScope&) = delete;
  RunningScope& operator=(const RunningScope&) = delete;

 private:
  Options& o_;
};

}  // namespace tessivar::format
