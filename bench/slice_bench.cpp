// Slicing throughput: a whole job (plan, cut, draw, correct, encode, write) over a model at
// 1, 2, 4, 8 worker places and all cores, printing layers per second, time per stage summed
// over the layer tasks, the process's CPU time per layer (meaningful on a busy machine, where
// wall time measures the other processes too) and the peak memory of each run.
//
//   slice_bench [model.stl|-|supported] [layer µm] [WIDTHxHEIGHT] [pixel µm] [places]
//
// "-" stands for the generated model, "supported" for a supported print: the vase 75 mm tall,
// 20 mm above the plate on 350 heads, 330 pillars, 500 bridges and 330 pedestals built as the
// page builds them (twelve-sided rods, balls and frustums, about 316,000 facets of support),
// 1,900 layers of 50 µm; places limits the run to that one worker count.
// Without arguments: a generated 1,000,000-triangle model 100 mm tall at 50 µm layers, on a
// 3840 x 2400 mono printer (50 µm pixels) and on an 11520 x 5120 one (19 µm pixels).
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/base/parallel.hpp"
#include "core/manipulate/transform.hpp"
#include "core/mlog/mlog.hpp"
#include "records/host/host.hpp"
#include "records/threed/threed.hpp"
#include "slicing/job/slicer/slicer.hpp"
#include "bench_util.hpp"

using namespace tessivar;
namespace fs = std::filesystem;

namespace {

class BenchHost : public host::Info {
 public:
  explicit BenchHost(int cpus) : cpus_(cpus) {}
  std::string Build() override { return ""; }
  std::string DeviceID() override { return ""; }
  std::string OutboundIP() override { return ""; }
  std::vector<std::string> IPs() override { return {}; }
  std::string Hostname() override { return "bench"; }
  int LogicalCPUs() override { return cpus_; }
  int64_t MemoryTotalMiB() override { return 0; }

