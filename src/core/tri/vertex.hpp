// Small value types of the geometry: the float32 point/vector Vertex, its homogeneous form
// VectorW, the corner-pair Box and the triangle helpers Normal, NormalCalc and Area.
// Everything is inline and allocation-free: these run in the innermost loops of slicing,
// support generation and rendering. All arithmetic is float32 in the written order unless a
// comment says double; NaN and infinities propagate as the hardware produces them.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/json/json.hpp"
#include "core/base/num.hpp"

namespace tessivar::tri {

struct Matrix;  // 4x4 float32 matrix, defined in matrix.hpp
struct VectorW;

struct Vertex {
  float X = 0, Y = 0, Z = 0;

  constexpr Vertex Add(Vertex b) const { return {X + b.X, Y + b.Y, Z + b.Z}; }
  constexpr Vertex Sub(Vertex b) const { return {X - b.X, Y - b.Y, Z - b.Z}; }
  constexpr Vertex Mul(Vertex b) const { return {X * b.X, Y * b.Y, Z * b.Z}; }
  constexpr Vertex Div(Vertex b) const { return {X / b.X, Y / b.Y, Z / b.Z}; }
  constexpr Vertex AddScalar(float s) const { return {X + s, Y + s, Z + s}; }
  constexpr Vertex SubScalar(float s) const { return {X - s, Y - s, Z - s}; }
  constexpr Vertex MulScalar(float s) const { return {X * s, Y * s, Z * s}; }
  constexpr Vertex DivScalar(float s) const { return {X / s, Y / s, Z / s}; }
  constexpr Vertex Negate() const { return {-X, -Y, -Z}; }
  Vertex Abs() const { return {std::fabs(X), std::fabs(Y), std::fabs(Z)}; }
  constexpr float Dot(Vertex b) const { return X * b.X + Y * b.Y + Z * b.Z; }
  constexpr Vertex Cross(Vertex b) const {
    return {Y * b.Z - Z * b.Y, Z * b.X - X * b.Z, X * b.Y - Y * b.X};
  }
  constexpr float LengthSquared() const { return X * X + Y * Y + Z * Z; }
  float Length() const { return std::sqrt(X * X + Y * Y + Z * Z); }
  float Distance(Vertex b) const { return Sub(b).Length(); }
  constexpr float DistanceSquared(Vertex b) const { return Sub(b).LengthSquared(); }
  float Distance2D(Vertex b) const {
    const float dx = X - b.X, dy = Y - b.Y;
    return std::sqrt(dx * dx + dy * dy);
  }
  // The zero vector gives NaN components.
  Vertex Normalize() const {
    const float inv = 1.0f / Length();
    return {X * inv, Y * inv, Z * inv};
  }
  constexpr Vertex Lerp(Vertex b, float t) const { return Add(b.Sub(*this).MulScalar(t)); }
  // The point at distance d from the receiver towards b.
  Vertex LerpDistance(Vertex b, float d) const {
    const Vertex dir = b.Sub(*this);
    return Add(dir.MulScalar(1.0f / dir.Length()).MulScalar(d));
  }
  Vertex Min(Vertex b) const { return {std::min(X, b.X), std::min(Y, b.Y), std::min(Z, b.Z)}; }
  Vertex Max(Vertex b) const { return {std::max(X, b.X), std::max(Y, b.Y), std::max(Z, b.Z)}; }
  // A NaN component makes the answer NaN (std::min would hide it depending on its position).
  float MinComponent() const {
    if (std::isnan(X) || std::isnan(Y) || std::isnan(Z)) return NAN;
    return std::min(X, std::min(Y, Z));
  }
  float MaxComponent() const {
    if (std::isnan(X) || std::isnan(Y) || std::isnan(Z)) return NAN;
    return std::max(X, std::max(Y, Z));
  }
  Vertex Floor() const { return {std::floor(X), std::floor(Y), std::floor(Z)}; }
  Vertex Ceil() const { return {std::ceil(X), std::ceil(Y), std::ceil(Z)}; }
  Vertex Round() const { return RoundPlaces(0); }
  // Each component rounded to n decimal places, halves away from zero; n is clamped to 0..16.
  Vertex RoundPlaces(int n) const {
    static constexpr float kPow10[17] = {1e0f, 1e1f,  1e2f,  1e3f,  1e4f,  1e5f,  1e6f,  1e7f, 1e8f,
                                         1e9f, 1e10f, 1e11f, 1e12f, 1e13f, 1e14f, 1e15f, 1e16f};
    const float p = kPow10[std::clamp(n, 0, 16)];
    return {roundTo(X, p), roundTo(Y, p), roundTo(Z, p)};
  }
  // Remainder with the sign of the divisor: (-1) mod 3 is 2.
  Vertex Mod(Vertex b) const {
    return {X - b.X * std::floor(X / b.X), Y - b.Y * std::floor(Y / b.Y),
            Z - b.Z * std::floor(Z / b.Z)};
  }
  // Mirror image about the plane with unit normal n.
  constexpr Vertex Reflect(Vertex n) const { return Sub(n.MulScalar(2 * n.Dot(*this))); }
  // A unit vector at right angles; the zero vector for the zero vector.
  Vertex Perpendicular() const {
    if (X != 0 || Y != 0) {
      const float inv = 1.0f / std::sqrt(X * X + Y * Y);
      return {-Y * inv, X * inv, 0 * inv};
    }
    if (Z != 0) return {0, 1, 0};
    return {0, 0, 0};
  }
  // Distance from this point to the segment v-w.
  float SegmentDistance(Vertex v, Vertex w) const {
    const float l = v.Sub(w).LengthSquared();
    if (l == 0) return Sub(v).Length();
    const float t = Sub(v).Dot(w.Sub(v)) / l;
    if (t < 0) return Sub(v).Length();
    if (t > 1) return Sub(w).Length();
    return v.Add(w.Sub(v).MulScalar(t)).Sub(*this).Length();
  }
  // Lexicographic X, then Y, then Z; strictly less.
  constexpr bool Less(Vertex b) const {
    if (X != b.X) return X < b.X;
    if (Y != b.Y) return Y < b.Y;
    return Z < b.Z;
  }
  bool IsDegenerate() const {
    return !std::isfinite(X) || !std::isfinite(Y) || !std::isfinite(Z);
  }
  // Defined with the matrices (matrix.cpp).
  Vertex Transform(const Matrix& m) const;
  // Whether the point lies inside the planar polygon, tested in the polygon's own plane.
  // The list is rotated in place.
  bool InPolygon(std::vector<Vertex>& points) const;

