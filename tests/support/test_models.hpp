// Generated test models with known answers: voxel solids (boxes, a T, an arch) and a UV
// sphere, built into finished meshes, and the point-to-surface distance used to check that
// generated points lie on the model.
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

namespace tessivar::testmodels {

using tri::Vertex;

// A finished mesh (shared vertices, lowest vertex first, box computed) from loose corners,
// three per triangle.
inline mesh::Mesh MakeMesh(const std::vector<Vertex>& corners) {
  return manipulate::MeshFromVertices(corners);
}

// Appends the quad a b c d as two triangles whose normal points along `out`.
inline void quad(std::vector<Vertex>& t, Vertex a, Vertex b, Vertex c, Vertex d, Vertex out) {
  const Vertex n = b.Sub(a).Cross(c.Sub(a));
  if (n.Dot(out) < 0) std::swap(b, d);
  t.insert(t.end(), {a, b, c, a, c, d});
}

// The closed surface of the filled cells of an nx x ny x nz lattice of cubes of side s whose
// lowest corner is at origin. Only faces between a filled and an empty cell are emitted, so
// solids that share faces fuse into one watertight shell.
inline std::vector<Vertex> Voxels(int nx, int ny, int nz, float s, Vertex origin,
                                  const std::function<bool(int, int, int)>& filled) {
  auto in = [&](int i, int j, int k) {
    return i >= 0 && j >= 0 && k >= 0 && i < nx && j < ny && k < nz && filled(i, j, k);
  };
  auto p = [&](int i, int j, int k) {
    return Vertex{origin.X + i * s, origin.Y + j * s, origin.Z + k * s};
  };
  std::vector<Vertex> t;
  for (int i = 0; i < nx; ++i)
    for (int j = 0; j < ny; ++j)
      for (int k = 0; k < nz; ++k) {
        if (!in(i, j, k)) continue;
        if (!in(i - 1, j, k))
          quad(t, p(i, j, k), p(i, j + 1, k), p(i, j + 1, k + 1), p(i, j, k + 1), {-1, 0, 0});
        if (!in(i + 1, j, k))
          quad(t, p(i + 1, j, k), p(i + 1, j + 1, k), p(i + 1, j + 1, k + 1), p(i + 1, j, k + 1),
               {1, 0, 0});
        if (!in(i, j - 1, k))
          quad(t, p(i, j, k), p(i + 1, j, k), p(i + 1, j, k + 1), p(i, j, k + 1), {0, -1, 0});
        if (!in(i, j + 1, k))
          quad(t, p(i, j + 1, k), p(i + 1, j + 1, k), p(i + 1, j + 1, k + 1), p(i, j + 1, k + 1),
               {0, 1, 0});
        if (!in(i, j, k - 1))
          quad(t, p(i, j, k), p(i + 1, j, k), p(i + 1, j + 1, k), p(i, j + 1, k), {0, 0, -1});
        if (!in(i, j, k + 1))
          quad(t, p(i, j, k + 1), p(i + 1, j, k + 1), p(i + 1, j + 1, k + 1), p(i, j + 1, k + 1),
               {0, 0, 1});
      }
  return t;
}

// A UV sphere: `stacks` bands from pole to pole, `slices` around; outward normals.
inline std::vector<Vertex> Sphere(Vertex c, float r, int stacks, int slices) {
  std::vector<Vertex> t;
  auto at = [&](int i, int j) {
    const double th = M_PI * i / stacks, ph = 2 * M_PI * (j % slices) / slices;
    if (i == 0) return Vertex{c.X, c.Y, c.Z - r};
    if (i == stacks) return Vertex{c.X, c.Y, c.Z + r};
    return Vertex{float(c.X + r * std::sin(th) * std::cos(ph)),
                  float(c.Y + r * std::sin(th) * std::sin(ph)), float(c.Z - r * std::cos(th))};
  };
  // Each triangle turned so that its normal points away from the centre.
  auto tri = [&](Vertex a, Vertex b, Vertex d) {
    const Vertex mid = a.Add(b).Add(d).MulScalar(1.0f / 3).Sub(c);
    if (b.Sub(a).Cross(d.Sub(a)).Dot(mid) < 0) std::swap(b, d);
    t.insert(t.end(), {a, b, d});
  };
  for (int i = 0; i < stacks; ++i)
    for (int j = 0; j < slices; ++j) {
      const Vertex a = at(i, j), b = at(i, j + 1), cc = at(i + 1, j + 1), d = at(i + 1, j);
      if (i != 0) tri(a, b, cc);
      if (i != stacks - 1) tri(a, cc, d);
    }
  return t;
}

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
