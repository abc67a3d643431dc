#include "slicing/job/engine/planning.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "../../cut/slice/models.hpp"
#include "../../../common/temp_dir.hpp"

namespace tessivar::engine {
namespace {

// A job's description over a mesh, its planning settings and the heights planned last.
struct Job {
  description::JobSpec d;
  description::Planning plan;
  std::vector<float> heights;
  slice::Slicer s;
  explicit Job(mesh::Mesh m) : s(m) {
    d.model_box = *m.Boundaries;
    d.layers.thickness_um = 50;
  }
  Planner planner() {
    return Planner(s, d, plan, [this](std::vector<float> l) { heights = std::move(l); });
  }
};

TEST(LayerPlanning, MultiThicknessBands) {
  Job j(slicetest::Box({0, 0, 0}, {10, 10, 10}));
  j.plan.multi_thickness = "1:500";
  j.plan.adaptive = 1;
  Planner p = j.planner();
  p.ProcessMultiThickness();
  EXPECT_EQ(j.heights, (std::vector<float>{0.5f, 1.0f, 1.5f}));
  EXPECT_EQ(j.plan.adaptive, 0);
  // Planning again replaces the list instead of appending to it.
  p.ProcessMultiThickness();
  EXPECT_EQ(j.heights.size(), 3u);
  // Two bands; malformed parts are skipped, bad numbers count as 0.
  j.plan.multi_thickness = "0.5:50,junk,x:100,20:100";
  p.ProcessMultiThickness();
  const auto& l = j.heights;
  ASSERT_FALSE(l.empty());
  EXPECT_FLOAT_EQ(l[0], 0.05f);
  int thin = 0;
  for (size_t i = 1; i < l.size(); ++i) {
    const float t = l[i] - l[i - 1];
    EXPECT_TRUE(std::fabs(t - 0.05f) < 1e-4 || std::fabs(t - 0.1f) < 1e-4) << i;
    thin += std::fabs(t - 0.05f) < 1e-4;
  }
  // Thin layers while their bottom is at most 0.5 (the float sum may land just above 0.5).
  EXPECT_TRUE(thin == 9 || thin == 10) << thin;
  EXPECT_GE(l.back(), 10.0f);
}

// A band thinner than the float sum can resolve never reached its limit: planning grew the
// list until memory ran out. It is refused and the job keeps uniform layers.
TEST(LayerPlanning, BandTooThinForItsHeightIsRefused) {
  for (const char* text : {"10:0.0001", "0.5:50,10:0.0001"}) {
    Job j(slicetest::Box({0, 0, 0}, {10, 10, 10}));
    j.plan.multi_thickness = text;
    j.plan.adaptive = 1;
    j.heights = {1, 2};
    auto done = std::async(std::launch::async, [&] { j.planner().ProcessMultiThickness(); });
    // Generous for sanitizer builds under load; the fault it guards against never ends.
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "planning did not end: " << text;
      std::abort();  // the planner cannot be stopped from outside
    }
    EXPECT_TRUE(j.heights.empty()) << text;
    EXPECT_EQ(j.plan.adaptive, 1) << text;
  }
}

// Probing heights advance by a step the float height can no longer resolve on a model far
// above the plate or with a tiny minimum: planning probed one height for ever.
TEST(LayerPlanning, AdaptiveStepTooSmallForItsHeightKeepsUniformLayers) {
  struct Case {
    float z0;
    double min;
  };
  for (const Case& c : {Case{1e6f, 20}, Case{5, 1e-6}}) {
    Job j(slicetest::Box({0, 0, c.z0}, {10, 10, c.z0 + 10}));
    j.plan.adaptive = 1;
    j.plan.adaptive_min_um = c.min;
    j.heights = {1, 2};
    auto done = std::async(std::launch::async, [&] { j.planner().AdaptiveSlicing(); });
    // Generous for sanitizer builds under load; the fault it guards against never ends.
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "planning did not end: " << c.z0 << " " << c.min;
      std::abort();  // the planner cannot be stopped from outside
    }
    EXPECT_TRUE(j.heights.empty()) << c.z0 << " " << c.min;
  }
}

TEST(LayerPlanning, BandsFromTheSlicingBaseKeepARaisedTop) {
  Job j(slicetest::Box({0, 0, 5}, {10, 10, 10}));
  j.plan.from_zero = true;
  j.plan.multi_thickness = "100:100";
  j.planner().ProcessMultiThickness();
  // Tops are added to base 0: the list reaches the model's top at 10 mm.
  EXPECT_GE(j.heights.back(), 10.0f);
  EXPECT_LT(j.heights.back(), 10.11f);
  j.plan.from_zero = false;
  j.planner().ProcessMultiThickness();
  EXPECT_GE(j.heights.back(), 5.0f);
  EXPECT_LT(j.heights.back(), 5.11f);
}

