// The layer heights, the layer count, the stored image size, the materials of a
// multi-material job and the multi-cure grid, as the job's description gives them.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "slicing/job/description/description.hpp"

namespace tessivar::description {
namespace {

JobSpec Layered(double thickness_um, boundary::Boundaries box) {
  JobSpec s;
  s.layers.thickness_um = thickness_um;
  s.model_box = box;
  return s;
}

TEST(Layers, HeightsAndCounts) {
  JobSpec o = Layered(50, {0, 1, 0, 1, 2, 12});
  EXPECT_FLOAT_EQ(LayerToZ(o, 1), 2.025f);
  EXPECT_EQ(LayerToZ(o, 0), LayerToZ(o, 1));
  EXPECT_FLOAT_EQ(LayerToZ(o, 3), 2.125f);
  o.planning.from_zero = true;
  EXPECT_FLOAT_EQ(LayerToZ(o, 1), 0.025f);
  o.layers.heights_mm = {0.05f, 0.1f};
  EXPECT_FLOAT_EQ(LayerToZ(o, 2), 0.1f);
  EXPECT_FLOAT_EQ(LayerToZ(o, 9), 0.1f);  // past the list: clamped to its last layer
  EXPECT_EQ(CountLayers(o), 2);

  JobSpec c = Layered(100, {0, 1, 0, 1, 0, 10});
  EXPECT_EQ(CountLayers(c), 100);
  EXPECT_EQ(LayerCountOf(c), (std::pair<int64_t, bool>{100, true}));
  EXPECT_FLOAT_EQ(LayerToZ(c, 100), 9.95f);
  c.layers.thickness_um = 0;  // no thickness: no layers, and no undefined conversion
  EXPECT_EQ(CountLayers(c), 0);
  // The empty box keeps the stored count; a negative one becomes 0.
  JobSpec e = Layered(50, boundary::New());
  e.planning.layer_count = -3;
  EXPECT_EQ(LayerCountOf(e).first, 0);
  e.planning.layer_count = 17;
  EXPECT_EQ(LayerCountOf(e), (std::pair<int64_t, bool>{17, true}));
  // An input that brings its own count keeps it, and says it differs.
  JobSpec k = Layered(100, {0, 1, 0, 1, 0, 10});
  k.planning.type = "kettcut";
  k.planning.layer_count = 7;
  EXPECT_EQ(LayerCountOf(k), (std::pair<int64_t, bool>{7, false}));
  k.planning.layer_count = 100;
  EXPECT_EQ(LayerCountOf(k), (std::pair<int64_t, bool>{100, true}));
}

TEST(Layers, CheckRefusesInOrder) {
  struct Case {
    const char* name;
    std::function<void(JobSpec&)> change;
    const char* error;
  };
  auto good = [](JobSpec& o) {
    o.colours = {{255, 255, 255, 255}, {0, 0, 0, 255}};
    o.screen.pixel_x_mm = o.screen.pixel_y_mm = 0.05;
    o.screen.width_px = 1920;
    o.screen.height_px = 1080;
    o.screen.pixel_x_um = 50;
    o.layers.thickness_um = 50;
  };
  const Case cases[] = {
      {"ok", [](JobSpec&) {}, ""},
      {"colours first", [](JobSpec& o) { o.colours.blank = o.colours.fill; o.screen.height_px = 0; },
       "same color for fill and background: {255 255 255 255}"},
      {"pixel", [](JobSpec& o) { o.screen.pixel_y_mm = 0; }, "pixel size is zero: 0.05 0"},
      {"height first", [](JobSpec& o) { o.screen.height_px = 0; o.screen.width_px = 0; }, "screen size is zero: 0 0"},
      {"width", [](JobSpec& o) { o.screen.width_px = 0; }, "screen size is zero: 1080 0"},
      {"thickness", [](JobSpec& o) { o.layers.thickness_um = 0; o.screen.pixel_y_um = 1e-5; },
       "screen size is zero. Resolution: 50, Raster Resolution: 1e-05, Thickness: 0"},
      {"negative passes", [](JobSpec& o) { o.layers.thickness_um = -1; }, ""},
  };
  for (const Case& c : cases) {
    JobSpec o;
    good(o);
    c.change(o);
    Status s = Check(o);
    if (*c.error == 0) {
      EXPECT_TRUE(s) << c.name;
    } else {
      ASSERT_FALSE(s) << c.name;
      EXPECT_EQ(s.error().Message(), c.error) << c.name;
    }
  }
}

TEST(Layers, StoredSizeAndMaterials) {
  JobSpec o;
  o.screen.width_px = 3840;
  o.screen.height_px = 2400;
  o.screen.layout = machine::DisplayControllerMode::kMonoBGRA;
  EXPECT_EQ(DisplayDataSize(o), (std::pair<int64_t, int64_t>{1280, 2400}));
  o.screen.layout = machine::DisplayControllerMode::k3bit;
  EXPECT_EQ(DisplayDataSize(o), (std::pair<int64_t, int64_t>{3840, 2400}));

  // The n-th material: from the build plate, the origin centred, no empty files, no guard.
  o.output.folder = "/tmp/job";
  o.output.suffix = "keep";
  o.screen.pixel_x_mm = o.screen.pixel_y_mm = 0.05;
  o.model_box = {-1, 1, -1, 1, 0, 1};
  const JobSpec first = ForMaterial(o, 0);
  EXPECT_EQ(first.output.suffix, "keep");
  EXPECT_EQ(first.planning.heights_folder, "/tmp/job");
  EXPECT_TRUE(first.planning.from_zero && first.disable_validator && first.multi_material);
  EXPECT_EQ(first.placement, boundary::Placement::kOriginAtCentre);
  EXPECT_TRUE(first.output.skip_empty);
  // The origin follows the new placement: the screen's centre.
  EXPECT_FLOAT_EQ(first.screen.origin_x_px, 1920);
  EXPECT_FLOAT_EQ(first.screen.origin_y_px, 1200);
  const JobSpec second = ForMaterial(o, 2);
  EXPECT_EQ(second.output.suffix, "-2");
  EXPECT_EQ(second.mid_exposure.suffix, "-1");
  o.output.suffix.clear();
  EXPECT_EQ(ForMaterial(o, 0).mid_exposure.suffix, "-mid");
}

JobSpec multi(float w, float h, int64_t count) {
  JobSpec o;
  o.screen.width_px = 100;
  o.screen.height_px = 50;
  o.screen.pixel_x_mm = o.screen.pixel_y_mm = 1;
  o.model_box = {0, w, 0, h, 0, 1};
  o.multi_cure.Count = count;
  return o;
}

TEST(Layers, PackMultiCure) {
  const format::MultiCure zero = PackMultiCure(multi(10, 10, 0));
  EXPECT_EQ(zero.MultiCureGap, 0);  // untouched
  EXPECT_TRUE(zero.X.empty());

  // Gap 0 becomes 7 px here; cells of 17 px: 5 columns and 2 rows fit, placed row by row.
  const format::MultiCure o = PackMultiCure(multi(10, 10, 3));
  EXPECT_EQ(o.MultiCureGap, 7);
  EXPECT_EQ(o.Count, 3);
  EXPECT_EQ(o.Width, 10);
  // Extent 7..51 wide (44), 7..17 high: centred at dx = (100-44)/2-7, dy = (50-10)/2-7.
  EXPECT_EQ(o.X, (std::vector<int64_t>{7 + 21, 24 + 21, 41 + 21}));
  EXPECT_EQ(o.Y, (std::vector<int64_t>{7 + 13, 7 + 13, 7 + 13}));

  EXPECT_EQ(PackMultiCure(multi(10, 10, 50)).Count, 10);  // as many as fit

  JobSpec rot = multi(20, 4, 1);
  rot.screen.rotation = 1;
  const format::MultiCure r = PackMultiCure(rot);
  EXPECT_EQ(r.Width, 4);
  EXPECT_EQ(r.Height, 20);

  // A model narrower than a pixel with a gap below one pixel: no copies, no division by zero.
  JobSpec thin = multi(0.5f, 0.5f, 4);
  thin.multi_cure.MultiCureGap = 0.5f;
  const format::MultiCure t = PackMultiCure(thin);
  EXPECT_EQ(t.Count, 0);
  EXPECT_TRUE(t.X.empty());
  // Packing twice packs the same: the description's copies are never added to.
  EXPECT_EQ(PackMultiCure(multi(10, 10, 3)).X, o.X);
}

TEST(Layers, PackMultiCureWithAbsurdSizesStaysInRange) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* what;
    double pixel;
    int64_t width, height;
    int64_t count;
  } cases[] = {
      {"pixels too small: copy and gap saturate", 1e-30, 100, 50, 2},
      {"negative tiny pixels", -1e-30, 100, 50, 2},
      {"negative screen", 1, kMin, kMin, 2},
      {"huge screen", 1, kMax, kMax, 1},
  };
  for (const Case& c : cases) {
    JobSpec o = multi(10, 10, c.count);
    o.screen.pixel_x_mm = o.screen.pixel_y_mm = c.pixel;
    o.screen.width_px = c.width;
    o.screen.height_px = c.height;
    const format::MultiCure mc = PackMultiCure(o);
    EXPECT_LE(mc.Count, c.count) << c.what;
    EXPECT_EQ(mc.X.size(), size_t(mc.Count)) << c.what;
    for (int64_t x : mc.X) EXPECT_GE(x, 0) << c.what;
  }
}

}  // namespace
}  // namespace tessivar::description
