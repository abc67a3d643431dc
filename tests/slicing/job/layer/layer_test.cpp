#include "slicing/job/layer/layer.hpp"

#include <gtest/gtest.h>

#include "drawer_of.hpp"

#include <filesystem>
#include <functional>
#include <cmath>
#include <limits>
#include <thread>

#include "core/mlog/mlog.hpp"
#include "slicing/output/files/files.hpp"
#include "slicing/corrections/mask/mask.hpp"
#include "../../../common/temp_dir.hpp"

namespace tessivar::layer {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using machine::DisplayControllerMode;
using machine::ImageMirrorMode;

// A closed loop of segments through the corners (mm).
point::Points loopOf(std::vector<std::pair<float, float>> c) {
  point::Points p;
  for (size_t i = 0; i < c.size(); ++i) {
    const auto a = c[i], b = c[(i + 1) % c.size()];
    p.push_back({a.first, a.second, b.first, b.second, 0});
  }
  return p;
}

// The job: pixels of 0.5 mm, y pointing down from the top of the canvas, white on black.
struct Job {
  JobSettings o;
  testing::TempFolder folder;  // the job's output, removed with the job
  fs::path dir;
  int w, h;
  explicit Job(int w_ = 32, int h_ = 24, int layers = 3) : dir(folder.path()), w(w_), h(h_) {
    o.PWidth = w;
    o.PHeight = h;
    o.XPixelSize = o.YPixelSize = 0.5;
    o.XOffset = 0;
    o.YOffset = float(h);
    o.Thickness = 50;
    o.FillColorRGB = {255, 255, 255, 255};
    o.BlankColorRGB = {0, 0, 0, 255};
    o.OutputPath = dir.string();
    o.Area = std::make_shared<area::AreaStruct>(0, o.OutputPath, layers);
  }
  std::string name(int n) const { return o.OutputPath + "/" + std::to_string(n); }
  LayerDrawer drawer(int n) {
    LayerDrawer d = DrawerOf(n, o);
    d.Filename = name(n);
    return d;
  }
  // The loop of a pixel rectangle [x0, x1) × [y0, y1).
  point::Points rect(float x0, float y0, float x1, float y1) const {
    auto mmx = [&](float x) { return x * 0.5f; };
    auto mmy = [&](float y) { return (float(h) - y) * 0.5f; };
    return loopOf({{mmx(x0), mmy(y0)}, {mmx(x1), mmy(y0)}, {mmx(x1), mmy(y1)}, {mmx(x0), mmy(y1)}});
  }
  // A drawer of layer n with the given loops (outer loops unless listed as holes).
  LayerDrawer with(int n, std::vector<point::Points> outer, std::vector<point::Points> holes = {}) {
    LayerDrawer d = drawer(n);
    for (auto& l : outer) d.SegmentRaster(l, true, false);
    for (auto& l : holes) d.SegmentRaster(l, false, false);
    d.CalcBoundary();
    return d;
  }
  // The saved image as one grey level a pixel; R, G and B must agree.
  Bytes read(const std::string& file) const {
    auto p = files::ReadPix(file + ".png");
    EXPECT_TRUE(p) << file << ": " << (p ? "" : p.error().Message());
    if (!p) return {};
    Bytes g(size_t(w) * h);
    for (size_t i = 0; i < g.size(); ++i) {
      const uint8_t* q = &p->Bytes[i * 4];
      EXPECT_TRUE(q[0] == q[1] && q[1] == q[2]) << file << " pixel " << i;
      g[i] = q[0];
    }
    return g;
  }
};

// Expected images.
struct Want {
  int w, h;
  Bytes g;
  Want(int w_, int h_) : w(w_), h(h_), g(size_t(w_) * h_, 0) {}
  Want& fill(int x0, int y0, int x1, int y1, uint8_t v) {  // [x0, x1) × [y0, y1)
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) g[size_t(y) * w + x] = v;
    return *this;
  }
  Want& each(const std::function<uint8_t(int, int, uint8_t)>& f) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) g[size_t(y) * w + x] = f(x, y, g[size_t(y) * w + x]);
    return *this;
  }
};

void expectImage(const Bytes& got, const Want& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.g.size()) << what;
  for (int y = 0; y < want.h; ++y)
    for (int x = 0; x < want.w; ++x)
      ASSERT_EQ(int(got[size_t(y) * want.w + x]), int(want.g[size_t(y) * want.w + x]))
          << what << " at " << x << "," << y;
}

