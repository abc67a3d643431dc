/*
 * Carries a triangle mesh into polygon solids for the plane-based solid operations and carries the
 * result back. Mesh2Solid turns each usable triangle into a polygon with its own plane. Solid2Mesh
 * emits three- and four-sided polygons directly and sends larger ones through a 2D detour:
 * Global2local flattens, Triangulate cuts, Local2global lifts the points back. Both mappings
 * rebuild their frame from the polygon, so they must be given the same vertices and plane. The
 * result is one flat list of corners, three per triangle.
 */
#include "tools/csg/csg.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

#include "core/manipulate/transform.hpp"
#include "core/mlog/mlog.hpp"

namespace tessivar::csg {

namespace {

// Rounds to float: near 100 mm neighbouring values are about 0.000008 mm apart, so distinct double
// positions can become equal here. The widening below is exact.
Vertex narrow(Vec3 p) { return {float(p.X), float(p.Y), float(p.Z)}; }
Vec3 widen(Vertex v) { return {double(v.X), double(v.Y), double(v.Z)}; }

// The matrix whose columns are the four points, each with w = 1.
tri::Matrix columns(Vertex a, Vertex b, Vertex c, Vertex d) {
  tri::Matrix m;
  m.X00 = a.X, m.X01 = b.X, m.X02 = c.X, m.X03 = d.X;
  m.X10 = a.Y, m.X11 = b.Y, m.X12 = c.Y, m.X13 = d.Y;
  m.X20 = a.Z, m.X21 = b.Z, m.X22 = c.Z, m.X23 = d.Z;
  m.X30 = 1, m.X31 = 1, m.X32 = 1, m.X33 = 1;
  return m;
}

// The fallback for a polygon the triangulation refused: a fan in its own vertex order, which
// covers a convex polygon and keeps its winding.
void fan(std::span<const SolidVertex> v, std::vector<Vertex>& corners) {
  // Five corners give (0,1,2), (0,2,3), (0,3,4). Writing the bound as i + 1 < size avoids unsigned
  // wraparound on an empty span.
  for (size_t i = 1; i + 1 < v.size(); ++i) {
    const auto t = PickTri(v, 0, i, i + 1);
    corners.insert(corners.end(), t.begin(), t.end());
  }
}

// Flattens, triangulates and maps back one polygon of five or more vertices.
Status triangulate(const Polygon& poly, std::vector<Vertex>& corners) {
  auto local = Global2local(poly.Vertices, poly.P);
  if (!local) return Fail(local.error());
  auto tris = Triangulate(*local);
  if (!tris) return Fail(tris.error());
  std::vector<Point2> pts;
  pts.reserve(3 * tris->size());
  // The indices refer to the flattened corners; they are expanded to three points per triangle, in
  // order, because the mapping back works on points.
  for (const IndexTri& t : *tris)
    for (uint32_t k : t) pts.push_back((*local)[k]);
  auto global = Local2global(poly.Vertices, pts, poly.P);
  if (!global) return Fail(global.error());
  // Corners are appended only after every step has succeeded, so a failure leaves the list
  // untouched and the caller can add the fan without duplicates.
  corners.insert(corners.end(), global->begin(), global->end());
  return Ok();
}

}  // namespace

bool IsDegenerate(Vertex a, Vertex b, Vertex c) {
  const Vertex e1 = b.Sub(a), e2 = c.Sub(a);
  const float l1 = e1.Dot(e1), l2 = e2.Dot(e2);
  if (l1 <= kDegenerate || l2 <= kDegenerate) return true;
  const float d = e1.Dot(e2);
  // The left side is the squared length of e1 x e2, so dividing by the longer squared edge gives
  // the squared height over that edge. With e1 = (4,0,0) and e2 = (2,1,0): 16 * 5 - 8 * 8 = 16,
  // and 16 / 16 = 1, the height squared. The edge from b to c needs no length test of its own,
  // since b equal to c makes the left side zero.
  return l1 * l2 - d * d <= kDegenerate * std::max(l1, l2);
}

Solid Mesh2Solid(const mesh::Mesh& m) {
  Solid s;
  const uint32_t n = m.Count();
  s.Polygons.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    const auto t = m.Tri(i);
    // A triangle without area has no unit normal: FromPoints would divide by zero, and a NaN plane
    // compares as coplanar with everything in the tree. Skipping means polygon indices need not
    // match triangle indices.
    if (IsDegenerate(t[0], t[1], t[2])) continue;
    const Vec3 normal = widen(m.Normal(i));
    Polygon p;
    for (const Vertex& c : t) p.Vertices.push_back({widen(c), normal});
    // The plane follows the corner order, not the mesh's normal, so the winding decides which side
    // counts as outside.
    p.P = Plane::FromPoints(p.Vertices[0].Pos, p.Vertices[1].Pos, p.Vertices[2].Pos);
    s.Polygons.push_back(std::move(p));
  }
  return s;
}

