/*
 * Builds small trees by hand, without the generator, and checks the bookkeeping that ties heads,
 * pillars and bridges together by id. The same trees are then written as JSON and merged into a
 * mesh, so a change to default radii, id links or point counts shows up here. Exact comparisons
 * pin values that must come through unrounded, while computed positions get a 1e-6 tolerance.
 */
#include "support/builder/builder.hpp"

#include <gtest/gtest.h>

namespace tessivar::builder {
namespace {

Head sampleHead(float rBack = 0.5f) {
  Head h;
  h.ID = 0;
  h.Pos = {0, 0, 10};
  h.Dir = {0, 0, -1};
  h.RPinMM = 0.2f;
  h.RBackMM = rBack;
  h.WidthMM = 1;
  h.PenetrationMM = 0.2f;
  return h;
}

std::string json(const TreeBuild& t) {
  json::Writer w;
  t.WriteJSON(w);
  return w.Take();
}

TEST(TreeModel, RadiusDefaults) {
  TreeBuild t(1);
  EXPECT_EQ(t.AddBridge({}, {1, 0, 0}, 0).R, 0.8f);
  // Negative zero compares equal to zero, so it must take the default as well.
  EXPECT_EQ(t.AddBridge({}, {1, 0, 0}, -0.0f).R, 0.8f);
  EXPECT_EQ(t.AddCrossbridge({}, {1, 0, 0}, 0).R, 0.8f);
  EXPECT_EQ(t.Pillar(t.AddNewPillar({}, 1, 0)).R, 1);
  EXPECT_EQ(t.AddJunction(0, {}).R, 1);
  EXPECT_EQ(t.AddJoint(0, {}, {0, 0, -1}).R, 1);
  EXPECT_EQ(t.AddJunction(0.3f, {}).R, 0.3f);
}

TEST(TreeModel, PillarUnderHead) {
  TreeBuild t(3);
  t.AddHead(2, sampleHead());
  // The table is indexed by head id and holds the position in Heads: head 2 was added first, so
  // slot 2 holds 0.
  EXPECT_EQ(t.HeadIndices[2], 0u);
  EXPECT_EQ(t.Head(2).ID, 2);
  const int64_t id = t.AddPillar(2, 5);
  const Pillar& p = t.Pillar(id);
  EXPECT_EQ(p.Endpt.X, 0);
  // The junction lies 1.7 below the head's position, at 8.3, and the pillar of height 5 ends at
  // 8.3 - 5 = 3.3.
  EXPECT_NEAR(p.Endpt.Z, 3.3f, 1e-6);
  EXPECT_NEAR(t.Head(2).JunctionPoint().Z, 8.3f, 1e-6);
  EXPECT_EQ(p.R, 0.5f);
  EXPECT_TRUE(p.StartsFromHead);
  EXPECT_EQ(p.StartJunctionID, 2);
  EXPECT_EQ(t.Head(2).PillarID, id);

  TreeBuild z(1);
  z.AddHead(0, sampleHead(0));
  // A zero back radius passes no usable width on, so pillar and bridge each fall back to their own
  // default.
  EXPECT_EQ(z.Pillar(z.AddPillar(0, 5)).R, 1);
  const Bridge& b = z.AddNewBridge(0, {3, 0, 2});
  EXPECT_EQ(b.R, 0.8f);
  EXPECT_EQ(z.Head(0).BridgeID, b.ID);
  EXPECT_EQ(z.Head(0).IsStartBridge, 1);
}

TEST(TreeModel, CountersIgnoreUnknownPillars) {
  TreeBuild t(0);
  t.AddNewPillar({}, 1, 1);
  Pillar stray;
  stray.ID = -1;
  t.IncrementBridges(stray);
  // Ids on both sides of the valid range, -1 and 5 with only pillar 0 present, must leave its
  // counts alone.
  stray.ID = 5;
  t.IncrementLinks(stray);
  EXPECT_EQ(t.Pillar(0).BridgesCount, 0u);
  EXPECT_EQ(t.Pillar(0).Links, 0u);
  t.IncrementBridges(t.Pillar(0));
  EXPECT_EQ(t.Pillar(0).BridgesCount, 1u);
}

TEST(TreeModel, JsonOfFreshAndFilledTree) {
  TreeBuild t(3);
  // An empty head list is written as [] but the other empty lists as null, and unused index slots
  // read 0.
  EXPECT_EQ(json(t),
            R"({"heads":[],"head_indices":[0,0,0],"bridges":null,"pillars":null,)"
            R"("pedestals":null,"anchors":null,"crossbridges":null})");
  t.AddHead(1, sampleHead());
  const int64_t p = t.AddPillar(1, 5);
  t.Pillar(p).Joints.Append(0);
  const std::string s = json(t);
  EXPECT_NE(s.find(R"("heads":[{"id":1,"dir":{"X":0,"Y":0,"Z":-1},"pos":{"X":0,"Y":0,"Z":10},)"
                   R"("pillar_id":0,"bridge_id":-1,"start":0}])"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find(R"("pillars":[{"id":0,"h":5,"ep":{"X":0,"Y":0,"Z":3.3000002},"is_head":true,)"
                   R"("head_id":1,"bridges":null,"starts":null,"crossbridges":null,)"
                   R"("cstarts":null,"junctions":null,"joints":[0],"base":0}])"),
            std::string::npos)
      << s;
}

TEST(TreeModel, MergedMeshRules) {
  TreeBuild t(1);
  t.AddHead(0, sampleHead());
  t.AddPillar(0, 0);  // a pillar of height 0 adds nothing
  auto m = t.MergedMesh(8);
  ASSERT_TRUE(m);
  const size_t headOnly = m->Points.size();
  EXPECT_GT(headOnly, 0u);
  // One step: cross-bridges get none and add nothing; a dropped head adds nothing either.
  auto before = t.MergedMesh(1);
  t.AddCrossbridge({0, 0, 1}, {1, 0, 0}, 0.5f);
  auto one = t.MergedMesh(1);
  ASSERT_TRUE(before && one);
  EXPECT_EQ(one->Points.size(), before->Points.size());
  t.Heads[0].ID = -1;
  one = t.MergedMesh(8);
  ASSERT_TRUE(one);
  // Eight steps give the cross-bridge half as many, so its mesh has two rings of 4 points plus 2
  // more, 10 in all.
  EXPECT_EQ(one->Points.size(), t.Crossbridges.size() * (2 * 4 + 2));
  Pedestal flat;
  t.Pedestals.Append(flat);
  // One unusable pedestal fails the whole merge instead of being left out.
  auto bad = t.MergedMesh(8);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "most inputs must be positive");
}

TEST(TreeModel, JointTurnsUnlessPointingDown) {
  Joint down{0, 1, {5, 0, 0}, {0, 0, -1}}, up{0, 1, {5, 0, 0}, {0, 0, 1}};
  const Contour3D a = MeshJoint(down, 8), b = MeshJoint(up, 8);
  // Exact equality holds because this joint is only moved, while the turned one picks up rounding.
  ASSERT_EQ(a.Points.size(), b.Points.size());
  // The south pole comes first: moved only for down, turned to the top for up.
  EXPECT_EQ(a.Points.front(), (Vertex{5, 0, -1}));
  EXPECT_NEAR(b.Points.front().Z, 1, 1e-6);
  EXPECT_NEAR(b.Points.front().X, 5, 1e-6);
}

}  // namespace
}  // namespace tessivar::builder
