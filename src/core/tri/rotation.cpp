#include "core/tri/rotation.hpp"

#include <cmath>
#include <limits>
#include <numbers>

namespace tessivar::tri {

namespace {

// The rotation about k by theta that takes a direction n onto +Z, as Rodrigues' terms.
struct ToHorizontal {
  Vertex k;
  float cosT, sinT;

  explicit ToHorizontal(Vertex n) {
    k = Vertex{n.Y, -n.X, 0};  // n x (0, 0, 1)
    if (k.Length() < 1e-7f) k = Vertex{1, 0, 0};
    cosT = n.Z / n.Length();
    sinT = static_cast<float>(
        std::sin(std::numbers::pi / 2 - std::asin(static_cast<double>(cosT))));
    k = k.Normalize();
  }

  Vertex Apply(Vertex p) const {
    return p.MulScalar(cosT)
        .Add(k.Cross(p).MulScalar(sinT))
        .Add(k.MulScalar(k.Dot(p)).MulScalar(1 - cosT));
  }
};

}  // namespace

Vertex FindPlaneFromPoints(const std::vector<Vertex>& points) {
  if (points.size() < 3) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    return {nan, nan, nan};
  }
  const Vertex p0 = points[0];
  return p0.Sub(points[1]).Cross(p0.Sub(points[2])).Normalize();
}

void RotateVerticesInPlace(std::vector<Vertex>& points, Vertex n) {
  const ToHorizontal rot(n);
  for (Vertex& p : points) p = rot.Apply(p);
}

std::vector<Vertex> RotateVertices(const std::vector<Vertex>& points, Vertex n) {
  const ToHorizontal rot(n);
  std::vector<Vertex> out;
  out.reserve(points.size());
  for (const Vertex& p : points) out.push_back(rot.Apply(p));
  return out;
}

// Even-odd test in the polygon's plane; points on the boundary count as inside. The
// differences are float32, the tolerance comparisons double, as in AlmostEqual.
bool Vertex::InPolygon(std::vector<Vertex>& points) const {
  // Fewer than three points span no plane (and would be read past their end).
  if (points.size() < 3) return false;
  const Vertex n = FindPlaneFromPoints(points);
  RotateVerticesInPlace(points, n);
  const Vertex q = ToHorizontal(n).Apply(*this);
  constexpr double tol = 1e-7;
  const float x = q.X, y = q.Y;
  const size_t count = points.size();
  bool inside = false;
  for (size_t i = 0; i < count; ++i) {
    const size_t j = (i + 1) % count;
    const float xi = points[i].X, yi = points[i].Y;
    const float xj = points[j].X, yj = points[j].Y;
    if (std::fabs(y - yi) < tol &&
        (std::fabs(x - xi) < tol || (std::fabs(yj - y) < tol && (x > xj) != (x > xi))))
      return true;
    const float xc = xi + (y - yi) * (xj - xi) / (yj - yi);
    if (std::fabs(xc - x) < tol && std::min(yi, yj) < y && y < std::max(yi, yj)) return true;
    if ((y < yj) != (y < yi) && x < xc) inside = !inside;
  }
  return inside;
}

}  // namespace tessivar::tri
