// The slicing job: builds a job's options from the machine configuration, the resin profile
// and a plate record, runs the render engine over one mesh with a model preview beside it,
// copies the results into the plate record, writes the plate JSON and offers the job's
// progress.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>

#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "core/mesh/mesh.hpp"
#include "records/area/area.hpp"
#include "records/format/options.hpp"
#include "records/machine/machine.hpp"
#include "records/plate/plate.hpp"
#include "records/profile/profile.hpp"
#include "slicing/job/engine/engine.hpp"
#include "slicing/job/description/description.hpp"

namespace tessivar::slicer {

// Applied once to the profile's fill colour when the options are built.
using FillColorFilter = std::function<std::array<uint8_t, 4>(
    const machine::Configuration&, uint8_t r, uint8_t g, uint8_t b, uint8_t a)>;
// Returns the colour unchanged.
std::array<uint8_t, 4> IdentityFilter(const machine::Configuration&, uint8_t r, uint8_t g,
                                      uint8_t b, uint8_t a);

// (h, v, z): µm per pixel across and down, µm per layer; 100 where nothing is set.
std::array<double, 3> calcRes(const machine::Configuration& cfg, const profile::Struct& prof,
                              const plate::PlateStruct& plate);
// The light mask bytes, empty when ignored or at exactly 100 %.
std::vector<uint8_t> maskData(const std::string& outPath, bool ignoreMask, float effect);

// The options of one job.
std::shared_ptr<format::Options> Options(const machine::Configuration& cfg,
                                         const std::string& outPath, int64_t startLayer,
                                         const FillColorFilter& fill,
                                         const plate::PlateStruct& plate, profile::Struct prof);

// The engine as a job sees it.
class Renderer {
 public:
  std::shared_ptr<engine::Engine> Engine;
  std::string FilePath() const { return Engine->Options->FilePath(); }
  bool IsKilled() const { return Engine->Options->IsKilled(); }
  void Kill() { Engine->Options->Kill(); }
  void Pause() { Engine->Options->Pause(); }
  void Resume() { Engine->Options->Resume(); }
  mesh::Mesh Parse(float, float) {
    update();
    return Engine->Slicer;
  }
  void Info() { update(); }
  std::pair<bool, int64_t> SliceRender(const std::string& type) {
    update();
    return Engine->SliceFile(type);
  }

 private:
  void update() {
    engine::WithProgressLock([this] { Engine->Options->UpdateLayerCount(); });
  }
};

// What a job leaves beside its files.
struct JobResult {
  bool ok = false;       // every layer was drawn
  int64_t layers = 0;    // the job's layer count, or the layer at which it stopped
  std::vector<int64_t> faulty;    // layers whose open loops could not all be closed, ascending
  std::vector<int64_t> overhang;  // layers the overhang guard flagged
  std::shared_ptr<area::AreaStruct> areas;  // the per-layer area table
  bool corrupted = false;  // the job broke off
};

// One job handle.
class SliceStruct {
 public:
  std::shared_ptr<int64_t> LayerCount = std::make_shared<int64_t>(0);
  std::shared_ptr<Renderer> Slicer;
  std::shared_ptr<area::AreaStruct> Area;

  // Runs the job over the mesh. Returns after every task of the job ended.
  // The job keeps the mesh's handle (its triangles are shared, never copied) for its tasks.
  // With a description (MakeSpec's), the layers are drawn as it says; without one, as the
  // options record says.
  JobResult Slice(mesh::Mesh m, const std::shared_ptr<format::Options>& o,
                  std::shared_ptr<const description::JobSpec> described = nullptr);
  int64_t LayerCounter() const;
  // The progress map.
  json::OrderedJson Info() const;

 private:
  JobResult slice(const std::shared_ptr<format::Options>& o);
  mutable std::shared_mutex mu_;
  // The layer count shown while no job runs: points at LayerCount's value.
  friend class Monitor;
};

inline std::shared_ptr<SliceStruct> New() { return std::make_shared<SliceStruct>(); }

// The plate record of a sliced job: its results, and the box, layout and heights it was
// sliced with.
void PlateUpdate(const JobResult& r, const format::Options& o, plate::PlateStruct& p);
Result<plate::PlateStruct> SliceMultiMesh(SliceStruct& h, mesh::Mesh m,
                                          const std::shared_ptr<format::Options>& o,
                                          const plate::PlateStruct& p,
                                          std::shared_ptr<const description::JobSpec> described = nullptr);
Result<plate::PlateStruct> RemoteSliceMesh(SliceStruct& h, mesh::Mesh m,
                                           const std::shared_ptr<format::Options>& o,
                                           std::shared_ptr<const description::JobSpec> described = nullptr);

// The preview file of the job: folder, separator, "3d", suffix, ".png".
std::string PreviewPath(const format::Options& o);

}  // namespace tessivar::slicer
