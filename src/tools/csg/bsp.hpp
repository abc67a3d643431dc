// Constructive solid geometry on polygon solids with a binary space partition of the polygons'
// planes: enough for drilling, which subtracts a closed cylinder from an open patch of a mesh.
// Coordinates are double; a point lies on a plane within a fixed 1e-5 mm.
//
// Every walk of a tree is a loop over its node pool or an explicit stack, never a recursion:
// a patch of 10k polygons can make a tree thousands of levels deep, deeper than the stack of a
// request's thread allows.
#pragma once

#include <cmath>
#include <optional>
#include <vector>

namespace tessivar::csg {

struct Vec3 {
  double X = 0, Y = 0, Z = 0;

  Vec3 operator+(Vec3 b) const { return {X + b.X, Y + b.Y, Z + b.Z}; }
  Vec3 operator-(Vec3 b) const { return {X - b.X, Y - b.Y, Z - b.Z}; }
  Vec3 operator*(double s) const { return {X * s, Y * s, Z * s}; }
  Vec3 operator-() const { return {-X, -Y, -Z}; }
  double Dot(Vec3 b) const { return X * b.X + Y * b.Y + Z * b.Z; }
  Vec3 Cross(Vec3 b) const { return {Y * b.Z - Z * b.Y, Z * b.X - X * b.Z, X * b.Y - Y * b.X}; }
  double Length() const { return std::sqrt(Dot(*this)); }
  Vec3 Unit() const { return *this * (1.0 / Length()); }
  Vec3 Lerp(Vec3 b, double t) const { return *this + (b - *this) * t; }
  friend bool operator==(Vec3, Vec3) = default;
};

// A polygon corner: position and (interpolated) surface normal.
struct SolidVertex {
  Vec3 Pos, Normal;
};

// The points p with N·p = W; N is a unit vector.
struct Plane {
  Vec3 N;
  double W = 0;

  // The plane through a, b, c: N the unit vector of (b − a) × (c − a).
  static Plane FromPoints(Vec3 a, Vec3 b, Vec3 c);
  void Flip() {
    N = -N;
    W = -W;
  }
};

// A convex polygon listed counter-clockwise around its plane's normal.
struct Polygon {
  std::vector<SolidVertex> Vertices;
  Plane P;

  void Flip();
};

struct Solid {
  std::vector<Polygon> Polygons;
};

// A closed cylinder from start to end: `slices` side faces and two caps fanned from their
// centres, wound outwards. Zero length or a non-positive radius gives an empty solid.
Solid Cylinder(Vec3 start, Vec3 end, double radius, int slices = 16);

// The parts of a's polygons outside b, and the parts of b's polygons inside a turned inside
// out. Split polygons keep their order and their plane.
Solid Subtract(const Solid& a, const Solid& b);

}  // namespace tessivar::csg
