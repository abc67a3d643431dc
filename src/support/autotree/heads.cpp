// Head placement and the two collision tests every later stage uses: the bridge test (rays
// shaped like a cylinder along a direction) and the head test (rays shaped like a cone from
// the tip ring to the back ring of a head). All tests are read-only; each makes its own ray
// casters, so they may run on several tasks at once.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/base/parallel.hpp"
#include "core/manipulate/direction.hpp"
#include "support/autotree/autotree.hpp"

namespace tessivar::autotree {

namespace {

constexpr float kMaxF = std::numeric_limits<float>::max();
constexpr float kPi = std::numbers::pi_v<float>;
const float kCos80 = static_cast<float>(std::cos(80.0 * std::numbers::pi / 180.0));

raycast::RayCast caster(const Mesh& m) {
  raycast::RayCast rc(m);
  rc.SetFace(raycast::kBoth);
  return rc;
}

Vertex direction(float theta, float phi) { return manipulate::FromSpheric(theta, phi).Normalize(); }

}  // namespace

// ---- collision tests ----

Scan AutoTree::hitSample(Vertex s, Vertex d, float r, float sd) const {
  raycast::RayCast rc = caster(Msh);
  return hitSample(rc, s, d, r, sd);
}

Scan AutoTree::hitSample(raycast::RayCast& rc, Vertex s, Vertex d, float r, float sd) const {
  return sampleScan(rc, s, d, s.Add(d.MulScalar(r)), 2 * r + sd, 1e-4f);
}

bool AutoTree::isHitSample(Vertex s, Vertex d, float r) const {
  raycast::RayCast rc = caster(Msh);
  return isHitSample(rc, s, d, r);
}

bool AutoTree::isHitSample(raycast::RayCast& rc, Vertex s, Vertex d, float r) const {
  return Voxel->DoesIntersectFcts(s, d, s.Add(d.MulScalar(r)), rc);
}

Scan AutoTree::hitSamplePinhead(Vertex t, Vertex b, float tipR, float sd) const {
  raycast::RayCast rc = caster(Msh);
  return hitSamplePinhead(rc, t, b, tipR, sd);
}

Scan AutoTree::hitSamplePinhead(raycast::RayCast& rc, Vertex t, Vertex b, float tipR,
                                float sd) const {
  const Vertex e = b.Sub(t).Normalize();
  return sampleScan(rc, t, e, t.Add(e.MulScalar(sd)), tipR + sd, sd);
}

namespace {

// Crossings of the solid's surface met before the walk gives up and calls the ray buried.
constexpr int kMaxWalk = 64;

// The distance from origin along unit d to the plane of the hit's facet, in double: the hit's
// own distance is rounded, and the walk must step past the facet, not onto it again.
float planeDistance(const Mesh& m, const Hit& h, Vertex origin, Vertex d) {
  const Vertex n = m.Normal(h.PolyIdx), a = m.VertexAt(h.PolyIdx, 0);
  const double nd = double(n.X) * d.X + double(n.Y) * d.Y + double(n.Z) * d.Z;
  if (!(std::fabs(nd) > 1e-6)) return h.Distance;
  const double t = (double(n.X) * (double(a.X) - origin.X) + double(n.Y) * (double(a.Y) - origin.Y) +
                    double(n.Z) * (double(a.Z) - origin.Z)) /
                   nd;
  return std::isfinite(t) ? static_cast<float>(t) : h.Distance;
}

// The nearest hit past `after` on another facet than `skip`, its distance from the origin of
// the first cast.
Scan nextHit(const grid::Voxel& v, raycast::RayCast& rc, Vertex start, Vertex d, Vertex origin,
             float after, uint32_t skip) {
  std::vector<Hit> hits = v.FirstHits(start, d, origin.Add(d.MulScalar(after)), rc);
  for (Hit& h : hits)
    if (h.PolyIdx != skip) {
      h.Distance += after;
      return std::move(h);
    }
  return std::nullopt;
}

}  // namespace

Scan AutoTree::sampleScan(raycast::RayCast& rc, Vertex start, Vertex d, Vertex origin,
                          float reach, float step) const {
  std::vector<Hit> hits = Voxel->FirstHits(start, d, origin, rc);
  if (hits.empty()) return std::nullopt;
  Hit first = std::move(hits.front());
  const bool entering = Msh.Normal(first.PolyIdx).Dot(d) <= 0;
  const grid::Solid* solid = ModelSolid && ModelSolid->Overlapping() ? ModelSolid.get() : nullptr;
  if (!solid || !solid->Entangled(first.PolyIdx)) {
    // No other shell comes near this face: it is the solid's surface.
    if (entering) return first;  // met the outside of the model
    // The ray starts inside the model.
    if (first.Distance > reach) {
      first.Distance = 0;  // buried
      return first;
    }
    // Look past the exit point; the distance stays measured from the first cast's origin.
    const float offset = first.Distance + step;
    std::vector<Hit> again = Voxel->FirstHits(start, d, origin.Add(d.MulScalar(offset)), rc);
    if (again.empty()) return std::nullopt;
    again.front().Distance += offset;
    return std::move(again.front());
  }
  // From outside the solid the nearest face met is on its surface, whatever shell it is of.
  if (entering && !solid->Inside(origin, rc)) return first;
  // Inside: the solid ends at the first face with outside beyond it.
  Hit exit = std::move(first);
  for (int k = 0;; ++k) {
    const float t = planeDistance(Msh, exit, origin, d);
    const bool leaves = solid->Entangled(exit.PolyIdx)
                            ? !solid->Inside(origin.Add(d.MulScalar(t + grid::Solid::kNudge)), rc)
                            : Msh.Normal(exit.PolyIdx).Dot(d) > 0;
    if (leaves) break;
    if (k == kMaxWalk || exit.Distance > reach) {
      exit.Distance = 0;  // buried
      return exit;
    }
    Scan next = nextHit(*Voxel, rc, start, d, origin, t + grid::Solid::kNudge, exit.PolyIdx);
    if (!next) break;  // nothing further: this was the way out after all
    exit = std::move(*next);
  }
  if (exit.Distance > reach) {
    exit.Distance = 0;
    return exit;
  }
  return nextHit(*Voxel, rc, start, d, origin,
                 std::max(planeDistance(Msh, exit, origin, d), exit.Distance) + step, exit.PolyIdx);
}

Scan AutoTree::BridgeWithMesh(Vertex p, Vertex d, float r, float limit) const {
  const float s = safety(r);
  const PointRing ring = NewPointRing(10, d);
  raycast::RayCast rc = caster(Msh);
  std::vector<Scan> hits;
  hits.reserve(11);
  for (int k = -1; k < 10; ++k) {
    const Vertex at = k < 0 ? p : ring.Get(size_t(k), p, r + s);
    hits.push_back(hitSample(rc, at, d, r, s));
    if (limit != -1 && hits.back() && hits.back()->Distance < limit) break;
  }
  return minHit(hits);
}

bool AutoTree::BridgeWithMeshIsHit(Vertex p, Vertex d, float r) const {
  const float s = safety(r);
  const PointRing ring = NewPointRing(10, d);
  raycast::RayCast rc = caster(Msh);
  for (int k = -1; k < 10; ++k) {
    const Vertex at = k < 0 ? p : ring.Get(size_t(k), p, r + s);
    if (isHitSample(rc, at, d, r)) return true;
  }
  return false;
}

Scan AutoTree::HeadWithMesh(Vertex p, Vertex d, float tipR, float backR, float length,
                            float limit) const {
  const float s = safety(backR);
  const Rings rings = NewRings(8, tipR, backR, s, length, p, d);
  raycast::RayCast rc = caster(Msh);
  std::vector<Scan> hits;
  hits.reserve(8);
  for (size_t k = 0; k < 8; ++k) {
    const Vertex t = rings.Ring.Get(k, rings.spin, rings.rpin);
    const Vertex b = rings.Ring.Get(k, rings.sback, rings.rback);
    hits.push_back(hitSamplePinhead(rc, t, b, tipR, s));
    if (limit != -1 && hits.back() && hits.back()->Distance < limit) break;
  }
  return minHit(hits);
}

// ---- direction searches ----

HeadSearch AutoTree::findHeadScore(int i, int j, const optimizer::Optimizer& o, float rFront,
                                   float rBack, Vertex p, float s0, float s1) const {
  const float t0 = o.InitVals[0], p0 = o.InitVals[1], w = o.InitVals[2];
  std::vector<float> ts, us;
  if (i == 0)
    ts = {t0};
  else
    ts = {t0 - s0 * static_cast<float>(i), t0 + s0 * static_cast<float>(i)};
  if (j == 0)
    us = {p0};
  else
    us = {p0 - s1 * static_cast<float>(j), p0 + s1 * static_cast<float>(j)};
  const float cutoff = kPi - Cnfg->normalCutoffAngleRad;
  const float front = std::max(Cnfg->headFrontRadiusMM, rFront);
  const float F = 2 * rBack + w + 2 * front - Cnfg->headPenetrationMM;
  for (float t : ts)
    for (float u : us) {
      if (t < cutoff) continue;
      const Vertex d = direction(t, u);
      if (!(-d.Z >= kCos80)) continue;
      const Scan hit = HeadWithMesh(p, d, rFront, rBack, w, F);
      if (!hit) return {true, kMaxF, t, u, w};
      if (hit->Distance > F) return {true, hit->Distance, t, u, w};
    }
  return {};
}

HeadSearch AutoTree::OptimizeHead(const optimizer::Optimizer& o, float rFront, float rBack,
                                  Vertex p) const {
  const uint32_t half = o.MaxIterations / 2;
  if (half == 0 || o.Bounds.size() < 2 || o.InitVals.size() < 3) return {};
  const float s0 = (o.Bounds[0].second - o.Bounds[0].first) / static_cast<float>(half);
  const float s1 = (o.Bounds[1].second - o.Bounds[1].first) / static_cast<float>(o.MaxIterations);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 4; ++j) {
      HeadSearch s = findHeadScore(i, j, o, rFront, rBack, p, s0, s1);
      if (s.found) return s;
    }
  return {};
}