TEST(LayerDrawer, LoopIntakeAndSquareStatistics) {
  Job j(400, 300);
  j.o.XPixelSize = j.o.YPixelSize = 0.05;
  j.o.YOffset = 300;
  smoothing::AntiAlias a(400, 300, 3, 2, 255, nullptr);
  LayerDrawer d = j.drawer(1);
  d.SegmentRaster(loopOf({{1, 1}, {11, 1}, {11, 11}, {1, 11}}), true, false);
  d.SegmentRaster(point::Points{{0, 0, 1, 1, 0}}, true, false);  // one segment: ignored
  d.CalcBoundary();
  ASSERT_EQ(d.Polygons.size(), 1u);
  // Head to tail: one point a corner and the first again.
  EXPECT_EQ(d.Polygons[0].Points.size(), 5u);
  EXPECT_FLOAT_EQ(d.Polygons[0].Area, 40000);
  EXPECT_EQ(d.MinX, 20);
  EXPECT_EQ(d.MaxY, 280);
  d.Render(a);
  auto rec = j.o.Area->Snapshot()[0];
  EXPECT_FLOAT_EQ(rec.TotalSolidArea, 100);
  EXPECT_EQ(rec.AreaCount, 1);
  EXPECT_EQ(rec.MinX, 20);
  EXPECT_EQ(rec.MaxX, 220);
  EXPECT_TRUE(fs::exists(d.Filename + ".png"));
}

TEST(LayerDrawer, RingAreaStatisticsAndImage) {
  Job j;
  smoothing::AntiAlias a(j.w, j.h, 3, 2, 255, nullptr);
  // A 10 mm square with a 4 mm hole, and a tiny loop that is drawn but not counted.
  LayerDrawer d = j.with(1, {j.rect(4, 2, 24, 22), j.rect(28, 2, 28.05f, 2.05f)}, {j.rect(10, 8, 18, 16)});
  d.Render(a);
  const auto rec = j.o.Area->Snapshot()[0];
  EXPECT_FLOAT_EQ(rec.TotalSolidArea, 84);
  EXPECT_FLOAT_EQ(rec.LargestArea, 100);
  EXPECT_FLOAT_EQ(rec.SmallestArea, 100);
  EXPECT_EQ(rec.AreaCount, 1);
  EXPECT_EQ(rec.MinX, 4);
  EXPECT_EQ(rec.MinY, 2);
  EXPECT_EQ(rec.MaxX, 28);
  EXPECT_EQ(rec.MaxY, 22);
  expectImage(j.read(j.name(1)), Want(j.w, j.h).fill(4, 2, 24, 22, 255).fill(10, 8, 18, 16, 0), "ring");
}

// Anti-alias ramps across three layers: a bar that grows leftwards from layer to layer.
std::vector<Want> rampWants(const Job& j) {
  std::vector<Want> w(3, Want(j.w, j.h));
  w[0].fill(16, 8, 21, 16, 255).fill(15, 8, 16, 16, 140).fill(14, 8, 15, 16, 92).fill(13, 8, 14, 16, 60);
  w[1].fill(12, 8, 21, 16, 255).fill(11, 8, 12, 16, 140).fill(10, 8, 11, 16, 92).fill(9, 8, 10, 16, 60);
  w[2].fill(8, 8, 21, 16, 255);
  return w;
}

TEST(LayerDrawer, AntiAliasRampsAcrossThreeLayers) {
  // Rendered top down on one thread (each layer finds its next one already handed over), and
  // bottom up in two halves on one thread.
  for (bool halves : {false, true}) {
    Job j;
    j.o.AntiAlias3D = 1;
    smoothing::AntiAlias a(j.w, j.h, 3, 2, 255, nullptr);
    std::vector<LayerDrawer> d;
    for (int n = 1; n <= 3; ++n) d.push_back(j.with(n, {j.rect(float(20 - 4 * n), 8, 21, 16)}));
    if (!halves) {
      for (int n = 3; n >= 1; --n) d[size_t(n - 1)].Render(a);
    } else {
      ASSERT_TRUE(d[0].Draw(a));
      EXPECT_FALSE(d[0].HandOverReady(a));
      ASSERT_TRUE(d[1].Draw(a));
      EXPECT_TRUE(d[0].HandOverReady(a));
      d[0].Finish(a);
      ASSERT_TRUE(d[2].Draw(a));
      d[2].Finish(a);
      d[1].Finish(a);
    }
    const auto want = rampWants(j);
    for (int n = 1; n <= 3; ++n) expectImage(j.read(j.name(n)), want[size_t(n - 1)], "layer " + std::to_string(n));
    EXPECT_EQ(a.Held(), 0);
  }
}

TEST(LayerDrawer, LayersOnTheirOwnThreadsMatchOneThread) {
  // Discs that shrink from layer to layer: every layer gets ramps from the next one.
  const int layers = 24;
  auto disc = [](const Job& j, int n) {
    std::vector<std::pair<float, float>> c;
    const float r = 10 - 0.3f * float(n);
    for (int k = 0; k < 48; ++k) {
      const float a = float(k) * 6.2831853f / 48;
      c.push_back({8 + r * std::cos(a), 6 + r * 0.7f * std::sin(a)});
    }
    (void)j;
    return loopOf(c);
  };
  Job one(32, 24, layers), many(32, 24, layers);
  for (Job* j : {&one, &many}) j->o.AntiAlias3D = 1;
  {
    smoothing::AntiAlias a(32, 24, layers, 2, 255, nullptr);
    for (int n = layers; n >= 1; --n) {
      LayerDrawer d = one.with(n, {disc(one, n)});
      d.Render(a);
    }
  }
  for (int round = 0; round < 10; ++round) {
    smoothing::AntiAlias a(32, 24, layers, 2, 255, nullptr);
    std::vector<std::thread> ts;
    for (int n = 1; n <= layers; ++n)
      ts.emplace_back([&, n] {
        LayerDrawer d = many.with(n, {disc(many, n)});
        d.Render(a);
      });
    for (auto& t : ts) t.join();
    for (int n = 1; n <= layers; ++n) ASSERT_EQ(one.read(one.name(n)), many.read(many.name(n))) << "layer " << n << " round " << round;
  }
}

