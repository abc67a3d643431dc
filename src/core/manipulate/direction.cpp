#include "core/manipulate/direction.hpp"

#include <cmath>
#include <numbers>

namespace tessivar::manipulate {

std::pair<float, float> ToSpheric(float x, float y, float z) {
  const double polar = std::numbers::pi / 2 - std::asin(static_cast<double>(z));
  const double azimuth = std::atan2(static_cast<double>(y), static_cast<double>(x));
  return {static_cast<float>(polar), static_cast<float>(azimuth)};
}

Vertex FromSpheric(float polar, float azimuth) {
  const double sp = std::sin(static_cast<double>(polar)), cp = std::cos(static_cast<double>(polar));
  const double sa = std::sin(static_cast<double>(azimuth)), ca = std::cos(static_cast<double>(azimuth));
  return {static_cast<float>(sp * ca), static_cast<float>(sp * sa), static_cast<float>(cp)};
}

std::pair<float, float> RotateVec(float angle, float x, float y) {
  const float c = static_cast<float>(std::cos(static_cast<double>(angle)));
  const float s = static_cast<float>(std::sin(static_cast<double>(angle)));
  return {c * x - s * y, s * x + c * y};
}

Quaternion SetFrom2Vecs(Vertex from, Vertex to) {
  const Vertex f = from.Normalize(), t = to.Normalize();
  const float r = f.Dot(t) + 1;
  Quaternion q;
  if (!(r < 1e-5f)) {
    const Vertex c = f.Cross(t);
    q = {r, c.X, c.Y, c.Z};
  } else if (std::fabs(f.X) > std::fabs(f.Z)) {
    q = {0, -f.Y, f.X, 0};
  } else {
    q = {0, 0, -f.Z, f.Y};
  }
  const double len = std::sqrt(q.W * q.W + q.X * q.X + q.Y * q.Y + q.Z * q.Z);
  if (len == 0) return {0, 0, 0, 0};
  const double inv = 1 / len;
  return {q.W * inv, q.X * inv, q.Y * inv, q.Z * inv};
}

Vertex ApplyQuaternion(Vertex v, const Quaternion& q) {
  const float w = static_cast<float>(q.W), x = static_cast<float>(q.X);
  const float y = static_cast<float>(q.Y), z = static_cast<float>(q.Z);
  const float ix = w * v.X + y * v.Z - z * v.Y;
  const float iy = w * v.Y + z * v.X - x * v.Z;
  const float iz = w * v.Z + x * v.Y - y * v.X;
  const float iw = -(x * v.X + y * v.Y + z * v.Z);
  return {ix * w - iw * x - iy * z + iz * y, iy * w - iw * y - iz * x + ix * z,
          iz * w - iw * z - ix * y + iy * x};
}

}  // namespace tessivar::manipulate