TEST(LayerPlanning, AdaptiveDefaultsAndShortModels) {
  Job j(slicetest::Box({0, 0, 0}, {10, 10, 0.1f}));
  j.plan.adaptive = 1;
  j.d.layers.support_layers = 3;
  j.heights = {1, 2, 3};
  j.planner().AdaptiveSlicing();
  EXPECT_DOUBLE_EQ(j.plan.adaptive_min_um, 20);
  EXPECT_DOUBLE_EQ(j.plan.adaptive_max_um, 40);
  EXPECT_TRUE(j.heights.empty());  // shorter than the support layers
}

// The tops are ascending, start with the support layers, lie a whole number of steps above
// them, reach the top and never leave more than the maximum between two tops.
void CheckAdaptive(const std::vector<float>& l, float top, double mn, double mx, int slack = 0) {
  ASSERT_GE(l.size(), 5u);
  EXPECT_FLOAT_EQ(l[0], 0.05f);
  EXPECT_FLOAT_EQ(l[1], 0.1f);
  EXPECT_FLOAT_EQ(l[2], 0.15f);
  const float step = float(mn / 2000);
  for (size_t i = 3; i < l.size(); ++i) {
    EXPECT_GT(l[i], l[i - 1]);
    const float k = (l[i] - 0.15f) / step;
    EXPECT_NEAR(k, std::round(k), 1e-2) << i;
    EXPECT_LE(l[i] - l[i - 1], float(mx / 1000) + slack * step + 1e-4) << i;
  }
  EXPECT_GE(l.back(), top - float(mx / 1000));
}

using LayerPlanningFiles = testing::TempDirTest;

TEST_F(LayerPlanningFiles, AdaptiveOnASphereAndItsExport) {
  Job j(slicetest::Sphere({0, 0, 5}, 5, 30, 48));
  j.plan.adaptive = 1;
  j.plan.adaptive_min_um = 20;
  j.plan.adaptive_max_um = 100;
  j.d.layers.support_layers = 3;
  j.plan.heights_folder = dir.string();
  j.planner().AdaptiveSlicing();
  const auto l = j.heights;
  CheckAdaptive(l, 10, 20, 100);
  // The poles change fastest: layers there are thinner than around the equator.
  auto meanAround = [&](float z) {
    double sum = 0;
    int n = 0;
    for (size_t i = 4; i < l.size(); ++i)
      if (std::fabs(l[i] - z) < 1) sum += l[i] - l[i - 1], ++n;
    return n ? sum / n : 0;
  };
  EXPECT_LT(meanAround(9.3f), meanAround(5));
  std::ifstream f(dir / "dynamicthickness.json");
  std::stringstream text;
  text << f.rdbuf();
  EXPECT_EQ(text.str().rfind("{\n\t\"DynamicThickness\": [\n\t\t0.05,\n\t\t0.1,", 0), 0u)
      << text.str();
  // Planning twice gives the same list.
  j.planner().AdaptiveSlicing();
  EXPECT_EQ(j.heights, l);
}

TEST(LayerPlanning, EqualMinimumAndMaximumHaveNoBudget) {
  Job j(slicetest::Sphere({0, 0, 5}, 5, 20, 32));
  j.plan.adaptive = 1;
  j.plan.adaptive_min_um = 50;
  j.plan.adaptive_max_um = 50;
  j.d.layers.support_layers = 3;
  j.planner().AdaptiveSlicing();
  // Tags need a free step on both sides, so a run of three steps cannot be split.
  CheckAdaptive(j.heights, 10, 50, 50, 1);
}

TEST(LayerPlanning, TaggingKeepsGaps) {
  std::vector<adpLayer> r(20);
  for (int i = 0; i < 20; ++i) r[size_t(i)].id = i;
  r.front().use = r.back().use = true;
  EXPECT_FALSE(tagForPrint(r, -1, 1, 5));
  EXPECT_TRUE(tagForPrint(r, 10, 2, 5));
  EXPECT_FALSE(tagForPrint(r, 10, 2, 5));  // already tagged
  // Too close to 10 on one side: moved away from it.
  EXPECT_TRUE(tagForPrint(r, 11, 2, 5));
  EXPECT_FALSE(r[11].use);
  EXPECT_TRUE(r[13].use);
}

}  // namespace
}  // namespace tessivar::engine