  Vertex& AddInPlace(Vertex b) {
    X += b.X;
    Y += b.Y;
    Z += b.Z;
    return *this;
  }
  Vertex& SubInPlace(Vertex b) {
    X -= b.X;
    Y -= b.Y;
    Z -= b.Z;
    return *this;
  }
  Vertex& MulScalarInPlace(float s) {
    X *= s;
    Y *= s;
    Z *= s;
    return *this;
  }
  Vertex& NormalizeInPlace() {
    const float inv = 1.0f / Length();
    X *= inv;
    Y *= inv;
    Z *= inv;
    return *this;
  }
  // Absolute tolerance 1e-7: holds only for equal or nearly bit-equal values. The differences
  // are float32, the comparison double.
  bool AlmostEqual(Vertex b) const {
    return std::fabs(X - b.X) < 1e-7 && std::fabs(Y - b.Y) < 1e-7 && std::fabs(Z - b.Z) < 1e-7;
  }

  friend constexpr bool operator==(Vertex a, Vertex b) {
    return a.X == b.X && a.Y == b.Y && a.Z == b.Z;
  }

  // JSON form {"X":..,"Y":..,"Z":..}.
  void WriteJSON(json::Writer& w) const {
    w.BeginObject().Key("X").Float32(X).Key("Y").Float32(Y).Key("Z").Float32(Z).EndObject();
  }
  // Missing or non-numeric keys read as 0.
  static Vertex FromJSON(const json::Json& j) {
    auto get = [&](const char* k) {
      if (!j.is_object()) return 0.0f;
      auto it = j.find(k);
      return it != j.end() && it->is_number() ? it->get<float>() : 0.0f;
    };
    return {get("X"), get("Y"), get("Z")};
  }

  // (X, Y, Z, 1). Declared last: the name is also the type's.
  constexpr tri::VectorW VectorW() const;

 private:
  static float roundTo(float c, float p) {
    const float s = c * p;
    const double r = s >= 0 ? std::floor(static_cast<double>(s) + 0.5)
                            : std::ceil(static_cast<double>(s) - 0.5);
    return static_cast<float>(SaturatingCast<int64_t>(r)) / p;
  }
};
static_assert(sizeof(Vertex) == 12);

// Clamps one float to [lo, hi].
constexpr float Clamp(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }

struct VectorW {
  float X = 0, Y = 0, Z = 0, W = 0;

