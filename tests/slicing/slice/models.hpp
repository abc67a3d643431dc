// Generated solids with known cross-sections for the slicing tests: boxes, a block with a
// square hole through it (voxel lattice) and a UV sphere, as finished height-sorted meshes.
#pragma once

#include <cmath>
#include <functional>
#include <vector>

#include "core/manipulate/transform.hpp"
#include "core/mesh/mesh.hpp"

namespace tessivar::slicetest {

using tri::Vertex;

inline mesh::Mesh Finish(const std::vector<Vertex>& corners) {
  mesh::Mesh m = manipulate::MeshFromVertices(corners);
  m.SortByZ();
  return m;
}

// The quad a b c d as two triangles whose normal points along out.
inline void Quad(std::vector<Vertex>& t, Vertex a, Vertex b, Vertex c, Vertex d, Vertex out) {
  const Vertex n = b.Sub(a).Cross(c.Sub(a));
  if (n.Dot(out) < 0) std::swap(b, d);
  t.insert(t.end(), {a, b, c, a, c, d});
}

// The closed surface of the filled cells of a lattice of boxes sx x sy x sz from origin.
inline std::vector<Vertex> Voxels(int nx, int ny, int nz, Vertex cell, Vertex origin,
                                  const std::function<bool(int, int, int)>& filled) {
  auto in = [&](int i, int j, int k) {
    return i >= 0 && j >= 0 && k >= 0 && i < nx && j < ny && k < nz && filled(i, j, k);
  };
  auto p = [&](int i, int j, int k) {
    return Vertex{origin.X + i * cell.X, origin.Y + j * cell.Y, origin.Z + k * cell.Z};
  };
  std::vector<Vertex> t;
  for (int i = 0; i < nx; ++i)
    for (int j = 0; j < ny; ++j)
      for (int k = 0; k < nz; ++k) {
        if (!in(i, j, k)) continue;
        if (!in(i - 1, j, k))
          Quad(t, p(i, j, k), p(i, j + 1, k), p(i, j + 1, k + 1), p(i, j, k + 1), {-1, 0, 0});
        if (!in(i + 1, j, k))
          Quad(t, p(i + 1, j, k), p(i + 1, j + 1, k), p(i + 1, j + 1, k + 1), p(i + 1, j, k + 1),
               {1, 0, 0});
        if (!in(i, j - 1, k))
          Quad(t, p(i, j, k), p(i + 1, j, k), p(i + 1, j, k + 1), p(i, j, k + 1), {0, -1, 0});
        if (!in(i, j + 1, k))
          Quad(t, p(i, j + 1, k), p(i + 1, j + 1, k), p(i + 1, j + 1, k + 1), p(i, j + 1, k + 1),
               {0, 1, 0});
        if (!in(i, j, k - 1))
          Quad(t, p(i, j, k), p(i + 1, j, k), p(i + 1, j + 1, k), p(i, j + 1, k), {0, 0, -1});
        if (!in(i, j, k + 1))
          Quad(t, p(i, j, k + 1), p(i + 1, j, k + 1), p(i + 1, j + 1, k + 1), p(i, j + 1, k + 1),
               {0, 0, 1});
      }
  return t;
}

// A box from lo to hi.
inline mesh::Mesh Box(Vertex lo, Vertex hi) {
  return Finish(Voxels(1, 1, 1, hi.Sub(lo), lo, [](int, int, int) { return true; }));
}

// A block of 3 x 3 cells of side s (height h) with the middle cell missing: a square hole of
// side s through a square of side 3s.
inline mesh::Mesh Ring(float s, float h, Vertex origin = {0, 0, 0}) {
  return Finish(Voxels(3, 3, 1, {s, s, h}, origin,
                       [](int i, int j, int) { return !(i == 1 && j == 1); }));
}

// A UV sphere.
inline mesh::Mesh Sphere(Vertex c, float r, int stacks, int slices) {
  std::vector<Vertex> t;
  auto at = [&](int i, int j) {
    const double th = M_PI * i / stacks, ph = 2 * M_PI * j / slices;
    if (i == 0) return Vertex{c.X, c.Y, c.Z - r};
    if (i == stacks) return Vertex{c.X, c.Y, c.Z + r};
    return Vertex{c.X + float(r * std::sin(th) * std::cos(ph)),
                  c.Y + float(r * std::sin(th) * std::sin(ph)), c.Z - float(r * std::cos(th))};
  };
  auto tri = [&](Vertex p, Vertex q, Vertex w) {
    if (p == q || q == w || p == w) return;  // the poles' collapsed corners
    const Vertex n = q.Sub(p).Cross(w.Sub(p));
    const Vertex out = p.Add(q).Add(w).MulScalar(1.0f / 3).Sub(c);
    if (n.Dot(out) < 0) std::swap(q, w);
    t.insert(t.end(), {p, q, w});
  };
  for (int i = 0; i < stacks; ++i)
    for (int j = 0; j < slices; ++j) {
      const Vertex a = at(i, j), b = at(i, j + 1), cc = at(i + 1, j + 1), d = at(i + 1, j);
      tri(a, b, cc);
      tri(a, cc, d);
    }
  return Finish(t);
}

}  // namespace tessivar::slicetest
