// Grouping of the heads by their way down, and routing: pillars to the build plate, bridges
// from heads to pillars, and anchors on the model for heads whose way down is blocked.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/manipulate/direction.hpp"
#include "support/autotree/autotree.hpp"

namespace tessivar::autotree {

namespace {

constexpr float kMaxF = std::numeric_limits<float>::max();
constexpr Vertex kDown{0, 0, -1};

// A zero radius becomes 1 so that a joint is not meshed as a sphere without size; other values
// pass unchanged.
float orOne(float r) { return r == 0 ? 1 : r; }

// AddPillar sets PillarID and AddNewBridge sets BridgeID, so one of them at zero or above means
// the head already has support. The routing loops test this to keep a head from getting two.
bool routed(const builder::Head& h) { return h.PillarID >= 0 || h.BridgeID >= 0; }

}  // namespace

// ---- grouping ----

Status AutoTree::Classify() {
  IHeadsOnModel.clear();
  IHeadsOnModel.reserve(IHeads.size());
  for (uint32_t i : IHeads) {
    TESSIVAR_TRY(Ctl.Check());
    builder::Head& h = Build->Head(i);
    // The limit of -1 turns off the early exit, so the scan holds the nearest hit over all eleven
    // rays, which connect2ModelBody later uses as a measured distance.
    Scan scan = BridgeWithMesh(h.JunctionPoint(), kDown, h.RBackMM, -1);
    if (scan) {
      // sampleScan reports distance 0 for a ray buried in the model. Such a junction has no room
      // for a pillar or bridge, so the head is dropped, as is any blocked head when only
      // ground-facing supports are wanted.
      if (Cnfg->groundFacingOnly || scan->Distance == 0)
        h.Invalidate();
      else
        IHeadsOnModel.push_back(i);
    }
    // Stored for free and blocked heads alike: an empty scan is what Routing2Ground takes as a
    // clear way down.
    Hd2grndScans[i] = std::move(scan);
  }
  return Ok();
}

// Sorts the heads as Classify does, but also gathers those with a clear drop into groups that can
// share a pillar. Routing2GroundTree needs the resulting PillarClusters.
Status AutoTree::ClusterPillars() {
  IHeadsOnModel.clear();
  IHeadsOnModel.reserve(IHeads.size());
  std::vector<uint32_t> free;
  free.reserve(IHeads.size());
  for (uint32_t i : IHeads) {
    TESSIVAR_TRY(Ctl.Check());
    builder::Head& h = Build->Head(i);
    Scan scan = BridgeWithMesh(h.JunctionPoint(), kDown, h.RBackMM, -1);
    if (!scan)
      free.push_back(i);
    else if (Cnfg->groundFacingOnly || scan->Distance == 0)
      h.Invalidate();
    else
      IHeadsOnModel.push_back(i);
    Hd2grndScans[i] = std::move(scan);
  }
  const float twoBase = 2 * Cnfg->baseRadiusMM, maxLen = Cnfg->maxBridgeLengthMM;
  const cluster::PositionFunc position = [this](uint32_t i) {
    return Build->Head(i).JunctionPoint();
  };
  // Two pillars closer than twice the base radius would have overlapping bases, so their heads are
  // candidates for one pillar. The 3D distance also has to be bridgeable, which keeps apart heads
  // that stand close in plan but far apart in height.
  const cluster::NearFunc near = [twoBase, maxLen](Vertex p, Vertex q) {
    return p.Distance2D(q) < twoBase && p.Distance(q) < maxLen;
  };
  PillarClusters.clear();
  TESSIVAR_TRY(Ctl.Check());
  if (!free.empty())
    PillarClusters = cluster::SimpleClusterSupportPillars(Msh, free, position, near,
                                                          Cnfg->maxBridgesOnPillar);
  return Ok();
}

void AutoTree::AddPillarBase(int64_t pillarID) {
  builder::Pillar& p = Build->Pillar(pillarID);
  builder::Pedestal d;
  d.ID = static_cast<int64_t>(Build->Pedestals.size());
  // The base is never taller than its pillar nor narrower than it: with a base height of 1, a
  // pillar 0.5 high gets a base 0.5 high.
  d.Height = static_cast<float>(std::min<double>(Cnfg->baseHeightMM, p.Height));
  d.RBottom = static_cast<float>(std::max<double>(Cnfg->baseRadiusMM, p.R));
  d.RTop = p.R;
  d.Pos = p.Endpt;
  Build->Pedestals.Append(d);
  p.BaseId = d.ID;
}

// Maps the position of an entry in the input to the positions of the entries near it. Entries that
// fall outside the grid get no key, so a caller must not expect one for each input.
std::map<size_t, std::vector<size_t>> AutoTree::cluster(const std::vector<PntIdx>& entries,
                                                        float r) const {
  std::vector<SupportPoint> pts(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    // The ID carries the input position through the grid, because nearestCondition answers with
    // positions inside one cell's list, which mean nothing outside that cell.
    pts[i].ID = static_cast<uint32_t>(i);
    pts[i].X = entries[i].Pnt.X;
    pts[i].Y = entries[i].Pnt.Y;
    pts[i].Z = entries[i].Pnt.Z;
  }
  const grid::Grid2D g = grid::Initiate2DOverlapGridWithPoints(Msh, pts, 75);
  std::map<size_t, std::vector<size_t>> out;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Vertex p = entries[i].Pnt;
    const grid::CellIndex at = g.PointInGrid(p.X, p.Y);
    if (!at.Ok) continue;
    const auto& cellPts = g.At(at.Row, at.Col).SupportPoints;
    std::vector<size_t> ids;
    for (size_t k : nearestCondition(cellPts, p, r)) ids.push_back(cellPts[k].ID);
    out[i] = std::move(ids);
  }
  return out;
}

