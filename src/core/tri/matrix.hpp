// The 4x4 float32 matrix of the geometry: camera and projection matrices of the model preview,
// translations, scalings and rotations, and the placement matrices exchanged with the browser.
//
// Row-major fields: Xrc is row r, column c. Points are column vectors multiplied from the right
// (p' = M·p), so a translation sits in the last column. The builder methods return the new step
// multiplied on the left (T·m): the new step is applied after m. Products are float32 in the
// written order; trigonometric functions are taken in double and rounded to float32.
#pragma once

#include "core/base/error.hpp"
#include "core/json/json.hpp"
#include "core/tri/vertex.hpp"

namespace tessivar::tri {

struct Matrix {
  float X00 = 0, X01 = 0, X02 = 0, X03 = 0;
  float X10 = 0, X11 = 0, X12 = 0, X13 = 0;
  float X20 = 0, X21 = 0, X22 = 0, X23 = 0;
  float X30 = 0, X31 = 0, X32 = 0, X33 = 0;

  // Receiver · b.
  Matrix Mul(const Matrix& b) const {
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

  Matrix Translate(Vertex v) const;
  Matrix Scale(Vertex v) const;
  // Angle in radians.
  Matrix Rotate(Vertex v, double a) const;
  Matrix RotateTo(Vertex a, Vertex b, float eps) const;
  // fovy in degrees.
  Matrix Perspective(float fovy, float aspect, float zNear, float zFar) const;

  // The first three rows applied to (v, 1); nothing is divided by w.
  Vertex MulPosition(Vertex v) const {
    return {X00 * v.X + X01 * v.Y + X02 * v.Z + X03, X10 * v.X + X11 * v.Y + X12 * v.Z + X13,
            X20 * v.X + X21 * v.Y + X22 * v.Z + X23};
  }
  // All four rows applied to (v, 1).
  VectorW MulPositionW(Vertex v) const {
    return {X00 * v.X + X01 * v.Y + X02 * v.Z + X03, X10 * v.X + X11 * v.Y + X12 * v.Z + X13,
            X20 * v.X + X21 * v.Y + X22 * v.Z + X23, X30 * v.X + X31 * v.Y + X32 * v.Z + X33};
  }
  // The upper-left 3x3 block applied to v, then normalised.
  Vertex MulDirection(Vertex v) const {
    return Vertex{X00 * v.X + X01 * v.Y + X02 * v.Z, X10 * v.X + X11 * v.Y + X12 * v.Z,
                  X20 * v.X + X21 * v.Y + X22 * v.Z}
        .Normalize();
  }
  // The tight axis-aligned box of the transformed box (exact for affine matrices; the bottom
  // row is not used).
  Box MulBox(const Box& box) const;

  // JSON form {"X00":..,...,"X33":..}.
  void WriteJSON(json::Writer& w) const;
  // Keys that are absent or null leave 0; a key holding anything but a number, or a number
  // beyond the float32 range, is an error.
  static Result<Matrix> FromJSON(const json::Json& j);

  friend bool operator==(const Matrix&, const Matrix&) = default;
};
static_assert(sizeof(Matrix) == 64);

Matrix Identity();
// The perspective projection of the view frustum with these clip planes, into clip
// coordinates with -w <= z <= w.
Matrix Frustum(float l, float r, float b, float t, float n, float f);
// fovy in degrees, used whole (not halved): it is half the vertical field of view.
Matrix Perspective(float fovy, float aspect, float zNear, float zFar);
// The view matrix of a camera at eye looking at center, up the upward hint.
Matrix LookAt(Vertex eye, Vertex center, Vertex up);
// Rotation by a radians about v, clockwise seen from the tip of v towards the origin:
// Rotate((0,0,1), pi/2) takes (1,0,0) to (0,-1,0).
Matrix Rotate(Vertex v, double a);
// The rotation that takes the unit direction a onto the unit direction b.
Matrix RotateTo(Vertex a, Vertex b, float eps);
// From clip coordinates (after division by w) to the pixels of a w x h image, y downward,
// depth mapped to 0..1.
Matrix Screen(int w, int h);

// Relative float32 comparison: equal values, or a difference below eps relative to |x| + |y|
// (absolute, scaled by the smallest normal float, near zero).
bool FloatAlmostEqual(float x, float y, float eps);

}  // namespace tessivar::tri