BridgeSearch AutoTree::findBridgeScore(int i, int j, const optimizer::Optimizer& o, float r,
                                       Vertex p, float s0, float s1) const {
  if (i == 0 || j == 0) return {};
  const float t0 = o.InitVals[0], p0 = o.InitVals[1];
  const float fi = static_cast<float>(i), fj = static_cast<float>(j);
  for (float t : {t0 + s0 * fi, t0 - s0 * fi})
    for (float u : {p0 + s1 * fj, p0 - s1 * fj})
      if (!BridgeWithMeshIsHit(p, direction(t, u), r)) return {true, kMaxF, t, u};
  return {};
}

BridgeSearch AutoTree::OptimizeBridge(const optimizer::Optimizer& o, float r, Vertex p) const {
  const uint32_t half = o.MaxIterations / 2;
  if (half == 0 || o.Bounds.size() < 2 || o.InitVals.size() < 2) return {};
  const float s0 = (o.Bounds[0].second - o.Bounds[0].first) / static_cast<float>(half);
  const float s1 = (o.Bounds[1].second - o.Bounds[1].first) / static_cast<float>(o.MaxIterations);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 4; ++j) {
      BridgeSearch s = findBridgeScore(i, j, o, r, p, s0, s1);
      if (s.found) return s;
    }
  return {};
}

