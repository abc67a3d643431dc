// Helpers the benchmarks share: peak resident memory from /proc and generated models.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

#include "core/mesh/mesh.hpp"
#include "../tests/common/models.hpp"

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

// Seconds of CPU time this thread has used: the figures stay meaningful on a busy machine,
// where wall time mostly measures the other processes.
inline double ThreadCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// The best of reps runs of fn in this thread's CPU seconds, setup (untimed) before each.
inline double BestCpuSeconds(const std::function<void()>& fn, int reps,
                             const std::function<void()>& setup = {}) {
  double best = 1e30;
  for (int i = 0; i < reps; ++i) {
    if (setup) setup();
    const double t0 = ThreadCpuSeconds();
    fn();
    best = std::min(best, ThreadCpuSeconds() - t0);
  }
  return best;
}

// A UV sphere of radius r whose lowest point is `lift` above the plate, facets wound outwards:
// slices * (2 * stacks - 2) facets. The tests' own generator, so benches and tests measure
// the same model.
inline mesh::Mesh UvSphere(int stacks, int slices, float r, float lift = 0) {
  return testmodels::MakeMesh(testmodels::Sphere({0, 0, r + lift}, r, stacks, slices));
}

// Twenty UV spheres of radius 10 on a 5 x 4 grid 14 mm apart, every other one 3 mm higher,
// each pressed into its neighbours: an assembly of overlapping shells whose undersides are in
// part buried in the next sphere. slices * (2 * stacks - 2) facets per sphere; the lowest point
// is `lift` above the plate.
inline mesh::Mesh OverlappingSpheres(int stacks, int slices, float lift = 0) {
  std::vector<tri::Vertex> corners;
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j) {
      const tri::Vertex c{float(i) * 14, float(j) * 14, 10 + lift + 3.0f * float((i + j) % 2)};
      const std::vector<tri::Vertex> s = testmodels::Sphere(c, 10, stacks, slices);
      corners.insert(corners.end(), s.begin(), s.end());
    }
  return testmodels::MakeMesh(corners);
}

}  // namespace tessivar::bench
