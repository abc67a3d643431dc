// The graphic state of a drawing context and the path operations on it.
#pragma once

#include <vector>

#include "slicing/raster/paths/paths.hpp"

namespace tessivar::draw2dbase {

struct ContextStack {
  draw2d::Matrix Tr;
  draw2d::Path Path;
  double LineWidth = 0;
  std::vector<double> Dash;
  double DashOffset = 0;
  draw2d::Color StrokeColor{136, 136, 136, 255};
  draw2d::Color FillColor{221, 221, 221, 255};
  draw2d::FillRule FillRule = draw2d::FillRuleEvenOdd;
  draw2d::LineCap Cap = draw2d::RoundCap;
  draw2d::LineJoin Join = draw2d::RoundJoin;
  draw2d::Config Config;
};

class StackGraphicContext {
 public:
  ContextStack Current;

  void BeginPath() { Current.Path.Clear(); }
  void MoveTo(double x, double y) { Current.Path.MoveTo(x, y); }
  void LineTo(double x, double y) { Current.Path.LineTo(x, y); }
  void Close() { Current.Path.Close(); }
  void SetFillColor(draw2d::Color c) { Current.FillColor = c; }
  void SetStrokeColor(draw2d::Color c) { Current.StrokeColor = c; }
  void SetLineWidth(double w) { Current.LineWidth = w; }
  void SetFillRule(draw2d::FillRule r) { Current.FillRule = r; }
  void SetLineDash(std::vector<double> dash, double offset) {
    Current.Dash = std::move(dash);
    Current.DashOffset = offset;
  }
  void SetMatrixTransform(draw2d::Matrix m) { Current.Tr = m; }
  void SetConfig(draw2d::Config c) { Current.Config = c; }
};

}  // namespace tessivar::draw2dbase