// ---- routing to the ground ----

std::pair<bool, int64_t> AutoTree::createGroundPillar(int64_t headID, Vertex top, Vertex d,
                                                      float r) {
  (void)d;
  const float gl = Build->GroundLevel;
  // The height is measured down to the plate, so both branches put the foot at ground level. With
  // a head, position and radius come from the head's junction and back radius; top.X, top.Y and r
  // matter only for a pillar without one.
  const float h = top.Z - gl;
  int64_t pid;
  if (headID >= 0) {
    pid = Build->AddPillar(headID, h);
  } else {
    pid = Build->AddNewPillar({top.X, top.Y, gl}, h, r);
    builder::Pillar& p = Build->Pillar(pid);
    // A placeholder ahead of the bridge the caller adds.
    p.Bridges.Append(-1);
    p.IsStartBridge.Append(0);
  }
  builder::Pillar& p = Build->Pillar(pid);
  const builder::Joint& j = Build->AddJoint(orOne(p.R), p.Startpoint(), kDown);
  p.Joints.Append(j.ID);
  AddPillarBase(pid);
  // The index is keyed by the foot, not the top, so searchPillarAndConnect queries it at ground
  // level.
  PillarIndx.GuardedInsert(p.Endpt, pid);
  return {true, pid};
}

bool AutoTree::createSimpleGroundPillar(int64_t headID, Vertex top, Vertex d, float r) {
  return createGroundPillar(headID, top, d, r).first;
}

// Gives each valid, unrouted head with an empty scan its own pillar. Classify or ClusterPillars
// must have filled Hd2grndScans first; blocked heads are left to Routing2Model.
Status AutoTree::Routing2Ground() {
  for (const auto& [idx, scan] : Hd2grndScans) {
    TESSIVAR_TRY(Ctl.Check());
    if (scan) continue;
    builder::Head& h = Build->Head(idx);
    if (!h.IsValid() || routed(h)) continue;
    createSimpleGroundPillar(h.ID, h.JunctionPoint(), h.Dir, h.RBackMM);
  }
  return Ok();
}

// Returns a position within the group, not a head index: the member nearest to the mean of the
// junctions. Junctions at x = 0, 4 and 5 have the mean 3, so the result is 1. The group must not
// be empty, since the mean divides by its size.
size_t AutoTree::findCenter(const std::vector<uint32_t>& group) {
  std::vector<Vertex> pts;
  pts.reserve(group.size());
  float sx = 0, sy = 0, sz = 0;
  for (uint32_t m : group) {
    const Vertex j = Build->Head(m).JunctionPoint();
    pts.push_back(j);
    sx += j.X;
    sy += j.Y;
    sz += j.Z;
  }
  const float n = static_cast<float>(group.size());
  return Nearest(pts, {sx / n, sy / n, sz / n});
}

