// The double-precision geometry the packer works in: vectors, boxes, 4x4 matrices for column
// vectors (row-major fields, translation in the last column) and meshes of loose triangles.
// A box of six zeros is the empty box: the box around no boxes, and the start of every union.
#pragma once

#include <cmath>
#include <vector>

namespace tessivar::pack {

struct Vec {
  double X = 0, Y = 0, Z = 0;

  Vec Add(Vec b) const { return {X + b.X, Y + b.Y, Z + b.Z}; }
  Vec Sub(Vec b) const { return {X - b.X, Y - b.Y, Z - b.Z}; }
  Vec Mul(Vec b) const { return {X * b.X, Y * b.Y, Z * b.Z}; }
  Vec MulScalar(double s) const { return {X * s, Y * s, Z * s}; }
  Vec DivScalar(double s) const { return {X / s, Y / s, Z / s}; }
  Vec Min(Vec b) const { return {std::fmin(X, b.X), std::fmin(Y, b.Y), std::fmin(Z, b.Z)}; }
  Vec Max(Vec b) const { return {std::fmax(X, b.X), std::fmax(Y, b.Y), std::fmax(Z, b.Z)}; }
  double Dot(Vec b) const { return X * b.X + Y * b.Y + Z * b.Z; }
  Vec Cross(Vec b) const { return {Y * b.Z - Z * b.Y, Z * b.X - X * b.Z, X * b.Y - Y * b.X}; }
  double Length() const { return std::sqrt(X * X + Y * Y + Z * Z); }
  Vec Normalize() const { return DivScalar(Length()); }
  double& operator[](int axis) { return axis == 0 ? X : axis == 1 ? Y : Z; }
  double operator[](int axis) const { return axis == 0 ? X : axis == 1 ? Y : Z; }
  friend bool operator==(Vec, Vec) = default;
};

struct Matrix;

struct Box {
  Vec Min, Max;

  bool IsZero() const { return Min == Vec{} && Max == Vec{}; }
  Vec Size() const { return Max.Sub(Min); }
  double Volume() const {
    const Vec s = Size();
    return s.X * s.Y * s.Z;
  }
  // Min + (Max − Min) × a, per axis.
  Vec Anchor(Vec a) const { return Min.Add(Size().Mul(a)); }
  Vec Center() const { return Anchor({0.5, 0.5, 0.5}); }
  Box Translate(Vec v) const { return {Min.Add(v), Max.Add(v)}; }
  // Grown by d on all six sides.
  Box Offset(double d) const { return {Min.Sub({d, d, d}), Max.Add({d, d, d})}; }
  // The zero box extended by b is b; otherwise the union.
  Box Extend(const Box& b) const {
    if (IsZero()) return b;
    return {Min.Min(b.Min), Max.Max(b.Max)};
  }
  // Equality allowed on every side.
  bool ContainsBox(const Box& b) const {
    return Min.X <= b.Min.X && Min.Y <= b.Min.Y && Min.Z <= b.Min.Z && Max.X >= b.Max.X &&
           Max.Y >= b.Max.Y && Max.Z >= b.Max.Z;
  }
  // Touching boxes intersect.
  bool Intersects(const Box& b) const {
    return !(Min.X > b.Max.X || b.Min.X > Max.X || Min.Y > b.Max.Y || b.Min.Y > Max.Y ||
             Min.Z > b.Max.Z || b.Min.Z > Max.Z);
  }
  // The zero box when they do not intersect, else from the larger minima to the smaller maxima.
  Box Intersection(const Box& b) const {
    if (!Intersects(b)) return {};
    return {Min.Max(b.Min), Max.Min(b.Max)};
  }
  // The axis-aligned box around the box's eight corners transformed by m.
  Box Transform(const Matrix& m) const;
  friend bool operator==(const Box&, const Box&) = default;
};

// The box around a list of boxes; the zero box for an empty list.
Box BoxForBoxes(const std::vector<Box>& boxes);

struct Matrix {
  double X00 = 0, X01 = 0, X02 = 0, X03 = 0;
  double X10 = 0, X11 = 0, X12 = 0, X13 = 0;
  double X20 = 0, X21 = 0, X22 = 0, X23 = 0;
  double X30 = 0, X31 = 0, X32 = 0, X33 = 0;

  // Receiver · b.
  Matrix Mul(const Matrix& b) const;
  Vec MulPosition(Vec v) const {
    return {X00 * v.X + X01 * v.Y + X02 * v.Z + X03, X10 * v.X + X11 * v.Y + X12 * v.Z + X13,
            X20 * v.X + X21 * v.Y + X22 * v.Z + X23};
  }
  // The new step is multiplied on the left, so the receiver's transform comes first.
  Matrix Translate(Vec v) const;
  Matrix Rotate(Vec axis, double a) const;
  friend bool operator==(const Matrix&, const Matrix&) = default;
};

Matrix Identity();
Matrix Translate(Vec v);
// About the unit axis (x, y, z) by a, c = cos a, s = sin a, rows
//   ((1−c)x²+c, (1−c)xy+sz, (1−c)xz−sy),
//   ((1−c)xy−sz, (1−c)y²+c, (1−c)yz+sx),
//   ((1−c)xz+sy, (1−c)yz−sx, (1−c)z²+c).
// This is the transpose of the right-handed rotation (a turns clockwise seen from the axis
// tip); entries that are zero in exact arithmetic keep their double residues.
Matrix Rotate(Vec axis, double a);
// The rotation that turns the unit direction a onto the unit direction b.
Matrix RotateTo(Vec a, Vec b);

struct Triangle {
  Vec V1, V2, V3;
  Vec N1, N2, N3;  // vertex normals
  Box BoundingBox() const { return {V1.Min(V2).Min(V3), V1.Max(V2).Max(V3)}; }
};

struct ToolMesh {
  std::vector<Triangle> Triangles;

  // The box around every triangle's corners; the zero box without triangles.
  Box BoundingBox() const;
  // Moves the mesh so that the anchor point of its box lands on position.
  void MoveTo(Vec position, Vec anchor);
  void Translate(Vec v);
};

}  // namespace tessivar::pack
