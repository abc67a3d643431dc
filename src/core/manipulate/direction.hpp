// Direction helpers of the support-tree builders: spherical angles, planar rotation and the
// quaternion that turns one direction onto another.
#pragma once

#include <utility>

#include "core/tri/vertex.hpp"

namespace tessivar::manipulate {

using tri::Vertex;

// w is the scalar part.
struct Quaternion {
  double W = 0, X = 0, Y = 0, Z = 0;
  friend bool operator==(const Quaternion&, const Quaternion&) = default;
};

// (polar from +Z, azimuth from +X towards +Y) of a unit vector, radians.
std::pair<float, float> ToSpheric(float x, float y, float z);
// The unit vector of (polar, azimuth).
Vertex FromSpheric(float polar, float azimuth);
// (x, y) turned counter-clockwise by angle radians.
std::pair<float, float> RotateVec(float angle, float x, float y);
// The unit quaternion that turns the direction of from onto that of to; a zero-length result
// is (0, 0, 0, 0). A zero input direction gives NaN components.
Quaternion SetFrom2Vecs(Vertex from, Vertex to);
// q v q*, products in float32.
Vertex ApplyQuaternion(Vertex v, const Quaternion& q);

}  // namespace tessivar::manipulate
