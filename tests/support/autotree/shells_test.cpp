// Trees on models of overlapping shells, checked against the union of the shells: no head on
// a face buried in another shell, no pillar, bridge or brace through any shell's material.
#include <gtest/gtest.h>

#include "../shells_models.hpp"
#include "support/autopoint/autopoint.hpp"
#include "tree_models.hpp"

namespace tessivar::treetest {
namespace {

void runModes(const shellmodels::Overlapping& o, const std::vector<SupportPoint>& pts,
              const std::string& source) {
  for (const Mode& mode : kModes) {
    const std::string what = o.name + "/" + source + "/" + mode.name;
    AutoTree t = MakeTree(o.shells, pts);
    if (mode.straight) {
      auto mesh = t.RunStraightSupport(mode.bracing);
      ASSERT_TRUE(mesh) << what << ": " << mesh.error().Message();
    } else {
      ASSERT_TRUE(t.RunSimpleSupport(mode.bracing, mode.b2b, mode.tree));
    }
    size_t valid = 0;
    for (const auto& h : t.Build->Heads) valid += h.IsValid();
    EXPECT_GT(valid, 0u) << what;
    CheckInvariants(t, what, &o.solid);
  }
}

// The box with a cavity and the shelf over a separate block have shells whose boxes meet but
// no face inside another shell: their trees are byte for byte those of the single-shell
// reading (the overlap handling dropped).
TEST(TreeShells, ShellsThatOnlyShareTheirBoxesGiveTheSameTree) {
  size_t overlapping = 0;
  for (const Model& model : Models()) {
    const auto pts = DownPoints(model.mesh, 40);
    for (const Mode& mode : kModes) {
      std::string reply[2];
      for (int plain = 0; plain < 2; ++plain) {
        AutoTree t = MakeTree(model.mesh, pts);
        if (plain == 0) overlapping += mode.straight && t.ModelSolid->Overlapping();
        if (plain == 1) t.ModelSolid.reset();
        if (mode.straight)
          ASSERT_TRUE(t.RunStraightSupport(mode.bracing));
        else
          ASSERT_TRUE(t.RunSimpleSupport(mode.bracing, mode.b2b, mode.tree));
        auto json = t.MarshalJSON();
        ASSERT_TRUE(json);
        reply[plain] = *json;
      }
      EXPECT_EQ(reply[0], reply[1]) << model.name << "/" << mode.name;
    }
  }
  EXPECT_EQ(overlapping, 2u);  // the cavity and the shelf
}

TEST(TreeShells, GivenPointsSomeBuriedInEveryMode) {
  for (const auto& o : shellmodels::Models()) {
    const auto pts = DownPoints(o.shells, 60);
    size_t buried = 0;
    for (const SupportPoint& p : pts)
      buried += testmodels::SurfaceDistance(o.solid, {p.X, p.Y, p.Z}) > 0.1;
    ASSERT_GT(buried, 0u) << o.name << ": the points must include buried ones";
    runModes(o, pts, "given");
  }
}

TEST(TreeShells, GeneratedPointsInEveryMode) {
  for (const auto& o : shellmodels::Models()) {
    autopoint::PointGenerator g(o.shells, 2, 45, 0.5f, 0.2f);
    auto generated = g.Execute();
    ASSERT_TRUE(generated) << o.name << ": " << generated.error().Message();
    std::vector<SupportPoint> pts;
    for (const auto& p : generated->Points) {
      SupportPoint s;
      s.ID = static_cast<uint32_t>(pts.size());
      s.HeadFrontRadius = 0.2f;
      s.X = p.Position.X, s.Y = p.Position.Y, s.Z = p.Position.Z;
      s.Nx = p.Normal.X, s.Ny = p.Normal.Y, s.Nz = p.Normal.Z;
      pts.push_back(s);
    }
    ASSERT_FALSE(pts.empty()) << o.name;
    runModes(o, pts, "generated");
  }
}

}  // namespace
}  // namespace tessivar::treetest

namespace tessivar::treetest {
namespace {

// One sample of the bridge test from inside the solid: the nearest exit is a face buried in
// the other shell, so the ray is still in material past it; read against the union it stays
// in material beyond its reach and is buried (distance 0). From outside, the first face met
// counts as before.
TEST(TreeShells, SampleScansCountOnlyTheUnionsSurface) {
  const auto models = shellmodels::Models();
  struct Case {
    const char* what;
    size_t model;
    Vertex start, dir;
    bool hit;
    float distance;  // from start + dir * r; 0 for buried
  };
  constexpr float r = 0.1f, sd = 0.05f;
  const Case cases[] = {
      {"in block and slab over the block's bottom", 0, {0.5f, 0.5f, 6.3f}, {0, 0, -1}, true, 0},
      {"in the upper bar over its buried underside", 2, {0.5f, 0.5f, 5.2f}, {0, 0, -1}, true, 0},
      {"in the shaft over the housing's buried underside", 1, {1.5f, 1.5f, 4.2f}, {0, 0, -1}, true, 0},
      {"just inside the slab's underside", 0, {5, 0, 4.2f}, {0, 0, -1}, false, 0},
      {"under the slab, up at the block", 0, {0.5f, 0.5f, 2}, {0, 0, 1}, true, 1.9f},
      {"over the block, down", 0, {0.5f, 0.5f, 16}, {0, 0, -1}, true, 1.9f},
      {"beside the shaft, up at the housing", 1, {5, 5, 1}, {0, 0, 1}, true, 2.9f},
  };
  for (const Case& c : cases) {
    AutoTree t = MakeTree(models[c.model].shells, {});
    const autotree::Scan s = t.hitSample(c.start, c.dir, r, sd);
    ASSERT_EQ(bool(s), c.hit) << c.what;
    if (s) {
      EXPECT_NEAR(s->Distance, c.distance, 1e-3f) << c.what;
    }
  }
}

}  // namespace
}  // namespace tessivar::treetest
