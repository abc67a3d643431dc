// Helpers the benchmarks share: peak resident memory from /proc and generated models.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "core/manipulate/transform.hpp"
#include "core/mesh/mesh.hpp"

namespace tessivar::bench {

// A "key:" line of /proc/self/status in KiB (VmRSS:, VmHWM:), 0 when it cannot be read.
inline long ProcStatusKiB(const char* key) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long v = 0;
  const size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, key, n) == 0) v = std::atol(line + n);
  std::fclose(f);
  return v;
}

// Resets the peak resident size so that VmHWM afterwards is this run's peak.
inline void ResetPeak() {
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

// A UV sphere of radius r whose lowest point is `lift` above the plate, facets wound outwards:
// slices * (2 * stacks - 2) facets.
inline mesh::Mesh UvSphere(int stacks, int slices, float r, float lift = 0) {
  using tri::Vertex;
  const Vertex c{0, 0, r + lift};
  auto at = [&](int i, int j) {
    if (i == 0) return Vertex{c.X, c.Y, c.Z - r};
    if (i == stacks) return Vertex{c.X, c.Y, c.Z + r};
    const double th = M_PI * i / stacks, ph = 2 * M_PI * (j % slices) / slices;
    return Vertex{float(r * std::sin(th) * std::cos(ph)), float(r * std::sin(th) * std::sin(ph)),
                  float(c.Z - r * std::cos(th))};
  };
  std::vector<Vertex> corners;
  auto tri = [&](Vertex a, Vertex b, Vertex d) {
    const Vertex mid = a.Add(b).Add(d).MulScalar(1.0f / 3).Sub(c);
    if (b.Sub(a).Cross(d.Sub(a)).Dot(mid) < 0) std::swap(b, d);
    corners.insert(corners.end(), {a, b, d});
  };
  for (int i = 0; i < stacks; ++i)
    for (int j = 0; j < slices; ++j) {
      if (i != 0) tri(at(i, j), at(i, j + 1), at(i + 1, j + 1));
      if (i != stacks - 1) tri(at(i, j), at(i + 1, j + 1), at(i + 1, j));
    }
  return manipulate::MeshFromVertices(corners);
}

}  // namespace tessivar::bench
