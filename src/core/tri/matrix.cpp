/*
 * Builds the transforms, applies them to boxes and converts matrices to and from JSON. The member
 * builders make a matrix for one step and multiply it onto the left of the receiver, so chained
 * calls act on a point in the order they are written. A new Matrix is all zeros, so each builder
 * sets only the entries it needs. Perspective goes through Frustum, and RotateTo through Rotate.
 */
#include "core/tri/matrix.hpp"

#include <cmath>
#include <limits>
#include <numbers>

namespace tessivar::tri {

namespace {

constexpr float kPi32 = std::numbers::pi_v<float>;

const char* const kKeys[16] = {"X00", "X01", "X02", "X03", "X10", "X11", "X12", "X13",
                               "X20", "X21", "X22", "X23", "X30", "X31", "X32", "X33"};

// Gives access by number, in the same order as kKeys; the JSON methods pair the two by index, so
// both lists must change together.
inline float* field(Matrix& m, int i) {
  float* f[16] = {&m.X00, &m.X01, &m.X02, &m.X03, &m.X10, &m.X11, &m.X12, &m.X13,
                  &m.X20, &m.X21, &m.X22, &m.X23, &m.X30, &m.X31, &m.X32, &m.X33};
  return f[i];
}

// One output axis of MulBox: the X, Y and Z terms summed in that order, then the translation.
inline void boxAxis(float a, float b, float c, float t, const Box& box, float& lo, float& hi) {
  // Each term depends on one coordinate, so its extremes are picked separately and the eight
  // corners needn't be visited. With a = -1 and X from 0 to 2 the products are 0 and -2: the
  // minimum comes from Max.X.
  const float ax0 = a * box.Min.X, ax1 = a * box.Max.X;
  const float by0 = b * box.Min.Y, by1 = b * box.Max.Y;
  const float cz0 = c * box.Min.Z, cz1 = c * box.Max.Z;
  lo = std::min(ax0, ax1) + std::min(by0, by1) + std::min(cz0, cz1) + t;
  hi = std::max(ax0, ax1) + std::max(by0, by1) + std::max(cz0, cz1) + t;
}

}  // namespace

Matrix Identity() {
  Matrix m;
  m.X00 = m.X11 = m.X22 = m.X33 = 1;
  return m;
}

Matrix Matrix::Translate(Vertex v) const {
  Matrix t = Identity();
  t.X03 = v.X;
  t.X13 = v.Y;
  t.X23 = v.Z;
  // Scaling by 2 and then translating by 1 takes x = 3 to 7; the other order gives 8.
  return t.Mul(*this);
}

Matrix Matrix::Scale(Vertex v) const {
  Matrix s;
  s.X00 = v.X;
  s.X11 = v.Y;
  s.X22 = v.Z;
  // Without this 1 the product's bottom row would be zero and w would be lost.
  s.X33 = 1;
  return s.Mul(*this);
}

Matrix Matrix::Rotate(Vertex v, double a) const { return tri::Rotate(v, a).Mul(*this); }

Matrix Matrix::RotateTo(Vertex a, Vertex b, float eps) const {
  return tri::RotateTo(a, b, eps).Mul(*this);
}

Matrix Matrix::Perspective(float fovy, float aspect, float zNear, float zFar) const {
  return tri::Perspective(fovy, aspect, zNear, zFar).Mul(*this);
}

Box Matrix::MulBox(const Box& box) const {
  Box r;
  boxAxis(X00, X01, X02, X03, box, r.Min.X, r.Max.X);
  boxAxis(X10, X11, X12, X13, box, r.Min.Y, r.Max.Y);
  boxAxis(X20, X21, X22, X23, box, r.Min.Z, r.Max.Z);
  return r;
}

Vertex Vertex::Transform(const Matrix& m) const { return m.MulPosition(*this); }

Box Box::Transform(const Matrix& m) const { return m.MulBox(*this); }

// The camera looks down -Z, and X32 = -1 makes w = -z. A point at z = -n then gets z/w = -1, and
// one at z = -f gets 1. Each pair l and r, b and t, n and f must differ, or a divisor is zero.
Matrix Frustum(float l, float r, float b, float t, float n, float f) {
  Matrix m;
  m.X00 = 2 * n / (r - l);
  m.X02 = (r + l) / (r - l);
  m.X11 = 2 * n / (t - b);
  m.X12 = (t + b) / (t - b);
  m.X22 = (-f - n) / (f - n);
  m.X23 = -2 * f * n / (f - n);
  m.X32 = -1;
  return m;
}

Matrix Perspective(float fovy, float aspect, float zNear, float zFar) {
  const float angle = fovy * kPi32 / 180;
  // With fovy 45, zNear 1 and aspect 2, ymax is about 1 and xmax about 2.
  const float ymax = zNear * static_cast<float>(std::tan(static_cast<double>(angle)));
  const float xmax = ymax * aspect;
  return Frustum(-xmax, xmax, -ymax, ymax, zNear, zFar);
}

Matrix LookAt(Vertex eye, Vertex center, Vertex up) {
  // z points from center back to eye, so the view direction becomes -Z. eye and center must differ
  // and up must not be parallel to z, or there is no direction to normalise.
  const Vertex z = eye.Sub(center).Normalize();
  const Vertex x = up.Cross(z).Normalize();
  // Already of unit length, since z and x are perpendicular unit vectors.
  const Vertex y = z.Cross(x);
  Matrix m;
  m.X00 = x.X, m.X01 = x.Y, m.X02 = x.Z, m.X03 = -x.Dot(eye);
  // The last column takes eye to the origin.
  m.X10 = y.X, m.X11 = y.Y, m.X12 = y.Z, m.X13 = -y.Dot(eye);
  m.X20 = z.X, m.X21 = z.Y, m.X22 = z.Z, m.X23 = -z.Dot(eye);
  m.X33 = 1;
  return m;
}

Matrix Rotate(Vertex v, double a) {
  const Vertex u = v.Normalize();
  const float x = u.X, y = u.Y, z = u.Z;
  const float s = static_cast<float>(std::sin(a));
  const float c = static_cast<float>(std::cos(a));
  const float t = 1 - c;
  Matrix m;
  // The signs of the s terms set the clockwise sense, and RotateTo's axis order depends on them.
  m.X00 = t * x * x + c, m.X01 = t * x * y + z * s, m.X02 = t * x * z - y * s;
  m.X10 = t * x * y - z * s, m.X11 = t * y * y + c, m.X12 = t * y * z + x * s;
  m.X20 = t * x * z + y * s, m.X21 = t * y * z - x * s, m.X22 = t * z * z + c;
  m.X33 = 1;
  return m;
}

// a and b must be unit vectors, since their dot product is used as a cosine.
Matrix RotateTo(Vertex a, Vertex b, float eps) {
  const float d = a.Dot(b);
  if (FloatAlmostEqual(d, 1, eps)) return Identity();
  // Opposite directions have a cross product near zero, which gives no axis, so a half turn about
  // a perpendicular is used.
  if (FloatAlmostEqual(d, -1, eps)) return Rotate(a.Perpendicular(), kPi32);
  // Equals acos(d).
  const double angle = std::numbers::pi / 2 - std::asin(static_cast<double>(d));
  // b x a, not a x b, because Rotate turns clockwise. For a = (1,0,0) and b = (0,1,0) the axis is
  // (0,0,-1) and the angle pi/2, which takes a to b.
  return Rotate(b.Cross(a).Normalize(), angle);
}

Matrix Screen(int w, int h) {
  const float w2 = static_cast<float>(w) / 2, h2 = static_cast<float>(h) / 2;
  Matrix m;
  // With w = 800, x = -1, 0 and 1 land on 0, 400 and 800.
  m.X00 = w2, m.X03 = w2;
  // With h = 600, y = 1 lands on 0 and y = -1 on 600.
  m.X11 = -h2, m.X13 = h2;
  m.X22 = 0.5f, m.X23 = 0.5f;
  m.X33 = 1;
  return m;
}

bool FloatAlmostEqual(float x, float y, float eps) {
  // Also makes equal infinities match; NaN fails every test here and is never equal.
  if (x == y) return true;
  constexpr float minNormal = std::numeric_limits<float>::min();
  constexpr float maxValue = std::numeric_limits<float>::max();
  const float ax = std::fabs(x), ay = std::fabs(y), diff = std::fabs(x - y);
  if (x == 0 || y == 0 || ax + ay < minNormal) return diff < eps * minNormal;
  // The cap keeps the divisor finite when |x| + |y| overflows.
  return diff / std::min(ax + ay, maxValue) < eps;
}

void Matrix::WriteJSON(json::Writer& w) const {
  // A copy, because field needs a matrix it may change.
  Matrix m = *this;
  w.BeginObject();
  for (int i = 0; i < 16; ++i) w.Key(kKeys[i]).Float32(*field(m, i));
  w.EndObject();
}

Result<Matrix> Matrix::FromJSON(const json::Json& j) {
  if (!j.is_object()) return Fail("matrix is not a JSON object");
  // Starts from zeros, so an empty object gives the zero matrix, not Identity.
  Matrix m;
  for (int i = 0; i < 16; ++i) {
    const auto it = j.find(kKeys[i]);
    if (it == j.end() || it->is_null()) continue;
    if (!it->is_number()) return Fail(std::string("matrix field ") + kKeys[i] + " is not a number");
    const double v = it->get<double>();
    // Checked before the cast, since converting a double beyond the float range is undefined.
    if (!std::isfinite(v) || std::fabs(v) > std::numeric_limits<float>::max())
      return Fail(std::string("matrix field ") + kKeys[i] + " is out of the float32 range");
    *field(m, i) = static_cast<float>(v);
  }
  return m;
}

}  // namespace tessivar::tri
