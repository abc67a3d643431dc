// Conversion of a sliced job folder to every printer format, as the page's download asks for
// it (ConvertTo: the job's layer PNGs to the target file): 1,900 layers at 3840 x 2400, on all
// usable processors (and on one with --one). Prints layers per second, the file size and the
// peak resident memory per format. The layers are cross-sections of a supported print: six
// round parts with anti-aliased edges over 330 small pillar sections, twenty distinct layers
// reused up the print, PNG-encoded as the slicer leaves them. The CPU time per layer (all
// threads) is printed beside, since a busy machine's wall figures say little.
//
//   convert_bench [--one] [--rgb] [format...]     (default: every format)
//
// --rgb stores the layers as the slicer does for a colour-layout printer: RGB PNGs whose three
// channels carry the grey (three times the bytes to inflate).
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "core/mlog/mlog.hpp"
#include "slicing/output/files/files.hpp"
#include "vatpress/exporter/exporter.hpp"

using namespace tessivar;
namespace fs = std::filesystem;

namespace {

// CPU seconds the process has used: on a busy machine the figure per layer stays meaningful
// where wall time measures the other processes too.
double processCpuSeconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

constexpr int kLayers = 1900, kWidth = 3840, kHeight = 2400;

// Section k of twenty: discs growing with k over a field of pillar sections.
image::Image Section(int k) {
  image::Image img(image::Model::Gray, image::Rect(0, 0, kWidth, kHeight));
  auto disc = [&](double cx, double cy, double r) {
    for (int y = std::max(0, int(cy - r)); y <= std::min(kHeight - 1, int(cy + r)); ++y)
      for (int x = std::max(0, int(cx - r)); x <= std::min(kWidth - 1, int(cx + r)); ++x) {
        const double d = r - std::hypot(x - cx, y - cy);
        if (d > 0) img.Pix()[size_t(y) * kWidth + size_t(x)] = d >= 1 ? 255 : uint8_t(255 * d);
      }
  };
  for (int part = 0; part < 6; ++part) disc(500 + 560 * part, 1200, 150 + 8 * k + 20 * part);
  for (int p = 0; p < 330; ++p) disc(60 + (p % 30) * 125.0 + 7 * (k % 3), 80 + (p / 30) * 210.0, 10);
  return img;
}

}  // namespace

int main(int argc, char** argv) {
  mlog::SetSink([](std::string_view) {});
  bool one = false, rgb = false;
  std::vector<std::string> formats;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--one") one = true;
    else if (std::string(argv[i]) == "--rgb") rgb = true;
    else formats.push_back(argv[i]);
  }
  if (formats.empty())
    formats = {"ctb", "uvj", "cbddlp", "photon", "fdg", "phz", "pws", "pw0", "lgs", "lgs30", "cws", "zip", "sl1", "zcodex"};

  const fs::path dir = fs::temp_directory_path() / ("convert_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::vector<std::vector<uint8_t>> pngs;
  for (int k = 0; k < 20; ++k) {
    const image::Image grey = Section(k);
    if (!rgb) {
      pngs.push_back(*files::LayerString(grey));
      continue;
    }
    image::Image colour(image::Model::RGBA, grey.Bounds());
    for (size_t i = 0; i < grey.Pix().size(); ++i) {
      uint8_t* px = colour.Pix().data() + 4 * i;
      px[0] = px[1] = px[2] = grey.Pix()[i];
      px[3] = 255;
    }
    pngs.push_back(*files::LayerString(colour));
  }
  for (int n = 1; n <= kLayers; ++n)
    std::ofstream(dir / (std::to_string(n) + ".png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(pngs[size_t(n / 95) % pngs.size()].data()),
               std::streamsize(pngs[size_t(n / 95) % pngs.size()].size()));
  {
    image::Image preview(image::Model::RGBA, image::Rect(0, 0, 400, 300));
    for (size_t k = 0; k < preview.Pix().size(); k += 4) preview.Pix()[k + 3] = 255;
    auto bytes = *files::PNGString(preview);
    std::ofstream(dir / "3d.png", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  plate::PlateStruct plate;
  plate.CustomDir = dir.string();
  plate.LayersCount = kLayers;
  format::OptionsFile options;
  options.PWidth = kWidth;
  options.PHeight = kHeight;
  options.XPixelSize = options.YPixelSize = 0.035;
  profile::Struct profile;
  profile.Depth = 50;
  profile.CureTime = 2.5;
  profile.SupportLayerNumber = 5;

  const bench::CoreLimit cores(one);
  std::printf("%d layers of %d x %d (%s layer PNG %.0f KB), %d processor(s)\n", kLayers, kWidth, kHeight,
              rgb ? "RGB" : "grey", double(pngs[10].size()) / 1e3, cores.Count());
  int failed = 0;
  for (const auto& name : formats) {
    bench::ResetPeak();
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = processCpuSeconds();
    auto r = exporter::ConvertTo(plate, options, profile, name);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpuMs = (processCpuSeconds() - c0) * 1e3 / kLayers;
    if (!r) {
      std::printf("%-7s ERROR %s\n", name.c_str(), r.error().Message().c_str());
      ++failed;
      continue;
    }
    std::printf("%-7s %7.0f layers/s  %6.2f s  cpu %5.2f ms/layer  %7.1f MB  peak %5ld MiB\n", name.c_str(),
                kLayers / secs, secs, cpuMs, double(fs::file_size(r->Path)) / 1e6, bench::ProcStatusKiB("VmHWM:") / 1024);
    std::fflush(stdout);
    fs::remove(r->Path);
  }
  fs::remove_all(dir);
  return failed == 0 ? 0 : 1;
}
