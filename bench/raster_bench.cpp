// Layer output throughput: the coverage rasteriser with the printer pixel painters, and the PNG
// layer writer against zlib level 1 and libspng's default encoder, measured in one run.
//
//   build/release/bench/raster_bench [--quick] [--raster | --png]
#include <spng.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "slicing/raster/canvas/canvas.hpp"
#include "slicing/output/rgbpng/encoder.hpp"
#include "slicing/output/zstream/zstream.hpp"
#include "bench_util.hpp"

using namespace tessivar;

namespace {

using bench::BestCpuSeconds;  // best of reps in this thread's CPU time

// An image with the context that paints into its pixels: drawing goes through gc, and the result
// is read or cleared through img. The two have to stay together. Being declared last, gc is
// destroyed before the image.
struct Layer {
  int w, h;
  canvas::CanvasMode mode;
  image::Image img;
  std::unique_ptr<context::GraphicContext> gc;
};

// Makes a layer ready to fill in opaque white. The context is built on the image's own pixel
// buffer, so the image has to exist first. The order and blankBelow settings reach the painter
// through SetConfig.
Layer makeLayer(canvas::CanvasMode mode, int w, int h, paths::Config::PPPAMode order = paths::Config::BGRA8888,
                bool blankBelow = false) {
  Layer l{w, h, mode, *canvas::DisplayDriverImg(mode, 0, 0, w, h), nullptr};
  l.gc = std::move(*canvas::NewCanvas(mode, 0, 0, w, h, l.img.Pix()));
  paths::Config cfg{order, paths::Config::Blended};
  cfg.BlankBelow = blankBelow;  // as the layer drawer fills: every pixel once, over 0
  l.gc->SetConfig(cfg);
  l.gc->SetFillColor({255, 255, 255, 255});
  return l;
}

// 5,000 circles of 48 segments, radius 12 to 20 pixels, each filled on its own as the layer
// drawer fills one polygon at a time.
int circles(context::GraphicContext& gc, int w, int h) {
  // 100 x 50 = 5,000 circles. On a 3840 x 2400 layer the cells are 38.4 x 48 pixels, so neighbours
  // of large radius can overlap, which is harmless as each circle is a path of its own.
  const int cols = 100, rows = 50;
  static double ux[48], uy[48];
  // The table of unit-circle points is filled on the first call only. ux[0] serves as the mark
  // because it becomes cos 0 = 1, whereas uy[0] stays 0 even when filled.
  if (ux[0] == 0)
    for (int k = 0; k < 48; ++k) ux[k] = std::cos(2 * M_PI * k / 48), uy[k] = std::sin(2 * M_PI * k / 48);
  int edges = 0;
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < cols; ++i) {
      // The odd fractions keep the centres off whole and half pixels, so the edges give partly
      // covered pixels.
      const double cx = (i + 0.5) * w / cols + 0.37, cy = (j + 0.5) * h / rows + 0.21;
      // The remainder runs from 0 to 8: i = 1, j = 0 gives radius 12 + 7 = 19, and i = 5, j = 0
      // gives 12 + 35 % 9 = 20.
      const double r = 12 + (i * 7 + j * 3) % 9;
      gc.MoveTo(cx + r, cy);
      // Point 0 was placed by MoveTo, so the loop adds 47 edges and Close the 48th.
      for (int k = 1; k < 48; ++k) gc.LineTo(cx + r * ux[k], cy + r * uy[k]);
      gc.Close();
      gc.Fill();
      edges += 48;
    }
  return edges;
}

// A lattice slice: one solid region pierced by 50,000 diamond-shaped cells (4 slanted edges
// each), filled as one even-odd path.
int lattice(context::GraphicContext& gc, int w, int h) {
  const int cols = 250, rows = 200;
  // Under the even-odd rule a diamond inside the rectangle is a hole whichever way it is wound.
  // The rule isn't put back at the end, so circles come before the lattice wherever the two share
  // a context.
  gc.SetFillRule(paths::FillRuleEvenOdd);
  gc.MoveTo(1.5, 1.5);
  gc.LineTo(w - 1.5, 1.5);
  gc.LineTo(w - 1.5, h - 1.5);
  gc.LineTo(1.5, h - 1.5);
  gc.Close();
  const double sx = double(w) / cols, sy = double(h) / rows;
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < cols; ++i) {
      const double cx = (i + 0.5) * sx + 0.13, cy = (j + 0.5) * sy + 0.29;
      // Half-widths of 0.38 of a cell leave 0.24 of it between neighbours, so the diamonds never
      // touch. On a 3840 x 2400 layer a cell is 15.36 x 12 pixels and a diamond reaches about 5.84
      // and 4.56 pixels from its centre.
      const double rx = sx * 0.38, ry = sy * 0.38;
      gc.MoveTo(cx - rx, cy);
      gc.LineTo(cx, cy - ry);
      gc.LineTo(cx + rx, cy);
      gc.LineTo(cx, cy + ry);
      gc.Close();
    }
  // A single Fill for the whole path, so the rasteriser takes all 200,004 edges at once, where
  // circles hands it 48 at a time.
  gc.Fill();
  return 4 + 4 * cols * rows;
}

