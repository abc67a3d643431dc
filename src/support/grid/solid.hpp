// The model's solid as the union of its shells. Assemblies, CAD exports and kit-bashed models
// are often several closed shells pressed into each other: a face of one shell can then lie
// inside another, where a support would cure inside the part, and a ray meeting such a face
// has not reached the solid's surface.
//
// Shells are the facets joined across edges that exactly two facets share: shells that touch
// at welded vertices or along a common edge stay apart. Only shells whose boxes meet another
// shell's box ("entangled") can hold buried faces; over their facets a column grid answers
// whether a point lies inside the solid, by the winding number of one vertical cast up and
// one down against the facets of the point's column. A model whose shells' boxes are all
// apart has no column grid, and every facet counts as on the surface.
//
// Built once per request, then only read (several tasks may query at once, each with its own
// ray caster).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/boundary/boundaries.hpp"
#include "core/mesh/mesh.hpp"
#include "core/neighbor/neighbor.hpp"
#include "core/raycast/raycast.hpp"
#include "core/tri/vertex.hpp"

namespace tessivar::grid {

class Solid {
 public:
  // How far a point on a facet is moved off it before the inside test, mm: well above the
  // coordinates' resolution on a printer's build volume, well below any printable wall.
  static constexpr float kNudge = 2e-3f;
  // Boxes closer than this count as meeting, so that a nudged point never leaves the boxes
  // that were compared.
  static constexpr float kMargin = 0.01f;

  // The mesh is read, never changed; the solid keeps it. The neighbour table, when given, must
  // be the mesh's own; without one the solid builds it.
  explicit Solid(mesh::Mesh m);
  Solid(mesh::Mesh m, const neighbor::Nbrs& nbrs);

  uint32_t ShellCount() const { return static_cast<uint32_t>(boxes_.size()); }
  // The shell of a facet; facets naming missing vertices form no shell (ShellCount()).
  uint32_t ShellOf(uint32_t facet) const {
    return facet < shellOf_.size() ? shellOf_[facet] : ShellCount();
  }
  const boundary::Boundaries& ShellBox(uint32_t shell) const { return boxes_[shell]; }
  // Some two shells' boxes meet: only then can a face be buried.
  bool Overlapping() const { return !starts_.empty(); }
  // The facet's shell meets another shell's box.
  bool Entangled(uint32_t facet) const {
    const uint32_t s = ShellOf(facet);
    return s < entangled_.size() && entangled_[s];
  }

  // Whether p lies inside the solid: the winding number of the entangled shells is positive
  // both below and above p; where the two casts disagree (an open shell, a cast grazing a
  // facet) the point counts as outside. rc must be a caster over the same mesh; its face filter
  // is set to both.
  bool Inside(tri::Vertex p, raycast::RayCast& rc) const;
  bool Inside(tri::Vertex p) const;
  // Whether the point x on the facet lies inside the solid: x moved kNudge off the facet
  // along its normal is inside. Facets of shells that meet no other are never buried.
  bool Buried(uint32_t facet, tri::Vertex x, raycast::RayCast& rc) const;
  bool Buried(uint32_t facet, tri::Vertex x) const;

 private:
  // Boxes, overlaps and columns once shellOf_ is labelled (kNone for no shell).
  void finish(uint32_t shells);
  int64_t column(float v, float min, float size, int64_t n) const;
  // The winding number at p from the hits of one vertical cast of the given length.
  int winding(tri::Vertex p, float dz, float length, std::span<const uint32_t> tris,
              raycast::RayCast& rc) const;

  mesh::Mesh m_;
  std::vector<uint32_t> shellOf_;
  std::vector<boundary::Boundaries> boxes_;
  std::vector<uint8_t> entangled_;
  // The column grid over the entangled shells' facets: cell (row, col) lists
  // items_[starts_[k]] .. items_[starts_[k + 1]], k = row * cols_ + col.
  boundary::Boundaries box_ = boundary::New();
  int64_t rows_ = 0, cols_ = 0;
  float cellX_ = 1, cellY_ = 1;
  std::vector<uint32_t> starts_;
  std::vector<uint32_t> items_;
};

}  // namespace tessivar::grid
