/*
 * Builds and composes the transforms and measures and moves the boxes and meshes they act on.
 * Matrices apply to column vectors, so in a product the right-hand factor acts first, and chained
 * calls read in the order they take effect. Boxes are rebuilt from actual corners, and a mesh is
 * placed by measuring its box and shifting every triangle.
 */
#include "tools/pack/geometry.hpp"

namespace tessivar::pack {

Box Box::Transform(const Matrix& m) const {
  Box out;
  // The first corner seeds the box; starting from the zero box would pull the origin into it.
  bool first = true;
  for (int k = 0; k < 8; ++k) {
    // The bits of k choose the corner: k = 5 takes Max.X, Min.Y, Max.Z.
    const Vec c{(k & 1) ? Max.X : Min.X, (k & 2) ? Max.Y : Min.Y, (k & 4) ? Max.Z : Min.Z};
    const Vec p = m.MulPosition(c);
    if (first) {
      out = {p, p};
      first = false;
    } else {
      out.Min = out.Min.Min(p);
      out.Max = out.Max.Max(p);
    }
  }
  return out;
}

Box BoxForBoxes(const std::vector<Box>& boxes) {
  Box b;
  for (const Box& x : boxes) b = b.Extend(x);
  return b;
}

Matrix Matrix::Mul(const Matrix& b) const {
  const Matrix& a = *this;
  Matrix m;
  m.X00 = a.X00 * b.X00 + a.X01 * b.X10 + a.X02 * b.X20 + a.X03 * b.X30;
  m.X01 = a.X00 * b.X01 + a.X01 * b.X11 + a.X02 * b.X21 + a.X03 * b.X31;
  m.X02 = a.X00 * b.X02 + a.X01 * b.X12 + a.X02 * b.X22 + a.X03 * b.X32;
  m.X03 = a.X00 * b.X03 + a.X01 * b.X13 + a.X02 * b.X23 + a.X03 * b.X33;
  m.X10 = a.X10 * b.X00 + a.X11 * b.X10 + a.X12 * b.X20 + a.X13 * b.X30;
  m.X11 = a.X10 * b.X01 + a.X11 * b.X11 + a.X12 * b.X21 + a.X13 * b.X31;
  m.X12 = a.X10 * b.X02 + a.X11 * b.X12 + a.X12 * b.X22 + a.X13 * b.X32;
  m.X13 = a.X10 * b.X03 + a.X11 * b.X13 + a.X12 * b.X23 + a.X13 * b.X33;
  m.X20 = a.X20 * b.X00 + a.X21 * b.X10 + a.X22 * b.X20 + a.X23 * b.X30;
  m.X21 = a.X20 * b.X01 + a.X21 * b.X11 + a.X22 * b.X21 + a.X23 * b.X31;
  m.X22 = a.X20 * b.X02 + a.X21 * b.X12 + a.X22 * b.X22 + a.X23 * b.X32;
  m.X23 = a.X20 * b.X03 + a.X21 * b.X13 + a.X22 * b.X23 + a.X23 * b.X33;
  m.X30 = a.X30 * b.X00 + a.X31 * b.X10 + a.X32 * b.X20 + a.X33 * b.X30;
  m.X31 = a.X30 * b.X01 + a.X31 * b.X11 + a.X32 * b.X21 + a.X33 * b.X31;
  m.X32 = a.X30 * b.X02 + a.X31 * b.X12 + a.X32 * b.X22 + a.X33 * b.X32;
  m.X33 = a.X30 * b.X03 + a.X31 * b.X13 + a.X32 * b.X23 + a.X33 * b.X33;
  return m;
}

Matrix Identity() {
  Matrix m;
  m.X00 = m.X11 = m.X22 = m.X33 = 1;
  return m;
}

Matrix Translate(Vec v) {
  Matrix m = Identity();
  m.X03 = v.X;
  m.X13 = v.Y;
  m.X23 = v.Z;
  return m;
}

// The axis is used as given, so it must have unit length. A quarter turn about Z takes (1, 0, 0)
// to (0, -1, 0), opposite to orient::Rotation.
Matrix Rotate(Vec axis, double a) {
  const double x = axis.X, y = axis.Y, z = axis.Z;
  const double c = std::cos(a), s = std::sin(a), t = 1 - c;
  Matrix m;
  m.X00 = t * x * x + c;
  m.X01 = t * x * y + s * z;
  m.X02 = t * x * z - s * y;
  m.X10 = t * x * y - s * z;
  m.X11 = t * y * y + c;
  m.X12 = t * y * z + s * x;
  m.X20 = t * x * z + s * y;
  m.X21 = t * y * z - s * x;
  m.X22 = t * z * z + c;
  m.X33 = 1;
  return m;
}

Matrix RotateTo(Vec a, Vec b) {
  const double dot = a.Dot(b);
  // Near-parallel directions leave here or below, because their cross product is too short to
  // normalize; this also keeps acos within its domain.
  if (dot >= 1 - 1e-12) return Identity();
  if (dot <= -1 + 1e-12) {
    // Opposite: a half turn about any axis at right angles to a.
    Vec p = a.Cross({1, 0, 0});
    // The cross product vanishes when a lies along X, so Y is used instead.
    if (p.Length() < 1e-6) p = a.Cross({0, 1, 0});
    return Rotate(p.Normalize(), M_PI);
  }
  // Rotate turns clockwise about its axis, so the axis b × a turns a towards b.
  return Rotate(b.Cross(a).Normalize(), std::acos(dot));
}

// The pack:: prefix is needed, since the plain name would find the member function.
Matrix Matrix::Translate(Vec v) const { return pack::Translate(v).Mul(*this); }
Matrix Matrix::Rotate(Vec axis, double a) const { return pack::Rotate(axis, a).Mul(*this); }

Box ToolMesh::BoundingBox() const {
  if (Triangles.empty()) return {};
  Box b = Triangles[0].BoundingBox();
  for (const Triangle& t : Triangles) {
    const Box tb = t.BoundingBox();
    b.Min = b.Min.Min(tb.Min);
    b.Max = b.Max.Max(tb.Max);
  }
  return b;
}

void ToolMesh::Translate(Vec v) {
  // The vertex normals stay as they are: a shift does not change directions.
  for (Triangle& t : Triangles) {
    t.V1 = t.V1.Add(v);
    t.V2 = t.V2.Add(v);
    t.V3 = t.V3.Add(v);
  }
}

void ToolMesh::MoveTo(Vec position, Vec anchor) {
  // With a box from 2 to 6 in X, an anchor of 0.5 is at 4, so position 10 shifts the mesh by 6.
  Translate(position.Sub(BoundingBox().Anchor(anchor)));
}

}  // namespace tessivar::pack