TEST(LayerDrawer, SkippedAndFailedLayersHandOverAsDark) {
  // Layer 2 is empty and skipped; layer 1 must not wait for it and gets no ramps.
  Job j;
  j.o.AntiAlias3D = 1;
  j.o.SkipEmpty = 1;
  smoothing::AntiAlias a(j.w, j.h, 2, 2, 255, nullptr);
  LayerDrawer d1 = j.with(1, {j.rect(16, 8, 21, 16)}), d2 = j.with(2, {});
  ASSERT_TRUE(d1.Draw(a));
  d2.Render(a);
  EXPECT_FALSE(fs::exists(j.name(2) + ".png"));
  EXPECT_TRUE(d1.HandOverReady(a));
  d1.Finish(a);
  expectImage(j.read(j.name(1)), Want(j.w, j.h).fill(16, 8, 21, 16, 255), "layer 1");
  // A canvas that cannot be made (a width the three-pixel layout cannot divide): no file, no
  // record, and its neighbour does not wait.
  Job k(31, 24);
  k.o.AntiAlias3D = 1;
  k.o.DisplayController = DisplayControllerMode::kMonoRGBA;
  smoothing::AntiAlias b(10, 24, 2, 2, 255, nullptr);
  LayerDrawer e = k.with(2, {k.rect(3, 3, 9, 9)});
  EXPECT_FALSE(e.Draw(b));
  EXPECT_TRUE(b.Ready(1));
  EXPECT_FALSE(fs::exists(k.name(2) + ".png"));
  EXPECT_EQ(k.o.Area->Snapshot()[1], area::LayerInfo{});
}

TEST(LayerDrawer, Threshold) {
  // Partial columns: a quarter-covered column falls below 30 % and is cut, a half-covered one
  // stays as drawn.
  Job plain, cut;
  cut.o.AntiAliasThreshold = 30;
  smoothing::AntiAlias a(plain.w, plain.h, 3, 2, 255, nullptr);
  for (Job* j : {&plain, &cut}) {
    LayerDrawer d = j->with(1, {j->rect(4, 4, 10.25f, 12), j->rect(14, 4, 20.5f, 12)});
    d.Render(a);
  }
  const Bytes before = plain.read(plain.name(1));
  const uint8_t quarter = before[5 * 32 + 10], half = before[5 * 32 + 20];
  EXPECT_GT(quarter, 0);
  EXPECT_LT(quarter, 76);
  EXPECT_GE(half, 76);
  Want w(cut.w, cut.h);
  w.fill(4, 4, 10, 12, 255).fill(14, 4, 20, 12, 255).fill(20, 4, 21, 12, half);
  expectImage(cut.read(cut.name(1)), w, "threshold");
}

TEST(LayerDrawer, WallDimmingBothModes) {
  for (int mode : {1, 2, 7}) {  // 7 names no mode: it dims them all, as 2 does
    for (int n : {1, 2}) {
      Job j(40, 40);
      j.o.PixelDiming = profile::DimmingMode(mode);
      j.o.DimBorder = 1.0f;  // 2 pixels
      j.o.DimAmount = 20;    // 204
      smoothing::AntiAlias a(40, 40, 3, 2, 255, nullptr);
      LayerDrawer d = j.with(n, {j.rect(4, 4, 36, 36)});
      d.Render(a);
      Want w(40, 40);
      w.fill(4, 4, 36, 36, 255).each([&](int x, int y, uint8_t v) -> uint8_t {
        if (x < 6 || x > 33 || y < 6 || y > 33) return v;
        if (mode != 1) return 204;
        const bool even = (y * 40 + x) % 2 == 0;
        return ((y % 2 == n % 2) ? even : !even) ? 204 : 255;
      });
      expectImage(j.read(j.name(n)), w, "mode " + std::to_string(mode) + " layer " + std::to_string(n));
    }
  }
}

TEST(LayerDrawer, HatchingLeavesTheCorrectionsOut) {
  Job j(40, 40);
  j.o.PixelDiming = profile::DimmingMode::kAll;
  j.o.DimBorder = 1.0f;
  j.o.DimAmount = 20;
  j.o.HatchingType = profile::HatchingMode(1);
  smoothing::AntiAlias a(40, 40, 3, 2, 255, nullptr);
  LayerDrawer d = j.with(1, {j.rect(4, 4, 36, 36)});
  d.Render(a);
  Want w(40, 40);
  w.fill(4, 4, 36, 36, 255);
  expectImage(j.read(j.name(1)), w, "hatching");
}

