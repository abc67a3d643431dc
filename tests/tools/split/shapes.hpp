// Small closed shapes for the shell and base-plate tests, as loose corners (three per
// triangle) so that several can be put into one mesh.
#pragma once

#include <vector>

#include "../../common/models.hpp"

namespace tessivar::shapes {

using tri::Vertex;

// A closed box from lo to hi, 12 triangles, facing outward.
inline std::vector<Vertex> Box(Vertex lo, Vertex hi) {
  return testmodels::Voxels(1, 1, 1, hi.Sub(lo), lo, [](int, int, int) { return true; });
}

inline std::vector<Vertex> Cube(Vertex lo, float s) { return Box(lo, lo.AddScalar(s)); }

// A closed tetrahedron with its base at lo.Z, 4 triangles, facing outward.
inline std::vector<Vertex> Tetra(Vertex lo, float s) {
  const Vertex a = lo, b = {lo.X + s, lo.Y, lo.Z}, c = {lo.X, lo.Y + s, lo.Z},
               d = {lo.X, lo.Y, lo.Z + s};
  return {a, c, b, a, b, d, a, d, c, b, c, d};
}

// A cone standing on the plate: apex at (x, y, top), a base of n sides of radius r at z = 0.
inline std::vector<Vertex> Cone(float x, float y, float r, float top, int n = 12) {
  std::vector<Vertex> t;
  const Vertex apex{x, y, top}, centre{x, y, 0};
  for (int i = 0; i < n; ++i) {
    const double a0 = 2 * M_PI * i / n, a1 = 2 * M_PI * (i + 1) / n;
    const Vertex p{float(x + r * std::cos(a0)), float(y + r * std::sin(a0)), 0};
    const Vertex q{float(x + r * std::cos(a1)), float(y + r * std::sin(a1)), 0};
    t.insert(t.end(), {p, q, apex, centre, q, p});
  }
  return t;
}

// A fan of k triangles joined edge to edge around (x, 0, 0) (an open shell).
inline std::vector<Vertex> Strip(float x, int k) {
  std::vector<Vertex> t;
  for (int i = 0; i < k; ++i) t.insert(t.end(), {{x, 0, 0}, {x + 1, float(i), 0}, {x + 1, float(i + 1), 0}});
  return t;
}

inline void Append(std::vector<Vertex>& to, const std::vector<Vertex>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

}  // namespace tessivar::shapes