 private:
  int cpus_;
};

// A closed vase 100 mm tall whose radius waves with height and around its axis, so every
// layer differs from the last: 2 x stacks x slices wall triangles and two caps.
mesh::Mesh Vase(int triangles) {
  const int slices = 1000;
  const int stacks = std::max(1, triangles / (2 * slices) - 1);
  const double H = 100;
  auto radius = [&](double z, double a) {
    return 20 + 6 * std::sin(z / 9) + 1.5 * std::sin(5 * a + z / 7);
  };
  auto at = [&](int i, int j) {
    const double z = H * i / stacks, a = 2 * M_PI * (j % slices) / slices;
    const double r = radius(z, a);
    return tri::Vertex{float(r * std::cos(a)), float(r * std::sin(a)), float(z)};
  };
  std::vector<tri::Vertex> c;
  c.reserve(size_t(triangles + 4 * slices) * 3);
  for (int i = 0; i < stacks; ++i)
    for (int j = 0; j < slices; ++j) {
      const auto a = at(i, j), b = at(i, j + 1), d = at(i + 1, j), e = at(i + 1, j + 1);
      c.insert(c.end(), {a, b, e, a, e, d});
    }
  const tri::Vertex bottom{0, 0, 0}, top{0, 0, float(H)};
  for (int j = 0; j < slices; ++j) {
    c.insert(c.end(), {bottom, at(0, j + 1), at(0, j)});
    c.insert(c.end(), {top, at(stacks, j), at(stacks, j + 1)});
  }
  mesh::Mesh m = manipulate::MeshFromVertices(c);
  m.SortByZ();
  return m;
}

// The support shapes of the page's meshes: closed frustums and balls of twelve segments.
struct SupportBuilder {
  static constexpr int kSeg = 12;
  std::vector<tri::Vertex> c;
  using V = std::array<double, 3>;
  static V sub(V a, V b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
  static V add(V a, V b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
  static V mul(V a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
  static V cross(V a, V b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
  static double len(V a) { return std::hypot(a[0], a[1], a[2]); }
  static V unit(V a) { const double l = len(a); return l > 0 ? mul(a, 1 / l) : V{0, 0, 1}; }
  void tri(V a, V b, V d) {
    for (const V& v : {a, b, d}) c.push_back(tri::Vertex{float(v[0]), float(v[1]), float(v[2])});
  }
  void frustum(V a, V b, double ra, double rb) {
    if (len(sub(b, a)) <= 1e-6) return;
    const V d = unit(sub(b, a));
    const V u = unit(std::abs(d[2]) < 0.9 ? cross(d, {0, 0, 1}) : cross(d, {1, 0, 0})), v = cross(d, u);
    auto ring = [&](V o, double r, int i) {
      const double t = 2 * M_PI * (i % kSeg) / kSeg;
      return add(o, add(mul(u, r * std::cos(t)), mul(v, r * std::sin(t))));
    };
    for (int i = 0; i < kSeg; ++i) {
      tri(ring(a, ra, i), ring(a, ra, i + 1), ring(b, rb, i + 1));
      tri(ring(a, ra, i), ring(b, rb, i + 1), ring(b, rb, i));
      tri(a, ring(a, ra, i + 1), ring(a, ra, i));
      tri(b, ring(b, rb, i), ring(b, rb, i + 1));
    }
  }
  void ball(V o, double r) {
    const int n = kSeg / 2;
    auto at = [&](int k, int j) {
      const double phi = M_PI * k / n, t = 2 * M_PI * (j % kSeg) / kSeg;
      return add(o, {r * std::sin(phi) * std::cos(t), r * std::sin(phi) * std::sin(t), r * std::cos(phi)});
    };
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < kSeg; ++j) {
        if (k != n - 1) tri(at(k, j), at(k + 1, j), at(k + 1, j + 1));
        if (k != 0) tri(at(k, j), at(k + 1, j + 1), at(k, j + 1));
      }
  }
};

// The vase 75 mm tall from 20 mm up, on a support tree under its lower part.
mesh::Mesh Supported() {
  const mesh::Mesh vase = Vase(200000);
  std::vector<tri::Vertex> c;
  for (uint32_t i = 0; i < vase.Count(); ++i)
    for (int k = 0; k < 3; ++k) {
      tri::Vertex v = vase.VertexAt(i, k);
      v.Z = v.Z * 0.75f + 20;
      c.push_back(v);
    }
  SupportBuilder b;
  uint64_t seed = 12345;
  auto rnd = [&] {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return double(seed) / 2147483648;
  };
  const double front = 0.2, back = 0.5, width = 1, pen = 0.2;
  std::vector<SupportBuilder::V> foot;
  for (int i = 0; i < 350; ++i) {
    const double a = 2 * M_PI * rnd(), r = 26 * std::sqrt(rnd());
    const SupportBuilder::V pos{r * std::cos(a), r * std::sin(a), 20.5};
    const SupportBuilder::V dir = SupportBuilder::unit({0.2 * (rnd() - 0.5), 0.2 * (rnd() - 0.5), -1});
    const auto junction = SupportBuilder::add(pos, SupportBuilder::mul(dir, 2 * front + width + 2 * back - pen - back));
    const auto tip = SupportBuilder::add(pos, SupportBuilder::mul(dir, front - pen));
    b.ball(tip, front);
    b.frustum(tip, junction, front, back);
    b.ball(junction, back);
    if (i < 330) {
      const SupportBuilder::V f{junction[0], junction[1], 0};
      b.frustum(f, junction, back, back);
      b.frustum(f, {f[0], f[1], 1}, 2, back);  // the pedestal
      foot.push_back(f);
    }
  }
  for (int i = 0; i < 500; ++i) {
    const auto& p = foot[size_t(i) % foot.size()];
    const auto& q = foot[size_t(i * 7 + 1) % foot.size()];
    const double za = 2 + 15 * rnd(), zb = std::min(19.0, za + 3);
    const SupportBuilder::V s{p[0], p[1], za}, e{q[0], q[1], zb};
    b.frustum(s, e, back, back);
    b.ball(s, back);
    b.ball(e, back);
  }
  c.insert(c.end(), b.c.begin(), b.c.end());
  mesh::Mesh m = manipulate::MeshFromVertices(c);
  m.SortByZ();
  return m;
}

struct Printer {
  int w, h;
  double pixelUm;
};

void Run(const mesh::Mesh& m, double layerUm, const Printer& p, int places) {
  host::Install(std::make_shared<BenchHost>(places));
  const fs::path dir = fs::temp_directory_path() / ("tessivar-slice-bench-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  machine::Configuration cfg;
  cfg.ProjectorWidth = p.w;
  cfg.ProjectorHeight = p.h;
  cfg.XYRes = p.pixelUm;
  cfg.DisplayController = machine::DisplayControllerMode::kMonoRGBA;  // three printer pixels a stored pixel
  cfg.PreviewWidth = 200;
  cfg.PreviewHeight = 100;
  profile::Struct prof;
  prof.Depth = layerUm;
  plate::PlateStruct plate;
  description::JobSpec d = slicer::Describe(cfg, dir.string(), 0, slicer::IdentityFilter, plate, prof);
  d.planning.type = "stl";
  auto o = run::NewJob(std::move(d));
  bench::ResetPeak();
  auto cpu = [] {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
  };
  const double c0 = cpu();
  const auto t0 = std::chrono::steady_clock::now();
  auto h = slicer::New();
  auto r = slicer::RemoteSliceMesh(*h, m, o);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpuMs = (cpu() - c0) * 1e3;
  const auto& t = h->Slicer->Engine->Times;
  const double n = double(std::max<int64_t>(o->Snapshot().layers, 1));
  std::printf("%5dx%-5d %2d places: %s %5lld layers in %7.2f s = %7.1f layers/s | per layer ms: "
              "slice %6.2f fill %6.2f corrections+encode+write %6.2f | cpu %6.2f ms/layer | peak %6lld MiB\n",
              p.w, p.h, places, r ? "ok " : "ERR", (long long)o->Snapshot().layers, secs, n / secs,
              double(t.Slice) / 1e6 / n, double(t.Fill) / 1e6 / n, double(t.Finish) / 1e6 / n, cpuMs / n,
              (long long)(bench::ProcStatusKiB("VmHWM:") / 1024));
  std::fflush(stdout);
  fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  mlog::SetSink([](std::string_view) {});  // keep the figures readable
  mesh::Mesh m;
  if (argc > 1 && std::string(argv[1]) == "supported") {
    m = Supported();
  } else if (argc > 1 && std::string(argv[1]) != "-") {
    auto loaded = threed::LoadType(argv[1], "stl");
    if (!loaded) {
      std::fprintf(stderr, "%s\n", loaded.error().Message().c_str());
      return 1;
    }
    m = *loaded;
    m.SortByZ();
  } else {
    m = Vase(1000000);
  }
  const double layerUm = argc > 2 ? std::atof(argv[2]) : 50;
  std::vector<Printer> printers;
  if (argc > 3) {
    int w = 0, h = 0;
    if (std::sscanf(argv[3], "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) {
      std::fprintf(stderr, "pixel count must be WIDTHxHEIGHT\n");
      return 1;
    }
    printers.push_back({w, h, argc > 4 ? std::atof(argv[4]) : 50});
  } else {
    printers = {{3840, 2400, 50}, {11520, 5120, 19}};
  }
  std::printf("model: %u triangles, %.1f mm tall, %.0f um layers\n", m.Count(),
              double(m.Boundaries->ZMax - m.Boundaries->ZMin), layerUm);
  const int all = ProcessorCount();
  std::vector<int> counts{1, 2, 4, 8};
  if (all != 8) counts.push_back(all);
  if (argc > 5) counts = {std::max(1, std::atoi(argv[5]))};
  for (const auto& p : printers)
    for (int places : counts) Run(m, layerUm, p, places);
  return 0;
}
