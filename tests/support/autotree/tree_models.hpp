// Models, support points and the invariant checker of the support-tree tests: a sphere, a T,
// an arch and a box with a closed cavity, lifted above the plate, with support points on the
// facets that face down.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/raycast/raycast.hpp"
#include "support/autotree/autotree.hpp"
#include "../test_models.hpp"

namespace tessivar::treetest {

using autotree::AutoTree;
using mesh::Mesh;
using point::SupportPoint;
using tri::Vertex;

struct Model {
  std::string name;
  Mesh mesh;
};

// The generation modes every model is run in, with the flags each passes to the generator.
struct Mode {
  const char* name;
  bool straight, tree, bracing, b2b;
};

constexpr Mode kModes[] = {
    {"simple", false, false, true, true},
    {"tree", false, true, true, true},
    {"straight", true, false, true, false},
};

inline std::vector<Model> Models() {
  using testmodels::MakeMesh;
  using testmodels::Voxels;
  std::vector<Model> out;
  out.push_back({"sphere", MakeMesh(testmodels::Sphere({0, 0, 14}, 8, 12, 16))});
  // A T: a 4 x 4 stem under a 16 x 4 bar, lifted 4 mm.
  out.push_back({"T", MakeMesh(Voxels(8, 2, 6, 2, {-8, -2, 4}, [](int i, int, int k) {
                   return k >= 4 || (i >= 3 && i <= 4);
                 }))});
  // An arch: two legs under a beam, lifted 3 mm; the beam's underside between the legs
  // faces the plate.
  out.push_back({"arch", MakeMesh(Voxels(9, 2, 5, 2, {-9, -2, 3}, [](int i, int, int k) {
                   return k >= 3 || i <= 1 || i >= 7;
                 }))});
  // A box with a closed cavity inside, lifted 5 mm: the cavity's ceiling faces down too.
  out.push_back({"cavity", MakeMesh(Voxels(5, 5, 5, 2, {-5, -5, 5}, [](int i, int j, int k) {
                   return !(i >= 1 && i <= 3 && j >= 1 && j <= 3 && k >= 1 && k <= 3);
                 }))});
  // A shelf over a low block: the way straight down from the shelf's underside meets the
  // block, so those heads are bridged aside or anchored on it.
  out.push_back({"shelf", MakeMesh(Voxels(8, 2, 5, 2, {-8, -2, 2}, [](int i, int, int k) {
                   return k == 4 || i == 7 || (k == 0 && i >= 1 && i <= 4);
                 }))});
  return out;
}

// Points at the centroids of the facets whose normal lies within 60 degrees of straight down,
// at most `max`, spread over the list.
inline std::vector<SupportPoint> DownPoints(const Mesh& m, size_t max, float front = 0.2f) {
  std::vector<uint32_t> down;
  for (uint32_t i = 0; i < m.Count(); ++i)
    if (m.Normal(i).Z < -0.5f) down.push_back(i);
  std::vector<SupportPoint> pts;
  const size_t step = std::max<size_t>(1, down.size() / std::max<size_t>(max, 1));
  for (size_t k = 0; k < down.size() && pts.size() < max; k += step) {
    const auto t = m.Tri(down[k]);
    const Vertex c = t[0].Add(t[1]).Add(t[2]).MulScalar(1.0f / 3);
    const Vertex n = m.Normal(down[k]);
    SupportPoint p;
    p.ID = static_cast<uint32_t>(pts.size());
    p.HeadFrontRadius = front;
    p.X = c.X, p.Y = c.Y, p.Z = c.Z;
    p.Nx = n.X, p.Ny = n.Y, p.Nz = n.Z;
    pts.push_back(p);
  }
  return pts;
}

// The tree settings of the tests: head penetration and front radius 0.2, back radius 0.5, head
// width and base radius 1, base height 0.5, no elevation.
inline autotree::TreeConfig TestTreeConfig(float elevation = 0, float penetration = 0.2f, float front = 0.2f,
                                         float back = 0.5f, float fallback = 0.2f, float width = 1,
                                         float baseRadius = 1, float baseHeight = 0.5f) {
  autotree::TreeConfig c;
  c.objectElevationMM = elevation;
  c.headPenetrationMM = penetration;
  c.headFrontRadiusMM = front;
  c.headBackRadiusMM = back;
  c.headFallbackRadiusMM = fallback;
  c.headWidthMM = width;
  c.baseRadiusMM = baseRadius;
  c.baseHeightMM = baseHeight;
  return c;
}

inline AutoTree MakeTree(const Mesh& m, std::vector<SupportPoint> pts) {
  auto t = autotree::NewAutoTree(m, std::move(pts), TestTreeConfig());
  EXPECT_TRUE(t) << (t ? "" : t.error().Message());
  return std::move(*t);
}

inline bool finite(Vertex v) { return !v.IsDegenerate(); }

// Whether the open segment a-b (ends trimmed by `trim`) crosses a facet of m.
inline bool SegmentHitsModel(const Mesh& m, Vertex a, Vertex b, float trim) {
  const float len = a.Distance(b);
  if (!(len > 2 * trim)) return false;
  const Vertex d = b.Sub(a).Normalize();
  raycast::RayCast rc(m);
  rc.SetFace(raycast::kBoth);
  auto hits = rc.Cast(a.Add(d.MulScalar(trim)), d, len - 2 * trim);
  return hits && !hits->empty();
}

// Checks the finished tree; reports each broken rule once with the element. The surface and
// the crossings are those of `solid` when given (the union of a model's overlapping shells),
// else of the tree's own mesh.
inline void CheckInvariants(const AutoTree& t, const std::string& what,
                            const Mesh* solid = nullptr) {
  const auto& b = *t.Build;
  const Mesh& m = solid ? *solid : t.Msh;
  constexpr float kOnAxis = 1e-3f, kOnSurface = 1e-3f, kTrim = 0.05f;
  auto onSomeAxis = [&](Vertex p) {
    for (const auto& q : b.Pillars)
      if (p.Distance2D(q.Endpt) < kOnAxis && p.Z >= q.Endpt.Z - kOnAxis &&
          p.Z <= q.Endpt.Z + q.Height + kOnAxis)
        return true;
    return false;
  };
  for (const auto& h : b.Heads) {
    if (!h.IsValid()) continue;
    EXPECT_TRUE(finite(h.Pos) && finite(h.Dir)) << what << ": head " << h.ID;
    EXPECT_LT(testmodels::SurfaceDistance(m, h.Pos), kOnSurface) << what << ": head " << h.ID;
    EXPECT_TRUE(h.PillarID >= 0 || h.BridgeID >= 0) << what << ": head " << h.ID << " unrouted";
  }
  for (const auto& a : b.Anchors) {
    EXPECT_LT(testmodels::SurfaceDistance(m, a.Pos), kOnSurface) << what << ": anchor " << a.ID;
    EXPECT_GE(a.PillarID, 0) << what;
  }
  for (const auto& p : b.Pillars) {
    EXPECT_TRUE(finite(p.Endpt) && std::isfinite(p.Height)) << what << ": pillar " << p.ID;
    EXPECT_GT(p.Height, 0) << what << ": pillar " << p.ID;
    bool anchored = false;
    for (const auto& a : b.Anchors) anchored = anchored || a.PillarID == p.ID;
    if (!anchored) {
      EXPECT_EQ(p.Endpt.Z, b.GroundLevel) << what << ": pillar " << p.ID << " off the plate";
      ASSERT_LT(size_t(p.BaseId), b.Pedestals.size()) << what;
      EXPECT_EQ(b.Pedestals[size_t(p.BaseId)].Pos, p.Endpt) << what << ": pillar " << p.ID;
    }
    EXPECT_FALSE(SegmentHitsModel(m, p.Startpoint(), p.Endpt, kTrim))
        << what << ": pillar " << p.ID << " passes through the model";
  }
  for (const auto& br : b.Bridges) {
    EXPECT_TRUE(finite(br.Startp) && finite(br.Endp)) << what << ": bridge " << br.ID;
    EXPECT_TRUE(onSomeAxis(br.Endp) ||
                testmodels::SurfaceDistance(m, br.Endp) < kOnSurface)
        << what << ": bridge " << br.ID << " ends in the air";
    EXPECT_FALSE(SegmentHitsModel(m, br.Startp, br.Endp, kTrim))
        << what << ": bridge " << br.ID << " passes through the model";
  }
  for (const auto& cb : b.Crossbridges) {
    EXPECT_TRUE(onSomeAxis(cb.Startp) && onSomeAxis(cb.Endp)) << what << ": cross " << cb.ID;
    EXPECT_FALSE(SegmentHitsModel(m, cb.Startp, cb.Endp, kTrim))
        << what << ": cross-bridge " << cb.ID << " passes through the model";
  }
  for (const auto& j : b.Joints) EXPECT_TRUE(finite(j.Pos) && finite(j.Dir)) << what;
  for (const auto& j : b.Junctions) EXPECT_TRUE(finite(j.Pos)) << what;
  auto json = t.MarshalJSON();
  EXPECT_TRUE(json) << what << ": " << (json ? "" : json.error().Message());
}

}  // namespace tessivar::treetest
