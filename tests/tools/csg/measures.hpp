// Measures of triangle surfaces that the model-tool tests share: the enclosed volume and how
// far a surface is from closed.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/mesh/mesh.hpp"
#include "tools/csg/bsp.hpp"

namespace tessivar::testmeasures {

inline csg::Vec3 At(const tri::Vertex& v) { return {v.X, v.Y, v.Z}; }

// The signed volume enclosed by facets [from, to) (positive for outward winding), taken about
// origin: for a closed surface it does not depend on the origin.
inline double Volume(const mesh::Mesh& m, uint32_t from = 0, uint32_t to = UINT32_MAX,
                     csg::Vec3 origin = {}) {
  double v = 0;
  for (uint32_t i = from; i < std::min(to, m.Count()); ++i) {
    const auto t = m.Tri(i);
    const csg::Vec3 a = At(t[0]) - origin, b = At(t[1]) - origin, c = At(t[2]) - origin;
    v += a.Dot(b.Cross(c));
  }
  return v / 6;
}

// |sum of the facets' area vectors| over the sum of their lengths: 0 for a closed surface.
inline double Leak(const mesh::Mesh& m) {
  csg::Vec3 sum;
  double total = 0;
  for (uint32_t i = 0; i < m.Count(); ++i) {
    const auto t = m.Tri(i);
    const csg::Vec3 n = (At(t[1]) - At(t[0])).Cross(At(t[2]) - At(t[0]));
    sum = sum + n;
    total += n.Length();
  }
  return total > 0 ? sum.Length() / total : 0;
}

}  // namespace tessivar::testmeasures
