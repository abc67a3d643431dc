// Packing on the build plate: several copies of several meshes arranged as tightly as the
// annealing packer finds, in restricted mode (quarter turns about Z, shifts in X and Y), one
// annealing pass per accuracy step, keeping the best pass. The result is one placement
// matrix per copy, to be applied to the mesh after moving its box's bottom centre to the
// origin.
#pragma once

#include <chrono>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "core/base/control.hpp"
#include "core/base/error.hpp"
#include "core/mesh/mesh.hpp"
#include "core/tri/matrix.hpp"
#include "tools/pack/model.hpp"

namespace tessivar::tight {

// The accuracy: 1, 2 and 3 give that many passes, anything else none.
using Precision = float;

inline constexpr int kTreeDepth = 8;
inline constexpr int64_t kSteps = 2000000;
inline constexpr double kMaxTemperature = 0.5, kMinTemperature = 5e-5;

// What a run takes from its caller besides the meshes and the control. The control is looked
// at between passes and every pack::kCancelEvery annealing steps; a cancel ends the run with
// ErrCancelled().
struct Options {
  // The random engine's seed; unset: the current time in nanoseconds since 1970.
  std::optional<uint64_t> Seed;
  // The console lines (timings, annealing progress): standard output unless set; null
  // writes none.
  std::ostream* Console = &std::cout;
  int64_t Steps = kSteps;  // annealing steps a pass
};

struct Tighter {
  std::vector<mesh::Mesh> Meshes;  // as received; never changed
  std::vector<int64_t> Counts;     // copies of each mesh
  // Per mesh, one matrix per copy in copy order; all zeros until a pass fills them.
  std::vector<std::vector<tri::Matrix>> Mats;
  Precision precision = 0;

  // Fills Mats with the placement of the best pass.
  Status RunPack(bool restricted, const Options& opt = {}, const Control& ctl = Control());
  // Writes the model's placements into Mats, moved so that the XY centre of the box around
  // all copies lies at the origin.
  void ComposeOutput(const pack::Model& model);
};

// Refuses lists of different lengths ("mesh count must be consistent, %v != %v") and
// negative counts.
Result<Tighter> NewTighter(std::vector<mesh::Mesh> meshes, std::vector<int64_t> counts,
                           Precision precision);

// NewTighter, then RunPack in restricted mode; the matrices.
Result<std::vector<std::vector<tri::Matrix>>> PackTight(std::vector<mesh::Mesh> meshes,
                                                        std::vector<int64_t> counts,
                                                        Precision precision,
                                                        const Options& opt = {},
                                                        const Control& ctl = Control());

// One packer triangle per three indices, corners widened to double in their stored order,
// each corner given the face normal. An index past the vertex list is an error.
Result<pack::ToolMesh> Convert(const mesh::Mesh& m);

// A duration as "1.25ms", "2.5s", "1m3s": the shortest decimal of the largest unit.
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace tessivar::tight
