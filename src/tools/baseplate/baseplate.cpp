#include "tools/baseplate/baseplate.hpp"

#include <cmath>
#include <limits>
#include <unordered_map>

#include "core/base/num.hpp"
#include "core/convex/convex.hpp"
#include "core/manipulate/polygon.hpp"
#include "core/manipulate/transform.hpp"
#include "tools/split/split.hpp"

namespace tessivar::baseplate {

namespace {

using manipulate::D3Mesh;
using manipulate::D3Point;
using Triangle = std::array<uint32_t, 3>;

uint64_t packed(PointInt k) { return (uint64_t(k.X) << 32) | k.Y; }

std::vector<convex::Point> xyOf(const std::vector<Vertex>& vs) {
  std::vector<convex::Point> pts;
  pts.reserve(vs.size());
  for (const Vertex& v : vs) pts.push_back({double(v.X), double(v.Y)});
  return pts;
}

// Twice the signed area of the polygon in XY, in double.
double signedArea2(const std::vector<Vertex>& p) {
  double s = 0;
  for (size_t i = 0, n = p.size(); i < n; ++i) {
    const Vertex& a = p[i];
    const Vertex& b = p[(i + 1) % n];
    s += double(a.X) * double(b.Y) - double(b.X) * double(a.Y);
  }
  return s;
}

// Ear clipping of one planar face (a closed loop of point indices) in its own plane. The
// triangles keep the loop's winding, so a face wound outward gives outward triangles.
Result<std::vector<Triangle>> earClip(const std::vector<D3Point>& pts,
                                      const std::vector<uint32_t>& loop) {
  const size_t n = loop.size();
  if (n < 3) return Fail(Error::Wrap("", ErrTriangulation(), ": a face has fewer than 3 corners"));
  // The face normal by Newell's method follows the loop's winding; a basis (u, v) of the
  // plane with u x v along it makes the projected loop counter-clockwise.
  double nx = 0, ny = 0, nz = 0;
  for (size_t i = 0; i < n; ++i) {
    const D3Point& a = pts[loop[i]];
    const D3Point& b = pts[loop[(i + 1) % n]];
    nx += (a.Y - b.Y) * (a.Z + b.Z);
    ny += (a.Z - b.Z) * (a.X + b.X);
    nz += (a.X - b.X) * (a.Y + b.Y);
  }
  const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
  if (!(len > 0) || !std::isfinite(len))
    return Fail(Error::Wrap("", ErrTriangulation(), ": a face has no area"));
  nx /= len, ny /= len, nz /= len;
  // u: any direction across the normal; v = n x u.
  double ux, uy, uz;
  if (std::fabs(nx) < 0.9) ux = 0, uy = nz, uz = -ny;  // (1,0,0) x n
  else ux = -nz, uy = 0, uz = nx;                         // (0,1,0) x n
  const double ul = std::sqrt(ux * ux + uy * uy + uz * uz);
  ux /= ul, uy /= ul, uz /= ul;
  const double vx = ny * uz - nz * uy, vy = nz * ux - nx * uz, vz = nx * uy - ny * ux;
  struct P2 {
    double x, y;
  };
  std::vector<P2> q(n);
  for (size_t i = 0; i < n; ++i) {
    const D3Point& p = pts[loop[i]];
    q[i] = {p.X * ux + p.Y * uy + p.Z * uz, p.X * vx + p.Y * vy + p.Z * vz};
  }
  auto cross = [&](size_t a, size_t b, size_t c) {
    return (q[b].x - q[a].x) * (q[c].y - q[a].y) - (q[b].y - q[a].y) * (q[c].x - q[a].x);
  };
  auto strictlyInside = [&](size_t p, size_t a, size_t b, size_t c) {
    return cross(a, b, p) > 0 && cross(b, c, p) > 0 && cross(c, a, p) > 0;
  };

  std::vector<size_t> ring(n);
  for (size_t i = 0; i < n; ++i) ring[i] = i;
  std::vector<Triangle> out;
  out.reserve(n - 2);
  size_t at = 0;
  size_t sinceCut = 0;
  while (ring.size() > 3) {
    const size_t m = ring.size();
    const size_t ip = ring[(at + m - 1) % m], ic = ring[at % m], in = ring[(at + 1) % m];
    bool ear = cross(ip, ic, in) > 0;
    for (size_t k = 0; ear && k < m; ++k) {
      const size_t r = ring[k];
      if (r != ip && r != ic && r != in && strictlyInside(r, ip, ic, in)) ear = false;
    }
    if (ear) {
      out.push_back({loop[ip], loop[ic], loop[in]});
      ring.erase(ring.begin() + static_cast<long>(at % m));
      at = at % m;
      if (at >= ring.size()) at = 0;
      sinceCut = 0;
    } else {
      at = (at + 1) % m;
      if (++sinceCut > m) return Fail(Error::Wrap("", ErrTriangulation(), ": no ear left in a face"));
    }
  }
  if (!(cross(ring[0], ring[1], ring[2]) > 0))
    return Fail(Error::Wrap("", ErrTriangulation(), ": a face ends in a triangle without area"));
  out.push_back({loop[ring[0]], loop[ring[1]], loop[ring[2]]});
  return out;
}

// Outline points closer than this (in XY, millimetres) are one point, and a point this near
// the line through its neighbours is dropped: otherwise a wall between them has no area and the
// ear clipping finds no ear. It matches the thousandth of a millimetre of the point keys.
constexpr double kOutlineMergeMM = 1e-3;

// The outline without points that nearly repeat their neighbour or lie on the line between
// their neighbours (each removal looks again at the points beside it).
std::vector<Vertex> simplified(std::vector<Vertex> p) {
  auto dist2 = [](const Vertex& a, const Vertex& b) {
    const double dx = double(a.X) - b.X, dy = double(a.Y) - b.Y;
    return dx * dx + dy * dy;
  };
  const double tol2 = kOutlineMergeMM * kOutlineMergeMM;
  for (bool changed = true; changed && p.size() >= 3;) {
    changed = false;
    for (size_t i = 0; i < p.size() && p.size() >= 3;) {
      const size_t n = p.size();
      const Vertex& a = p[(i + n - 1) % n];
      const Vertex& b = p[i];
      const Vertex& c = p[(i + 1) % n];
      bool drop = dist2(a, b) <= tol2;
      if (!drop) {
        const double ux = double(c.X) - a.X, uy = double(c.Y) - a.Y, l2 = ux * ux + uy * uy;
        const double cr = ux * (double(b.Y) - a.Y) - uy * (double(b.X) - a.X);
        const double along = ux * (double(b.X) - a.X) + uy * (double(b.Y) - a.Y);
        drop = l2 > 0 && cr * cr <= tol2 * l2 && along > 0 && along < l2;
      }
      if (drop) {
        p.erase(p.begin() + long(i));
        changed = true;
      } else {
        ++i;
      }
    }
  }
  return p;
}

// The hull of the points' XY as vertices at height z.
std::vector<Vertex> hullOutline(const std::vector<Vertex>& vs, float z) {
  std::vector<convex::Point> pts = xyOf(vs);
  const std::vector<convex::Point> hull = convex::Compute(pts);
  std::vector<Vertex> out;
  out.reserve(hull.size());
  for (const auto& p : hull) out.push_back({float(p.X), float(p.Y), z});
  return out;
}

size_t distinctXY(const std::vector<Vertex>& outline) {
  size_t count = 0;
  for (size_t i = 0; i < outline.size(); ++i) {
    bool seen = false;
    for (size_t j = 0; j < i && !seen; ++j)
      seen = outline[j].X == outline[i].X && outline[j].Y == outline[i].Y;
    if (!seen) ++count;
  }
  return count;
}

Status checkHeight(float height) {
  if (!(height > 0) || !std::isfinite(height))
    return Fail("base plate height must be a positive number of millimetres");
  return Ok();
}

Result<Mesh> plateFrom(const Mesh& object, bool forBaseplate, const std::vector<Mesh>& supports,
                       float height) {
  TESSIVAR_TRY(checkHeight(height));
  // The splitting error only says that the list holds the object itself: carry on with it.
  split::Shells shells = forBaseplate ? split::SplitForBaseplate(object) : split::Split(object);
  std::vector<Mesh> groups = split::Merge2DIntersections(shells.Meshes);
  if (groups.empty()) {
    if (!supports.empty()) return Fail(ErrNoObject());
    return Mesh();
  }
  mergeObjectsWithSupports(groups, supports);
  Mesh out;
  for (Mesh& g : groups) {
    auto slab = generate(g, height);
    if (!slab) return Fail(slab.error());
    out.MergeWithBoundaries(*slab);
  }
  return out;
}

}  // namespace

const Error& ErrTriangulation() {
  static const Error e = Error::Sentinel("cannot triangulate the base plate outline");
  return e;
}

const Error& ErrNoObject() {
  static const Error e = Error::Sentinel("base plate supports have no object to stand under");
  return e;
}

PointInt PointKey(Vertex v) {
  auto k = [](float c) {
    return static_cast<uint32_t>(SaturatingCast<int64_t>((c + 0.0001f) * 1000.0f));
  };
  return {k(v.X), k(v.Y)};
}

float WideningFactor(const boundary::Boundaries& box, float margin) {
  const float w = box.XMax - box.XMin, d = box.YMax - box.YMin;
  const bool hasW = w > 0 && std::isfinite(w), hasD = d > 0 && std::isfinite(d);
  const float fx = hasW ? ((box.XMax + margin) - (box.XMin - margin)) / w : 0;
  const float fy = hasD ? ((box.YMax + margin) - (box.YMin - margin)) / d : 0;
  if (hasW && hasD) return (fx + fy) * 0.5f;
  if (hasW) return fx;
  if (hasD) return fy;
  return 1;
}

void mergeObjectsWithSupports(std::vector<Mesh>& groups, const std::vector<Mesh>& supports) {
  std::vector<bool> taken(supports.size(), false);
  for (Mesh& g : groups) {
    g.Enlarge(kJoinMargin);
    for (size_t s = 0; s < supports.size(); ++s) {
      if (taken[s] || !split::Overlap2D(*g.Boundaries, *supports[s].Boundaries)) continue;
      g.MergeWithBoundaries(supports[s]);
      taken[s] = true;
    }
  }
  if (groups.empty()) return;
  // The rest go to the nearest group by box centre, measured on the boxes as they now stand.
  std::vector<size_t> nearest(supports.size(), 0);
  for (size_t s = 0; s < supports.size(); ++s) {
    if (taken[s]) continue;
    const Vertex c = supports[s].Center();
    float best = std::numeric_limits<float>::infinity();
    for (size_t k = 0; k < groups.size(); ++k) {
      const float d = groups[k].Center().Distance(c);
      if (d < best) best = d, nearest[s] = k;
    }
  }
  for (size_t s = 0; s < supports.size(); ++s)
    if (!taken[s]) groups[nearest[s]].MergeWithBoundaries(supports[s]);
}

Result<Mesh> meshExtrude(const std::vector<Vertex>& outlineIn, float height) {
  std::vector<Vertex> outline = simplified(outlineIn);
  if (outline.size() < 3)
    return Fail(Error::Wrap("", ErrTriangulation(), ": fewer than three distinct outline points"));
  const double area2 = signedArea2(outline);
  if (!(std::fabs(area2) > 0) || !std::isfinite(area2))
    return Fail(Error::Wrap("", ErrTriangulation(), ": the outline has no area"));
  // Counter-clockwise seen from above, so that the walls below face outward.
  if (area2 < 0) std::reverse(outline.begin(), outline.end());
  const uint32_t n = static_cast<uint32_t>(outline.size());
  D3Mesh d;
  d.Points.reserve(2 * size_t(n));
  for (const Vertex& v : outline) d.Points.push_back({double(v.X), double(v.Y), 0.0});
  for (const Vertex& v : outline) d.Points.push_back({double(v.X), double(v.Y), double(height)});
  std::vector<std::vector<uint32_t>> loops;
  std::vector<uint32_t> bottom(n), top(n);
  for (uint32_t i = 0; i < n; ++i) bottom[i] = n - 1 - i, top[i] = n + i;  // bottom faces down
  loops.push_back(std::move(bottom));
  loops.push_back(std::move(top));
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t j = (i + 1) % n;
    loops.push_back({i, j, n + j, n + i});
  }
  for (const auto& loop : loops) {
    auto tris = earClip(d.Points, loop);
    if (!tris) return Fail(tris.error());
    d.Faces.push_back(std::move(*tris));
  }
  return manipulate::D3ToMesh(d);
}

