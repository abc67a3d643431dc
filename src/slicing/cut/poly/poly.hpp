// Contour loops of one layer as the layer drawer keeps them (in image pixels, or in
// millimetres for the model tools' collector), and the loop offsets of erosion and dilation.
#pragma once

#include <vector>

namespace tessivar::poly {

struct Point {
  float X = 0, Y = 0;
  friend bool operator==(Point, Point) = default;
};

struct Polygon {
  std::vector<Point> Points;  // in order; a head-to-tail loop repeats its first point at the end
  bool Filled = false;        // an outer contour (solid inside); false for a hole
  bool Faulty = false;        // merged from open chains
  float Area = 0;             // unsigned, in the square of the points' unit

  // The polygon must not be empty.
  Point FirstPoint() const { return Points.front(); }
  // Appends the point unless it equals the last one.
  void AddPoint(float x, float y) {
    if (!Points.empty() && Points.back().X == x && Points.back().Y == y) return;
    Points.push_back({x, y});
  }
};

// Unsigned shoelace area summed in float32; 0 for fewer than 3 points.
float AreaCalc(const std::vector<Point>& pts);

// Offsets one closed loop by d (in the points' unit): positive adds material (grows an outer
// loop, shrinks a hole). Mitred joins; one or two resulting paths are returned as they are,
// a loop that falls apart into three or more is kept unchanged (and logged).
std::vector<std::vector<Point>> ErodeOffset(const std::vector<Point>& pts, bool filled, double d);

// The parts of a closed loop that may cross itself as the even-odd rule fills it: simple
// loops, those around filled parts with a positive shoelace sum, those around holes in them
// with a negative one. Points are snapped to a grid of 1 / scale (truncated).
std::vector<std::vector<Point>> EvenOddPieces(const std::vector<Point>& pts, double scale);

// ErodeOffset of every polygon; each resulting path keeps its polygon's flag and area.
std::vector<Polygon> OffsetPolygons(const std::vector<Polygon>& polys, double d);

}  // namespace tessivar::poly
