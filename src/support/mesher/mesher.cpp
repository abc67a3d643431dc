/*
 * Lays out rings of points and the index triples that join them, and turns such a contour into a
 * mesh. Cylinder and Halfcone share the layout of twoRings, Sphere stacks rings between two polar
 * angles, and Pinhead merges two open Sphere parts and bridges them with a neck. Faces name points
 * by position, so the order in which points are pushed is a contract with the face loops. Cube
 * skips the contour and fills a Tris directly.
 */
#include "support/mesher/mesher.hpp"

#include <cmath>
#include <numbers>

#include "core/base/num.hpp"

namespace tessivar::mesher {

namespace {

// Ring point k of radius r around (x, y) at height z; the angle k * (2pi / s) in float32, the
// trigonometry in double.
Vertex ringPoint(uint32_t k, float step, float r, float x, float y, float z) {
  const float a = static_cast<float>(k) * step;
  const double ad = a;
  return {x + r * static_cast<float>(std::cos(ad)), y + r * static_cast<float>(std::sin(ad)), z};
}

// Index layout the callers rely on: top ring 0 to s-1, bottom ring s to 2s-1, bottom centre 2s,
// top centre 2s+1; for s = 8 the centres are 16 and 17. s must not be zero, as it divides the
// step.
Contour3D twoRings(uint32_t s, float rTop, float rBottom, float h, float x, float y, float z) {
  Contour3D c;
  c.Points.reserve(2 * size_t(s) + 2);
  const float step = kTwoPi32 / static_cast<float>(s);
  for (uint32_t k = 0; k < s; ++k) c.Points.push_back(ringPoint(k, step, rTop, x, y, z + h));
  for (uint32_t k = 0; k < s; ++k) c.Points.push_back(ringPoint(k, step, rBottom, x, y, z));
  c.Points.push_back({x, y, z});
  c.Points.push_back({x, y, z + h});
  c.Faces3.reserve(4 * size_t(s));
  return c;
}

// The number of ring angles Sphere makes for the facet angle fa.
int64_t ringCount(float fa) {
  // Repeats Sphere's angle loop, rounding included, so that the count matches its rings; the two
  // must change together. An fa above 2pi gives q = 0 and an infinite alpha, hence a count of 0.
  const double q = std::floor(2 * std::numbers::pi / static_cast<double>(fa));
  const float alpha = static_cast<float>(2 * std::numbers::pi / q);
  if (!(alpha > 0) || !std::isfinite(alpha)) return 0;
  int64_t n = 0;
  for (float a = 0; a < kTwoPi32; a += alpha) ++n;
  return n;
}

}  // namespace

void Contour3D::Merge(const Contour3D& o) {
  // Taken before the insert: with 10 points here, o's face (0, 1, 2) becomes (10, 11, 12).
  const int64_t off = static_cast<int64_t>(Points.size());
  Points.insert(Points.end(), o.Points.begin(), o.Points.end());
  Faces3.reserve(Faces3.size() + o.Faces3.size());
  for (const auto& f : o.Faces3) Faces3.push_back({f[0] + off, f[1] + off, f[2] + off});
  Faces4.reserve(Faces4.size() + o.Faces4.size());
  for (const auto& f : o.Faces4) Faces4.push_back({f[0] + off, f[1] + off, f[2] + off, f[3] + off});
}

mesh::Mesh Contour3D::ToMesh() const {
  mesh::Mesh m = mesh::New();
  const uint32_t t = static_cast<uint32_t>(Faces3.size() + 2 * Faces4.size());
  m.Allocate(t);
  uint32_t slot = 0;
  auto put = [&](int64_t a, int64_t b, int64_t c) {
    const Vertex p1 = Points.at(size_t(a)), p2 = Points.at(size_t(b)), p3 = Points.at(size_t(c));
    m.AddTri(slot++, p1, p2, p3);
    m.UpdateBoundaries(p1, p2, p3);
  };
  for (const auto& f : Faces3) put(f[0], f[1], f[2]);
  for (const auto& q : Faces4) {
    put(q[0], q[1], q[2]);
    put(q[2], q[3], q[0]);
  }
  m.QuickFinalize();
  return m;
}

Result<Contour3D> Cylinder(uint32_t s, float r, float h, float x, float y, float z) {
  if (s == 0) return Fail(kNotPositive);
  Contour3D c = twoRings(s, r, r, h, x, y, z);
  const int64_t S = s;
  auto& f = c.Faces3;
  for (int64_t j = 0; j + 1 < S; ++j) {
    f.push_back({j, j + S, j + S + 1});
    f.push_back({j, j + S + 1, j + 1});
  }
  // The loop stops one side short of the full ring; these two triangles join the last points to
  // the first. For S = 4 they are (0, 3, 4) and (3, 7, 4).
  f.push_back({0, S - 1, S});
  f.push_back({S - 1, 2 * S - 1, S});
  for (int64_t k = 0; k + 1 < S; ++k) f.push_back({k + S + 1, k + S, 2 * S});
  f.push_back({S, 2 * S - 1, 2 * S});
  for (int64_t k = 0; k + 1 < S; ++k) f.push_back({2 * S + 1, k, k + 1});
  f.push_back({S - 1, 0, 2 * S + 1});
  return c;
}

Result<Contour3D> Halfcone(uint32_t s, float h, float rb, float rt, float x, float y, float z) {
  if (s == 0 || !(h > 0)) return Fail(kNotPositive);
  // twoRings takes the top radius first, the reverse of this function's own order.
  Contour3D c = twoRings(s, rt, rb, h, x, y, z);
  const int64_t S = s;
  auto& f = c.Faces3;
  for (int64_t j = 0; j + 1 < S; ++j) {
    f.push_back({j, j + S, j + S + 1});
    f.push_back({j, j + S + 1, j + 1});
    f.push_back({j, j + 1, 2 * S + 1});
    f.push_back({2 * S, j + S + 1, j + S});
  }
  f.push_back({0, S - 1, S});
  f.push_back({S - 1, 2 * S - 1, S});
  f.push_back({2 * S + 1, S - 1, 0});
  f.push_back({S, 2 * S - 1, 2 * S});
  return c;
}

Contour3D Sphere(float rho, float a0, float a1, float fa) {
  Contour3D c;
  if (rho >= -1e-6f && rho <= 1e-6f) return c;
  const double q = std::floor(2 * std::numbers::pi / static_cast<double>(fa));
  const float alpha = static_cast<float>(2 * std::numbers::pi / q);
  if (!(alpha > 0) || !std::isfinite(alpha)) return c;  // no ring step: nothing to build
  std::vector<float> angles;
  for (float a = 0; a < kTwoPi32; a += alpha) angles.push_back(a);
  const int64_t N = static_cast<int64_t>(angles.size());
  const float u = 1.0f / static_cast<float>(N);
  // Levels split the height evenly, and an angle a maps to level 2a / alpha. With N = 8 and rho =
  // 1, level 2 lies at z = -0.5 with a ring radius of about 0.866.
  const int64_t b0 = SaturatingCast<int64_t>((a0 + a0) / alpha);
  const int64_t e0 = SaturatingCast<int64_t>((a1 + a1) / alpha);
  auto levelZ = [&](int64_t t) { return 2 * static_cast<float>(t) * rho * u - rho; };
  auto ringRadius = [&](float z) {
    return static_cast<float>(std::sqrt(static_cast<double>(std::fabs(rho * rho - z * z))));
  };
  auto ring = [&](float r, float z, float th) {
    const double t = th;
    return Vertex{-r * static_cast<float>(std::sin(t)), r * static_cast<float>(std::cos(t)), z};
  };
  // An empty or reversed range would give a zero or negative count, the latter huge as size_t,
  // hence the floor of 1.
  c.Points.reserve(size_t(N) * size_t(std::max<int64_t>(e0 - b0, 1)) + 2);
  c.Faces3.reserve(4 * size_t(N) + 2);
  auto& P = c.Points;
  auto& F = c.Faces3;
  if (b0 == 0) P.push_back({0, 0, -rho});
  {
    const float z = levelZ(b0 + 1), r = ringRadius(z);
    for (int64_t i = 0; i < N; ++i) {
      P.push_back(ring(r, z, angles[size_t(i)]));
      const int64_t p = int64_t(P.size()) - 1;
      if (b0 == 0) {
        if (i == 0)
          F.push_back({N, 0, 1});
        else
          F.push_back({p - 1, 0, p});
      }
    }
  }
  for (int64_t t = b0 + 2; t < e0 - 1; ++t) {
    const float z = levelZ(t), r = ringRadius(z);
    for (int64_t i = 0; i < N; ++i) {
      P.push_back(ring(r, z, angles[size_t(i)]));
      const int64_t p = int64_t(P.size()) - 1, qd = p - N;
      // Closes the ring and names a point still to be pushed: for N = 8 and p = 9, p - 1 = 8 ends
      // the ring below, qd = 1 starts it, and p + N - 1 = 16 will end this one.
      if (i == 0) {
        F.push_back({p - 1, p, p + N - 1});
        F.push_back({p - 1, qd, p});
      } else {
        F.push_back({qd - 1, qd, p});
        F.push_back({p - 1, qd - 1, p});
      }
    }
  }
  // Only a range reaching the north pole gets a closing fan. A shorter one stays open and ends
  // with its last ring, which Pinhead needs for the neck.
  if (e0 >= SaturatingCast<int64_t>(kTwoPi32 / alpha)) {
    P.push_back({0, 0, levelZ(e0)});
    const int64_t n = int64_t(P.size()) - 1;
    F.push_back({n - 1, n - N, n});
    for (int64_t i = 1; i < N; ++i) F.push_back({n - N + i - 1, n - N + i, n});
  }
  return c;
}

Result<Contour3D> Pinhead(uint32_t s, float rp, float rk, float l) {
  if (!(s > 0 && l >= 0 && rk > 0 && rp > 0)) return Fail(kNotPositive);
  const float fa = kTwoPi32 / static_cast<float>(s);
  const float H = l + rk + rp;
  constexpr double halfPi = std::numbers::pi / 2;
  // H exceeds the difference of the radii, so asin stays in its domain. For rk = 2, rp = 1 and l =
  // 3 the ratio is 1/6 and phi about 1.738, just past the equator.
  const float ratio = (rk - rp) / H;
  const float inner = static_cast<float>(halfPi - std::asin(static_cast<double>(ratio)));
  const float phi = 1.5707964f - inner + 1.5707964f;
  Contour3D c = Sphere(rk, 0, phi, fa);
  Contour3D pin = Sphere(rp, phi, kPi32, fa);
  for (Vertex& v : pin.Points) v.Z += H;
  // Read before the merge, this is the index the first pin point will have, with the back ball's
  // last ring directly before it.
  const int64_t nb = static_cast<int64_t>(c.Points.size());
  c.Merge(pin);
  // The neck joins the balls' actual rings, which hold one point more than s for some counts
  // (16 steps give 15 ring angles plus the closing one); s itself would leave a seam.
  const int64_t S = ringCount(fa);
  // A ball too small for a ring gets no neck.
  if (S > 0 && nb >= S && int64_t(pin.Points.size()) >= S) {
    for (int64_t k = 0; k + 1 < S; ++k) {
      const int64_t i = nb - S + k, j = nb + k;
      c.Faces3.push_back({i, i + 1, j + 1});
      c.Faces3.push_back({i, j + 1, j});
    }
    c.Faces3.push_back({nb + S - 1, nb - 1, nb - S});
    c.Faces3.push_back({nb, nb + S - 1, nb - S});
  }
  return c;
}

mesh::Mesh Cube(float x, float y, float z, float dx, float dy, float dz) {
  auto t = std::make_shared<tri::Tris>();
  const float hx = dx * 0.5f, hy = dy * 0.5f, hz = dz * 0.5f;
  for (int i = 0; i < 8; ++i) {
    // Bits 4, 2 and 1 of i pick the upper side in x, y and z, so corner 5 is high in x and z; the
    // index list below depends on this numbering.
    const float sx = (i & 4) ? hx : -hx, sy = (i & 2) ? hy : -hy, sz = (i & 1) ? hz : -hz;
    t->V.push_back({x + sx, y + sy, z + sz});
  }
  t->T = {0, 2, 3, 0, 3, 1, 1, 3, 7, 1, 7, 5, 5, 7, 6, 5, 6, 4,
          4, 6, 2, 4, 2, 0, 2, 6, 7, 2, 7, 3, 4, 0, 1, 4, 1, 5};
  return mesh::Mesh(std::make_shared<boundary::Boundaries>(boundary::New()), t);
}

}  // namespace tessivar::mesher