TEST(LayerDrawer, ElephantFoot) {
  for (int n : {1, 2, 3}) {
    Job j;
    j.o.ElephantType = profile::DimmingMode::kAll;
    j.o.ElephantBorder = 1.0f;     // 2 pixels: bands of 3
    j.o.ElephantThickness = 0.1f;  // 2 layers of 50 µm
    j.o.ElephantAmount = 127.5;    // half
    smoothing::AntiAlias a(j.w, j.h, 3, 2, 255, nullptr);
    LayerDrawer d = j.with(n, {j.rect(4, 4, 24, 20)});
    d.Render(a);
    Want w(j.w, j.h);
    w.fill(4, 4, 24, 20, n <= 2 ? 127 : 255);
    if (n <= 2) w.fill(7, 7, 21, 17, 255);
    expectImage(j.read(j.name(n)), w, "layer " + std::to_string(n));
  }
}

TEST(LayerDrawer, BarrelCorrectionBothSigns) {
  for (double k : {3.0, -3.0}) {
    Job j;
    j.o.BarrelFactor = k;
    j.o.BarrelX = 15;
    j.o.BarrelY = 11;
    smoothing::AntiAlias a(j.w, j.h, 3, 2, 255, nullptr);
    LayerDrawer d = j.with(1, {j.rect(2, 2, 30, 22)});
    d.Render(a);
    // The drawn rectangle through this printer's map, as the map gives it.
    Bytes rgba(size_t(j.w) * j.h * 4, 0);
    for (int y = 2; y < 22; ++y)
      for (int x = 2; x < 30; ++x) rgba[(size_t(y) * j.w + x) * 4] = rgba[(size_t(y) * j.w + x) * 4 + 1] =
          rgba[(size_t(y) * j.w + x) * 4 + 2] = 255;
    const Bytes fixed = distortion::Calc(j.w, j.h, 15, 11, k)->ApplyFix(rgba);
    Want w(j.w, j.h);
    w.each([&](int x, int y, uint8_t) { return fixed[(size_t(y) * j.w + x) * 4]; });
    const Bytes got = j.read(j.name(1));
    expectImage(got, w, "k " + std::to_string(k));
    // The image really was bent: pulled outward with k > 0, pushed inward with k < 0.
    if (k > 0) EXPECT_GT(got[11 * 32 + 1], 0);
    else EXPECT_EQ(got[11 * 32 + 2], 0);
    EXPECT_EQ(got[11 * 32 + 15], 255);
  }
}

TEST(LayerDrawer, MidExposureSupportLayerSkipsBarrel) {
  Job j;
  j.o.BarrelFactor = 0.6;
  j.o.BarrelX = 15;
  j.o.BarrelY = 11;
  j.o.ElephantMidExposure = 1;
  j.o.SupportLayerNumber = 2;
  smoothing::AntiAlias a(j.w, j.h, 3, 2, 255, nullptr);
  LayerDrawer d = j.with(1, {j.rect(2, 2, 30, 22)});
  d.Render(a);
  expectImage(j.read(j.name(1)), Want(j.w, j.h).fill(2, 2, 30, 22, 255), "layer image");
  // The outline redrawn with a blank band 10 pixels wide: 5 pixels inward.
  expectImage(j.read(j.name(1) + "-1"), Want(j.w, j.h).fill(7, 7, 25, 17, 255), "mid-exposure image");
  EXPECT_FLOAT_EQ(j.o.Area->Snapshot()[0].TotalSolidArea, 140);  // counted once
}

