// Automatic orientation: turns a model to the one of 56 fixed rotations (seven axes, eight
// angles each) whose overhanging surface, grouped into clusters and weighted by height, costs
// least. The mesh as it is comes first and wins every tie.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/base/control.hpp"
#include "core/base/error.hpp"
#include "core/manipulate/transform.hpp"
#include "core/mesh/mesh.hpp"
#include "core/neighbor/neighbor.hpp"

namespace tessivar::orient {

using manipulate::Mat4;
using mesh::Mesh;
using tri::Vertex;

inline constexpr float kPi = 3.1415927f;

struct Orientation {
  Mesh M;          // the caller's mesh, rotated in place unless Matrix is the identity
  Mat4 Matrix{};   // column order; the identity when nothing is cheaper than the mesh as it is
  float Cost = 0;  // the cost of Matrix
};

class Orienter {
 public:
  // The mesh must outlive the orienter and its box be up to date; threshold in degrees from
  // straight down, support diameter in millimetres.
  Orienter(Mesh& m, float threshold, float supportDiameter);

  // Searches every candidate and rotates the mesh by the cheapest one. The control is checked
  // before each candidate and inside the costing of large meshes; progress is told in
  // candidates costed. A cancel leaves the mesh as it was and returns ErrCancelled().
  Result<Orientation> autoOrient(const Control& ctl = Control());
  // The cost of turning the mesh by r; nbrs is the mesh's neighbour table. A cancel seen
  // inside (checked every kCheckEvery facets or clusters) ends it early with a meaningless cost.
  float cost(const Mat4& r, const neighbor::Nbrs& nbrs, const Control& ctl = Control()) const;
  // Whether facet i, turned by r, faces down within the threshold.
  bool isOverhang(const Mat4& r, uint32_t i) const { return overhangShare(r, i) > 0; }
  // How much of facet i, turned by r, counts as overhanging: 1 well within the threshold, 0
  // beyond it, and in between within kThresholdMargin degrees either side of it, so that
  // facets lying at the threshold do not decide the choice by rounding.
  float overhangShare(const Mat4& r, uint32_t i) const;

  // The candidates in search order: for each axis, each angle.
  std::vector<Mat4> Candidates() const;

  // Threads for the candidates; 0 takes ProcessorCount(). The result does not depend on it.
  unsigned Threads = 0;

  std::vector<Vertex> Axes{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0},
                           {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
  std::vector<float> Angles{0, 45, 90, 135, 180, 225, 270, 315};

 private:
  Mesh* m_;
  float threshold_;
  float supportDiameter_;
  float cosInner_, cosOuter_;  // the cosines of threshold - margin and threshold + margin
};

// Degrees either side of the threshold in which facets count in part.
inline constexpr float kThresholdMargin = 1;
// Meshes with fewer facets are costed on every facet: sampling them saves nothing.
inline constexpr uint32_t kSampleAllBelow = 4096;
// Facets (or clusters) costed between two looks at the control.
inline constexpr uint32_t kCheckEvery = 1u << 16;

// Turns m in place by the cheapest rotation; see Orienter.
Result<Orientation> AutoOrient(Mesh& m, float threshold, float supportDiameter,
                               const Control& ctl = Control());

// The right-handed rotation by angle degrees about axis (made unit length in float32), as a
// homogeneous matrix in column order.
Mat4 Rotation(Vertex axis, float angleDegrees);
Mat4 Identity();

// The mean Z of the first vertex of the facets at positions 0, step, 2 step, ...; -1 (and an
// error log) for an empty list or a step outside 1 to the list's length.
float averageHeight(const Mesh& m, const std::vector<uint32_t>& facets, int64_t step);
// averageHeight with a step of a hundredth of the list (at least 1).
float height(const Mesh& m, const std::vector<uint32_t>& facets);

}  // namespace tessivar::orient