// Works in two passes: the centres of all groups get their pillars first, so that in the second
// pass the other members can lean on any of them, not just on those of earlier groups.
Status AutoTree::Routing2GroundTree() {
  std::vector<int64_t> centres(PillarClusters.size(), -1);
  for (size_t g = 0; g < PillarClusters.size(); ++g) {
    TESSIVAR_TRY(Ctl.Check());
    const auto& group = PillarClusters[g];
    if (group.empty()) continue;
    const uint32_t c = group.size() <= 2 ? group.front() : group[findCenter(group)];
    builder::Head& h = Build->Head(c);
    if (!h.IsValid()) continue;
    // A head that stands in two groups is routed once.
    if (!routed(h)) createGroundPillar(h.ID, h.JunctionPoint(), h.Dir, h.RBackMM);
    centres[g] = c;
  }
  for (size_t g = 0; g < PillarClusters.size(); ++g) {
    if (centres[g] < 0) continue;
    const uint32_t c = static_cast<uint32_t>(centres[g]);
    const int64_t p = PillarIndx.NearestOne(Build->Head(c).JunctionPoint());
    if (p < 0) continue;
    for (uint32_t m : PillarClusters[g]) {
      TESSIVAR_TRY(Ctl.Check());
      if (m == c) continue;
      builder::Head& h = Build->Head(m);
      if (!h.IsValid() || routed(h)) continue;
      // From cheapest to dearest: a bridge to the pillar nearest the centre, a bridge to another
      // pillar in reach, then a pillar of its own, which can stand because ClusterPillars grouped
      // only heads with a clear drop.
      if (connect2NearPillar(h, p)) continue;
      if (searchPillarAndConnect(h)) continue;
      createGroundPillar(h.ID, h.JunctionPoint(), h.Dir, h.RBackMM);
    }
  }
  return Ok();
}

// Tries to join the head to the pillar by one rod. Nothing is added to the build until all tests
// have passed, so after a false result the caller can try the same head elsewhere.
bool AutoTree::connect2NearPillar(builder::Head& h, int64_t pillarID) {
  if (pillarID < 0 || pillarID >= Build->Pillarcount()) return false;
  builder::Pillar& P = Build->Pillar(pillarID);
  const Vertex J = h.JunctionPoint();
  const float r = h.RBackMM;
  // The permitted length scales with the head's radius: at half the configured back radius a
  // bridge may be half as long.
  const float M = Cnfg->maxBridgeLengthMM * r / Cnfg->headBackRadiusMM;
  const float slope = Cnfg->bridgeSlopeRad;
  const float gl = Build->GroundLevel;
  if (P.BridgesCount >= Cnfg->maxBridgesOnPillar) return false;
  const float px = P.Endpt.X, py = P.Endpt.Y, ptop = P.Endpt.Z + P.Height, pz = P.Endpt.Z;
  const float hd = J.Distance2D({px, py, 0});
  const float s = J.Distance({px, py, ptop});
  const float a = static_cast<float>(std::atan2(double(ptop - J.Z), double(hd)));
  float t, z0;
  // The top is taken directly when it is near enough and the rod falls at least as steeply as the
  // bridge slope; a is negative when the top lies below the junction.
  if (s <= M && a <= -slope) {
    t = ptop;
    z0 = J.Z;
  } else {
    // Otherwise the rod falls at exactly the bridge slope. From a junction at height 10, 3 away in
    // plan and at 45 degrees, it meets the pillar's axis at height 7.
    float zt = J.Z - hd * static_cast<float>(std::tan(double(slope)));
    const float s2 = std::sqrt((J.Z - zt) * (J.Z - zt) + hd * hd);
    if (!(s2 < M)) return false;
    if (zt > ptop) {
      // The rod would pass above the pillar, so the tested start is lowered by the excess. In the
      // example above with a top at 6, the start drops from 10 to 9 and the end from 7 to 6. Any
      // hit straight below the junction rules this out.
      if (BridgeWithMesh(J, kDown, r, J.Z - ptop)) return false;
      z0 = J.Z - (zt - ptop);
      zt = ptop;
    } else {
      z0 = J.Z;
    }
    if (!(ptop >= zt && zt >= pz)) return false;
    t = zt;
  }
  // Keeps the joint at least four radii above the plate.
  if (!(t >= gl + 4 * r)) return false;
  const Vertex start{J.X, J.Y, z0}, end{px, py, t};
  const float len = J.Distance(end);
  if (!(len > 1e-6f) || !std::isfinite(len)) return false;  // no rod to place
  const Vertex e = end.Sub(start).Normalize();
  if (!e.IsDegenerate()) {
    const Scan hit = BridgeWithMesh(start, e, r, len);
    // A hit at len or beyond lies past the end of the rod and does not block it.
    if (hit && hit->Distance < len) return false;
  }
  if (z0 != J.Z) {
    // The stored rod runs from J itself, not from the lowered start: test it as it is.
    const Vertex f = end.Sub(J).Normalize();
    const Scan hit = BridgeWithMesh(J, f, r, len);
    if (hit && hit->Distance < len) return false;
  }
  builder::Bridge& b = Build->AddNewBridge(h.ID, end);
  const builder::Joint& j = Build->AddJoint(orOne(r), J, b.Dir());
  b.Joints.Append(j.ID);
  P.Bridges.Append(b.ID);
  P.IsStartBridge.Append(0);
  // Feeds the count compared with maxBridgesOnPillar at the top of this method.
  Build->IncrementBridges(P);
  return true;
}