void rasterBench(bool quick) {
  std::printf("Rasteriser and painter, 4K layer (3840 x 2400 printer pixels = 9.22 Mpixel)\n");
  std::printf("  %-39s %8s %10s %12s\n", "shape / layout", "edges", "ms/layer", "Mpixel/s");
  using enum canvas::CanvasMode;
  // The defaults let an entry give only its mode and name; the PPPA entries use the other two
  // fields to compare pixel orders and the painter for blank ground.
  struct Mode {
    canvas::CanvasMode mode;
    const char* name;
    paths::Config::PPPAMode order = paths::Config::BGRA8888;
    bool blankBelow = false;
  } modes[] = {{kPPPA, "PPPA BGRA8888"}, {kPPPA, "PPPA RGBA8888", paths::Config::RGBA8888},
               {kPPPA, "PPPA RGBA8888 0 below", paths::Config::RGBA8888, true},
               {kRGBA, "RGBA"}, {kGray8, "8-bit grey"}, {kPacked3bitAlpha, "3-bit with alpha"}};
  const int reps = quick ? 1 : 5;
  // The first character of the name picks the scene: '5' draws the circles, anything else the
  // lattice. A renamed or added shape has to respect that.
  for (const char* shape : {"5,000 circles", "200k-edge lattice"}) {
    for (const Mode& m : modes) {
      // A new layer for each pair of shape and mode, so that no fill rule or configuration carries
      // over from the one before.
      Layer l = makeLayer(m.mode, 3840, 2400, m.order, m.blankBelow);
      int edges = 0;
      // The canvas is cleared outside the timing: that is the layer drawer's work.
      const double t = BestCpuSeconds([&] { edges = shape[0] == '5' ? circles(*l.gc, l.w, l.h) : lattice(*l.gc, l.w, l.h); },
                               reps, [&] { std::fill(l.img.Pix().begin(), l.img.Pix().end(), 0); });
      // The rate counts every pixel of the layer, painted or not: 10 ms a layer gives 9.216 /
      // 0.01, or about 922 Mpixel/s.
      std::printf("  %-17s %-21s %8d %10.2f %12.0f\n", shape, m.name, edges, t * 1e3, 3840.0 * 2400 / t / 1e6);
    }
  }
  // The largest mono layer, 59 Mpixel: the same two scenes stretched over it.
  Layer big = makeLayer(canvas::CanvasMode::kPPPA, 11520, 5120);
  for (const char* shape : {"5,000 circles", "200k-edge lattice"}) {
    int edges = 0;
    const double t = BestCpuSeconds([&] { edges = shape[0] == '5' ? circles(*big.gc, big.w, big.h) : lattice(*big.gc, big.w, big.h); },
                             quick ? 1 : 3, [&] { std::fill(big.img.Pix().begin(), big.img.Pix().end(), 0); });
    std::printf("  %-17s %-21s %8d %10.2f %12.0f  (12K layer, 11520 x 5120)\n", shape, "PPPA BGRA8888", edges,
                t * 1e3, 11520.0 * 5120 / t / 1e6);
  }
}

// libspng with its defaults (adaptive filtering, zlib's default level) on the same RGB bytes.
size_t spngDefault(const image::Image& rgba, std::vector<uint8_t>& rgb) {
  const int w = rgba.Bounds().Dx(), h = rgba.Bounds().Dy();
  // The caller keeps rgb between repetitions, so only the first call has to allocate it. For a
  // 3840 x 2400 mono layer it holds 1280 x 2400 x 3 = 9,216,000 bytes, one for each printer pixel.
  rgb.resize(size_t(w) * h * 3);
  // Drops the fourth byte of each pixel. This copy is part of the time measured for libspng.
  for (size_t i = 0, n = size_t(w) * h; i < n; ++i) std::memcpy(&rgb[3 * i], &rgba.Pix()[4 * i], 3);
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = uint32_t(w);
  ihdr.height = uint32_t(h);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  spng_set_ihdr(ctx, &ihdr);
  int rc = spng_encode_image(ctx, rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  size_t len = 0;
  int err = 0;
  // The buffer passes to the caller, who must release it with free; freeing the context doesn't do
  // it. If there is no buffer, free gets a null pointer and does nothing.
  void* out = spng_get_png_buffer(ctx, &len, &err);
  std::free(out);
  spng_ctx_free(ctx);
  // A failed encode shows up as 0 bytes in the table.
  return rc == 0 ? len : 0;
}

// Tells whether a PNG decodes to the colour bytes of the image. Decoding to RGB8 leaves alpha out,
// so the fourth byte of each source pixel isn't compared.
bool decodesTo(const std::vector<uint8_t>& png, const image::Image& rgba) {
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, png.data(), png.size());
  size_t size = 0;
  spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size);
  std::vector<uint8_t> out(size);
  const bool ok = spng_decode_image(ctx, out.data(), size, SPNG_FMT_RGB8, 0) == 0;
  spng_ctx_free(ctx);
  // For n pixels the decoded size is 3n and the source 4n, so both products are 12n. This has to
  // hold before the loop, which indexes both buffers by the decoded count.
  if (!ok || size * 4 != rgba.Pix().size() * 3) return false;
  for (size_t i = 0, n = size / 3; i < n; ++i)
    if (std::memcmp(&out[3 * i], &rgba.Pix()[4 * i], 3) != 0) return false;
  return true;
}

