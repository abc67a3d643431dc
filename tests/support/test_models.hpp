// The support tests' models (the shared voxel solids and UV sphere) and the point-to-surface
// distance used to check that generated points lie on the model.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "core/manipulate/transform.hpp"
#include "core/mesh/mesh.hpp"
#include "core/tri/vertex.hpp"
#include "../common/models.hpp"

namespace tessivar::testmodels {

using tri::Vertex;

// Distance from p to the triangle (a, b, c), in double precision.
inline double PointTriangleDistance(Vertex p, Vertex a, Vertex b, Vertex c) {
  struct V {
    double x, y, z;
    V operator-(V o) const { return {x - o.x, y - o.y, z - o.z}; }
    V operator+(V o) const { return {x + o.x, y + o.y, z + o.z}; }
    V operator*(double s) const { return {x * s, y * s, z * s}; }
    double dot(V o) const { return x * o.x + y * o.y + z * o.z; }
  };
  auto v = [](Vertex q) { return V{q.X, q.Y, q.Z}; };
  const V P = v(p), A = v(a), B = v(b), C = v(c);
  // Closest point on a triangle, by regions (Ericson, Real-Time Collision Detection 5.1.5).
  const V ab = B - A, ac = C - A, ap = P - A;
  const double d1 = ab.dot(ap), d2 = ac.dot(ap);
  auto len = [](V q) { return std::sqrt(q.dot(q)); };
  if (d1 <= 0 && d2 <= 0) return len(P - A);
  const V bp = P - B;
  const double d3 = ab.dot(bp), d4 = ac.dot(bp);
  if (d3 >= 0 && d4 <= d3) return len(P - B);
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return len(P - (A + ab * (d1 / (d1 - d3))));
  const V cp = P - C;
  const double d5 = ab.dot(cp), d6 = ac.dot(cp);
  if (d6 >= 0 && d5 <= d6) return len(P - C);
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return len(P - (A + ac * (d2 / (d2 - d6))));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
    return len(P - (B + (C - B) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)))));
  const double denom = 1.0 / (va + vb + vc);
  const double sv = vb * denom, sw = vc * denom;
  return len(P - (A + ab * sv + ac * sw));
}

// Distance from p to the nearest triangle of the mesh.
inline double SurfaceDistance(const mesh::Mesh& m, Vertex p) {
  double best = std::numeric_limits<double>::infinity();
  for (uint32_t i = 0; i < m.Count(); ++i) {
    const auto tri = m.Tri(i);
    best = std::min(best, PointTriangleDistance(p, tri[0], tri[1], tri[2]));
  }
  return best;
}

}  // namespace tessivar::testmodels
