#include "tools/hole/hole.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "core/manipulate/polygon.hpp"
#include "core/manipulate/transform.hpp"
#include "tools/csg/csg.hpp"

namespace tessivar::hole {

using csg::Vec3;
using tri::Vertex;

const Error kErrNotIntersecting =
    Error::Sentinel("hole is not intersecting the 3D model, hole is not valid");

namespace {

constexpr int kSlices = 16;
constexpr float kRadiusScale = 1.25f;
constexpr float kEndReach = 1.5f;  // millimetres beyond each end of the axis

Vec3 widen(Vertex v) { return {double(v.X), double(v.Y), double(v.Z)}; }

// Squared distance from p to the segment a-b.
double pointSegment2(Vec3 p, Vec3 a, Vec3 b) {
  const Vec3 ab = b - a;
  const double l = ab.Dot(ab);
  double t = l > 0 ? (p - a).Dot(ab) / l : 0;
  t = std::clamp(t, 0.0, 1.0);
  const Vec3 d = p - (a + ab * t);
  return d.Dot(d);
}

// Squared distance between the segments p1-q1 and p2-q2 (closest points by clamped
// parameters).
double segmentSegment2(Vec3 p1, Vec3 q1, Vec3 p2, Vec3 q2) {
  const Vec3 d1 = q1 - p1, d2 = q2 - p2, r = p1 - p2;
  const double a = d1.Dot(d1), e = d2.Dot(d2), f = d2.Dot(r);
  double s = 0, t = 0;
  if (a <= 0 && e <= 0) return r.Dot(r);
  if (a <= 0) {
    t = std::clamp(f / e, 0.0, 1.0);
  } else {
    const double c = d1.Dot(r);
    if (e <= 0) {
      s = std::clamp(-c / a, 0.0, 1.0);
    } else {
      const double b = d1.Dot(d2), denom = a * e - b * b;
      s = denom > 0 ? std::clamp((b * f - c * e) / denom, 0.0, 1.0) : 0.0;
      t = (b * s + f) / e;
      if (t < 0) {
        t = 0;
        s = std::clamp(-c / a, 0.0, 1.0);
      } else if (t > 1) {
        t = 1;
        s = std::clamp((b - c) / a, 0.0, 1.0);
      }
    }
  }
  const Vec3 d = (p1 + d1 * s) - (p2 + d2 * t);
  return d.Dot(d);
}

// Whether p, on the triangle's plane, lies inside the triangle (edges included).
bool insideTriangle(Vec3 p, Vec3 a, Vec3 b, Vec3 c, Vec3 n) {
  return (b - a).Cross(p - a).Dot(n) >= 0 && (c - b).Cross(p - b).Dot(n) >= 0 &&
         (a - c).Cross(p - c).Dot(n) >= 0;
}

// Squared distance from p to the triangle.
double pointTriangle2(Vec3 p, Vec3 a, Vec3 b, Vec3 c) {
  const Vec3 n = (b - a).Cross(c - a);
  const double nn = n.Dot(n);
  if (nn > 0) {
    const double h = (p - a).Dot(n) / nn;
    const Vec3 q = p - n * h;
    if (insideTriangle(q, a, b, c, n)) return h * h * nn;
  }
  return std::min({pointSegment2(p, a, b), pointSegment2(p, b, c), pointSegment2(p, c, a)});
}

// Whether the triangle meets the cylinder of radius r around the segment a-b: the part of the
// triangle between the two end planes comes within r of the axis.
bool meetsCylinder(Vec3 a, Vec3 b, double r, const std::array<Vertex, 3>& t) {
  const Vec3 d = b - a;
  const double len2 = d.Dot(d);
  std::vector<Vec3> poly = {widen(t[0]), widen(t[1]), widen(t[2])}, next;
  // Keeps the part where f(p) >= 0 (Sutherland-Hodgman against one plane).
  auto clip = [&](auto f) {
    next.clear();
    for (size_t i = 0; i < poly.size(); ++i) {
      const Vec3 p = poly[i], q = poly[(i + 1) % poly.size()];
      const double fp = f(p), fq = f(q);
      if (fp >= 0) next.push_back(p);
      if ((fp >= 0) != (fq >= 0)) next.push_back(p.Lerp(q, fp / (fp - fq)));
    }
    poly.swap(next);
  };
  clip([&](Vec3 p) { return (p - a).Dot(d); });
  clip([&](Vec3 p) { return len2 - (p - a).Dot(d); });
  if (poly.empty()) return false;
  if (poly.size() < 3) return pointSegment2(poly[0], a, b) <= r * r;
  for (size_t i = 1; i + 1 < poly.size(); ++i)
    if (SegmentTriangleDistance(a, b, poly[0], poly[i], poly[i + 1]) <= r) return true;
  return false;
}

}  // namespace

const field::Table<Hole>& Hole::Fields() {
  using T = Hole;
  static const field::Table<T> t = field::Table<T>()
                                        .Add("radius", &T::Radius)
                                        .Add("start_x", &T::StartX)
                                        .Add("start_y", &T::StartY)
                                        .Add("start_z", &T::StartZ)
                                        .Add("end_x", &T::EndX)
                                        .Add("end_y", &T::EndY)
                                        .Add("end_z", &T::EndZ);
  return t;
}

double SegmentTriangleDistance(Vec3 p0, Vec3 p1, Vec3 a, Vec3 b, Vec3 c) {
  const Vec3 n = (b - a).Cross(c - a);
  const double d0 = (p0 - a).Dot(n), d1 = (p1 - a).Dot(n);
  // The segment pierces the triangle.
  if (n.Dot(n) > 0 && ((d0 <= 0 && d1 >= 0) || (d0 >= 0 && d1 <= 0)) && d0 != d1) {
    const Vec3 x = p0.Lerp(p1, d0 / (d0 - d1));
    if (insideTriangle(x, a, b, c, n)) return 0;
  }
  const double d2 = std::min({pointTriangle2(p0, a, b, c), pointTriangle2(p1, a, b, c),
                              segmentSegment2(p0, p1, a, b), segmentSegment2(p0, p1, b, c),
                              segmentSegment2(p0, p1, c, a)});
  return std::sqrt(d2);
}

Hole Enlarged(const Hole& h) {
  const Vertex s{h.StartX, h.StartY, h.StartZ}, e{h.EndX, h.EndY, h.EndZ};
  const Vertex d = e.Sub(s).Normalize();  // NaN for a hole of no length: nothing is selected
  const Vertex s2 = s.Sub(d.MulScalar(kEndReach)), e2 = e.Add(d.MulScalar(kEndReach));
  return {h.Radius * kRadiusScale, s2.X, s2.Y, s2.Z, e2.X, e2.Y, e2.Z};
}

mesh::Mesh neighbor(mesh::Mesh& m, const Hole& h) {
  const Vertex a{h.StartX, h.StartY, h.StartZ}, b{h.EndX, h.EndY, h.EndZ};
  const float r = h.Radius;
  std::vector<Vertex> kept;
  std::vector<uint32_t> picked;
  // A hole of no length, of no radius or with a non-finite value selects nothing.
  const bool valid = r > 0 && std::isfinite(r) && !a.IsDegenerate() && !b.IsDegenerate() &&
                     a.Sub(b).LengthSquared() > 0;
  if (valid) {
    const Vec3 pa = widen(a), pb = widen(b);
    const Vertex lo = a.Min(b).SubScalar(r), hi = a.Max(b).AddScalar(r);
    const uint32_t n = m.Count();
    for (uint32_t i = 0; i < n; ++i) {
      const auto t = m.Tri(i);
      bool in = manipulate::IsInCylinder(a, b, r, t[0]) || manipulate::IsInCylinder(a, b, r, t[1]) ||
                manipulate::IsInCylinder(a, b, r, t[2]);
      if (!in) {
        const Vertex tlo = t[0].Min(t[1]).Min(t[2]), thi = t[0].Max(t[1]).Max(t[2]);
        const bool near = tlo.X <= hi.X && tlo.Y <= hi.Y && tlo.Z <= hi.Z && thi.X >= lo.X &&
                          thi.Y >= lo.Y && thi.Z >= lo.Z;
        in = near && meetsCylinder(pa, pb, r, t);
      }
      if (!in) continue;
      kept.insert(kept.end(), t.begin(), t.end());
      picked.push_back(i);
    }
  }
  for (auto it = picked.rbegin(); it != picked.rend(); ++it) m.Del(*it);
  return manipulate::MeshFromVertices(kept);
}

void driller::Neighbors() {
  std::vector<Hole> enlarged;
  enlarged.reserve(holes.size());
  for (const Hole& h : holes) enlarged.push_back(Enlarged(h));
  nbrs.clear();
  for (const Hole& e : enlarged) nbrs.push_back(neighbor(m, e));
}

Result<driller> newDriller(mesh::Mesh m, const std::vector<Hole>& holes) {
  const size_t nv = m.Tris->V.size(), used = size_t(m.Count()) * 3;
  for (size_t k = 0; k < used; ++k)
    if (m.Tris->T[k] >= nv)
      return Fail("cannot drill: triangle " + std::to_string(k / 3) + " names vertex " +
                  std::to_string(m.Tris->T[k]) + " of " + std::to_string(nv));
  driller d{std::move(m), holes, {}, {}, {}, {}};
  for (const Hole& h : holes)
    d.clndrs.push_back(csg::Cylinder({h.StartX, h.StartY, h.StartZ}, {h.EndX, h.EndY, h.EndZ},
                                     double(h.Radius), kSlices));
  d.Neighbors();
  for (const mesh::Mesh& n : d.nbrs) d.nbrsPolys.push_back(csg::Mesh2Solid(n));
  for (size_t i = 0; i < d.nbrsPolys.size(); ++i) {
    if (d.nbrsPolys[i].Polygons.empty()) return kErrNotIntersecting;
    d.nbrsOuts.push_back(csg::Subtract(d.nbrsPolys[i], d.clndrs[i]));
  }
  return d;
}

Result<mesh::Mesh> HoleMesh(mesh::Mesh m, const std::vector<Hole>& holes) {
  auto d = newDriller(std::move(m), holes);
  if (!d) return Fail(d.error());
  for (const csg::Solid& out : d->nbrsOuts) {
    auto patch = csg::Solid2Mesh(out);
    if (!patch) return Fail(patch.error());
    // Sorted once at the end: the order in between is never seen.
    d->m.MergeNoSort(*patch);
  }
  if (!holes.empty()) d->m.SortByZ();
  return d->m;
}

}  // namespace tessivar::hole
