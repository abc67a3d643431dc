/*
 * Replays a path as calls on a Flattener, and holds the stages that turn such calls into stroke
 * outlines and dashes. Each stage sends its results to the next one it was given, so a stroker
 * placed behind the dash converter outlines every dash as a contour of its own. The stroker
 * gathers both sides of a contour and emits them at End, which also resets it, so a MoveTo has to
 * follow End before further lines.
 */
#include "slicing/raster/flatten/flattener.hpp"

#include <cmath>

namespace tessivar::flatten {

void Flatten(const paths::Path& path, Flattener& f, double) {
  size_t j = 0;
  double startX = 0, startY = 0;
  for (paths::PathCmp cmp : path.Components) {
    switch (cmp) {
      case paths::MoveToCmp:
        if (j + 1 >= path.Points.size()) return;  // a malformed path ends here
        startX = path.Points[j];
        startY = path.Points[j + 1];
        // Ends the contour before this one; at j == 0 no points have been read, so there is none
        // to end.
        if (j != 0) f.End();
        f.MoveTo(startX, startY);
        j += 2;
        break;
      case paths::LineToCmp:
        if (j + 1 >= path.Points.size()) return;
        f.LineTo(path.Points[j], path.Points[j + 1]);
        f.LineJoin();
        j += 2;
        break;
      case paths::CloseCmp:
        f.LineTo(startX, startY);
        f.Close();
        break;
    }
  }
  f.End();
}

// Offsets the segment by its normal, scaled to HalfLineWidth. From (0,0) to (10,0) with half width
// 2 the normal is (0,-2): vertices_ gets (0,-2), (10,-2) and rewind_ gets (0,2), (10,2).
void LineStroker::LineTo(double x, double y) {
  const double dx = x - x_, dy = y - y_;
  const double d = std::sqrt(dx * dx + dy * dy);
  // A segment of no length has no direction, and going on would divide by zero.
  if (d == 0) return;
  const double h = HalfLineWidth;
  nx_ = dy * h / d;
  ny_ = -(h * dx / d);
  vertices_.insert(vertices_.end(), {x_ + nx_, y_ + ny_, x + nx_, y + ny_});
  rewind_.insert(rewind_.end(), {x_ - nx_, y_ - ny_, x - nx_, y - ny_});
  x_ = x;
  y_ = y;
}

void LineStroker::Close() {
  if (vertices_.size() >= 2) {
    const double vx = vertices_[0], vy = vertices_[1], rx = rewind_[0], ry = rewind_[1];
    vertices_.insert(vertices_.end(), {vx, vy});
    rewind_.insert(rewind_.end(), {rx, ry});
  }
}

void LineStroker::End() {
  if (vertices_.size() >= 2) {
    next_.MoveTo(vertices_[0], vertices_[1]);
    for (size_t i = 2; i + 1 < vertices_.size(); i += 2) next_.LineTo(vertices_[i], vertices_[i + 1]);
    // Walks the other side backwards, so that the outline goes round the stroke instead of
    // crossing it.
    for (size_t i = rewind_.size(); i >= 2; i -= 2) next_.LineTo(rewind_[i - 2], rewind_[i - 1]);
    next_.LineTo(vertices_[0], vertices_[1]);
    next_.End();
  }
  vertices_.clear();
  rewind_.clear();
  x_ = y_ = nx_ = ny_ = 0;
}

DashVertexConverter::DashVertexConverter(Flattener& next, double dashOffset, std::vector<double> dash)
    : next_(next), dash_(std::move(dash)), dashOffset_(dashOffset) {
  // A pattern with a negative, non-finite or no total length never advances along the line:
  // the stroke is drawn solid instead of looping.
  double total = 0;
  bool valid = std::isfinite(dashOffset);
  for (double d : dash_) {
    valid = valid && std::isfinite(d) && d >= 0;
    total += d;
  }
  if (!valid || !(total > 0)) dash_.clear();
}

void DashVertexConverter::MoveTo(double x, double y) {
  next_.MoveTo(x, y);
  x_ = x;
  y_ = y;
  // Each contour starts the pattern afresh at the offset.
  distance_ = dashOffset_;
  currentDash_ = 0;
}

void DashVertexConverter::LineTo(double x, double y) {
  if (dash_.empty()) return next_.LineTo(x, y);
  const size_t count = dash_.size();
  // With dashes {3, 2} and offset 6, the first loop skips 3 and 2, leaving 2 units of the first
  // dash to draw.
  double rest = dash_[currentDash_] - distance_;
  // A pattern of no length (or one that never advances) would never end the loops below.
  for (size_t guard = 0; rest < 0 && guard < 4 * count + 1024; ++guard) {
    distance_ -= dash_[currentDash_];
    currentDash_ = (currentDash_ + 1) % count;
    rest = dash_[currentDash_] - distance_;
  }
  if (!(rest >= 0)) rest = 0;
  double d = std::hypot(x - x_, y - y_);
  // Dashes {3, 2} on a fresh line of length 9 draw 0 to 3 and 5 to 8, and the last unit falls in a
  // gap.
  for (size_t guard = 0; d >= rest && guard < (1u << 20); ++guard) {
    const double k = d > 0 ? rest / d : 0;
    const double lx = x_ + k * (x - x_), ly = y_ + k * (y - y_);
    if (currentDash_ % 2 == 0) {
      next_.LineTo(lx, ly);
    } else {
      next_.End();
      next_.MoveTo(lx, ly);
    }
    d -= rest;
    x_ = lx;
    y_ = ly;
    currentDash_ = (currentDash_ + 1) % count;
    rest = dash_[currentDash_];
  }
  distance_ = d;
  if (currentDash_ % 2 == 0) {
    next_.LineTo(x, y);
  } else {
    next_.End();
    next_.MoveTo(x, y);
  }
  if (distance_ >= dash_[currentDash_]) {
    distance_ -= dash_[currentDash_];
    currentDash_ = (currentDash_ + 1) % count;
  }
  x_ = x;
  y_ = y;
}

}  // namespace tessivar::flatten
