// The graphic state of a drawing context and the path operations on it.
#pragma once

#include <vector>

#include "slicing/raster/paths/paths.hpp"

namespace tessivar::flatten {

// Plain values that the context below overwrites one at a time; copying the struct copies the dash
// list too.
struct ContextStack {
  paths::Matrix Tr;
  paths::Path Path;
  double LineWidth = 0;
  std::vector<double> Dash;
  double DashOffset = 0;
  paths::Color StrokeColor{136, 136, 136, 255};
  paths::Color FillColor{221, 221, 221, 255};
  // Even-odd leaves an area inside two nested contours unfilled, whichever way they run.
  paths::FillRule FillRule = paths::FillRuleEvenOdd;
  paths::LineCap Cap = paths::RoundCap;
  paths::LineJoin Join = paths::RoundJoin;
  paths::Config Config;
};

// The setters only store into Current, unchecked, and a later call replaces the earlier value.
class StackGraphicContext {
 public:
  ContextStack Current;

  // Drops the path alone; colours, width, dashes and matrix carry over to the next one.
  void BeginPath() { Current.Path.Clear(); }
  void MoveTo(double x, double y) { Current.Path.MoveTo(x, y); }
  void LineTo(double x, double y) { Current.Path.LineTo(x, y); }
  void Close() { Current.Path.Close(); }
  void SetFillColor(paths::Color c) { Current.FillColor = c; }
  void SetStrokeColor(paths::Color c) { Current.StrokeColor = c; }
  void SetLineWidth(double w) { Current.LineWidth = w; }
  void SetFillRule(paths::FillRule r) { Current.FillRule = r; }
  void SetLineDash(std::vector<double> dash, double offset) {
    Current.Dash = std::move(dash);
    Current.DashOffset = offset;
  }
  // Replaces the matrix rather than multiplying it into the old one.
  void SetMatrixTransform(paths::Matrix m) { Current.Tr = m; }
  void SetConfig(paths::Config c) { Current.Config = c; }
};

}  // namespace tessivar::flatten
