// Cost of each layer correction, in ms per layer, on a 3840 x 2400 and an 11520 x 5120 RGBA
// layer: the anti-alias hand-over (snapshot of the lit pixels, and the comparison pass on
// its own), threshold, wall dimming in both modes, elephant foot, barrel correction with
// k > 0 and k < 0 (the map is built once per job and timed apart), and the light mask.
//
//   build/release/bench/corrections_bench [--quick] [name part: only the lines that hold it]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "slicing/corrections/smoothing/smoothing.hpp"
#include "slicing/raster/canvas/canvas.hpp"
#include "slicing/corrections/dimming/dimming.hpp"
#include "slicing/corrections/distortion/distortion.hpp"
#include "slicing/corrections/elephant/elephant.hpp"
#include "slicing/corrections/mask/mask.hpp"
#include "bench_util.hpp"

using namespace tessivar;

namespace {

std::string only;  // run only the lines whose name holds this

// Best of reps in this thread's CPU time, in ms.
double ms(const std::function<void()>& fn, int reps, const std::function<void()>& setup = {}) {
  if (reps == 0) return 0;
  return bench::BestCpuSeconds(fn, reps, setup) * 1000;
}

// A layer as prints look: discs of several sizes with holes, about half the screen lit,
// drawn with blended edges. grow widens every disc (the next layer).
std::vector<uint8_t> scene(int w, int h, double grow) {
  auto img = canvas::DisplayDriverImg(canvas::CanvasMode::kRGBA, 0, 0, w, h);
  auto gc = std::move(*canvas::NewCanvas(canvas::CanvasMode::kRGBA, 0, 0, w, h, img->Pix()));
  gc->SetConfig({paths::Config::RGBA8888, paths::Config::Blended});
  const int cols = 6, rows = 4;
  const double cw = double(w) / cols, ch = double(h) / rows;
  auto disc = [&](double cx, double cy, double r, uint8_t v) {
    gc->SetFillColor({v, v, v, 255});
    gc->BeginPath();
    for (int k = 0; k < 256; ++k) {
      const double a = 2 * M_PI * k / 256;
      if (k == 0) gc->MoveTo(cx + r * std::cos(a), cy + r * std::sin(a));
      else gc->LineTo(cx + r * std::cos(a), cy + r * std::sin(a));
    }
    gc->Close();
    gc->Fill();
  };
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < cols; ++i) {
      const double cx = (i + 0.5) * cw, cy = (j + 0.5) * ch, r = std::min(cw, ch) * (0.3 + 0.04 * ((i + j) % 4));
      disc(cx, cy, r + grow, 255);
      disc(cx, cy, r * 0.35 - grow, 0);
    }
  return std::move(img->Pix());
}

void run(int w, int h, int reps) {
  std::printf("== %d x %d RGBA layer (%.0f MB)\n", w, h, double(w) * h * 4 / 1e6);
  const std::vector<uint8_t> base = scene(w, h, 0), next = scene(w, h, 6);
  std::vector<uint8_t> pix;
  auto reset = [&] { pix = base; };
  auto line = [](const char* name, double v) {
    if (v > 0) std::printf("  %-38s %9.1f ms/layer\n", name, v);
  };
  auto R = [&](const char* name) { return only.empty() || std::string(name).find(only) != std::string::npos ? reps : 0; };

  smoothing::AntiAlias a(w, h, 2, 2, 255, nullptr);
  line("anti-alias: snapshot (hand-over offer)", ms([&] { smoothing::Snapshot(base, w, h, 2, 255); }, R("snapshot")));
  const smoothing::LitMask cur = smoothing::Snapshot(base, w, h, 2, 255), nx = smoothing::Snapshot(next, w, h, 2, 255);
  line("anti-alias: comparison pass", ms([&] { a.Compare(cur, nx, pix); }, R("comparison"), reset));
  line("threshold", ms([&] { smoothing::AntiAlias::Threshold({255, 255, 255, 255}, {0, 0, 0, 255}, 30, pix); }, R("threshold"), reset));
  for (int mode : {1, 2}) {
    const std::string name = "wall dimming, mode " + std::to_string(mode) + ", border 10 px";
    line(name.c_str(), ms([&] { dimming::Dimming(w, h, 11, 10, 0, profile::DimmingMode(mode), 204, {255, 255, 255, 255}, pix); }, R(name.c_str()), reset));
  }
  line("elephant foot, border 10 px", ms([&] { elephant::Dimming(w, h, 1, 10, 5, profile::DimmingMode::kAll, pix, 180); }, R("elephant"), reset));
  for (double k : {0.5, -0.5}) {
    if (!R("barrel")) continue;
    std::shared_ptr<const distortion::Map> m;
    const double build = ms([&] { m = std::make_shared<distortion::Map>(w, h, w / 2, h / 2, k); }, 1);
    const std::string b = "barrel map build (once a job), k " + std::string(k > 0 ? "> 0" : "< 0");
    line(b.c_str(), build);
    const std::string n = "barrel correction, k " + std::string(k > 0 ? "> 0" : "< 0");
    line(n.c_str(), ms([&] { m->Correct(pix); }, R(n.c_str()), reset));
  }
  std::vector<uint8_t> grey(size_t(w) * h);
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = uint8_t(180 + (i % size_t(w)) * 75 / size_t(w));
  line("light mask (grey, expanded)", ms([&] { mask::Apply(pix, grey, {w, h, false, false}); }, R("mask"), reset));
  std::vector<uint8_t> rgbaMask(pix.size(), 200);
  line("light mask (RGBA, byte for byte)", ms([&] { mask::Apply(pix, rgbaMask, {w, h, false, false}); }, R("mask"), reset));
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--quick") quick = true;
    else only = argv[i];
  }
  const int reps = quick ? 1 : 3;
  run(3840, 2400, reps);
  if (!quick) run(11520, 5120, reps);
  return 0;
}
