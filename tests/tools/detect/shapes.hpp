// Analytic solids for the hole and cup tests: open tubes of regular polygons, boxes and voxel
// solids from the shared generator.
#pragma once

#include <cmath>
#include <vector>

#include "../../common/models.hpp"

namespace tessivar::testshapes {

using tri::Vertex;
using testmodels::Quad;

// An open tube around the vertical axis through (cx, cy): the ring between the regular
// n-gons of radii r (inner) and R (outer), from z0 to z1, with outward-facing walls.
inline std::vector<Vertex> Tube(float cx, float cy, float r, float R, float z0, float z1,
                                int n) {
  std::vector<Vertex> t;
  auto at = [&](float rad, int k, float z) {
    const double a = 2 * M_PI * (k % n) / n;
    return Vertex{float(cx + rad * std::cos(a)), float(cy + rad * std::sin(a)), z};
  };
  for (int k = 0; k < n; ++k) {
    const Vertex o0 = at(R, k, z0), o1 = at(R, k + 1, z0), O0 = at(R, k, z1), O1 = at(R, k + 1, z1);
    const Vertex i0 = at(r, k, z0), i1 = at(r, k + 1, z0), I0 = at(r, k, z1), I1 = at(r, k + 1, z1);
    const Vertex mid = o0.Add(o1).MulScalar(0.5f).Sub({cx, cy, o0.Z});
    Quad(t, o0, o1, O1, O0, mid);                 // outer wall, facing away from the axis
    Quad(t, i0, i1, I1, I0, mid.Negate());        // inner wall, facing the axis
    Quad(t, O0, O1, I1, I0, {0, 0, 1});           // top ring
    Quad(t, o0, o1, i1, i0, {0, 0, -1});          // bottom ring
  }
  return t;
}

// The area of the regular n-gon of circumradius r.
inline double NgonArea(double r, int n) { return 0.5 * n * r * r * std::sin(2 * M_PI / n); }

}  // namespace tessivar::testshapes