// What a layer reports as drawn holds every byte it left non-zero (a pooled canvas is cleared
// only there, and the layer PNG reads only there): on each layout, for the mid-exposure image,
// and where a correction lights pixels outside the fill (the threshold under a grey blank
// colour) or moves them (dimming), when the box grows to the whole canvas.
TEST(LayerDrawer, DrawnBoxHoldsEveryLitByte) {
  struct Case {
    const char* name;
    DisplayControllerMode dc;
    bool mid, greyBlank, dim, whole;
  } cases[] = {
      {"rgba", DisplayControllerMode::kRGBA, false, false, false, false},
      {"mono rgba", DisplayControllerMode::kMonoRGBA, false, false, false, false},
      {"mono bgra", DisplayControllerMode::kMonoBGRA, false, false, false, false},
      {"mid-exposure", DisplayControllerMode::kMonoRGBA, true, false, false, false},
      {"grey blank", DisplayControllerMode::kRGBA, false, true, false, true},
      {"dimming", DisplayControllerMode::kMonoRGBA, false, false, true, true},
  };
  for (const Case& c : cases) {
    Job j(48, 40);
    j.o.DisplayController = c.dc;
    if (c.mid) j.o.ElephantMidExposure = 1, j.o.SupportLayerNumber = 2;
    if (c.greyBlank) j.o.BlankColorRGB = {40, 40, 40, 255}, j.o.AntiAliasThreshold = 50;
    if (c.dim) j.o.PixelDiming = profile::DimmingMode::kAll, j.o.DimBorder = 1, j.o.DimAmount = 50;
    smoothing::AntiAlias a(j.w, j.h, 3, 2, 255, nullptr);
    // Edges off the pixel grid, a hole, and a second shell apart from the first.
    LayerDrawer d = j.with(1, {j.rect(7.3f, 5.6f, 28.4f, 21.7f), j.rect(33.2f, 25.1f, 40.6f, 33.9f)},
                           {j.rect(12.5f, 9.5f, 18.25f, 14.75f)});
    d.Render(a);
    ASSERT_TRUE(d.Dest) << c.name;
    const image::Image& m = *d.Dest;
    const image::Rectangle box = d.Drawn(), b = m.Bounds();
    EXPECT_EQ(box == b, c.whole) << c.name;
    EXPECT_FALSE(box.Empty()) << c.name;
    const size_t bpp = size_t(image::BytesPerPixel(m.ColorModel()));
    size_t lit = 0, outside = 0;
    for (int y = b.Min.Y; y < b.Max.Y; ++y)
      for (int x = b.Min.X; x < b.Max.X; ++x)
        for (size_t k = 0; k < bpp; ++k) {
          if (m.Pix()[m.View().Offset(x, y) + k] == 0) continue;
          ++lit;
          outside += !(x >= box.Min.X && x < box.Max.X && y >= box.Min.Y && y < box.Max.Y);
        }
    EXPECT_GT(lit, 0u) << c.name;
    EXPECT_EQ(outside, 0u) << c.name;
    // The last image saved is the canvas as it stands, pixel for pixel.
    auto saved = files::ReadPix(j.name(1) + (c.mid ? "-1" : "") + ".png");
    ASSERT_TRUE(saved) << c.name;
    ASSERT_EQ(saved->Bytes.size(), size_t(b.Dx()) * size_t(b.Dy()) * 4) << c.name;
    size_t differ = 0;
    for (size_t i = 0; i < saved->Bytes.size(); ++i)
      if (i % 4 != 3 && saved->Bytes[i] != m.Pix()[i]) ++differ;
    EXPECT_EQ(differ, 0u) << c.name;
  }
}

TEST(LayerDrawer, LightMask) {
  Job j;
  // A grey mask of one byte a pixel, darker to the right.
  j.o.Mask.resize(size_t(j.w) * j.h);
  for (int y = 0; y < j.h; ++y)
    for (int x = 0; x < j.w; ++x) j.o.Mask[size_t(y) * j.w + x] = uint8_t(255 - 6 * x);
  smoothing::AntiAlias a(j.w, j.h, 3, 2, 255, nullptr);
  LayerDrawer d = j.with(1, {j.rect(2, 2, 30, 22)});
  d.Render(a);
  Want w(j.w, j.h);
  w.fill(2, 2, 30, 22, 255).each([](int x, int, uint8_t v) { return uint8_t(v * (255 - 6 * x) / 255); });
  expectImage(j.read(j.name(1)), w, "mask");
}

TEST(LayerDrawer, MaskFileLoads) {
  Job j;
  image::Image m(image::Model::Gray, image::Rect(0, 0, 4, 2));
  m.Pix() = {0, 100, 204, 220, 255, 10, 20, 30};
  ASSERT_TRUE(files::SavePNG(j.o.OutputPath + "/mask.png", m.View()));
  EXPECT_EQ(mask::Load(j.o.OutputPath, 20), (Bytes{51, 151, 255, 255, 255, 61, 71, 81}));
  EXPECT_EQ(mask::Load(j.o.OutputPath, 0), m.Pix());
  EXPECT_TRUE(mask::Load(j.o.OutputPath + "/none", 0).empty() || fs::exists("public/plates/mask.png"));
}

TEST(LayerDrawer, MirrorModes) {
  // (10, 20) on a 1000 x 500 canvas; a stored mode that names none mirrors nothing.
  struct Case {
    ImageMirrorMode mode;
    poly::Point want;
  } cases[] = {{ImageMirrorMode::kNone, {10, 20}},
               {ImageMirrorMode::kX, {990, 20}},
               {ImageMirrorMode::kY, {10, 480}},
               {ImageMirrorMode::kXY, {990, 480}},
               {static_cast<ImageMirrorMode>(7), {10, 20}}};
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(int(c.mode)));
    Job j(1000, 500);
    j.o.ImageMirror = c.mode;
    j.o.ExportType = machine::LayerExport::kArchive;  // nothing drawn: only the loops are transformed
    smoothing::AntiAlias a(1000, 500, 3, 2, 255, nullptr);
    LayerDrawer d = j.drawer(1);
    d.AddPolygon(poly::Polygon{{{10, 20}, {30, 20}, {30, 40}}}, true, false);
    d.Render(a);
    EXPECT_EQ(d.Polygons[0].Points[0], c.want);
  }
}

