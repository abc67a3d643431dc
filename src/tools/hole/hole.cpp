#include "tools/hole/hole.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <unordered_map>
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
// The smallest hole: below this share of the model's largest extent (or this many millimetres)
// the cylinder's faces are too small for the subtraction's plane tolerance and it leaves stray
// triangles far from the hole.
constexpr float kMinRadiusShare = 1e-3f;
constexpr float kMinRadiusMM = 0.05f;
// Points closer than this are one point of the seam between a patch and the rest (millimetres;
// float32 rounding of the subtraction's double results stays well inside it, and it stays well
// below the slivers the subtraction can leave, which a coarser weld would fold over).
constexpr double kWeldMM = 1e-4;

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

uint64_t edgeKey(uint32_t a, uint32_t b) { return a < b ? uint64_t(a) << 32 | b : uint64_t(b) << 32 | a; }

// Joins the patches (facets from firstTri, vertices from firstVertex on) to the rest of the
// mesh: each patch vertex within kWeldMM of a vertex before it becomes that vertex, and every
// open edge near the patches with a seam vertex lying along it is split there, so that the
// patch and the rest share their border edge for edge.
void weld(mesh::Mesh& m, uint32_t firstTri, uint32_t firstVertex) {
  auto& t = m.Tris->T;
  auto& v = m.Tris->V;
  const uint32_t nv = uint32_t(v.size());
  if (firstVertex >= nv) return;
  const double tol = kWeldMM;
  auto cellOf = [&](const Vertex& p, int dx, int dy, int dz) {
    const int64_t x = int64_t(std::floor(p.X / (2 * tol))) + dx, y = int64_t(std::floor(p.Y / (2 * tol))) + dy,
                  z = int64_t(std::floor(p.Z / (2 * tol))) + dz;
    return uint64_t(x) * 0x9E3779B97F4A7C15ull ^ uint64_t(y) * 0xC2B2AE3D27D4EB4Full ^ uint64_t(z) * 0x165667B19E3779F9ull;
  };
  // Patch vertices by cell (with the cells around them), then the vertices before the patches
  // that fall in those cells: the one pass over the whole mesh is a cheap lookup.
  std::unordered_multimap<uint64_t, uint32_t> grid;
  std::unordered_map<uint64_t, uint8_t> wanted;
  for (uint32_t i = firstVertex; i < nv; ++i)
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dz = -1; dz <= 1; ++dz) wanted[cellOf(v[i], dx, dy, dz)] = 1;
  for (uint32_t i = 0; i < firstVertex; ++i) {
    const uint64_t c = cellOf(v[i], 0, 0, 0);
    if (wanted.count(c)) grid.emplace(c, i);
  }
  std::vector<uint32_t> to(nv);
  for (uint32_t i = 0; i < nv; ++i) to[i] = i;
  auto near = [&](const Vertex& a, const Vertex& b) {
    const double dx = double(a.X) - b.X, dy = double(a.Y) - b.Y, dz = double(a.Z) - b.Z;
    return dx * dx + dy * dy + dz * dz <= tol * tol;
  };
  for (uint32_t i = firstVertex; i < nv; ++i) {
    uint32_t best = i;
    for (int dx = -1; dx <= 1 && best == i; ++dx)
      for (int dy = -1; dy <= 1 && best == i; ++dy)
        for (int dz = -1; dz <= 1 && best == i; ++dz) {
          auto [lo, hi] = grid.equal_range(cellOf(v[i], dx, dy, dz));
          for (auto it = lo; it != hi; ++it)
            if (near(v[it->second], v[i]) && it->second < best) best = it->second;
        }
    to[i] = best;
    if (best == i) grid.emplace(cellOf(v[i], 0, 0, 0), i);
  }
  // Patch facets renumbered; those that lost a corner to a neighbour go.
  {
    size_t w = firstTri * size_t(3);
    for (size_t f = firstTri * size_t(3); f + 2 < t.size(); f += 3) {
      const uint32_t a = to[t[f]], b = to[t[f + 1]], c = to[t[f + 2]];
      if (a == b || b == c || c == a) continue;
      t[w++] = a, t[w++] = b, t[w++] = c;
    }
    t.resize(w);
  }
  // Patch vertices that became another vertex, or that no facet uses, go.
  {
    constexpr uint32_t kUnset = 0xFFFFFFFFu;
    std::vector<uint32_t> id(nv, kUnset);
    for (uint32_t i = 0; i < firstVertex; ++i) id[i] = i;
    for (size_t f = firstTri * size_t(3); f < t.size(); ++f)
      if (t[f] >= firstVertex) id[t[f]] = 0;
    uint32_t next = firstVertex;
    for (uint32_t i = firstVertex; i < nv; ++i)
      if (id[i] != kUnset) {
        v[next] = v[i];
        id[i] = next++;
      }
    v.resize(next);
    for (size_t f = firstTri * size_t(3); f < t.size(); ++f) t[f] = id[t[f]];
  }
  const uint32_t kept = uint32_t(v.size());
  // The seam: vertices of the patches; only edges between two of them can be open there.
  std::vector<uint8_t> seam(kept, 0);
  for (size_t f = firstTri * size_t(3); f < t.size(); ++f) seam[t[f]] = 1;
  for (int round = 0; round < 8; ++round) {
    struct Use {
      uint32_t count = 0, facet = 0;
      int slot = 0;
    };
    std::unordered_map<uint64_t, Use> edges;
    const uint32_t count = uint32_t(t.size() / 3);
    for (uint32_t f = 0; f < count; ++f)
      for (int k = 0; k < 3; ++k) {
        const uint32_t a = t[3 * size_t(f) + k], b = t[3 * size_t(f) + (k + 1) % 3];
        if (!seam[a] || !seam[b]) continue;
        Use& u = edges[edgeKey(a, b)];
        if (u.count++ == 0) u.facet = f, u.slot = k;
      }
    std::vector<uint32_t> ends;
    for (const auto& [key, u] : edges)
      if (u.count == 1) ends.insert(ends.end(), {uint32_t(key >> 32), uint32_t(key)});
    if (ends.empty()) return;
    std::sort(ends.begin(), ends.end(), [&](uint32_t a, uint32_t b) { return v[a].X < v[b].X || (v[a].X == v[b].X && a < b); });
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    // Each open edge with seam points along it is split at them, one edge per facet a round.
    std::vector<uint8_t> touched(count, 0);
    bool split = false;
    const size_t before = t.size();
    for (const auto& [key, u] : edges) {
      if (u.count != 1 || touched[u.facet]) continue;
      const size_t at = 3 * size_t(u.facet);
      const uint32_t a = t[at + u.slot], b = t[at + (u.slot + 1) % 3], o = t[at + (u.slot + 2) % 3];
      const Vec3 pa = widen(v[a]), pb = widen(v[b]), ab = pb - pa;
      const double len2 = ab.Dot(ab);
      if (!(len2 > 4 * tol * tol)) continue;
      const float xlo = float(std::min(pa.X, pb.X) - tol), xhi = float(std::max(pa.X, pb.X) + tol);
      auto first = std::lower_bound(ends.begin(), ends.end(), xlo, [&](uint32_t i, float x) { return v[i].X < x; });
      std::vector<std::pair<double, uint32_t>> along;
      for (auto it = first; it != ends.end() && v[*it].X <= xhi; ++it) {
        const uint32_t w = *it;
        if (w == a || w == b || w == o) continue;
        const Vec3 pw = widen(v[w]);
        const double s = (pw - pa).Dot(ab) / len2;
        if (s <= 0 || s >= 1) continue;
        const Vec3 d = pw - (pa + ab * s);
        if (d.Dot(d) <= tol * tol) along.emplace_back(s, w);
      }
      if (along.empty()) continue;
      std::sort(along.begin(), along.end());
      touched[u.facet] = 1;
      split = true;
      // The facet a, b, o becomes the fan a, p1, o; p1, p2, o; ...; pk, b, o.
      uint32_t prev = a;
      for (size_t j = 0; j <= along.size(); ++j) {
        const uint32_t next = j < along.size() ? along[j].second : b;
        if (j == 0) {
          t[at] = prev, t[at + 1] = next, t[at + 2] = o;
        } else {
          t.insert(t.end(), {prev, next, o});
        }
        prev = next;
      }
      for (size_t i = before; i < t.size(); ++i) seam[t[i]] = 1;
      seam[o] = 1;
    }
    if (!split) return;
  }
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
  if (holes.empty()) return m;
  // The model's box as given, and the box a drilled model may fill: that box widened by each
  // hole's own cylinder.
  boundary::Boundaries box;
  bool any = false;
  for (uint32_t id : m.Tris->T) {
    if (id >= m.Tris->V.size()) continue;
    const Vertex p = m.Tris->V[id];
    if (!any) box = {p.X, p.X, p.Y, p.Y, p.Z, p.Z}, any = true;
    box.Update(p);
  }
  const float extent = std::max({box.XMax - box.XMin, box.YMax - box.YMin, box.ZMax - box.ZMin});
  boundary::Boundaries reach = box;
  for (const Hole& h : holes) {
    const float least = std::max(kMinRadiusMM, kMinRadiusShare * extent);
    if (any && std::isfinite(h.Radius) && h.Radius > 0 && h.Radius < least) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "hole radius %g mm is too small for a model of %g mm: at least %g mm", double(h.Radius),
                    double(extent), double(least));
      return Fail(text);
    }
    const Vertex s{h.StartX, h.StartY, h.StartZ}, e{h.EndX, h.EndY, h.EndZ};
    reach.Update(s.Min(e).SubScalar(h.Radius));
    reach.Update(s.Max(e).AddScalar(h.Radius));
  }
  auto d = newDriller(std::move(m), holes);
  if (!d) return Fail(d.error());
  const uint32_t firstTri = d->m.Count(), firstVertex = uint32_t(d->m.Tris->V.size());
  for (const csg::Solid& out : d->nbrsOuts) {
    auto patch = csg::Solid2Mesh(out);
    if (!patch) return Fail(patch.error());
    // Sorted once at the end: the order in between is never seen.
    d->m.MergeNoSort(*patch);
  }
  weld(d->m, firstTri, firstVertex);
  const auto& t = d->m.Tris->T;
  const float slack = float(kWeldMM) + 1e-6f * extent;
  for (size_t k = 3 * size_t(firstTri); k < t.size(); ++k) {
    const Vertex p = d->m.Tris->V[t[k]];
    if (!(p.X >= reach.XMin - slack && p.X <= reach.XMax + slack && p.Y >= reach.YMin - slack &&
          p.Y <= reach.YMax + slack && p.Z >= reach.ZMin - slack && p.Z <= reach.ZMax + slack))
      return Fail("drilling failed: the subtraction left triangles outside the model and its holes");
  }
  d->m.SortByZ();
  return d->m;
}

}  // namespace tessivar::hole
