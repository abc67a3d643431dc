#include "core/raycast/raycast.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace tessivar::raycast {

namespace {

// The one-sided segment test of p-q against (a, b, c): the fraction of the segment at which
// it passes through the triangle's front, bounds inclusive. Written as "not inside" so that a
// NaN anywhere is a miss.
inline bool segmentHits(Vertex p, Vertex q, Vertex a, Vertex b, Vertex c, float& fraction) {
  const Vertex ab = b.Sub(a), ac = c.Sub(a);
  const Vertex n = ab.Cross(ac);
  const Vertex qp = p.Sub(q);
  const float d = qp.Dot(n);
  if (!(d > 0)) return false;  // parallel, or met from behind
  const Vertex ap = p.Sub(a);
  const float t = ap.Dot(n);
  if (!(t >= 0 && t <= d)) return false;
  const Vertex e = qp.Cross(ap);
  const float v = ac.Dot(e);
  if (!(v >= 0 && v <= d)) return false;
  const float w = -ab.Dot(e);
  if (!(w >= 0 && v + w <= d)) return false;
  fraction = t / d;
  return true;
}

// The triangle test is cheap next to the loads of scattered triangles and vertices, so the
// loops fetch ahead in two stages: the indices of the triangle kFar entries on, and the
// vertices of the one kNear entries on (whose indices arrived meanwhile).
constexpr size_t kNear = 8, kFar = 16;

inline void fetchIndices(const tri::Tris& t, uint32_t k) {
  if (3 * size_t(k) + 3 <= t.T.size()) __builtin_prefetch(t.T.data() + 3 * size_t(k));
}

inline void fetchVertices(const tri::Tris& t, uint32_t k) {
  const size_t b = 3 * size_t(k);
  if (b + 3 > t.T.size()) return;
  for (size_t c = 0; c < 3; ++c)
    if (t.T[b + c] < t.V.size()) __builtin_prefetch(t.V.data() + t.T[b + c]);
}

}  // namespace

Status RayCast::setRay(Vertex origin, Vertex direction, float length) {
  const float l = direction.Length();
  if (!(l > 0)) return Fail("ray direction arrow must have a valid length");
  r_.origin = origin;
  r_.direction = direction.DivScalar(l);
  r_.distance = length;
  end_ = origin.Add(r_.direction.MulScalar(length));
  return Ok();
}

int RayCast::test(uint32_t k, float& fraction) const {
  const tri::Tris& t = *m_.Tris;
  const size_t b = 3 * size_t(k);
  if (b + 3 > t.T.size()) return -1;
  const uint32_t i0 = t.T[b], i1 = t.T[b + 1], i2 = t.T[b + 2];
  const size_t nv = t.V.size();
  if (i0 >= nv || i1 >= nv || i2 >= nv) return -1;
  const Vertex a = t.V[i0], bv = t.V[i1], c = t.V[i2];
  if ((f_ == kFront || f_ == kBoth) && segmentHits(r_.origin, end_, a, bv, c, fraction)) return kFront;
  if ((f_ == kBack || f_ == kBoth) && segmentHits(r_.origin, end_, c, bv, a, fraction)) return kBack;
  return 0;
}

Error RayCast::badTriangle(uint32_t k) {
  return Error("triangle " + std::to_string(k) + " is not in the mesh");
}

Status RayCast::record(std::vector<Hit>& hits, uint32_t k, Face face, float fraction) const {
  const Vertex point = r_.origin.Add(r_.direction.MulScalar(fraction * r_.distance));
  const float dd = r_.direction.Dot(r_.direction);
  if (!(dd > 0)) return Fail("ray direction arrow must NOT have zero length");
  hits.push_back({m_, k, point, point.Sub(r_.origin).Dot(r_.direction) / dd, face});
  return Ok();
}

void RayCast::sortHits(std::vector<Hit>& hits) {
  // NaN distances last: keeps the order strict even for a non-finite ray.
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    const bool an = std::isnan(a.Distance), bn = std::isnan(b.Distance);
    if (an || bn) return !an && bn;
    return a.Distance < b.Distance;
  });
}

template <typename OnHit>
Result<bool> RayCast::testListed(std::span<const uint32_t> tris, OnHit&& onHit) const {
  const tri::Tris& t = *m_.Tris;
  float fraction = 0;
  const size_t n = tris.size();
  for (size_t i = 0; i < n; ++i) {
    if (i + kFar < n) fetchIndices(t, tris[i + kFar]);
    if (i + kNear < n) fetchVertices(t, tris[i + kNear]);
    const uint32_t k = tris[i];
    const int face = test(k, fraction);
    if (face < 0) return Fail(badTriangle(k));
    if (face == 0) continue;
    Result<bool> stop = onHit(k, Face(face), fraction);
    if (!stop || *stop) return stop;
  }
  return false;
}

Result<bool> RayCast::DoesIntersect(Vertex origin, Vertex direction, float length,
                                    std::span<const uint32_t> tris) {
  TESSIVAR_TRY(setRay(origin, direction, length));
  return testListed(tris, [](uint32_t, Face, float) -> Result<bool> { return true; });
}

Result<std::pair<bool, std::vector<Hit>>> RayCast::FastCastHit(Vertex origin, Vertex direction,
                                                               float length,
                                                               std::span<const uint32_t> tris) {
  TESSIVAR_TRY(setRay(origin, direction, length));
  std::vector<Hit> hits;
  auto listed = testListed(tris, [&](uint32_t k, Face face, float fraction) -> Result<bool> {
    TESSIVAR_TRY(record(hits, k, face, fraction));
    return false;
  });
  if (!listed) return Fail(listed.error());
  sortHits(hits);
  const bool any = !hits.empty();
  return std::pair<bool, std::vector<Hit>>(any, std::move(hits));
}

Result<std::vector<Hit>> RayCast::Cast(Vertex origin, Vertex direction, float length) {
  TESSIVAR_TRY(setRay(origin, direction, length));
  std::vector<Hit> hits;
  float fraction = 0;
  const tri::Tris& t = *m_.Tris;
  const uint32_t n = t.Count();
  for (uint32_t k = 0; k < n; ++k) {
    // Indices arrive in order here; only the vertices are scattered.
    if (k + kFar * 2 < n) fetchVertices(t, k + uint32_t(kFar * 2));
    const int face = test(k, fraction);
    if (face < 0) return Fail(badTriangle(k));
    if (face != 0) TESSIVAR_TRY(record(hits, k, face, fraction));
  }
  sortHits(hits);
  return hits;
}

}  // namespace tessivar::raycast
