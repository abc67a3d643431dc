// The slicing job: the description of a plate's job from the machine configuration, the
// resin profile and a plate record; the render engine over one mesh with a model preview
// beside it; the job's result copied into the plate record, the plate JSON written, and the
// job's options file.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>

#include "core/base/error.hpp"
#include "core/json/json.hpp"
#include "core/mesh/mesh.hpp"
#include "records/area/area.hpp"
#include "records/format/options_file.hpp"
#include "records/machine/machine.hpp"
#include "records/plate/plate.hpp"
#include "records/profile/profile.hpp"
#include "slicing/job/description/description.hpp"
#include "slicing/job/engine/engine.hpp"
#include "slicing/job/run/run.hpp"

namespace tessivar::slicer {

// Applied once to the profile's fill colour when the job is described.
using FillColorFilter = std::function<std::array<uint8_t, 4>(
    const machine::Configuration&, uint8_t r, uint8_t g, uint8_t b, uint8_t a)>;
// Returns the colour unchanged.
std::array<uint8_t, 4> IdentityFilter(const machine::Configuration&, uint8_t r, uint8_t g,
                                      uint8_t b, uint8_t a);

// What a plate's job into outPath adds to its settings: the process's export type, the light
// mask from the output folder, the fill filter, the start layer, the resin's preview colour.
// Says which resolution the job uses.
description::JobInputs Inputs(const machine::Configuration& cfg, const std::string& outPath, int64_t startLayer,
                              const FillColorFilter& fill, const plate::PlateStruct& plate,
                              const profile::Struct& prof);
// The description of a plate's job with those inputs, the plate's box placed on the screen.
description::JobSpec Describe(const machine::Configuration& cfg, const std::string& outPath, int64_t startLayer,
                              const FillColorFilter& fill, const plate::PlateStruct& plate, profile::Struct prof);

// The engine as a job sees it.
class Renderer {
 public:
  std::shared_ptr<engine::Engine> Engine;
  std::pair<bool, int64_t> SliceRender(const std::string& type) { return Engine->SliceFile(type); }
};

// What a job leaves beside its files.
struct JobResult {
  bool ok = false;  // every layer was drawn; else the job broke off
  std::vector<int64_t> faulty;    // layers whose open loops could not all be closed, ascending
  std::vector<int64_t> overhang;  // layers the overhang guard flagged
  std::shared_ptr<area::AreaStruct> areas;  // the per-layer area table
  // The description as the layers drew it: placed on the mesh, with its planned heights and
  // copies.
  std::shared_ptr<const description::JobSpec> planned;
  // How far the job got; its layer count is the job's, or the layer at which it stopped.
  run::Progress progress;
};

// One job handle.
class SliceStruct {
 public:
  std::shared_ptr<run::Job> Job;  // the job this handle shows the layer count of
  std::shared_ptr<Renderer> Slicer;

  // Runs the job over the mesh, drawing the layers as its description says. Returns after
  // every task of the job ended. The job keeps the mesh's handle (its triangles are shared,
  // never copied) for its tasks.
  JobResult Slice(mesh::Mesh m, const std::shared_ptr<run::Job>& job);
  int64_t LayerCounter() const;
  // The progress map of the newest job's record; or of the record given, a copy the caller
  // took from run::Newest() and reads more of.
  json::OrderedJson Info() const { return Info(run::Newest()); }
  json::OrderedJson Info(const run::Progress& rec) const;

 private:
  JobResult slice(const std::shared_ptr<run::Job>& job);
  mutable std::shared_mutex mu_;
};

inline std::shared_ptr<SliceStruct> New() { return std::make_shared<SliceStruct>(); }

// The plate record of a sliced job: its results, and the box, layout and heights it was
// sliced with. r is the result of a job that ran (its planned description is set).
void PlateUpdate(const JobResult& r, plate::PlateStruct& p);
Result<plate::PlateStruct> SliceMultiMesh(SliceStruct& h, mesh::Mesh m, const std::shared_ptr<run::Job>& job,
                                          const plate::PlateStruct& p);
Result<plate::PlateStruct> RemoteSliceMesh(SliceStruct& h, mesh::Mesh m, const std::shared_ptr<run::Job>& job);

// The preview file of the job: folder, separator, "3d", suffix, ".png".
std::string PreviewPath(const description::JobSpec& s);

// The job's options file: as described, before the job runs; with its result, as it ended
// (s then being the description as planned).
format::OptionsFile OptionsFileOf(const description::JobSpec& s, const JobResult* r = nullptr);

}  // namespace tessivar::slicer
