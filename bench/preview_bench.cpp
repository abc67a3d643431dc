// Model preview: wall time and peak memory of one preview at the default size (200 x 100,
// drawn at 16 times that in each direction) for spheres of about 100k and 2M triangles,
// split into the drawing alone and the whole Render (drawing, trimming, both files).
// Each case runs in a child process, so that its peak resident memory is its own.
//
//   build/release/bench/preview_bench [--quick]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "core/manipulate/transform.hpp"
#include "core/mesh/mesh.hpp"
#include "core/mlog/mlog.hpp"
#include "slicing/preview/preview.hpp"
#include "bench_util.hpp"

using namespace tessivar;
using tri::Vertex;

namespace {

double msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Peak resident memory counted from here on (the kernel's high-water mark is reset).
long resetPeak() {
  bench::ResetPeak();
  return bench::ProcStatusKiB("VmRSS:");
}

void runCase(int stacks, int slices, int reps, const std::string& dir) {
  mlog::SetSink([](std::string_view) {});
  mesh::Mesh m = bench::UvSphere(stacks, slices, 20);
  const uint32_t n = m.Count();
  const boundary::Boundaries box = *m.Boundaries;

  // The drawing alone, as Render sets it up: context, shader, four workers.
  double drawBest = 1e30;
  for (int i = 0; i < reps; ++i) {
    auto ctx = gl::NewContext(preview::kDefaultWidth * preview::kSupersample,
                              preview::kDefaultHeight * preview::kSupersample);
    auto shader = std::make_shared<gl::PhongShader>();
    const Vertex c{0, 0, 20};
    const float d = float(40 / (2 * std::tan(12.5 * std::numbers::pi / 180)));
    const Vertex eye{0, -20 + d, d};
    shader->Matrix = tri::LookAt(eye, c, {0, 0, 1}).Perspective(25, 2, d / 10, 10 * d);
    shader->LightDirection = {0.57735026f, 0.57735026f, 0.57735026f};
    shader->CameraPosition = eye;
    shader->ObjectColor = gl::HexColor("#CCCCCC");
    shader->AmbientColor = {0.2f, 0.2f, 0.2f, 1};
    shader->DiffuseColor = {0.8f, 0.8f, 0.8f, 1};
    ctx->Shader = shader;
    const auto t0 = std::chrono::steady_clock::now();
    ctx->DrawTriangles(*m.Tris);
    drawBest = std::min(drawBest, msSince(t0));
  }

  const long base = resetPeak();
  double renderBest = 1e30;
  int w = 0, h = 0;
  for (int i = 0; i < reps; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const preview::Rendered r = preview::Render(*m.Tris, box, 0, 0, dir + "/3d.png", "", 0, "");
    renderBest = std::min(renderBest, msSince(t0));
    w = r.Image.Bounds().Dx(), h = r.Image.Bounds().Dy();
  }
  const long peak = bench::ProcStatusKiB("VmHWM:");
  std::printf("%9u triangles  draw %7.1f ms  Render %7.1f ms (%.1f Mtri/s)  trimmed %dx%d  "
              "peak +%.1f MiB over the mesh (mesh %.1f MiB)\n",
              n, drawBest, renderBest, n / renderBest / 1000, w, h, (peak - base) / 1024.0,
              double(m.SizeByte()) / (1 << 20));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const std::string dir = std::filesystem::temp_directory_path() / ("preview_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::printf("preview %dx%d drawn at %dx%d, 4 workers, best of %d\n", preview::kDefaultWidth,
              preview::kDefaultHeight, preview::kDefaultWidth * preview::kSupersample,
              preview::kDefaultHeight * preview::kSupersample, quick ? 1 : 3);
  std::fflush(stdout);
  struct Case {
    int stacks, slices;
  } cases[] = {{224, 224}, {1000, 1000}};  // 99,904 and 1,998,000 triangles
  int rc = 0;
  for (const Case& c : cases) {
    const pid_t pid = fork();
    if (pid == 0) {
      runCase(c.stacks, c.slices, quick ? 1 : 3, dir);
      std::_Exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) rc = 1;
  }
  std::filesystem::remove_all(dir);
  return rc;
}