// ---- head tests ----

namespace {

Vertex unitNormal(const SupportPoint& sp) {
  const Vertex n{sp.Nx, sp.Ny, sp.Nz};
  const float l = n.Length();
  return l > 0 && std::isfinite(l) ? n.DivScalar(l) : n;
}

}  // namespace

bool AutoTree::tipBuried(Vertex p, Vertex n) const {
  return ModelSolid && ModelSolid->Overlapping() &&
         ModelSolid->Inside(p.Add(n.MulScalar(grid::Solid::kNudge)));
}

void AutoTree::simpleFilter(uint32_t i, std::vector<builder::Head>& heads, float r) const {
  const SupportPoint& sp = SupportPts[i];
  const Vertex n = unitNormal(sp);
  const auto [theta, phi] = manipulate::ToSpheric(n.X, n.Y, n.Z);
  if (theta < kPi - Cnfg->normalCutoffAngleRad) return;  // the surface faces up
  if (tipBuried({sp.X, sp.Y, sp.Z}, n)) return;  // on a face inside another shell
  const float thetaP = std::max(theta, kPi - Cnfg->bridgeSlopeRad);
  const float w = Cnfg->headWidthMM;
  // A point whose own tip is larger than the configured one is tested at its own length.
  const float front = std::max(Cnfg->headFrontRadiusMM, sp.HeadFrontRadius);
  const float F = 2 * r + w + 2 * front - Cnfg->headPenetrationMM;
  const Vertex P{sp.X, sp.Y, sp.Z};
  Vertex d = direction(thetaP, phi);
  const Scan hit = HeadWithMesh(P, d, sp.HeadFrontRadius, r, F, F);
  float score = hit ? hit->Distance : kMaxF;
  if (F > score) {
    optimizer::Optimizer o;
    o.InitVals = {thetaP, phi, w};
    o.Bounds = {{thetaP - kPi / 2, thetaP + kPi / 2}, {0, 2 * kPi}, {w, w}};
    o.MaxIterations = 8;
    const HeadSearch s = OptimizeHead(o, sp.HeadFrontRadius, r, P);
    if (!s.found || !(s.score > F)) return;
    d = direction(s.theta, s.phi);
    score = s.score;
  }
  if (F < score && P.Z + F * d.Z >= Build->GroundLevel) {
    builder::Head& h = heads[i];
    h.ID = i;
    h.Dir = d;
    h.WidthMM = w;
    h.RBackMM = r;
  }
}

