// Slicing throughput: a whole job (plan, cut, draw, correct, encode, write) over a model at
// 1, 2, 4, 8 worker places and all cores, printing layers per second, time per stage summed
// over the layer tasks, and the peak memory of each run.
//
//   slice_bench [model.stl|-] [layer µm] [WIDTHxHEIGHT] [pixel µm] [places]
//
// "-" stands for the generated model; places limits the run to that one worker count.
// Without arguments: a generated 1,000,000-triangle model 100 mm tall at 50 µm layers, on a
// 3840 x 2400 mono printer (50 µm pixels) and on an 11520 x 5120 one (19 µm pixels).
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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
  auto o = slicer::Options(cfg, dir.string(), 0, slicer::IdentityFilter, plate, prof);
  o->Type = "stl";
  bench::ResetPeak();
  const auto t0 = std::chrono::steady_clock::now();
  auto h = slicer::New();
  auto r = slicer::RemoteSliceMesh(*h, m, o);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const auto& t = h->Slicer->Engine->Times;
  const double n = double(std::max<int64_t>(o->LayerCount, 1));
  std::printf("%5dx%-5d %2d places: %s %5lld layers in %7.2f s = %7.1f layers/s | per layer ms: "
              "slice %6.2f fill %6.2f corrections+encode+write %6.2f | peak %6lld MiB\n",
              p.w, p.h, places, r ? "ok " : "ERR", (long long)o->LayerCount, secs, n / secs,
              double(t.Slice) / 1e6 / n, double(t.Fill) / 1e6 / n, double(t.Finish) / 1e6 / n,
              (long long)(bench::ProcStatusKiB("VmHWM:") / 1024));
  std::fflush(stdout);
  fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  mlog::SetSink([](std::string_view) {});  // keep the figures readable
  mesh::Mesh m;
  if (argc > 1 && std::string(argv[1]) != "-") {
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
  const int all = int(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<int> counts{1, 2, 4, 8};
  if (all != 8) counts.push_back(all);
  if (argc > 5) counts = {std::max(1, std::atoi(argv[5]))};
  for (const auto& p : printers)
    for (int places : counts) Run(m, layerUm, p, places);
  return 0;
}