void pngBench(bool quick) {
  std::printf("\nPNG layer writer on mono layers (three printer pixels per 4-byte pixel; raw = 1 byte a printer pixel)\n");
  std::printf("  %-13s %-30s %10s %10s %12s %8s\n", "layer", "writer", "ms", "MB/s", "bytes", "speed x");
  for (auto [w, h] : {std::pair{3840, 2400}, std::pair{11520, 5120}}) {
    Layer l = makeLayer(canvas::CanvasMode::kPPPA, w, h);
    circles(*l.gc, w, h);
    // The circles were drawn over the full height first, so in the upper half parts of them still
    // show through the lattice's holes.
    lattice(*l.gc, w, h / 2);  // the upper half a lattice, the lower half circles only
    const double raw = double(w) * h;
    const int reps = quick ? 1 : (w > 4000 ? 3 : 6);
    char label[32];
    std::snprintf(label, sizeof label, "%dx%d", w, h);

    // Output of the latest encode, moved out of the timed lambda so that size and decoding can be
    // checked outside the timing. Both have to be read before the next measurement overwrites it.
    std::vector<uint8_t> last;
    auto ours = [&](zstream::Backend backend) {
      rgbpng::Encoder e{rgbpng::BestSpeed, nullptr, backend};
      zstream::BufferSink out;
      // Each run has a new sink, with room for a quarter of the raw size: 2,304,000 bytes for 3840
      // x 2400.
      out.Bytes.reserve(size_t(raw / 4));
      (void)e.Encode(out, l.img);
      last = std::move(out.Bytes);
    };
    const double tIsal = BestCpuSeconds([&] { ours(zstream::Backend::Auto); }, reps);
    const size_t bIsal = last.size();
    const bool okIsal = decodesTo(last, l.img);
    const double tZlib = BestCpuSeconds([&] { ours(zstream::Backend::Zlib); }, reps);
    const size_t bZlib = last.size();
    const bool okZlib = decodesTo(last, l.img);
    std::vector<uint8_t> rgb;
    size_t bSpng = 0;
    // A third of the repetitions of the other writers: 2 for the small layer, 1 for the large one,
    // and 1 with --quick.
    const double tSpng = BestCpuSeconds([&] { bSpng = spngDefault(l.img, rgb); }, quick ? 1 : std::max(1, reps / 3));

    // MB/s is measured on the raw layer, not on the compressed output. This row is the reference
    // for the last column, so a later row showing 2.50 took two and a half times as long.
    std::printf("  %-13s %-30s %10.1f %10.0f %12zu %8.2f%s\n", label, "ours, igzip level 1", tIsal * 1e3,
                raw / tIsal / 1e6, bIsal, 1.0, okIsal ? "" : "  DECODE MISMATCH");
    std::printf("  %-13s %-30s %10.1f %10.0f %12zu %8.2f%s\n", label, "ours on zlib level 1", tZlib * 1e3,
                raw / tZlib / 1e6, bZlib, tZlib / tIsal, okZlib ? "" : "  DECODE MISMATCH");
    std::printf("  %-13s %-30s %10.1f %10.0f %12zu %8.2f\n", label, "libspng defaults", tSpng * 1e3,
                raw / tSpng / 1e6, bSpng, tSpng / tIsal);
  }
  std::printf("  (speed x: time of the writer over the time of ours with igzip)\n");
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false, raster = true, png = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) quick = true;
    // Each of the two selecting flags turns the other half off, so with neither given both halves
    // run.
    if (std::strcmp(argv[i], "--raster") == 0) png = false;
    if (std::strcmp(argv[i], "--png") == 0) raster = false;
  }
  if (raster) rasterBench(quick);
  if (png) pngBench(quick);
  // The status doesn't depend on the results; a decode mismatch is reported in the table only.
  return 0;
}
