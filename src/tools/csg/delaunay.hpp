// 2D Delaunay triangulation of a point set and of a simple polygon (CGAL; the one source that
// includes it).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/base/error.hpp"

namespace tessivar::csg {

using Point2 = std::array<double, 2>;
using IndexTri = std::array<uint32_t, 3>;

// The triangles of the points' Delaunay triangulation as indices into the list, each listed
// clockwise (X to the right, Y up). Points that do not span a plane (fewer than three, all on
// one line, or not finite) are an error. Of equal points only one is used.
Result<std::vector<IndexTri>> Triangulate(std::span<const Point2> points);

// The triangles that fill a simple polygon (its corners in order, either way round), as
// indices into the ring, each listed counter-clockwise; exactly n - 2 of them, using only the
// ring's corners. A ring that is not simple (edges that cross or overlap, equal corners, a
// corner on another edge) or that has no area is an error. Expected O(n log n).
Result<std::vector<IndexTri>> TriangulatePolygon(std::span<const Point2> ring);

}  // namespace tessivar::csg