  constexpr VectorW Add(VectorW b) const { return {X + b.X, Y + b.Y, Z + b.Z, W + b.W}; }
  constexpr VectorW Sub(VectorW b) const { return {X - b.X, Y - b.Y, Z - b.Z, W - b.W}; }
  constexpr VectorW MulScalar(float s) const { return {X * s, Y * s, Z * s, W * s}; }
  constexpr VectorW DivScalar(float s) const { return {X / s, Y / s, Z / s, W / s}; }
  constexpr float Dot(VectorW b) const { return X * b.X + Y * b.Y + Z * b.Z + W * b.W; }
  // W is dropped, not divided out.
  constexpr Vertex Vector() const { return {X, Y, Z}; }
  // Outside the clip volume.
  constexpr bool Outside() const {
    return X < -W || X > W || Y < -W || Y > W || Z < -W || Z > W;
  }
  friend constexpr bool operator==(VectorW a, VectorW b) {
    return a.X == b.X && a.Y == b.Y && a.Z == b.Z && a.W == b.W;
  }
};

constexpr VectorW Vertex::VectorW() const { return {X, Y, Z, 1}; }

// An axis-aligned box by its two corners. All six numbers exactly 0 count as no box for Extend.
struct Box {
  Vertex Min, Max;

  constexpr Vertex Size() const { return Max.Sub(Min); }
  constexpr Vertex Center() const { return Min.Add(Max.Sub(Min).MulScalar(0.5f)); }
  // (0,0,0) is Min, (1,1,1) is Max.
  constexpr Vertex Anchor(Vertex a) const { return Min.Add(Max.Sub(Min).Mul(a)); }
  constexpr float Volume() const {
    const Vertex s = Size();
    return s.X * s.Y * s.Z;
  }
  constexpr Box Offset(float d) const { return {Min.SubScalar(d), Max.AddScalar(d)}; }
  constexpr Box Translate(Vertex v) const { return {Min.Add(v), Max.Add(v)}; }
  constexpr bool Contains(Vertex v) const {
    return Min.X <= v.X && Min.Y <= v.Y && Min.Z <= v.Z && v.X <= Max.X && v.Y <= Max.Y &&
           v.Z <= Max.Z;
  }
  constexpr bool ContainsBox(const Box& b) const {
    return b.Min.X >= Min.X && b.Min.Y >= Min.Y && b.Min.Z >= Min.Z && b.Max.X <= Max.X &&
           b.Max.Y <= Max.Y && b.Max.Z <= Max.Z;
  }
  // Touching boxes intersect.
  constexpr bool Intersects(const Box& b) const {
    return !(Min.X > b.Max.X || b.Min.X > Max.X || Min.Y > b.Max.Y || b.Min.Y > Max.Y ||
             Min.Z > b.Max.Z || b.Min.Z > Max.Z);
  }
  // The zero box when the boxes do not intersect; touching boxes give a flat box.
  Box Intersection(const Box& b) const {
    if (!Intersects(b)) return {};
    const Vertex lo = Min.Max(b.Min), hi = Max.Min(b.Max);
    return {lo.Min(hi), lo.Max(hi)};
  }
  Box Extend(const Box& b) const {
    if (IsZero()) return b;
    return {Min.Min(b.Min), Max.Max(b.Max)};
  }
  constexpr bool IsZero() const {
    return Min.X == 0 && Min.Y == 0 && Min.Z == 0 && Max.X == 0 && Max.Y == 0 && Max.Z == 0;
  }
  // Defined with the matrices (matrix.cpp): the axis-aligned box of the transformed box.
  Box Transform(const Matrix& m) const;

  friend constexpr bool operator==(const Box& a, const Box& b) {
    return a.Min == b.Min && a.Max == b.Max;
  }
};

// Unit normal of (p1, p2, p3) by the right-hand rule; the zero vector for a degenerate triangle.
inline Vertex Normal(Vertex p1, Vertex p2, Vertex p3) {
  const Vertex n = p2.Sub(p1).Cross(p3.Sub(p1));
  const float l = n.Length();
  if (l == 0) return {0, 0, 0};
  return n.DivScalar(l);
}

// Like Normal but unguarded: a degenerate triangle gives NaN components.
inline Vertex NormalCalc(Vertex p1, Vertex p2, Vertex p3) {
  const Vertex n = p2.Sub(p1).Cross(p3.Sub(p1));
  return n.MulScalar(1.0f / n.Length());
}

inline float Area(Vertex p1, Vertex p2, Vertex p3) {
  return p2.Sub(p1).Cross(p3.Sub(p1)).Length() * 0.5f;
}

}  // namespace tessivar::tri
