// The whole generator on four models in each mode, checked against the tree's invariants.
#include <gtest/gtest.h>

#include "tree_models.hpp"

namespace tessivar::treetest {
namespace {

TEST(TreeInvariants, EveryModelInEveryMode) {
  for (const Model& model : Models()) {
    // With more than 40 such facets the points step through the list, so they spread over the
    // model instead of clustering at its start.
    const auto pts = DownPoints(model.mesh, 40);
    ASSERT_FALSE(pts.empty()) << model.name;
    for (const Mode& mode : kModes) {
      const std::string what = model.name + "/" + mode.name;
      AutoTree t = MakeTree(model.mesh, pts);
      if (mode.straight) {
        auto mesh = t.RunStraightSupport(mode.bracing);
        ASSERT_TRUE(mesh) << what << ": " << mesh.error().Message();
        for (const auto& h : t.Build->Heads) {
          if (!h.IsValid()) continue;
          // Straight mode must turn every kept head straight down, whatever the facet's normal
          // was.
          EXPECT_LT(h.Dir.Distance({0, 0, -1}), 1e-6f) << what;
        }
        // Without anchors, CheckInvariants requires every pillar to end on the plate with a
        // pedestal.
        EXPECT_TRUE(t.Build->Anchors.empty()) << what;
      } else {
        ASSERT_TRUE(t.RunSimpleSupport(mode.bracing, mode.b2b, mode.tree));
      }
      size_t valid = 0;
      for (const auto& h : t.Build->Heads) valid += h.IsValid();
      // CheckInvariants skips dropped heads, so a tree that lost them all could otherwise pass.
      EXPECT_GT(valid, 0u) << what;
      CheckInvariants(t, what);
    }
  }
}

}  // namespace
}  // namespace tessivar::treetest