void AutoTree::filter(uint32_t i, std::vector<builder::Head>& heads, float r) const {
  const SupportPoint& sp = SupportPts[i];
  const Vertex n = unitNormal(sp);
  const auto [theta, phi] = manipulate::ToSpheric(n.X, n.Y, n.Z);
  if (theta < kPi - Cnfg->normalCutoffAngleRad) return;
  if (tipBuried({sp.X, sp.Y, sp.Z}, n)) return;
  const float thetaP = std::max(theta, kPi - Cnfg->bridgeSlopeRad);
  const float w = Cnfg->headWidthMM;
  const float front = std::max(Cnfg->headFrontRadiusMM, sp.HeadFrontRadius);
  const float F = 2 * r + w + 2 * front - Cnfg->headPenetrationMM;
  const Vertex P{sp.X, sp.Y, sp.Z};
  const Vertex d = direction(thetaP, phi);
  const Scan hit = HeadWithMesh(P, d, sp.HeadFrontRadius, r, F, F);
  if ((!hit || F < hit->Distance) && P.Z + F * d.Z >= Build->GroundLevel) {
    builder::Head& h = heads[i];
    h.ID = i;
    h.Dir = d;
    h.WidthMM = w;
    h.RBackMM = r;
  }
}

Status AutoTree::placeHeads(bool search) {
  const size_t n = SupportPts.size();
  std::vector<builder::Head> heads(n);
  std::vector<SupportPoint> byIndex = SupportPts;
  for (size_t j = 0; j < n; ++j) {
    const SupportPoint& sp = SupportPts[j];
    builder::Head& h = heads[j];
    h.ID = -1;
    h.Dir = {sp.Nx, sp.Ny, sp.Nz};
    h.Pos = {sp.X, sp.Y, sp.Z};
    h.RBackMM = std::numeric_limits<float>::quiet_NaN();
    h.RPinMM = sp.HeadFrontRadius;
    h.WidthMM = 0;
    h.PenetrationMM = Cnfg->headPenetrationMM;
    // The clustering names points by ID; here the ID is the support index.
    byIndex[j].ID = static_cast<uint32_t>(j);
  }
  IHeads.clear();
  IHeadless.clear();
  std::vector<uint32_t> reps;
  if (n > 0)
    for (const auto& group : cluster::ClusterSupportPoints(Msh, byIndex, 2, 0.1f))
      if (!group.empty() && group.front() < n) reps.push_back(group.front());

  const float r = Cnfg->headBackRadiusMM;
  // A cancel leaves the remaining heads unplaced; the half-placed set is dropped below.
  auto run = [&](uint32_t i) {
    if (Ctl.Cancelled()) return;
    search ? simpleFilter(i, heads, r) : filter(i, heads, r);
  };
  // One index per cluster; each writes only the slot of its own representative, so the order
  // of completion does not matter.
  ParallelFor(int64_t(reps.size()), [&](int64_t k) { run(reps[size_t(k)]); },
              {.threads = int(Threads), .name = "head placement"});
  TESSIVAR_TRY(Ctl.Check());
  for (uint32_t i = 0; i < n; ++i)
    if (heads[i].ID >= 0) {
      Build->AddHead(i, heads[i]);
      IHeads.push_back(i);
    }
  return Ok();
}

Status AutoTree::FilterAddHeads() { return placeHeads(true); }

Status AutoTree::FilterAddStraightHeads() { return placeHeads(false); }

}  // namespace tessivar::autotree