TEST(LayerDrawer, TransformsAndOffsets) {
  Job j(1000, 500);
  j.o.ImageMirror = ImageMirrorMode::kXY;
  j.o.ExportType = machine::LayerExport::kArchive;  // nothing drawn: only the loops are transformed
  smoothing::AntiAlias a(1000, 500, 3, 2, 255, nullptr);
  LayerDrawer d = j.drawer(1);
  d.AddPolygon(poly::Polygon{{{10, 20}, {30, 20}, {30, 40}}}, true, false);
  d.Render(a);
  EXPECT_EQ(d.Polygons[0].Points[0], (poly::Point{990, 480}));
  j.o.ImageRotate = 1;  // a drawer takes the job's description as it is made
  LayerDrawer r = j.drawer(2);
  r.AddPolygon(poly::Polygon{{{10, 20}, {30, 20}, {30, 40}}}, true, false);
  r.Render(a);
  EXPECT_EQ(r.Polygons[0].Points[0], (poly::Point{1020, 490}));
}

TEST(LayerDrawer, MultiCureCopies) {
  mlog::ResetForTest();
  Job j;
  j.o.MC.Count = 3;
  j.o.MC.StartX = 2, j.o.MC.StartY = 2, j.o.MC.Width = 4, j.o.MC.Height = 3;
  j.o.MC.X = {2, 10, 29};  // the last copy reaches past the right edge: clipped
  j.o.MC.Y = {2, 10, 15};
  smoothing::AntiAlias a(j.w, j.h, 3, 2, 255, nullptr);
  LayerDrawer d = j.with(1, {j.rect(2, 2, 6, 5)});
  d.Render(a);
  // "-2": the object moved to its last place only; "-1" adds the second; the plain file all.
  Want w2(j.w, j.h);
  w2.fill(29, 15, 32, 18, 255);
  expectImage(j.read(j.name(1) + "-2"), w2, "-2");
  Want w1 = w2;
  w1.fill(10, 10, 13, 13, 255);  // from the clipped copy: three columns
  expectImage(j.read(j.name(1) + "-1"), w1, "-1");
  Want w0 = w1;
  w0.fill(2, 2, 5, 5, 255);  // copied from the clipped copy: three columns
  expectImage(j.read(j.name(1)), w0, "all");
  const auto rec = j.o.Area->Snapshot()[0];
  EXPECT_FLOAT_EQ(rec.TotalSolidArea, 3 * 3);
  EXPECT_EQ(rec.AreaCount, 3);
  EXPECT_NE(mlog::Display().find("clipped"), std::string::npos);
}

// A model far off the plate saturates the copies' positions to the int64 limits; the
// clipping sums overflowed. Nothing of such a copy is on the screen: nothing moves.
TEST(LayerDrawer, MultiCureCopiesFarOffTheScreen) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  for (int64_t far : {kMin, kMax}) {
    Job j;
    j.o.MC.Count = 2;
    j.o.MC.StartX = far, j.o.MC.StartY = far, j.o.MC.Width = 4, j.o.MC.Height = 3;
    j.o.MC.X = {far, 10};
    j.o.MC.Y = {far, 10};
    smoothing::AntiAlias a(j.w, j.h, 3, 2, 255, nullptr);
    LayerDrawer d = j.with(1, {j.rect(2, 2, 6, 5)});
    d.Render(a);
    Want w(j.w, j.h);
    w.fill(2, 2, 6, 5, 255);
    expectImage(j.read(j.name(1) + "-1"), w, "-1");
    expectImage(j.read(j.name(1)), w, "all");
  }
}

TEST(LayerDrawer, EmptyLayers) {
  Job j;
  smoothing::AntiAlias a(j.w, j.h, 3, 2, 255, nullptr);
  LayerDrawer d = j.with(1, {});
  d.Render(a);
  expectImage(j.read(j.name(1)), Want(j.w, j.h), "blank image");
  const auto rec = j.o.Area->Snapshot()[0];
  EXPECT_EQ(rec.AreaCount, 0);
  EXPECT_EQ(rec.TotalSolidArea, 0);
  for (int64_t v : {rec.MinX, rec.MinY, rec.MaxX, rec.MaxY}) EXPECT_EQ(v, std::numeric_limits<int64_t>::min());
}

TEST(LayerDrawer, ThreePixelsPerStoredPixel) {
  // The mono RGBA controller: each 4-byte pixel holds three printer pixels; the mask is
  // expanded per printer pixel.
  Job j(30, 12);
  j.o.DisplayController = DisplayControllerMode::kMonoRGBA;
  j.o.Mask.assign(size_t(30) * 12, 128);
  smoothing::AntiAlias a(10, 12, 3, 2, 255, nullptr);
  LayerDrawer d = j.with(1, {j.rect(3, 2, 12, 8)});
  d.Render(a);
  auto p = files::ReadPix(j.name(1) + ".png");
  ASSERT_TRUE(p);
  ASSERT_EQ(p->Bounds.Dx(), 10);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 30; ++x) {
      const bool in = x >= 3 && x < 12 && y >= 2 && y < 8;
      ASSERT_EQ(p->Bytes[(size_t(y) * 10 + x / 3) * 4 + x % 3], in ? 128 : 0) << x << "," << y;
    }
}