bool AutoTree::searchPillarAndConnect(builder::Head& h) {
  // Tried pillars are removed from a copy, so the shared index stays complete for the next head.
  PillarIndex copy = PillarIndx;
  const Vertex J = h.JunctionPoint();
  const auto cands = copy.NearestCondition({J.X, J.Y, Build->GroundLevel}, Cnfg->maxBridgeLengthMM);
  for (int64_t id : cands) {
    if (copy.Index.empty()) break;
    // A pillar thinner than the head's back radius is passed over, even when it is near.
    if (!(Build->Pillar(id).R < h.RBackMM) && connect2NearPillar(h, id)) return true;
    copy.Remove(id);
  }
  return false;
}

// Walks from the junction along d in steps of r until the drop below is clear, then bridges to a
// new pillar there. With r = 0.5 and L = 2 it tests offsets 0, 0.5, 1 and 1.5. The walk ends short
// of the first hit and of the scaled bridge length.
bool AutoTree::connect2GroundDir(builder::Head& h, Vertex d) {
  const Vertex J = h.JunctionPoint();
  const float r = h.RBackMM;
  const float gl = Build->GroundLevel;
  if (!(r > 0) || d.IsDegenerate()) return false;  // the search must advance
  const float M = Cnfg->maxBridgeLengthMM * r / Cnfg->headBackRadiusMM;
  const Scan hit = BridgeWithMesh(J, d, r, -1);
  const float L = std::min(hit ? hit->Distance : kMaxF, M);
  bool found = false;
  float l = 0;
  for (; l < L; l += r) {
    const Vertex q = J.Add(d.MulScalar(l));
    if (!(q.Z > gl)) break;  // a drop from here would start below the plate
    if (!BridgeWithMeshIsHit(q, kDown, r)) {
      found = true;
      break;
    }
    // When l is so large that adding r no longer changes it, the loop would not end.
    if (l + r == l) break;
  }
  if (!found) return false;
  if (l == 0) {
    // The way straight down is free after all: the head gets its own pillar.
    return createGroundPillar(h.ID, J, d, r).first;
  }
  const Vertex Q = J.Add(d.MulScalar(l));
  const int64_t pid = createGroundPillar(-1, Q, d, r).second;
  builder::Bridge& b = Build->AddNewBridge(h.ID, Q);
  const builder::Joint& j = Build->AddJoint(r == 0 ? 1 : r, J, Q.Sub(J).Normalize());
  b.Joints.Append(j.ID);
  builder::Pillar& p = Build->Pillar(pid);
  p.Bridges.Append(b.ID);
  p.IsStartBridge.Append(0);
  return true;
}