std::array<Vertex, 3> PickTri(std::span<const SolidVertex> v, size_t i, size_t j, size_t k) {
  return {narrow(v[i].Pos), narrow(v[j].Pos), narrow(v[k].Pos)};
}

// Tries the corner pairs 0-1, 0-2 and 1-2 and takes the first one long enough. Length is measured
// after rounding to float, and corners past the third are not considered.
Result<AxisPair> vecOnPlane(std::span<const SolidVertex> v) {
  static constexpr size_t kPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  for (const auto& pr : kPairs) {
    if (pr[1] >= v.size()) break;
    const Vertex a = narrow(v[pr[0]].Pos), b = narrow(v[pr[1]].Pos);
    if (a.Distance(b) > kMinAxis) return AxisPair{a, b, b.Sub(a)};
  }
  return Fail("cannot find a non-zero AB vector");
}

Result<tri::Matrix> MatrixG2L(std::span<const SolidVertex> v, const Plane& p) {
  auto ab = vecOnPlane(v);
  if (!ab) return Fail(ab.error());
  const Vertex a = ab->A;
  const Vertex u = ab->AB.Normalize();
  const Vertex nu = narrow(p.N).Normalize();
  const Vertex w = u.Cross(nu);
  const tri::Matrix src = columns(a, a.Add(u), a.Add(w), a.Add(nu));
  const tri::Matrix dst = columns({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  // Solves M * src = dst, so A goes to the origin and A + u, A + w, A + nu go to the unit points
  // on X, Y and Z. Here u is not made square to the normal; the inverse absorbs any skew.
  return dst.Mul(Inverse(src));
}

namespace {

// The polygon's plane frame in double: origin A, X along A to B made square to the plane's
// normal, Y = X x N, Z = N (the mirrored frame of MatrixG2L). Worked relative to A, so that a
// polygon far from the origin keeps its corners to the micron; float32 matrices lost a
// thousandth of a millimetre at 100 mm and dropped good polygons as not flat.
struct Frame {
  Vec3 a, x, y, n;
};

Result<Frame> frameOf(std::span<const SolidVertex> v, const Plane& p) {
  auto ab = vecOnPlane(v);
  if (!ab) return Fail(ab.error());
  const Vec3 a = widen(ab->A);
  const Vec3 n = p.N.Unit();
  Vec3 x = widen(ab->B) - a;
  // Rounding A and B to float can tilt their difference out of the plane, so the part along n is
  // removed before normalising: (3, 0, 0.001) with n = (0,0,1) becomes (1,0,0).
  x = (x - n * x.Dot(n)).Unit();
  // For x = (1,0,0) and n = (0,0,1) this gives y = (0,-1,0), so a loop counter-clockwise around
  // the normal is clockwise in local coordinates.
  return Frame{a, x, x.Cross(n), n};
}

}  // namespace

Result<std::vector<Point2>> Global2local(std::span<const SolidVertex> v, const Plane& p) {
  auto f = frameOf(v, p);
  if (!f) return Fail(f.error());
  std::vector<Point2> out;
  out.reserve(v.size());
  for (const SolidVertex& sv : v) {
    const Vec3 d = sv.Pos - f->a;
    const double z = d.Dot(f->n);
    // The negated range also rejects NaN, which a frame without a usable x axis produces.
    if (!(z >= -kFlatness && z <= kFlatness))
      return Fail("on-plane z-component isn't zero: " + mlog::Text(float(z)) + " ");
    out.push_back({d.Dot(f->x), d.Dot(f->y)});
  }
  return out;
}

Result<std::vector<Vertex>> Local2global(std::span<const SolidVertex> v, std::span<const Point2> pts,
                                         const Plane& p) {
  auto f = frameOf(v, p);
  if (!f) return Fail(f.error());
  std::vector<Vertex> out;
  out.reserve(pts.size());
  // No term along n is added: a corner that was off the plane by up to kFlatness comes back on the
  // plane through A.
  for (const Point2& q : pts) out.push_back(narrow(f->a + f->x * q[0] + f->y * q[1]));
  return out;
}

Result<mesh::Mesh> Solid2Mesh(const Solid& s) {
  std::vector<Vertex> corners;
  int largest = -2147483647;
  for (const Polygon& poly : s.Polygons) {
    const size_t n = poly.Vertices.size();
    largest = std::max(largest, static_cast<int>(std::min<size_t>(n, INT_MAX)));
    // Too few corners aborts the whole conversion, whereas a failed triangulation below costs only
    // the fallback.
    if (n < 3) return Fail("polygon cannot have less than 3 vertices: " + std::to_string(n));
    if (n == 3) {
      const auto t = PickTri(poly.Vertices, 0, 1, 2);
      corners.insert(corners.end(), t.begin(), t.end());
    } else if (n == 4) {
      // Cut along the diagonal 0-2; both halves keep the polygon's winding.
      const auto t1 = PickTri(poly.Vertices, 0, 1, 2), t2 = PickTri(poly.Vertices, 2, 3, 0);
      corners.insert(corners.end(), t1.begin(), t1.end());
      corners.insert(corners.end(), t2.begin(), t2.end());
    } else if (Status st = triangulate(poly, corners); !st) {
      // Leaving the polygon out would tear a hole into the drilled model.
      mlog::Add("hole", mlog::kError, "polygon skipped: " + st.error().Message() + " ");
      fan(poly.Vertices, corners);
    }
  }
  mlog::Add("hole", mlog::kNotice, "polygon with max vertex count:", largest);
  return manipulate::MeshFromVertices(corners);
}

tri::Matrix Inverse(const tri::Matrix& m) {
  // Cofactors in double: the frame matrices mix coordinates of tens of millimetres with ones,
  // and a float32 expansion loses a tenth of a micrometre per millimetre on the way back.
  const double a[16] = {m.X00, m.X01, m.X02, m.X03, m.X10, m.X11, m.X12, m.X13,
                       m.X20, m.X21, m.X22, m.X23, m.X30, m.X31, m.X32, m.X33};
  // Holds the adjugate row by row, the transposed cofactors, still to be divided by the
  // determinant. For the diagonal 2, 4, 5, 1, inv[0] is 20, the determinant 2 * 20 = 40, and the
  // first entry 20 / 40 = 0.5.
  double inv[16];
  inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14] +
           a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
  inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14] -
           a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
  inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13] +
           a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
  inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13] -
            a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
  inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14] -
           a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
  inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14] +
           a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
  inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13] -
           a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
  inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13] +
            a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
  inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] +
           a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
  inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14] -
           a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
  inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13] +
            a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
  inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13] -
            a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
  inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] -
           a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
  inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] +
           a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
  inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] -
            a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
  inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] +
            a[8] * a[1] * a[6] - a[8] * a[2] * a[5];
  const double det = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
  // A singular or overflowing matrix yields a default-constructed one with no error, so callers
  // must pass an invertible matrix to get a meaningful result.
  if (det == 0 || !std::isfinite(det)) return tri::Matrix{};
  const double s = 1.0 / det;
  tri::Matrix r;
  float* out[16] = {&r.X00, &r.X01, &r.X02, &r.X03, &r.X10, &r.X11, &r.X12, &r.X13,
                    &r.X20, &r.X21, &r.X22, &r.X23, &r.X30, &r.X31, &r.X32, &r.X33};
  for (int i = 0; i < 16; ++i) *out[i] = static_cast<float>(inv[i] * s);
  return r;
}

}  // namespace tessivar::csg
