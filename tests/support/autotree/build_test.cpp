// The whole support-tree run without the web layer: the same tree as its stages run by hand,
// the caller's points after the generated ones, the tools handed in from above, the point
// limit, the progress it reports, and a cancel inside each stage, from another thread or at a
// chosen look at the control.
#include "support/autotree/build.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include "../../common/cancel_at.hpp"
#include "support/autopoint/autopoint.hpp"
#include "support/autopoint/converter/converter.hpp"
#include "tree_models.hpp"

namespace tessivar::treetest {
namespace {

using autotree::BuildConfig;
using autotree::BuildStage;
using autotree::BuildSteps;
using autotree::BuildTree;

// A 10 x 10 x 2 slab 6 mm above the plate, and a sphere lifted 6 mm.
Mesh slab() { return testmodels::MakeMesh(testmodels::Voxels(5, 5, 1, 2, {-5, -5, 6}, [](int, int, int) { return true; })); }
Mesh sphere() { return testmodels::MakeMesh(testmodels::Sphere({0, 0, 14}, 8, 12, 16)); }

BuildConfig config(bool tree = true) {
  BuildConfig c;
  c.points.minDistanceMM = 3;
  c.points.overhangAngleDeg = 45;
  c.tree = TestTreeConfig();
  c.routing = {.straight = false, .bracing = true, .modelToModel = true, .tree = tree};
  return c;
}

SupportPoint userPoint(uint32_t id, float x, float y, float z) {
  SupportPoint p;
  p.ID = id;
  p.HeadFrontRadius = 0.2f;
  p.X = x, p.Y = y, p.Z = z;
  p.Nx = 0, p.Ny = 0, p.Nz = -1;
  return p;
}

std::string reply(const AutoTree& t) {
  auto j = t.MarshalJSON();
  EXPECT_TRUE(j) << (j ? "" : j.error().Message());
  return j ? *j : "";
}

TEST(BuildTree, SameTreeAsItsStagesByHand) {
  const std::vector<SupportPoint> user = {userPoint(7, 4.5f, 4.5f, 6), userPoint(3, -4.5f, 4.5f, 6)};
  for (const bool tree : {false, true}) {
    SCOPED_TRACE(tree);
    const Mesh m = slab();
    const BuildConfig cfg = config(tree);
    autopoint::PointGenerator gen(m, cfg.points.minDistanceMM, cfg.points.overhangAngleDeg,
                                  cfg.tree.headBackRadiusMM, cfg.points.sliceLineMM);
    auto generated = gen.Execute();
    ASSERT_TRUE(generated);
    std::vector<SupportPoint> pts = converter::AutoPointToSupportPoint(*generated, cfg.tree.headFrontRadiusMM);
    const size_t placed = pts.size();
    ASSERT_GT(placed, 0u);
    for (const SupportPoint& p : point::JSONPointsToPoints(user, uint32_t(placed))) pts.push_back(p);
    auto byHand = autotree::NewAutoTree(m, pts, cfg.tree);
    ASSERT_TRUE(byHand);
    ASSERT_TRUE(byHand->RunSimpleSupport(true, true, tree));

    std::vector<std::pair<int64_t, int64_t>> reports;
    std::vector<BuildStage> stages;
    Control::Hooks hooks;
    hooks.progress = [&](int64_t done, int64_t total) { reports.push_back({done, total}); };
    BuildSteps steps;
    steps.stageDone = [&](BuildStage s) { stages.push_back(s); };
    auto built = BuildTree(m, user, cfg, steps, Control(hooks));
    ASSERT_TRUE(built) << built.error().Message();
    EXPECT_EQ(reply(*built), reply(*byHand));
    // The caller's points follow the generated ones, numbered on from them.
    ASSERT_EQ(built->SupportPts.size(), placed + 2);
    EXPECT_EQ(built->SupportPts[placed].ID, placed);
    EXPECT_EQ(built->SupportPts[placed + 1].ID, placed + 1);
    EXPECT_EQ(built->SupportPts[placed].X, 4.5f);
    EXPECT_EQ(reports, (std::vector<std::pair<int64_t, int64_t>>{{10, 85}, {45, 85}, {55, 85}, {65, 85}, {75, 85}, {85, 85}}));
    EXPECT_EQ(stages, (std::vector<BuildStage>{BuildStage::kOrient, BuildStage::kPoints, BuildStage::kMerge,
                                               BuildStage::kTree, BuildStage::kRouting, BuildStage::kPlate}));
  }
}

TEST(BuildTree, ToolsFromAbove) {
  const manipulate::Mat4 turn = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  struct Case {
    const char* name;
    bool orient, plate;
  };
  for (const Case& c : {Case{"neither", false, false}, Case{"orientation", true, false}, Case{"plate", false, true},
                        Case{"both", true, true}}) {
    SCOPED_TRACE(c.name);
    BuildConfig cfg = config();
    cfg.orientation = {.enabled = c.orient, .thresholdDeg = 40, .supportDiameterMM = 0.7f};
    cfg.plate.enabled = c.plate;
    cfg.tree.objectElevationMM = 3;
    int orients = 0, plates = 0;
    size_t cones = 0;
    float plateHeight = 0;
    BuildSteps steps;
    steps.orient = [&](Mesh&, float threshold, float diameter, const Control&) -> Result<manipulate::Mat4> {
      ++orients;
      EXPECT_EQ(threshold, 40);
      EXPECT_EQ(diameter, 0.7f);
      return turn;
    };
    const Mesh plate = testmodels::MakeMesh(testmodels::Voxels(1, 1, 1, 1, {0, 0, 0}, [](int, int, int) { return true; }));
    steps.baseplate = [&](const Mesh& model, const std::vector<Mesh>& given, float height) -> Result<Mesh> {
      ++plates;
      cones = given.size();
      plateHeight = height;
      EXPECT_GT(model.Count(), 0u);
      return plate;
    };
    auto t = BuildTree(slab(), {}, cfg, steps, Control());
    ASSERT_TRUE(t) << t.error().Message();
    EXPECT_EQ(orients, c.orient ? 1 : 0);
    EXPECT_EQ(t->OrientMtrx == turn, c.orient);
    // A turned model is set at the elevation (the slab stood at 6 mm).
    t->Msh.CalcBoundaries();
    EXPECT_FLOAT_EQ(t->Msh.Boundaries->ZMin, c.orient ? 3 : 6);
    EXPECT_EQ(plates, c.plate ? 1 : 0);
    EXPECT_EQ(t->BaseplateV.has_value(), c.plate);
    if (c.plate) {
      EXPECT_EQ(cones, t->Build->Pedestals.size());
      EXPECT_GT(cones, 0u);
      EXPECT_EQ(plateHeight, cfg.tree.baseHeightMM);
      EXPECT_EQ(*t->BaseplateV, plate.Tris->V);
      EXPECT_EQ(*t->BaseplateT, plate.Tris->T);
    }
  }
}

TEST(BuildTree, FailuresComeBackAsTheStageMadeThem) {
  // Too many points: refused before the tree, with the generated and the given counts.
  BuildConfig few = config();
  few.maxSupportPoints = 1;
  auto r = BuildTree(slab(), {userPoint(0, 0, 0, 6)}, few, {}, Control());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message().rfind("at most 1 support points, got ", 0), 0u) << r.error().Message();
  EXPECT_NE(r.error().Message().find(" generated and 1 given"), std::string::npos);
  // The placement's and the tree's own refusals.
  BuildConfig noGap = config();
  noGap.points.minDistanceMM = 0;
  r = BuildTree(slab(), {}, noGap, {}, Control());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "minimum distance between support points must be a positive number");
  BuildConfig noBack = config();
  noBack.tree.headBackRadiusMM = 0;
  r = BuildTree(slab(), {}, noBack, {}, Control());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "head back radius must be a positive number");
  // A failing tool from above.
  BuildConfig turned = config();
  turned.orientation.enabled = true;
  BuildSteps steps;
  steps.orient = [](Mesh&, float, float, const Control&) -> Result<manipulate::Mat4> { return Fail("no way up"); };
  r = BuildTree(slab(), {}, turned, steps, Control());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "no way up");
}

