// Generated test models shared by the test binaries: voxel solids (boxes, blocks with holes)
// and a UV sphere as loose corners, three per triangle, made into finished meshes by the
// core's own MeshFromVertices.
#pragma once

#include <cmath>
#include <functional>
#include <utility>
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
inline void Quad(std::vector<Vertex>& t, Vertex a, Vertex b, Vertex c, Vertex d, Vertex out) {
  const Vertex n = b.Sub(a).Cross(c.Sub(a));
  if (n.Dot(out) < 0) std::swap(b, d);
  t.insert(t.end(), {a, b, c, a, c, d});
}

// The closed surface of the filled cells of an nx x ny x nz lattice of boxes of size `cell`
// whose lowest corner is at origin. Only faces between a filled and an empty cell are emitted,
// so solids that share faces fuse into one watertight shell.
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

// The same with cubes of side s.
inline std::vector<Vertex> Voxels(int nx, int ny, int nz, float s, Vertex origin,
                                  const std::function<bool(int, int, int)>& filled) {
  return Voxels(nx, ny, nz, Vertex{s, s, s}, origin, filled);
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

}  // namespace tessivar::testmodels
