// The annealing packer: copies of a few meshes placed so that the box around all of them is
// as small as possible while no two collide, searched by simulated annealing over random
// moves of single items (a shift along one axis, or another orientation). Restricted mode
// keeps items on the build plate: quarter turns about Z and shifts in X and Y only.
//
// Meshes and their trees are built once by Add and shared read-only by every item, model
// copy and pass; a model copy copies item records only, so keeping the best state is cheap.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "core/base/control.hpp"
#include "core/base/error.hpp"
#include "tools/pack/geometry.hpp"
#include "tools/pack/random.hpp"
#include "tools/pack/tree.hpp"

namespace tessivar::pack {

struct Item {
  std::shared_ptr<const ToolMesh> Mesh;  // moved to its packing origin
  std::shared_ptr<const std::vector<Tree>> Trees;  // one per rotation of the model
  int Rotation = 0;
  Vec Translation;
};

// Takes one move back: the item's values before it.
struct Undo {
  int Index = 0;
  int Rotation = 0;
  Vec Translation;
};

// The allowed orientations: restricted, the quarter turns about +Z (0, 90, 180, 270
// degrees); otherwise 24, for each quarter turn about +Z and each of −X, −Y, −Z, +X, +Y, +Z
// the quarter turn followed by the turn of +Z onto that axis.
std::vector<Matrix> rotations(bool restricted);

// The error of a mesh with a coordinate that is not finite: its boxes would collide with
// everything and no copy could ever be placed.
const Error& ErrNonFinite();

class Model {
 public:
  std::vector<Item> Items;  // copies of one mesh together, meshes in the order added
  double MaxVolume = 0;     // the root boxes' volumes summed: the energy's divisor
  double Deviation = 1;     // of a translation step, mm
  std::vector<Matrix> Rotations;
  bool Restricted = false;

  Model() = default;
  explicit Model(bool restricted) : Rotations(rotations(restricted)), Restricted(restricted) {}

  // Adds count copies of the mesh: moves it so that its box's bottom centre (restricted) or
  // centre lies at the origin, builds its trees and places each copy at the first free spot
  // of the origin and then random directions at growing radii.
  Status Add(ToolMesh mesh, int depth, int64_t count, Random& rng);
  // True when the item collides with no other.
  bool ValidChange(size_t index) const;
  // The box around every item's root box where it stands (the zero box without items).
  Box BoundingBox() const;
  double Volume() const { return BoundingBox().Volume(); }
  double Energy() const { return Volume() / MaxVolume; }
  // One random valid move of a random item; the model must have an item.
  Undo DoMove(Random& rng);
  void UndoMove(const Undo& u);
  Model Copy() const { return *this; }
  // Every item placed afresh, in the same order; the deviation stays.
  void Reset(Random& rng);

 private:
  void add(std::shared_ptr<const ToolMesh> mesh, std::shared_ptr<const std::vector<Tree>> trees,
           Random& rng);
};

// A unit vector in the XY plane, uniform in direction.
Vec RandomUnitVecXY(Random& rng);
// A unit vector in space, uniform in direction.
Vec RandomUnitVec(Random& rng);

// The control is looked at before the first step and every kCancelEvery steps.
inline constexpr int64_t kCancelEvery = 100000;

// n steps from Tmax down to Tmin, falling geometrically; returns the best state found (its
// own copy). The state must have an item. Never changes the state given. A cancel of the
// control ends the run with ErrCancelled(); progress is told in steps, with the progress
// line (when a stream is given) every n/200 steps.
Result<Model> Anneal(const Model& state, int64_t n, double tmax, double tmin, Random& rng,
                     const Control& ctl = Control(), std::ostream* progress = nullptr);

// "  q% [bar] best elapsed\r" of step i of n.
void showProgress(std::ostream& out, int64_t i, int64_t n, double e, double seconds);

}  // namespace tessivar::pack
