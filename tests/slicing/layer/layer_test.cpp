/*
 * Takes one square outline through the layer drawer: loose segments become a closed polygon, then
 * pixel bounds, a rendered PNG and an area record. The fixture owns the options and a scratch
 * directory, and the anti-aliaser and the drawer are given pointers into it, so it is declared
 * first and destroyed last.
 */
#include "slicing/layer/layer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "slicing/img/img.hpp"

namespace tessivar::layer {
namespace {

namespace fs = std::filesystem;

// A closed loop of segments through the corners (mm).
point::Points loopOf(std::vector<std::pair<float, float>> c) {
  point::Points p;
  // The modulo joins the last corner to the first, so four corners give four segments; an empty
  // list never reaches it.
  for (size_t i = 0; i < c.size(); ++i) {
    const auto a = c[i], b = c[(i + 1) % c.size()];
    p.push_back({a.first, a.second, b.first, b.second, 0});
  }
  return p;
}

// The process id and test name keep concurrent runs apart. Build it only inside a running test,
// since current_test_info() is null elsewhere.
struct Job {
  format::Options o;
  fs::path dir;
  explicit Job(int w = 400, int h = 300, int layers = 3) {
    dir = fs::temp_directory_path() / ("layer_test_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    o.PWidth = w;
    o.PHeight = h;
    o.XPixelSize = o.YPixelSize = 0.05;
    o.XOffset = 0;
    o.YOffset = float(h);
    o.Thickness = 50;
    o.FillColorRGB = {255, 255, 255, 255};
    o.BlankColorRGB = {0, 0, 0, 255};
    o.OutputPath = dir.string();
    o.Area = std::make_shared<area::AreaStruct>(0, o.OutputPath, layers);
  }
  ~Job() { fs::remove_all(dir); }
  LayerDrawer drawer(int n) {
    LayerDrawer d(n, &o);
    d.Filename = o.OutputPath + "/" + std::to_string(n);
    return d;
  }
};

TEST(LayerDrawer, LoopIntakeAndSquareStatistics) {
  Job j;
  aa::AntiAlias a(400, 300, 3, 2, 255, &j.o.KillKey);
  LayerDrawer d = j.drawer(1);
  d.SegmentRaster(loopOf({{1, 1}, {11, 1}, {11, 11}, {1, 11}}), true, false);
  d.SegmentRaster(point::Points{{0, 0, 1, 1, 0}}, true, false);  // one segment: ignored
  d.CalcBoundary();
  ASSERT_EQ(d.Polygons.size(), 1u);
  // Head to tail: one point a corner and the first again.
  EXPECT_EQ(d.Polygons[0].Points.size(), 5u);
  // 0.05 mm a pixel makes 1 mm 20 pixels: 200 × 200 = 40000. Y is flipped from YOffset, so MaxY is
  // 300 - 1 × 20 = 280.
  EXPECT_FLOAT_EQ(d.Polygons[0].Area, 40000);
  EXPECT_EQ(d.MinX, 20);
  EXPECT_EQ(d.MaxY, 280);
  d.Render(a);
  auto rec = j.o.Area->Snapshot()[0];
  // In mm², 40000 × 0.05 × 0.05, while the bounds stay in pixels. Layer 1 has index 0.
  EXPECT_FLOAT_EQ(rec.TotalSolidArea, 100);
  EXPECT_EQ(rec.AreaCount, 1);
  EXPECT_EQ(rec.MinX, 20);
  EXPECT_EQ(rec.MaxX, 220);
  auto img = img::ReadPix(d.Filename + ".png");
  ASSERT_TRUE(img) << img.error().Message();
}

}  // namespace
}  // namespace tessivar::layer
