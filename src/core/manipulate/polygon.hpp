// Polygon helpers in the XY plane (only X and Y of each point matter) and the point-in-
// cylinder test. float32 throughout, in the written order.
#pragma once

#include <vector>

#include "core/tri/vertex.hpp"

namespace tessivar::manipulate {

using tri::Vertex;
using Polygon = std::vector<Vertex>;

// Even-odd crossing rule; fewer than 3 points is never inside.
bool InPolygon(const Polygon& polygon, float x, float y);
// The area centroid (z = 0); a polygon of zero area gives non-finite values.
Vertex Centroid(const Polygon& polygon);
// Scales X and Y about the centroid, in place; Z is kept. Returns the same polygon.
Polygon& Scale(Polygon& polygon, float factor);
// |half the shoelace sum|, the last point joined to the first.
float PolygonArea(const Polygon& polygon);
// Whether p lies between the end planes through a and b (inclusive) and within radius r of
// the axis a-b.
bool IsInCylinder(Vertex a, Vertex b, float r, Vertex p);

}  // namespace tessivar::manipulate
