// The drawing model of layer images: straight-segment paths, the affine matrix, fill rules
// and the painter configuration that picks the printer's pixel order and coverage mode.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace tessivar::paths {

enum PathCmp : int { MoveToCmp = 0, LineToCmp = 1, CloseCmp = 2 };

// A path of straight segments in canvas pixels. A line-to on an empty path starts it.
struct Path {
  std::vector<PathCmp> Components;
  std::vector<double> Points;  // one x, y pair per move-to and line-to
  double x = 0, y = 0;         // the last point

  void MoveTo(double px, double py) {
    Components.push_back(MoveToCmp);
    Points.push_back(px);
    Points.push_back(py);
    x = px;
    y = py;
  }
  void LineTo(double px, double py) {
    if (Components.empty()) return MoveTo(px, py);
    Components.push_back(LineToCmp);
    Points.push_back(px);
    Points.push_back(py);
    x = px;
    y = py;
  }
  void Close() { Components.push_back(CloseCmp); }
  void Clear() {
    Components.clear();
    Points.clear();
  }
  bool Empty() const { return Components.empty(); }
};

// x' = a0·x + a2·y + a4, y' = a1·x + a3·y + a5.
struct Matrix {
  double a[6] = {1, 0, 0, 1, 0, 0};

  static Matrix Identity() { return {}; }
  bool IsIdentity() const {
    return a[0] == 1 && a[1] == 0 && a[2] == 0 && a[3] == 1 && a[4] == 0 && a[5] == 0;
  }
  void Transform(double& x, double& y) const {
    const double nx = a[0] * x + a[2] * y + a[4];
    const double ny = a[1] * x + a[3] * y + a[5];
    x = nx;
    y = ny;
  }
  double GetScale() const {
    const double p = 0.707106781 * (a[0] + a[1]);
    const double q = 0.707106781 * (a[2] + a[3]);
    return std::sqrt(p * p + q * q);
  }
};

// FillRulePositive lights where the winding number is above zero, a contour that runs with a
// positive shoelace sum in canvas coordinates (clockwise on the screen, y pointing down)
// counting +1: the union of solids that are drawn that way, minus holes drawn the other way.
enum FillRule : int { FillRuleEvenOdd = 0, FillRuleWinding = 1, FillRulePositive = 2 };
// Carried for the stroker; neither draws anything.
enum LineCap : int { RoundCap = 0, ButtCap = 1, SquareCap = 2 };
enum LineJoin : int { BevelJoin = 0, RoundJoin = 1, MiterJoin = 2 };

// A colour with its channels taken as stored (16-bit channel = 8-bit value × 257).
struct Color {
  uint8_t R = 0, G = 0, B = 0, A = 0;
  friend bool operator==(Color, Color) = default;
};

// Painter configuration: pixel order of the three-pixels-per-4-byte layout and coverage mode.
struct Config {
  enum PPPAMode : int { PPPANone = 0, RGBA8888 = 1, BGRA8888 = 2 };
  enum AntiAliasing : int { AANone = 0, Blended = 1, Thresholded = 2 };
  PPPAMode PppaMode = RGBA8888;
  AntiAliasing AntiAlias = Blended;
  bool Scale3bit = false;  // carried, not used by any painter
  // Every pixel the path covers is still 0 (a cleared canvas, painted once): the RGBA and
  // three-pixels painters then write partly covered pixels without reading them first.
  bool BlankBelow = false;
};

}  // namespace tessivar::paths