// Cancelled by its task id from another thread once stage `stage` has begun: the run waits at
// the start of the stage (in the orientation tool, or in the progress report that ends the
// stage before) until the cancel is made.
TEST(BuildTree, CancelFromAnotherThreadInsideEachStage) {
  for (int stage = 0; stage <= static_cast<int>(BuildStage::kPlate); ++stage) {
    SCOPED_TRACE(stage);
    testing::CancelAt cancel(testing::UniqueTaskID("tree"), testing::CancelAt::Report{stage});
    int platesMade = 0;
    BuildConfig cfg = config();
    cfg.orientation.enabled = true;
    cfg.plate.enabled = true;
    BuildSteps steps;
    steps.orient = [&](Mesh&, float, float, const Control&) -> Result<manipulate::Mat4> {
      if (stage == 0) cancel.Hold();
      return manipulate::Mat4{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    };
    steps.baseplate = [&](const Mesh& model, const std::vector<Mesh>&, float) -> Result<Mesh> {
      ++platesMade;
      return model;
    };
    auto r = BuildTree(sphere(), {}, cfg, steps, cancel.Ctl());
    ASSERT_TRUE(cancel.Cancelled());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(ErrCancelled())) << r.error().Message();
    EXPECT_EQ(r.error().Kind(), ErrorKind::kCancelled);
    // Nothing after the stage it was in: no further progress, no base plate.
    EXPECT_EQ(cancel.Later(), 0);
    EXPECT_EQ(platesMade, 0);
  }
}

// The stages look at the control for every head (or pillar) they take: cancelled at any look of
// a whole run, the run stops there (halfway, short of the pillars a whole run makes), up to the
// last look.
TEST(TreeStages, StopAtTheHeadTheyAreOn) {
  const Mesh m = sphere();
  const std::vector<SupportPoint> pts = DownPoints(m, 60);
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    auto run = [&](AutoTree& t) -> Status {
      t.Threads = 1;
      if (!mode.straight) return t.RunSimpleSupport(mode.bracing, mode.b2b, mode.tree);
      Result<Mesh> merged = t.RunStraightSupport(mode.bracing);
      if (!merged) return Fail(merged.error());
      return Ok();
    };
    int asked = 0;
    AutoTree whole = MakeTree(m, pts);
    whole.Ctl = Control({.canceled = [&] { return ++asked < 0; }, .progress = {}});
    ASSERT_TRUE(run(whole));
    const int looks = asked;
    const size_t pillars = whole.Build->Pillars.size();
    ASSERT_GT(pillars, 0u);
    ASSERT_GT(looks, 10);

    // A quarter, half and three quarters of the way, and at the very last look.
    for (const int at : {looks / 4, looks / 2, 3 * looks / 4, looks}) {
      SCOPED_TRACE(at);
      asked = 0;
      AutoTree cut = MakeTree(m, pts);
      cut.Ctl = Control({.canceled = [&] { return ++asked == at; }, .progress = {}});
      Status st = run(cut);
      ASSERT_FALSE(st);
      EXPECT_TRUE(st.error().Is(ErrCancelled()));
      EXPECT_EQ(asked, at);
      if (at <= looks / 2) {
        EXPECT_LT(cut.Build->Pillars.size(), pillars);
      }
    }
  }
}

}  // namespace
}  // namespace tessivar::treetest
