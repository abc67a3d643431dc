#include "core/manipulate/polygon.hpp"

#include <cmath>

namespace tessivar::manipulate {

bool InPolygon(const Polygon& polygon, float x, float y) {
  const size_t n = polygon.size();
  if (n < 3) return false;
  bool inside = false;
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    const Vertex& pi = polygon[i];
    const Vertex& pj = polygon[j];
    if ((y < pj.Y) != (y < pi.Y) && x < (pj.X - pi.X) * (y - pi.Y) / (pj.Y - pi.Y) + pi.X)
      inside = !inside;
  }
  return inside;
}

Vertex Centroid(const Polygon& polygon) {
  const size_t n = polygon.size();
  float s = 0, cx = 0, cy = 0;
  for (size_t i = 0; i < n; ++i) {
    const Vertex& a = polygon[i];
    const Vertex& b = polygon[(i + 1) % n];
    const float e = a.X * b.Y - b.X * a.Y;
    s += e;
    cx += (a.X + b.X) * e;
    cy += (a.Y + b.Y) * e;
  }
  return {cx / (3 * s), cy / (3 * s), 0};
}

Polygon& Scale(Polygon& polygon, float factor) {
  const Vertex c = Centroid(polygon);
  for (Vertex& p : polygon) {
    p.X = (p.X - c.X) * factor + c.X;
    p.Y = (p.Y - c.Y) * factor + c.Y;
  }
  return polygon;
}

float PolygonArea(const Polygon& polygon) {
  const size_t n = polygon.size();
  float sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const Vertex& a = polygon[i];
    const Vertex& b = polygon[(i + 1) % n];
    sum += a.X * b.Y - b.X * a.Y;
  }
  return std::fabs(sum * 0.5f);
}

bool IsInCylinder(Vertex a, Vertex b, float r, Vertex p) {
  const Vertex d = b.Sub(a);
  if (!(p.Sub(a).Dot(d) >= 0) || !(p.Sub(b).Dot(d) <= 0)) return false;
  return r * d.Length() >= p.Sub(a).Cross(d).Length();
}

}  // namespace tessivar::manipulate
