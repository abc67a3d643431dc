// Hollowing: a closed model becomes a shell of a given wall thickness, optionally with a gyroid
// lattice inside the cavity. The model's distance field is offset inward by the thickness, the
// offset field's zero surface (the inner wall) is rendered, turned inside out so that it faces
// the cavity and appended to the model's own facets.
//
// A hollowing observes its control between its stages and inside the distance-field steps: a
// cancel ends it with ErrCancelled() and no mesh. Its progress is reported as (percent, 100)
// over the whole hollowing.
#pragma once

#include <optional>
#include <string>

#include "core/base/control.hpp"
#include "core/base/error.hpp"
#include "core/mesh/mesh.hpp"
#include "tools/sdf/sdf.hpp"

namespace tessivar::hollow {

// A level from 1 to 5, looked up by exact value.
using Precision = float;

// Marching-cubes cells along the longest side of the rendered field's box; nothing for a
// precision other than 1 to 5.
std::optional<int> CellsPerSide(Precision p);
// Gyroid periods across the cavity's box in each axis; nothing outside 1 to 5.
std::optional<int> CyclesPerSide(Precision p);

// The infill's precision outside 1 to 5.
extern const Error kErrCycles;  // "cycles per side could not be zero"
// The hollowing's precision outside 1 to 5.
extern const Error kErrCells;  // "cells per side could not be zero"
// A negative or non-finite wall thickness.
extern const Error kErrThickness;  // "wall thickness must be a finite number of at least 0"

class Hollower {
 public:
  // A hollower observing ctl (it keeps a copy, which shares the control's state); by default
  // one that nobody stops.
  Hollower(const mesh::Mesh& m, float thickness, Precision precision, const Control& ctl = Control())
      : mesh_(m), thickness_(thickness), precision_(precision), ctl_(ctl) {}

  // The input's facets followed by the inverted inner surface.
  Result<mesh::Mesh> Hollow();
  // The same with the gyroid lattice after the inner surface.
  Result<mesh::Mesh> HollowWithInfill();

  // The inner surface as rendered (facing out of the cavity); it also keeps the offset field
  // for the infill. An empty mesh when the model has no facet of positive area or the walls
  // would meet (thickness at least half the smallest side).
  Result<mesh::Mesh> carveInside(bool forInfill);
  // The lattice: the cavity field intersected with a gyroid of `cycles` periods across the
  // cavity's box, rendered.
  Result<mesh::Mesh> createInfill(const sdf::Field& cavity, int cycles);

  // Voxel edge used for the last carve (tests, benchmarks).
  double Voxel() const { return voxel_; }
  // How far in the last carve put the inner surface: the wall thickness and an allowance for
  // the cell size, so that the wall is never thinner than asked.
  double Offset() const { return offset_; }
  // Why the last carve made no cavity; empty when it made one.
  const std::string& Nothing() const { return nothing_; }
  const sdf::Field& Cavity() const { return cavity_; }

 private:
  const mesh::Mesh& mesh_;
  float thickness_;
  Precision precision_;
  Control ctl_;
  sdf::Field cavity_;
  double voxel_ = 0;
  double offset_ = 0;
  std::string nothing_;
};

// When no cavity is made the result is the input alone, and *nothing (when given) says why
// ("the model is not closed (4 open edges): repair it first"); it is empty otherwise.
Result<mesh::Mesh> HollowMesh(const mesh::Mesh& m, float thickness, Precision precision,
                              std::string* nothing = nullptr);
Result<mesh::Mesh> HollowWithInfill(const mesh::Mesh& m, float thickness, Precision precision,
                                    std::string* nothing = nullptr);
// The same, observing ctl.
Result<mesh::Mesh> HollowMesh(const mesh::Mesh& m, float thickness, Precision precision, const Control& ctl,
                              std::string* nothing = nullptr);
Result<mesh::Mesh> HollowWithInfill(const mesh::Mesh& m, float thickness, Precision precision, const Control& ctl,
                                    std::string* nothing = nullptr);

}  // namespace tessivar::hollow