// The saved image of printer pixels, one level each, for the RGBA layout and the
// three-pixels layouts (mono RGBA: bytes p0 p1 p2, mono BGRA: p2 p1 p0).
Bytes printerPixels(const Job& j, const std::string& file, DisplayControllerMode controller) {
  if (controller == DisplayControllerMode::kRGBA) return j.read(file);
  auto p = files::ReadPix(file + ".png");
  EXPECT_TRUE(p) << file;
  if (!p) return {};
  Bytes g(size_t(j.w) * j.h);
  const bool rgba = controller == DisplayControllerMode::kMonoRGBA;
  for (size_t i = 0; i < g.size(); ++i) g[i] = p->Bytes[4 * (i / 3) + (rgba ? i % 3 : 2 - i % 3)];
  return g;
}

TEST(LayerDrawer, OverlappingShellsLightTheirUnion) {
  // Shell A, a square with a square hole, and shell B, a bar that runs across A's hole: the
  // hole, smaller than B and so drawn after it, used to blank B's middle.
  for (DisplayControllerMode controller : {DisplayControllerMode::kRGBA, DisplayControllerMode::kMonoRGBA,
                                           DisplayControllerMode::kMonoBGRA}) {
    SCOPED_TRACE("controller " + std::to_string(int(controller)));
    Job j(36, 24);
    j.o.DisplayController = controller;
    smoothing::AntiAlias a(j.w, j.h, 3, 2, 255, nullptr);
    LayerDrawer d = j.with(1, {j.rect(2, 2, 14, 14), j.rect(8, 6, 20, 10)}, {j.rect(5, 5, 11, 11)});
    d.Render(a);
    Want w(j.w, j.h);
    w.fill(2, 2, 14, 14, 255).fill(5, 5, 11, 11, 0).fill(8, 6, 20, 10, 255);
    expectImage(printerPixels(j, j.name(1), controller), w, "union");
    // The statistics stay those of the loops: both outer loops, less the hole.
    const auto rec = j.o.Area->Snapshot()[0];
    EXPECT_FLOAT_EQ(rec.TotalSolidArea, (144 + 48 - 36) * 0.25f);
    EXPECT_EQ(rec.AreaCount, 2);
    EXPECT_FLOAT_EQ(rec.LargestArea, 36);
    EXPECT_FLOAT_EQ(rec.SmallestArea, 12);
    EXPECT_EQ(d.SkipAreas, 0);
  }
}

TEST(LayerDrawer, TouchingShellsLeaveNoSeam) {
  // Two squares meeting a quarter into pixel column 10: the column is lit whole.
  for (DisplayControllerMode controller : {DisplayControllerMode::kRGBA, DisplayControllerMode::kMonoRGBA,
                                           DisplayControllerMode::kMonoBGRA}) {
    SCOPED_TRACE("controller " + std::to_string(int(controller)));
    Job j(36, 24);
    j.o.DisplayController = controller;
    smoothing::AntiAlias a(j.w, j.h, 3, 2, 255, nullptr);
    LayerDrawer d = j.with(1, {j.rect(4, 4, 10.25f, 12), j.rect(10.25f, 2, 18, 14)});
    d.Render(a);
    const Bytes got = printerPixels(j, j.name(1), controller);
    for (int y = 4; y < 12; ++y) EXPECT_EQ(int(got[size_t(y) * j.w + 10]), 255) << "row " << y;
  }
}

TEST(LayerDrawer, HolesOverBlankPixelsAreSkipped) {
  // A frame whose opening holds a second hole with an island in it, and a hole off to the
  // side with nothing around it. The inner hole and the stray one lie on blank pixels: the
  // RGBA canvas skips and does not count them; the other layouts count them, and none draws
  // them, so the island stays lit as it was when each loop overpainted the last.
  for (DisplayControllerMode controller : {DisplayControllerMode::kRGBA, DisplayControllerMode::kMonoRGBA}) {
    SCOPED_TRACE("controller " + std::to_string(int(controller)));
    Job j(36, 24);
    j.o.DisplayController = controller;
    smoothing::AntiAlias a(j.w, j.h, 3, 2, 255, nullptr);
    LayerDrawer d = j.with(1, {j.rect(2, 2, 30, 22), j.rect(10, 10, 14, 14)},
                           {j.rect(4, 4, 26, 20), j.rect(8, 8, 20, 16), j.rect(31, 2, 35, 6)});
    d.Render(a);
    Want w(j.w, j.h);
    w.fill(2, 2, 30, 22, 255).fill(4, 4, 26, 20, 0).fill(10, 10, 14, 14, 255);
    expectImage(printerPixels(j, j.name(1), controller), w, "image");
    const auto rec = j.o.Area->Snapshot()[0];
    if (controller == DisplayControllerMode::kRGBA) {
      EXPECT_EQ(d.SkipAreas, 2);
      EXPECT_FLOAT_EQ(rec.TotalSolidArea, (560 - 352 + 16) * 0.25f);
    } else {
      EXPECT_EQ(d.SkipAreas, 0);
      EXPECT_FLOAT_EQ(rec.TotalSolidArea, (560 - 352 - 96 + 16 - 16) * 0.25f);
    }
  }
}

