// Bracing: neighbouring pillars tied together by cross-bridges running zig-zag (or as an X)
// down the pair, and tall, poorly tied pillars given brace pillars beside them.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "support/autotree/autotree.hpp"

namespace tessivar::autotree {

namespace {

// Ties pillars together in two passes so that tall ones do not stand alone. InterconnectPillars
// first lets cascadefn link indexed pillars with their neighbours, then asks linkNeed which
// pillars still lack links and puts brace pillars at the spots bracePositions finds. Both passes
// build their cross-bridges through interconnect, which tests each one against the model. The
// Links counts raised by the first pass decide what the second adds, so the passes cannot be
// swapped.
constexpr float kMaxF = std::numeric_limits<float>::max();
constexpr Vertex kDown{0, 0, -1};

float orOne(float r) { return r == 0 ? 1 : r; }

}  // namespace

float AutoTree::modelVertexDistance2(Vertex p) const {
  if (Msh.Count() == 0 || !Voxel) return kMaxF;
  return Voxel->NearestPoint(p, *Msh.Tris).DistanceSquared(p);
}

uint32_t AutoTree::linkNeed(const builder::Pillar& p) const {
  // The bridge count is tested first, so a pillar over that limit wants three links whatever its
  // height. With the default limits of 15 and 35 mm, an unlinked 40 mm pillar wants two links and
  // an unlinked 20 mm one wants one, after which its need is zero.
  if (p.BridgesCount > Cnfg->maxBridgesOnPillar) return 3;
  if (p.Links >= 2) return 0;
  if (p.Height > Cnfg->maxDualPillarHeightMM) return 2;
  if (p.Links == 0 && p.Height > Cnfg->maxSoloPillarHeightMM) return 1;
  return 0;
}

bool AutoTree::interconnect(builder::Pillar& A, builder::Pillar& B) {
  const float gl = Build->GroundLevel;
  const float g = gl + Cnfg->baseHeightMM;
  const float lowA = std::max(A.Endpt.Z, g), lowB = std::max(B.Endpt.Z, g);
  const float topA = A.Endpt.Z + A.Height, topB = B.Endpt.Z + B.Height;
  if (topA < lowA || topB < lowB) return false;
  const float d = A.Endpt.Distance2D(B.Endpt);
  if (!(d >= 2 * Cnfg->headBackRadiusMM) || d > Cnfg->maxPillarLinkDistanceMM) return false;
  const double slope = Cnfg->bridgeSlopeRad;
  const float L = d / static_cast<float>(std::cos(slope));
  const float h = std::fabs(d * static_cast<float>(std::tan(slope)));
  if (!(h > 0) || !std::isfinite(h) || !std::isfinite(L)) return false;
  builder::Pillar* H = topA >= topB ? &A : &B;
  builder::Pillar* O = H == &A ? &B : &A;
  const float v = std::min(topA, topB), higherTop = std::max(topA, topB);
  const float w = std::max(lowA, lowB), u = std::min(lowA, lowB);
  float z1;
  // Here the shared height is shorter than one bridge's drop, so the leftover is split evenly
  // above and below. Tops 30 and 4, lows 1 and h 5 give t 9, s 8 and a remainder of 3, so z1 is
  // 7.5 and one bridge falls to 2.5.
  if (h > v - w) {
    const float t = std::min(higherTop, v + h);
    const float s = t - std::max(w - h, u);
    z1 = t - (s - std::floor(s / h) * h) / 2;
  } else {
    // If the taller pillar reaches that far, the first bridge starts one drop above the shorter
    // top and so lands on it: tops 30 and 20 with h 5 give 25, then 20, 15 and so on.
    z1 = higherTop > v + h ? v + h : v;
  }
  const PillarConnectionMode mode = Cnfg->pillarConnectionMode;
  const bool both = mode == PillarConnectionMode::kCross ||
                    (mode == PillarConnectionMode::kDynamic && d > 2 * Cnfg->baseRadiusMM);
  bool any = false;
  auto place = [&](Vertex start, Vertex end) {
    const Vertex dir = end.Sub(start).Normalize();
    const Scan hit = BridgeWithMesh(start, dir, A.R, L + 1e-4f);
    // A blocked bridge is only left out; the levels below it are still tried.
    if (hit && hit->Distance < L) return;
    builder::Bridge& cb = Build->AddCrossbridge(start, end, A.R);
    const bool onA = start.Distance2D(A.Endpt) < 1e-4f;
    A.CrossBridges.Append(cb.ID);
    A.IsStartCBridge.Append(onA ? 1 : 0);
    B.CrossBridges.Append(cb.ID);
    B.IsStartCBridge.Append(onA ? 0 : 1);
    any = true;
  };
  // Testing z2 < z1 ends the loop when h is too small to change z1 in float.
  for (float z2 = z1 - h; z2 >= w && z2 < z1;) {
    place({H->Endpt.X, H->Endpt.Y, z1}, {O->Endpt.X, O->Endpt.Y, z2});
    // The crossing bridge starts on the other pillar, so it is left out while z1 is still above
    // the shorter top.
    if (both && z1 <= v) place({O->Endpt.X, O->Endpt.Y, z1}, {H->Endpt.X, H->Endpt.Y, z2});
    z1 = z2;
    z2 = z1 - h;
    std::swap(H, O);
  }
  return any;
}

AutoTree::PairSet AutoTree::cascadefn(const PntIdx& e, const std::vector<PntIdx>& entries,
                                      const std::vector<size_t>& positions, PairSet pairs,
                                      float heightRatio, float soloHeight) {
  if (e.Idx < 0 || e.Idx >= Build->Pillarcount()) return pairs;
  builder::Pillar& P = Build->Pillar(e.Idx);
  const float enough = Cnfg->pillarCascadeNeighbors;
  if (static_cast<float>(P.Links) >= enough) return pairs;
  std::vector<size_t> cands;
  for (size_t c : positions)
    if (c < entries.size()) cands.push_back(c);
  std::stable_sort(cands.begin(), cands.end(), [&](size_t a, size_t b) {
    return entries[a].Pnt.Distance(e.Pnt) < entries[b].Pnt.Distance(e.Pnt);
  });
  for (size_t c : cands) {
    const int64_t q = entries[c].Idx;
    if (q < 0 || q >= Build->Pillarcount() || q == P.ID) continue;
    builder::Pillar& Q = Build->Pillar(q);
    if (pairs.contains({P.ID, Q.ID}) || pairs.contains({Q.ID, P.ID})) continue;
    // Bridges take the radius of the first pillar, P, so a thinner Q is passed over.
    if (static_cast<float>(Q.Links) >= enough || Q.R < P.R) continue;
    if (interconnect(P, Q)) {
      pairs.insert({P.ID, Q.ID});
      // A link counts for a tall pillar only if its partner has more than heightRatio of its
      // height. With ratio 0.5 and solo height 15, a 40 mm pillar gains no link from a 10 mm one,
      // while the short one does count it.
      if (P.Height < soloHeight || Q.Height / P.Height > heightRatio) P.Links += 1;
      if (Q.Height < soloHeight || P.Height / Q.Height > heightRatio) Q.Links += 1;
    }
    if (static_cast<float>(P.Links) >= enough) break;
  }
  return pairs;
}

std::optional<std::vector<Vertex>> AutoTree::bracePositions(const builder::Pillar& p,
                                                            uint32_t b) const {
  const float gl = Build->GroundLevel;
  const float R2 = 2 * Cnfg->baseRadiusMM;
  // The brace top lies one base diameter out and the same amount below the pillar's top, so a
  // bridge joining the two falls at 45 degrees.
  const float z = p.Endpt.Z + p.Height - R2;
  if (!(z > gl) || b == 0) return std::nullopt;  // a brace pillar needs a positive height
  const float clear = Cnfg->baseRadiusMM + Cnfg->pillarBaseSafetyDistanceMM + 1e-4f;
  constexpr double kSixty = std::numbers::pi / 3, kStep = std::numbers::pi / 5;
  std::vector<Vertex> pos(b);
  std::vector<bool> good(b, false);
  double g = 0;
  while (g < 2 * std::numbers::pi) {
    std::fill(good.begin(), good.end(), false);
    for (uint32_t k = 0; k < b && (k == 0 || good[k - 1]); ++k) {
      const double a = g + k * kSixty;
      const float x = p.Endpt.X + static_cast<float>(std::cos(a)) * R2;
      const float y = p.Endpt.Y + static_cast<float>(std::sin(a)) * R2;
      pos[k] = {x, y, z};
      good[k] = !BridgeWithMeshIsHit({x, y, z + p.R}, kDown, p.R) &&
                std::sqrt(modelVertexDistance2({x, y, gl})) > clear;
      g += kStep;
      if (std::all_of(good.begin(), good.end(), [](bool v) { return v; })) return pos;
    }
  }
  return std::nullopt;
}

Status AutoTree::InterconnectPillars() {
  const std::vector<PntIdx> entries = PillarIndx.Index;
  const auto nb = cluster(entries, Cnfg->maxPillarLinkDistanceMM);
  TESSIVAR_TRY(Ctl.Check());
  PairSet pairs;
  static const std::vector<size_t> none;
  for (size_t i = 0; i < entries.size(); ++i) {
    TESSIVAR_TRY(Ctl.Check());
    auto it = nb.find(i);
    pairs = cascadefn(entries[i], entries, it == nb.end() ? none : it->second, std::move(pairs),
                      0.5f, Cnfg->maxSoloPillarHeightMM);
  }
  const float gl = Build->GroundLevel;
  const int64_t count = Build->Pillarcount();
  for (int64_t pid = 0; pid < count; ++pid) {
    TESSIVAR_TRY(Ctl.Check());
    builder::Pillar& P = Build->Pillar(pid);
    // Taking the maximum first keeps the unsigned subtraction from wrapping when Links already
    // exceeds the need.
    const uint32_t b = std::max(P.Links, linkNeed(P)) - P.Links;
    if (b == 0) continue;
    const auto positions = bracePositions(P, b);
    if (!positions) continue;
    std::vector<int64_t> made(b, -1);
    for (uint32_t k = 0; k < b; ++k) {
      const Vertex at = (*positions)[k];
      builder::Pillar Q;
      Q.Height = at.Z - gl;
      Q.R = orOne(P.R);
      Q.Endpt = {at.X, at.Y, gl};
      Q.StartJunctionID = -1;
      Q.StartsFromHead = false;
      // Q is linked before it joins the tree, so a brace that gets no cross-bridge is dropped
      // without leaving a pillar behind.
      if (!interconnect(P, Q)) continue;
      const int64_t qid = Build->AddExistPillar(std::move(Q));
      builder::Pillar& q = Build->Pillar(qid);
      AddPillarBase(qid);
      PillarIndx.GuardedInsert(q.Endpt, qid);
      const builder::Junction& j = Build->AddJunction(orOne(P.R), at);
      P.Junctions.Append(j.ID);
      const Vertex top = P.Startpoint();
      const float len = top.Distance(at);
      const Vertex dir = at.Sub(top).Normalize();
      const Scan hit = dir.IsDegenerate() ? Scan{} : BridgeWithMesh(top, dir, P.R, len);
      if (len > 0 && (!hit || hit->Distance > len)) {
        const builder::Bridge& br = Build->AddBridge(top, at, P.R);
        P.Bridges.Append(br.ID);
        P.IsStartBridge.Append(1);
        q.Bridges.Append(br.ID);
        q.IsStartBridge.Append(0);
      }
      if (P.Endpt.Z > gl + P.R) {
        const builder::Junction& f = Build->AddJunction(orOne(P.R), P.Endpt);
        P.Junctions.Append(f.ID);
      }
      P.Links += 1;
      q.Links += 1;
      made[k] = qid;
    }
    // The braces of one pillar are also linked in sequence, skipping any that was refused (-1):
    // three braces give the pairs 0-1 and 1-2.
    for (uint32_t k = 1; k < b; ++k)
      if (made[k - 1] >= 0 && made[k] >= 0) {
        builder::Pillar& a = Build->Pillar(made[k - 1]);
        builder::Pillar& c = Build->Pillar(made[k]);
        if (interconnect(a, c)) {
          a.Links += 1;
          c.Links += 1;
        }
      }
  }
  return Ok();
}

}  // namespace tessivar::autotree
