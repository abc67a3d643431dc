// The generator's shared pieces (settings, pillar index, sample rings), head placement and the
// collision tests, grouping, routing and bracing, on small models with known answers.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "core/manipulate/direction.hpp"
#include "tree_models.hpp"

namespace tessivar::treetest {
namespace {

using autotree::NewAutoTree;
using autotree::PillarIndex;
using testmodels::MakeMesh;
using testmodels::Voxels;

Mesh box(Vertex o, float sx, float sy, float sz) {
  std::vector<Vertex> c = Voxels(1, 1, 1, 1, {0, 0, 0}, [](int, int, int) { return true; });
  for (Vertex& v : c) v = {o.X + v.X * sx, o.Y + v.Y * sy, o.Z + v.Z * sz};
  return MakeMesh(c);
}
Mesh merged(std::vector<Mesh> parts) {
  std::vector<Vertex> c;
  for (const Mesh& m : parts)
    for (uint32_t i = 0; i < m.Count(); ++i)
      for (const Vertex& v : m.Tri(i)) c.push_back(v);
  return MakeMesh(c);
}

// A slab size x size x 2 mm with its underside at height z.
Mesh slab(float z, float size = 20) { return box({-size / 2, -size / 2, z}, size, size, 2); }

SupportPoint pointAt(Vertex p, Vertex n, uint32_t id = 0, float front = 0.2f) {
  SupportPoint s;
  s.ID = id;
  s.HeadFrontRadius = front;
  s.X = p.X, s.Y = p.Y, s.Z = p.Z;
  s.Nx = n.X, s.Ny = n.Y, s.Nz = n.Z;
  return s;
}

TEST(TreeSettings, BackRadiusMustBePositive) {
  for (float r : {0.0f, -0.5f, NAN, INFINITY}) {
    auto t = NewAutoTree(slab(5), {}, TestTreeConfig(0, 0.2f, 0.2f, r, 0.2f, 1, 1, 0.5f));
    EXPECT_FALSE(t) << r;
  }
  EXPECT_FALSE(NewAutoTree(slab(5), {}, TestTreeConfig(0, NAN, 0.2f, 0.5f, 0.2f, 1, 1, 0.5f)));
  auto t = NewAutoTree(slab(5), {}, TestTreeConfig(3, 0.2f, 0.25f, 0.5f, 9, 1, 1, 0.5f));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Cnfg->headFallbackRadiusMM, 0.25f);
  EXPECT_FLOAT_EQ(t->Cnfg->HeadFullwidth(), 2 * 0.25f + 1 + 2 * 0.5f - 0.2f);
  EXPECT_EQ(t->Cnfg->objectElevationMM, 3);
  ASSERT_TRUE(t->Voxel);
}

TEST(TreeSettings, RequestRecord) {
  auto c = autotree::SupportCfg::FromJSON(json::Json::parse(
      R"({"head_back_radius_mm":0.6,"base_height_mm":1,"Overhang_angle":45,"tree":true,"b2b":false})"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->HeadBackRadiusMM, 0.6f);
  EXPECT_EQ(c->BaseHeightMM, 1);
  EXPECT_EQ(c->OverhangAngle, 45);
  EXPECT_TRUE(c->UseTree);
  EXPECT_FALSE(c->Bracing);
  EXPECT_EQ(c->HeadFrontRadiusMM, 0);
  EXPECT_FALSE(autotree::SupportCfg::FromJSON(json::Json::parse(R"({"tree":"yes"})")));
  EXPECT_FALSE(autotree::SupportCfg::FromJSON(json::Json::parse(R"({"head_width_mm":"1"})")));
  EXPECT_FALSE(autotree::SupportCfg::FromJSON(json::Json::parse(R"({"head_width_mm":1e300})")));
}

TEST(TreeSettings, PointRings) {
  const auto down = autotree::NewPointRing(8, {0, 0, -1});
  EXPECT_EQ(down.a, (Vertex{-1, 0, 0}));
  EXPECT_EQ(down.b, (Vertex{0, -1, 0}));
  ASSERT_GE(down.Phis.size(), 8u);
  EXPECT_LE(down.Phis.size(), 9u);
  for (size_t k = 0; k < 8; ++k) EXPECT_FLOAT_EQ(down.Phis[k], float(k) * (6.2831855f / 8));
  // Any direction, horizontal ones included, gets an orthonormal pair.
  for (Vertex d : {Vertex{1, 1, 0}, Vertex{0.3f, -0.4f, -0.866f}, Vertex{0, 1, 1e-30f},
                   Vertex{-1, 0.5f, 0}}) {
    d = d.Normalize();
    const auto r = autotree::NewPointRing(10, d);
    EXPECT_NEAR(r.a.Length(), 1, 1e-5) << d.X;
    EXPECT_NEAR(r.b.Length(), 1, 1e-5);
    EXPECT_NEAR(r.a.Dot(d), 0, 1e-5);
    EXPECT_NEAR(r.b.Dot(d), 0, 1e-5);
    EXPECT_NEAR(r.a.Dot(r.b), 0, 1e-5);
    EXPECT_FALSE(r.Get(3, {1, 2, 3}, 2).IsDegenerate());
  }
}

TEST(TreeSettings, PillarIndexQueries) {
  PillarIndex idx;
  EXPECT_EQ(idx.NearestOne({0, 0, 0}), -1);
  idx.GuardedInsert({3, 0, 0}, 0);
  idx.GuardedInsert({1, 0, 0}, 1);
  idx.GuardedInsert({-1, 0, 0}, 2);
  idx.GuardedInsert({10, 0, 0}, 3);
  EXPECT_EQ(idx.NearestOne({0, 0, 0}), 1);  // the first of equally near ones
  EXPECT_EQ(idx.Nearest({0, 0, 0}, 2), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(idx.Nearest({0, 0, 0}, 9).size(), 4u);
  EXPECT_EQ(idx.NearestCondition({0, 0, 0}, 3), (std::vector<int64_t>{1, 2, 0}));
  idx.Remove(1);
  EXPECT_EQ(idx.Index.size(), 3u);
  EXPECT_EQ(idx.NearestOne({0, 0, 0}), 2);
}

TEST(TreeHeads, PlacementRules) {
  const Mesh m = slab(10);
  std::vector<SupportPoint> pts = {
      pointAt({0, 0, 10}, {0, 0, -1}, 0),
      pointAt({0.05f, 0, 10}, {0, 0, -1}, 1),  // within 0.1 mm of the first: no head
      pointAt({5, 5, 12}, {0, 0, 1}, 2),       // faces up
      pointAt({10, 0, 11}, {1, 0, 0}, 3),      // a wall: tilted to 135 degrees
      pointAt({-5, -5, 10}, {0, 0, -1}, 4),
  };
  AutoTree t = MakeTree(m, pts);
  ASSERT_TRUE(t.FilterAddHeads());
  EXPECT_EQ(t.IHeads, (std::vector<uint32_t>{0, 3, 4}));
  EXPECT_EQ(t.Build->HeadIndices[1], 0u);
  EXPECT_EQ(t.Build->HeadIndices[2], 0u);
  const auto& wall = t.Build->Head(3);
  const auto [theta, phi] = manipulate::ToSpheric(wall.Dir.X, wall.Dir.Y, wall.Dir.Z);
  EXPECT_NEAR(theta, 3 * std::numbers::pi / 4, 1e-5);
  EXPECT_NEAR(phi, 0, 1e-5);
  EXPECT_EQ(wall.RBackMM, 0.5f);
  EXPECT_EQ(wall.WidthMM, 1);

  // Too low: the back end would lie below the plate.
  const Mesh low = slab(1);
  AutoTree l = MakeTree(low, {pointAt({0, 0, 1}, {0, 0, -1})});
  ASSERT_TRUE(l.FilterAddHeads());
  EXPECT_TRUE(l.IHeads.empty());
}

TEST(TreeHeads, BlockedHeadSearchesAnotherDirection) {
  // The head tilts towards +X (45 degrees below the horizontal), where a post stands.
  const Vertex n = Vertex{1, 0, -1}.Normalize();
  const Mesh m = merged({slab(10), box({1.2f, -0.8f, 5}, 1.2f, 1.6f, 4.9f)});
  AutoTree t = MakeTree(m, {pointAt({0, 0, 10}, n)});
  const float F = t.Cnfg->HeadFullwidth();
  ASSERT_TRUE(t.HeadWithMesh({0, 0, 10}, n, 0.2f, 0.5f, F, F).has_value());
  ASSERT_TRUE(t.FilterAddHeads());
  ASSERT_EQ(t.IHeads.size(), 1u);
  const Vertex d = t.Build->Head(0).Dir;
  EXPECT_GT(std::fabs(d.Y), 0.1f);
  EXPECT_GE(-d.Z, std::cos(80 * std::numbers::pi / 180) - 1e-6);
  // Straight mode searches nothing and drops it.
  AutoTree s = MakeTree(m, {pointAt({0, 0, 10}, n)});
  ASSERT_TRUE(s.FilterAddStraightHeads());
  EXPECT_TRUE(s.IHeads.empty());
}

TEST(TreeHeads, LargerOwnTipIsTestedAtItsOwnLength) {
  // A plate 3 mm under the point: clear of a head with the configured tip (full width 2.2),
  // not of one with a 1 mm tip (full width 3.8).
  const Mesh m = merged({slab(10), box({-10, -10, 6.5f}, 20, 20, 0.5f)});
  AutoTree small = MakeTree(m, {pointAt({0, 0, 10}, {0, 0, -1}, 0, 0.2f)});
  ASSERT_TRUE(small.FilterAddHeads());
  ASSERT_EQ(small.IHeads.size(), 1u);
  EXPECT_LT(small.Build->Head(0).Dir.Distance({0, 0, -1}), 1e-6f);
  AutoTree big = MakeTree(m, {pointAt({0, 0, 10}, {0, 0, -1}, 0, 1.0f)});
  ASSERT_TRUE(big.FilterAddHeads());
  for (uint32_t i : big.IHeads) {
    const auto& h = big.Build->Head(i);
    EXPECT_GT(h.Dir.Distance({0, 0, -1}), 0.1f);
    const float F = 2 * 0.5f + 1 + 2 * 1.0f - 0.2f;
    const auto hit = big.HeadWithMesh(h.Pos, h.Dir, 1.0f, 0.5f, F, -1);
    EXPECT_TRUE(!hit || hit->Distance > F);
  }
}

TEST(TreeHeads, ResultDoesNotDependOnThreads) {
  const Model sphere = Models().front();
  const auto pts = DownPoints(sphere.mesh, 60);
  std::string first;
  for (unsigned threads : {1u, 3u, 8u}) {
    AutoTree t = MakeTree(sphere.mesh, pts);
    t.Threads = threads;
    ASSERT_TRUE(t.RunSimpleSupport(true, true, true));
    auto j = t.MarshalJSON();
    ASSERT_TRUE(j);
    if (first.empty())
      first = *j;
    else
      EXPECT_EQ(*j, first) << threads;
  }
}

TEST(TreeHeads, CollisionSamples) {
  const Mesh m = box({0, 0, 0}, 20, 20, 20);
  AutoTree t = MakeTree(m, {});
  // From deep inside, the exit lies farther than 2r + s: buried, distance 0.
  const auto buried = t.BridgeWithMesh({10, 10, 10}, {0, 0, -1}, 0.5f, -1);
  ASSERT_TRUE(buried);
  EXPECT_EQ(buried->Distance, 0);
  // From above, the nearest of the eleven rays.
  const auto above = t.BridgeWithMesh({10, 10, 25}, {0, 0, -1}, 0.5f, -1);
  ASSERT_TRUE(above);
  EXPECT_NEAR(above->Distance, 4.5f, 1e-4);
  EXPECT_TRUE(t.BridgeWithMeshIsHit({10, 10, 25}, {0, 0, -1}, 0.5f));
  // Beside the box, with the ring clear of it.
  EXPECT_FALSE(t.BridgeWithMesh({22, 10, 25}, {0, 0, -1}, 0.5f, -1));
  EXPECT_FALSE(t.BridgeWithMeshIsHit({22, 10, 25}, {0, 0, -1}, 0.5f));
  // The ring (radius r + s = 1) grazes the box 0.9 mm away.
  EXPECT_TRUE(t.BridgeWithMeshIsHit({20.9f, 10, 25}, {0, 0, -1}, 0.5f));
  std::vector<autotree::Scan> none(3);
  EXPECT_FALSE(autotree::minHit(none));
}

TEST(TreeGrouping, ClassifyAndPedestals) {
  // Heads under a slab above a block: free, blocked, and one whose junction is buried.
  const Mesh m = merged({slab(10), box({-10, -10, 2}, 8, 20, 2)});
  AutoTree t = MakeTree(m, {pointAt({5, 0, 10}, {0, 0, -1}, 0), pointAt({-5, 0, 10}, {0, 0, -1}, 1)});
  ASSERT_TRUE(t.FilterAddHeads());
  ASSERT_EQ(t.IHeads.size(), 2u);
  ASSERT_TRUE(t.Classify());
  EXPECT_EQ(t.IHeadsOnModel, (std::vector<uint32_t>{1}));
  EXPECT_FALSE(t.Hd2grndScans.at(0).has_value());
  ASSERT_TRUE(t.Hd2grndScans.at(1).has_value());
  // Ground-facing mode drops the blocked head instead.
  AutoTree g = MakeTree(m, {pointAt({5, 0, 10}, {0, 0, -1}, 0), pointAt({-5, 0, 10}, {0, 0, -1}, 1)});
  ASSERT_TRUE(g.FilterAddHeads());
  g.Cnfg->groundFacingOnly = true;
  ASSERT_TRUE(g.Classify());
  EXPECT_TRUE(g.IHeadsOnModel.empty());
  EXPECT_FALSE(g.Build->Head(1).IsValid());
  EXPECT_TRUE(g.Build->Head(0).IsValid());
  // A junction inside the model is dropped, not routed onto it.
  AutoTree b = MakeTree(box({-10, -10, 10}, 20, 20, 20), {pointAt({5, 0, 10}, {0, 0, -1})});
  ASSERT_TRUE(b.FilterAddHeads());
  b.Build->Head(0).Pos = {5, 0, 20};  // the head deep inside the model
  ASSERT_TRUE(b.Classify());
  EXPECT_FALSE(b.Build->Head(0).IsValid());

  // Pedestals: the base radius at the bottom of a thin pillar, the pillar's height when short.
  const int64_t thin = t.Build->AddNewPillar({0, 0, 0}, 5, 0.5f);
  t.AddPillarBase(thin);
  const auto& p1 = t.Build->Pedestals[size_t(t.Build->Pillar(thin).BaseId)];
  EXPECT_EQ(p1.RBottom, 1);
  EXPECT_EQ(p1.RTop, 0.5f);
  EXPECT_EQ(p1.Height, 0.5f);
  const int64_t shortOne = t.Build->AddNewPillar({3, 0, 0}, 0.2f, 2);
  t.AddPillarBase(shortOne);
  const auto& p2 = t.Build->Pedestals[size_t(t.Build->Pillar(shortOne).BaseId)];
  EXPECT_EQ(p2.Height, 0.2f);
  EXPECT_EQ(p2.RBottom, 2);
}

TEST(TreeGrouping, TreeGroupsShareOnePillar) {
  const Mesh m = slab(10);
  // Three heads within 2 * base radius horizontally, one far off.
  AutoTree t = MakeTree(m, {pointAt({0, 0, 10}, {0, 0, -1}, 0), pointAt({0.8f, 0, 10}, {0, 0, -1}, 1),
                            pointAt({0, 0.8f, 10}, {0, 0, -1}, 2), pointAt({6, 6, 10}, {0, 0, -1}, 3)});
  ASSERT_TRUE(t.FilterAddHeads());
  ASSERT_TRUE(t.ClusterPillars());
  ASSERT_EQ(t.PillarClusters.size(), 2u);
  ASSERT_TRUE(t.Routing2GroundTree());
  // The far head has its own pillar; the group one pillar with bridges or own pillars, and
  // every head routed once.
  for (uint32_t i = 0; i < 4; ++i) {
    const auto& h = t.Build->Head(i);
    EXPECT_NE(h.PillarID >= 0, h.BridgeID >= 0) << i;
  }
  EXPECT_LT(t.Build->Pillars.size(), 4u);
  CheckInvariants(t, "tree group");
}

TEST(TreeRouting, BridgeLimits) {
  const Mesh m = slab(20);
  AutoTree t = MakeTree(m, {pointAt({0, 0, 20}, {0, 0, -1}, 0)});
  ASSERT_TRUE(t.FilterAddHeads());
  auto& h = t.Build->Head(0);
  // A pillar 4 mm aside with its top well below: within reach.
  const int64_t near = t.Build->AddNewPillar({4, 0, 0}, 10, 0.5f);
  // Too far (more than 10 mm), and full (three bridges).
  const int64_t far = t.Build->AddNewPillar({12, 0, 0}, 10, 0.5f);
  const int64_t full = t.Build->AddNewPillar({0, 4, 0}, 10, 0.5f);
  t.Build->Pillar(full).BridgesCount = 3;
  // Its bridge would end lower than 4 r above the plate.
  const int64_t low = t.Build->AddNewPillar({0, -4, 0}, 1.5f, 0.5f);
  EXPECT_FALSE(t.connect2NearPillar(h, far));
  EXPECT_FALSE(t.connect2NearPillar(h, full));
  EXPECT_FALSE(t.connect2NearPillar(h, low));
  EXPECT_EQ(h.BridgeID, -1);
  ASSERT_TRUE(t.connect2NearPillar(h, near));
  const auto& b = t.Build->Bridges[size_t(h.BridgeID)];
  EXPECT_EQ(b.Startp, h.JunctionPoint());
  EXPECT_EQ(b.Endp.X, 4);
  EXPECT_EQ(t.Build->Pillar(near).BridgesCount, 1u);
  EXPECT_EQ(t.Build->Pillar(near).IsStartBridge[0], 0u);
  ASSERT_EQ(b.Joints.size(), 1u);
}

TEST(TreeRouting, LoweredStartTestsTheStoredRod) {
  // The pillar's top lies below the 45 degree line from the junction, so the rod's start is
  // lowered; the rod stored runs from the junction itself, through a block placed on it.
  auto run = [](bool block) {
    std::vector<Mesh> parts = {slab(20)};
    if (block) parts.push_back(box({2.2f, -0.3f, 11.6f}, 0.6f, 0.6f, 0.6f));
    AutoTree t = MakeTree(merged(parts), {pointAt({0, 0, 20}, {0, 0, -1})});
    EXPECT_TRUE(t.FilterAddHeads());
    const int64_t p = t.Build->AddNewPillar({4, 0, 0}, 8, 0.5f);
    auto& h = t.Build->Head(0);
    const bool ok = t.connect2NearPillar(h, p);
    if (ok) {
      const auto& b = t.Build->Bridges[size_t(h.BridgeID)];
      EXPECT_EQ(b.Startp, h.JunctionPoint());
      EXPECT_EQ(b.Endp, (Vertex{4, 0, 8}));
    }
    return ok;
  };
  EXPECT_TRUE(run(false));
  EXPECT_FALSE(run(true));
}

TEST(TreeRouting, BlockedHeadsBridgeAsideOrAnchor) {
  // A shelf over a wide block: straight down is blocked everywhere under it.
  const Mesh m = merged({slab(10, 8), box({-6, -6, 1}, 12, 12, 3)});
  const std::vector<SupportPoint> pts = {pointAt({3.5f, 0, 10}, {0, 0, -1}, 0),
                                         pointAt({0, 0, 10}, {0, 0, -1}, 1)};
  AutoTree t = MakeTree(m, pts);
  ASSERT_TRUE(t.RunSimpleSupport(false, false, false));
  // Without b2b an unbridgeable head is dropped, and counted: the reply says how many
  // support points were left unsupported.
  for (const auto& a : t.Build->Anchors) (void)a;
  EXPECT_TRUE(t.Build->Anchors.empty());
  size_t dropped = 0;
  for (const auto& h : t.Build->Heads) dropped += !h.IsValid();
  EXPECT_GE(t.Unsupported, 1u);
  EXPECT_EQ(t.Unsupported, dropped);
  auto reply = t.MarshalJSON();
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->find("\"unsupported\":" + std::to_string(t.Unsupported) + "}"), std::string::npos) << *reply;
  CheckInvariants(t, "no b2b");
  AutoTree b = MakeTree(m, pts);
  ASSERT_TRUE(b.RunSimpleSupport(false, true, false));
  EXPECT_FALSE(b.Build->Anchors.empty());
  EXPECT_EQ(b.Unsupported, 0u);
  for (const auto& a : b.Build->Anchors) {
    const auto& p = b.Build->Pillar(a.PillarID);
    EXPECT_EQ(p.BaseId, 0);
    EXPECT_EQ(p.Joints.size(), 2u);
    // The anchor reaches from the surface to the pillar's lower end.
    builder::Head copy = a;
    EXPECT_LT(copy.JunctionPoint().Distance(p.Endpt), 1e-3f);
  }
  CheckInvariants(b, "b2b");
}

TEST(TreeRouting, AnchoringNeedsRoom) {
  const Mesh m = merged({slab(10), box({-10, -10, 0}, 20, 20, 6)});
  AutoTree t = MakeTree(m, {pointAt({0, 0, 10}, {0, 0, -1})});
  ASSERT_TRUE(t.FilterAddHeads());
  ASSERT_TRUE(t.Classify());
  auto& h = t.Build->Head(0);
  ASSERT_TRUE(t.Hd2grndScans.at(0));
  // The junction lies closer to the surface below than its back radius.
  t.Hd2grndScans.at(0)->Distance = 0.4f;
  EXPECT_FALSE(t.connect2ModelBody(h));
  t.Hd2grndScans.at(0)->Distance = NAN;
  EXPECT_FALSE(t.connect2ModelBody(h));
  t.Hd2grndScans.at(0)->Distance = INFINITY;
  EXPECT_FALSE(t.connect2ModelBody(h));
  EXPECT_TRUE(t.Build->Anchors.empty());
  EXPECT_FALSE(t.Build->Pillars.Made());
}

TEST(TreeBracing, CrossBridgeSpacing) {
  const Mesh m = box({-50, -50, 40}, 1, 1, 1);  // far from the pillars
  AutoTree t = MakeTree(m, {});
  auto& b = *t.Build;
  auto pillar = [&](float x) { return b.AddNewPillar({x, 0, 0}, 20, 0.5f); };
  const int64_t a = pillar(0), tooNear = pillar(0.9f), zig = pillar(2), cross = pillar(5),
                tooFar = pillar(10.5f);
  EXPECT_FALSE(t.interconnect(b.Pillar(a), b.Pillar(tooNear)));
  EXPECT_FALSE(t.interconnect(b.Pillar(a), b.Pillar(tooFar)));
  ASSERT_TRUE(t.interconnect(b.Pillar(a), b.Pillar(zig)));
  const size_t zigCount = b.Crossbridges.size();
  ASSERT_TRUE(t.interconnect(b.Pillar(a), b.Pillar(cross)));
  const size_t crossCount = b.Crossbridges.size() - zigCount;
  // At 2 mm (= 2 * base radius) one rod per level; at 5 mm an X per level.
  for (size_t i = 0; i < zigCount; ++i) {
    const auto& cb = b.Crossbridges[i];
    EXPECT_NEAR(cb.Startp.Z - cb.Endp.Z, 2, 1e-4);  // one drop: d at 45 degrees
  }
  EXPECT_GT(crossCount, 0u);
  EXPECT_EQ(crossCount % 2, 0u);
  // Start flags: 1 on the pillar the rod starts on.
  const auto& pa = b.Pillar(a);
  for (size_t k = 0; k < pa.CrossBridges.size(); ++k) {
    const auto& cb = b.Crossbridges[size_t(pa.CrossBridges[k])];
    EXPECT_EQ(pa.IsStartCBridge[k], cb.Startp.Distance2D(pa.Endpt) < 1e-4f ? 1u : 0u);
  }
}

TEST(TreeBracing, LinkNeedAndBraces) {
  AutoTree t = MakeTree(box({-50, -50, 60}, 1, 1, 1), {});
  builder::Pillar p;
  p.Height = 40;
  EXPECT_EQ(t.linkNeed(p), 2u);
  p.Links = 1;
  EXPECT_EQ(t.linkNeed(p), 2u);  // wants links up to two: one more
  p.Links = 0;
  p.Height = 20;
  EXPECT_EQ(t.linkNeed(p), 1u);
  p.Height = 10;
  EXPECT_EQ(t.linkNeed(p), 0u);
  p.BridgesCount = 4;
  EXPECT_EQ(t.linkNeed(p), 3u);

  // A lone 40 mm pillar gets two brace pillars, each tied to it.
  const int64_t id = t.Build->AddNewPillar({0, 0, 0}, 40, 0.5f);
  t.AddPillarBase(id);
  t.PillarIndx.GuardedInsert({0, 0, 0}, id);
  ASSERT_TRUE(t.InterconnectPillars());
  EXPECT_EQ(t.Build->Pillars.size(), 3u);
  EXPECT_EQ(t.Build->Pillar(id).Links, 2u);
  EXPECT_FALSE(t.Build->Crossbridges.empty());
  EXPECT_EQ(t.Build->Pedestals.size(), 3u);
  CheckInvariants(t, "braces");
}

TEST(TreeBracing, NearestModelVertexMatchesTheLinearSearch) {
  const Model sphere = Models().front();
  AutoTree t = MakeTree(sphere.mesh, {});
  for (float x = -12; x <= 12; x += 3)
    for (float y = -12; y <= 12; y += 4) {
      const Vertex p{x, y, 0};
      EXPECT_EQ(t.modelVertexDistance2(p), autotree::squaredDistance(sphere.mesh, p));
    }
}

TEST(TreeDrivers, NoPointsGiveAnEmptyTree) {
  AutoTree t = MakeTree(slab(10), {});
  ASSERT_TRUE(t.RunSimpleSupport(true, true, true));
  auto j = t.MarshalJSON();
  ASSERT_TRUE(j);
  EXPECT_EQ(*j,
            R"({"tree":{"heads":[],"head_indices":[],"bridges":null,"pillars":null,)"
            R"("pedestals":null,"anchors":null,"crossbridges":null},)"
            R"("orient":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],"baseV":null,"baseT":null,"unsupported":0})");
  AutoTree s = MakeTree(slab(10), {});
  auto mesh = s.RunStraightSupport(true);
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->Count(), 0u);
}

TEST(TreeDrivers, ReplyCarriesOrientationAndBasePlate) {
  AutoTree t = MakeTree(slab(10), {});
  t.OrientMtrx = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, 0, 0, 1};
  t.BaseplateV = std::vector<Vertex>{{1, 2, 3}};
  t.BaseplateT = std::vector<uint32_t>{0, 1, 2};
  auto j = t.MarshalJSON();
  ASSERT_TRUE(j);
  EXPECT_NE(j->find(R"("orient":[1,0,0,0,0,1,0,0,0,0,1,0,0.5,0,0,1],)"
                    R"("baseV":[{"X":1,"Y":2,"Z":3}],"baseT":[0,1,2],"unsupported":0})"),
            std::string::npos)
      << *j;
}

TEST(TreeDrivers, NonFiniteNumbersAreRefused) {
  AutoTree t = MakeTree(slab(10), {});
  t.BaseplateV = std::vector<Vertex>{{NAN, 0, 0}};
  EXPECT_FALSE(t.MarshalJSON());
}

}  // namespace
}  // namespace tessivar::treetest