TEST(LayerDrawer, MidExposureBandsOverOverlappingShells) {
  // A plate, a rod standing in a hole smaller than itself: the layer is the plate whole; the
  // mid-exposure image cuts a band 5 pixels either side of every outline and keeps the
  // hole's middle, which the rod fills, lit.
  Job j(60, 40);
  j.o.ElephantMidExposure = 1;
  j.o.SupportLayerNumber = 2;
  smoothing::AntiAlias a(j.w, j.h, 3, 2, 255, nullptr);
  LayerDrawer d = j.with(1, {j.rect(2, 2, 58, 38), j.rect(14, 10, 46, 30)}, {j.rect(20, 14, 40, 26)});
  d.Render(a);
  expectImage(j.read(j.name(1)), Want(j.w, j.h).fill(2, 2, 58, 38, 255), "layer image");
  const Bytes mid = j.read(j.name(1) + "-1");
  auto at = [&](int x, int y) { return int(mid[size_t(y) * j.w + x]); };
  EXPECT_EQ(at(30, 20), 255);  // inside the hole, 5.5 pixels from its outline
  EXPECT_EQ(at(17, 20), 0);    // between the rod's and the hole's outlines
  EXPECT_EQ(at(8, 20), 255);   // 5.5 from the rod's outline, 6.5 from the plate's
  EXPECT_EQ(at(4, 20), 0);     // the plate's band
  EXPECT_FLOAT_EQ(j.o.Area->Snapshot()[0].TotalSolidArea, (2016 + 640 - 240) * 0.25f);
}

TEST(LayerDrawer, BlankColourFillsHoles) {
  // A blank colour other than black: what the loops cover but do not light takes it, the
  // rest of the canvas stays as cleared.
  Job j;
  j.o.BlankColorRGB = {60, 60, 60, 255};
  smoothing::AntiAlias a(j.w, j.h, 3, 2, 255, nullptr);
  LayerDrawer d = j.with(1, {j.rect(4, 2, 24, 22)}, {j.rect(10, 8, 18, 16)});
  d.Render(a);
  expectImage(j.read(j.name(1)), Want(j.w, j.h).fill(4, 2, 24, 22, 255).fill(10, 8, 18, 16, 60), "ring");
}

TEST(LayerDrawer, FaultyLoopCrossingItselfFillsBothLobes) {
  // A loop merged from open chains that crosses itself (a bow tie): filled as the even-odd
  // rule fills it, both lobes lit.
  Job j;
  smoothing::AntiAlias a(j.w, j.h, 3, 2, 255, nullptr);
  LayerDrawer d = j.drawer(1);
  auto mm = [&](float x, float y) { return std::pair{x * 0.5f, (float(j.h) - y) * 0.5f}; };
  d.SegmentRaster(loopOf({mm(4, 4), mm(20, 20), mm(20, 4), mm(4, 20)}), true, true);
  d.CalcBoundary();
  d.Render(a);
  const Bytes got = j.read(j.name(1));
  auto at = [&](int x, int y) { return int(got[size_t(y) * j.w + x]); };
  EXPECT_EQ(at(5, 12), 255);   // left lobe
  EXPECT_EQ(at(18, 12), 255);  // right lobe
  EXPECT_EQ(at(12, 5), 0);     // above the crossing
}

// The job's drawer and the loop collection made from a cut sizes alone (the cup detector's)
// collect the same loops in millimetres.
TEST(LayerDrawer, SegmentVectorKeepsMillimetres) {
  JobSettings o;
  LayerDrawer d = DrawerOf(1, o);
  Vector alone{slice::CutSpec{0.05, 0.1}};
  EXPECT_FLOAT_EQ(alone.PxToML, 0.005f);
  EXPECT_FLOAT_EQ(Vector{slice::CutSpec{}}.PxToML, 1);
  for (Vector* c : {static_cast<Vector*>(&d), &alone}) {
    c->SegmentVector(loopOf({{0, 0}, {2, 0}, {2, 3}}), false, true);
    c->SegmentVector(loopOf({{1, 1}}), true, false);  // too short to be a loop
    c->CalcBoundary();
    ASSERT_EQ(c->Polygons.size(), 1u);
    EXPECT_EQ(c->Polygons[0].Points.size(), 4u);
    EXPECT_FLOAT_EQ(c->Polygons[0].Area, 3);
    EXPECT_FALSE(c->Polygons[0].Filled);
    EXPECT_TRUE(c->Polygons[0].Faulty);
    EXPECT_EQ(c->MaxX, 2);
    EXPECT_EQ(c->MaxY, 3);
  }
}

}  // namespace
}  // namespace tessivar::layer