// Tries the head's own direction first, then one found by search. With these bounds and 8
// iterations the steps are half the slope in theta and 45 degrees in phi; findBridgeScore skips
// index 0, which leaves theta one step either way and phi 45, 90 or 135 degrees either way, twelve
// directions in all.
bool AutoTree::connect2Ground(builder::Head& h) {
  if (connect2GroundDir(h, h.Dir)) return true;
  const auto [theta, phi] = manipulate::ToSpheric(h.Dir.X, h.Dir.Y, h.Dir.Z);
  const float slope = Cnfg->bridgeSlopeRad, pi = std::numbers::pi_v<float>;
  optimizer::Optimizer o;
  o.InitVals = {theta, phi};
  o.Bounds = {{pi - slope, pi + slope}, {0, 2 * pi}};
  o.MaxIterations = 8;
  const BridgeSearch s = OptimizeBridge(o, h.RBackMM, h.JunctionPoint());
  if (!s.found) return false;
  // The search only shows that the direction is unobstructed; a clear drop along it must still be
  // found.
  return connect2GroundDir(h, manipulate::FromSpheric(s.theta, s.phi).Normalize());
}

// ---- routing to the model ----

Status AutoTree::Routing2Model(bool b2b, bool tree) {
  for (uint32_t idx : IHeadsOnModel) {
    TESSIVAR_TRY(Ctl.Check());
    builder::Head& h = Build->Head(idx);
    if (!h.IsValid() || routed(h)) continue;
    if (tree && searchPillarAndConnect(h)) continue;
    if (connect2Ground(h)) continue;
    if (b2b && connect2ModelBody(h)) continue;
    // Every permitted route has failed. Invalidating the head keeps it out of the merged mesh, and
    // the counter records the loss.
    h.Invalidate();
    ++Unsupported;
  }
  return Ok();
}

// Stands the head on the model below it: a short pillar ends above the surface, and an anchor, a
// head turned upside down, fills the gap. It needs the scan stored during grouping.
bool AutoTree::connect2ModelBody(builder::Head& h) {
  if (h.ID < 0) return false;
  auto it = Hd2grndScans.find(static_cast<uint32_t>(h.ID));
  if (it == Hd2grndScans.end() || !it->second) return false;
  const Hit& scan = *it->second;
  const float d = scan.Distance;
  const float r = h.RBackMM;
  if (!std::isfinite(d)) return false;  // no surface to measure against
  const float F = h.Fullwidth();
  // The gap left for the anchor. With d = 5, r = 0.5 and F = 4 it is the smaller of 4.5 and 2.83,
  // so the pillar is 2.17 long. A surface no farther than r leaves no gap and fails.
  const double o = std::min(double(d) - double(r), double(F) * (std::numbers::sqrt2 / 2));
  if (!(o > 0)) return false;
  const float of = static_cast<float>(o);
  const Vertex J = h.JunctionPoint();
  const Vertex E{J.X, J.Y, J.Z - d + of};
  raycast::RayCast rc(Msh);
  rc.SetFace(raycast::kBoth);
  const std::vector<Hit> centre = Voxel->FirstHits(J, kDown, J, rc);
  Vertex S = scan.Intersection;
  // The stored hit may come from an outer ray. The hit straight below the junction is preferred as
  // contact point if its distance is within 2r of it; a larger difference points to another part
  // of the surface.
  if (!centre.empty() && std::fabs(centre.front().Distance - d) < 2 * r)
    S = centre.front().Intersection;
  const float span = S.Distance(E);
  if (!(span > 0) || !std::isfinite(span) || E.IsDegenerate()) return false;
  const int64_t pid = Build->AddPillar(h.ID, d - of);
  builder::Pillar& p = Build->Pillar(pid);
  const builder::Joint& j1 = Build->AddJoint(orOne(p.R), J, kDown);
  p.Joints.Append(j1.ID);
  const builder::Joint& j2 = Build->AddJoint(orOne(p.R), E, kDown);
  p.Joints.Append(j2.ID);
  const float pen = Cnfg->headPenetrationMM;
  // Chosen so that the anchor's length in MeshHead equals span: with span 2.8, penetration 0.2,
  // pin radius 0.2 and back radius 0.5 the width is 2.1, and 0.4 + 2.1 + 0.5 - 0.2 gives 2.8
  // again. On shorter spans the width stops at 0.
  const float width = std::max(0.0f, span + pen - 2 * h.RPinMM - h.RBackMM);
  builder::Head& a = Build->AddAnchor(h.RBackMM, h.RPinMM, width, pen, E.Sub(S).Normalize(), S);
  a.PillarID = pid;
  PillarIndx.GuardedInsert(E, pid);
  return true;
}

}  // namespace tessivar::autotree
