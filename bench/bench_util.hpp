// Helpers the benchmarks share: peak resident memory from /proc, processor pinning and
// generated models and layers.
#pragma once

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

#include "core/mesh/mesh.hpp"
#include "records/machine/machine.hpp"
#include "slicing/raster/image/image.hpp"
#include "../tests/common/models.hpp"

namespace tessivar::bench {

// A 4K screen machine (3840 x 2160 at 50 um) for the benchmarks that send jobs to a printer.
inline machine::Configuration Screen4K() {
  machine::Configuration c;
  c.Name = "4K bench";
  c.UUID = "bench-4k";
  c.ProjectorWidth = 3840;
  c.ProjectorHeight = 2160;
  c.XYRes = 50;
  c.LeadscrewPitch = 8;
  c.MotorDegree = 1.8;
  c.MicroStep = 16;
  c.ZAxisHeight = 60000;
  return c;
}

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

// Pins this thread (and the tasks it starts, which inherit the mask) to the first processor it
// may use for the life of the object when `single`; otherwise leaves it every processor.
class CoreLimit {
 public:
  explicit CoreLimit(bool single) : single_(single) {
    sched_getaffinity(0, sizeof all_, &all_);
    if (!single) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &all_)) {
        CPU_SET(c, &one);
        break;
      }
    sched_setaffinity(0, sizeof one, &one);
  }
  ~CoreLimit() { sched_setaffinity(0, sizeof all_, &all_); }
  CoreLimit(const CoreLimit&) = delete;
  CoreLimit& operator=(const CoreLimit&) = delete;
  // How many processors the work had.
  int Count() const { return single_ ? 1 : CPU_COUNT(&all_); }

 private:
  bool single_;
  cpu_set_t all_;
};

// Section k (of twenty distinct ones) of a 4K (3840 x 2160) print of six round parts side by
// side: grey discs with anti-aliased edges, larger with k.
inline image::Image DiscSection4K(int k) {
  constexpr int kWidth = 3840, kHeight = 2160;
  image::Image img(image::Model::Gray, image::Rect(0, 0, kWidth, kHeight));
  for (int part = 0; part < 6; ++part) {
    const double cx = 500 + 560 * part, cy = 1080, r = 150 + 8 * k + 20 * part;
    for (int y = int(cy - r); y <= int(cy + r); ++y)
      for (int x = int(cx - r); x <= int(cx + r); ++x) {
        const double d = r - std::hypot(x - cx, y - cy);
        if (d > 0) img.Pix()[size_t(y) * kWidth + size_t(x)] = d >= 1 ? 255 : uint8_t(255 * d);
      }
  }
  return img;
}

// A UV sphere of radius r whose lowest point is `lift` above the plate, facets wound outwards:
// slices * (2 * stacks - 2) facets. The tests' own generator, so benches and tests measure
// the same model.
inline mesh::Mesh UvSphere(int stacks, int slices, float r, float lift = 0) {
  return testmodels::MakeMesh(testmodels::Sphere({0, 0, r + lift}, r, stacks, slices));
}

// The spheres of the hollowing benchmarks, radius 50 mm on the plate, made once a process:
// size 1 is 500 x 1000 (998,000 facets), any other 160 x 320 (101,760 facets).
inline const mesh::Mesh& HollowingSphere(int64_t size) {
  if (size == 1) {
    static const mesh::Mesh large = UvSphere(500, 1000, 50);
    return large;
  }
  static const mesh::Mesh small = UvSphere(160, 320, 50);
  return small;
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