void bevel(Mesh& slab, float height) {
  tri::Tris& t = *slab.Tris;
  const float half = height * 0.5f;
  std::vector<uint32_t> topAt;
  std::vector<Vertex> topV;
  std::unordered_map<uint64_t, Vertex> table;
  for (uint32_t i = 0; i < t.V.size(); ++i) {
    const Vertex& v = t.V[i];
    if (!(v.Z > half)) continue;
    topAt.push_back(i);
    topV.push_back(v);
    table[packed(PointKey(v))] = v;
  }
  std::vector<Vertex> outline = hullOutline(topV, height);
  std::vector<Vertex> before = outline;
  manipulate::Scale(outline, WideningFactor(*slab.Boundaries, kTopMargin));
  for (size_t k = 0; k < outline.size(); ++k) {
    auto it = table.find(packed(PointKey(before[k])));
    if (it != table.end()) it->second = {outline[k].X, outline[k].Y, height};
  }
  for (uint32_t i : topAt) t.V[i] = table.at(packed(PointKey(t.V[i])));
  // The box follows the widened top.
  slab.CalcBoundaries();
}

Result<Mesh> generate(Mesh& group, float height) {
  group.CalcBoundaries();
  std::vector<Vertex> outline = hullOutline(group.Tris->V, 0.0f);
  // A footprint that is a point or a line (a flat upright shell, a single vertical facet)
  // has no outline to extrude, and its zero extent would make the widening infinite.
  if (distinctXY(outline) < 3)
    return Fail(Error::Wrap("", ErrTriangulation(), ": fewer than three distinct outline points"));
  if (!(std::fabs(signedArea2(outline)) > 0))
    return Fail(Error::Wrap("", ErrTriangulation(), ": the outline has no area"));
  manipulate::Scale(outline, WideningFactor(*group.Boundaries, kFootprintMargin));
  auto slab = meshExtrude(outline, height);
  if (!slab) return Fail(slab.error());
  bevel(*slab, height);
  return slab;
}

Result<Mesh> Generate(const Mesh& object, const std::vector<Mesh>& supports, float height) {
  return plateFrom(object, true, supports, height);
}

Result<Mesh> OldGenerate(const std::vector<Mesh>& meshes, const std::vector<std::string>& types,
                         float height) {
  if (meshes.size() != types.size())
    return Fail("base plate needs one type for each mesh: " + std::to_string(meshes.size()) +
                " meshes, " + std::to_string(types.size()) + " types");
  Mesh object;
  std::vector<Mesh> supports;
  for (size_t i = 0; i < meshes.size(); ++i) {
    if (types[i] == "object") object.MergeWithBoundaries(meshes[i]);
    else supports.push_back(meshes[i]);
  }
  return plateFrom(object, false, supports, height);
}

}  // namespace tessivar::baseplate
