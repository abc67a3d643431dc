// The 2D types in which a cut through a mesh travels: the segment where a slicing plane
// crosses one triangle (Point), a chain of such segments forming a contour loop (Points),
// and one support point as exchanged with the web application (SupportPoint).
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "core/base/error.hpp"
#include "core/json/json.hpp"

namespace tessivar::point {

// One segment in the XY plane of a layer, in millimetres, with the triangle that gave it.
struct Point {
  float X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
  uint32_t TriID = 0;

  friend bool operator==(const Point& a, const Point& b) = default;
};

// A chain of segments; closed when the end of its last segment meets the start of its first.
class Points : public std::vector<Point> {
 public:
  using std::vector<Point>::vector;

  // Orients every segment in place so that each starts where the previous one ends.
  void OrderLines();
  // Even-odd test of (x, y) against the polygon of the segment starts (float32 arithmetic).
  bool InPolygon(float x, float y) const;
};

// Any end of a lies within tol of any end of b, on both axes, strictly.
bool Close(const Point& a, const Point& b, float tol);

struct MergeResult {
  std::vector<Points> loops;  // the closed loops
  std::string report;         // "" or "line: " followed by the passes' entries
  bool allJoined = true;      // no loop stayed open
};

// Joins open loops under growing tolerances (0.001 to 2 mm); loops that never close are
// dropped and counted in the report.
MergeResult MergeFaultyLoops(std::vector<Points> loops);

// One support point as exchanged with the web application.
struct SupportPoint {
  uint32_t ID = 0;
  float HeadFrontRadius = 0;
  bool IsNewIsland = false;
  float Nx = 0, Ny = 0, Nz = 0;
  float X = 0, Y = 0, Z = 0;

  // The 3D distance of the two positions (double precision) is below d.
  bool IsCloserThan(const SupportPoint& other, float d) const;

  void WriteJSON(json::Writer& w) const;
  // Missing keys keep their zero values; a value of the wrong type is an error.
  static Result<SupportPoint> FromJSON(const json::Json& j);

  friend bool operator==(const SupportPoint& a, const SupportPoint& b) = default;
};

// Numbers the points in list order from firstID and marks each as a new island.
std::vector<SupportPoint> JSONPointsToPoints(std::vector<SupportPoint> points, uint32_t firstID);

}  // namespace tessivar::point
