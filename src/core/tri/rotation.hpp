// Rotation of planar point sets into the horizontal plane, used by the point-in-polygon test
// of Vertex (Vertex::InPolygon), which tests a polygon in its own plane.
#pragma once

#include <vector>

#include "core/tri/vertex.hpp"

namespace tessivar::tri {

// The unit normal of the plane through the first three points,
// normalize((p0 - p1) x (p0 - p2)), the triangle normal of (p0, p1, p2) without a guard:
// collinear points, and lists of fewer than three points, give NaN components.
Vertex FindPlaneFromPoints(const std::vector<Vertex>& points);

// Rotates every point by the rotation that turns the direction n onto +Z (for n straight
// down, a half turn about X).
void RotateVerticesInPlace(std::vector<Vertex>& points, Vertex n);
std::vector<Vertex> RotateVertices(const std::vector<Vertex>& points, Vertex n);

}  // namespace tessivar::tri
