/*
 * Measures contour loops and passes them through Clipper, which works on integer coordinates, so
 * points are scaled up, processed and scaled back to float. When the library throws, the caller
 * gets the input loop back instead of an error. OffsetPolygons runs ErodeOffset over the loops of
 * a layer and carries each loop's flag and area along.
 */
#include "slicing/cut/poly/poly.hpp"

#include <polyclipping/clipper.hpp>
#include <cmath>

#include "core/base/num.hpp"
#include "core/mlog/mlog.hpp"

namespace tessivar::poly {

float AreaCalc(const std::vector<Point>& pts) {
  const size_t n = pts.size();
  if (n < 3) return 0;
  float sum = 0;
  for (size_t i = 0; i < n; ++i) {
    // The modulo closes the loop; if the first point is repeated at the end, that closing pair
    // adds 0. A 2 × 3 rectangle from the origin sums to 0 + 6 + 6 + 0 = 12, so its area is 6.
    const Point a = pts[i], b = pts[(i + 1) % n];
    sum += a.X * b.Y - b.X * a.Y;
  }
  return std::fabs(sum) / 2;
}

namespace {

constexpr double kScale = 100000;

}  // namespace

std::vector<std::vector<Point>> ErodeOffset(const std::vector<Point>& pts, bool filled, double d) {
  ClipperLib::Path path;
  path.reserve(pts.size());
  for (const Point& p : pts)
    path.emplace_back(SaturatingCast<ClipperLib::cInt>(p.X * float(kScale)),
                      SaturatingCast<ClipperLib::cInt>(p.Y * float(kScale)));
  ClipperLib::ClipperOffset off(2, 0.25);
  off.AddPath(path, ClipperLib::jtMiter, ClipperLib::etClosedPolygon);
  ClipperLib::Paths out;
  try {
    // Clipper grows a loop for a positive delta, so the sign flips for a hole: d = 0.5 gives 50000
    // for an outer contour and -50000 for a hole, which narrows it.
    off.Execute(out, (filled ? d : -d) * kScale);
  } catch (const ClipperLib::clipperException& e) {
    // Coordinates beyond the library's range: keep the loop as it is.
    mlog::Add("Render", mlog::kError, "Erode failed:", e.what());
    return {pts};
  }
  if (out.size() >= 3) {
    mlog::Add("Render", mlog::kError,
              "Erode algorithm split polygon into many parts which could cause bad output, revert back to "
              "original polygon but end print could lose details");
    return {pts};
  }
  // No path at all is a valid result: a loop eroded away entirely yields an empty list.
  std::vector<std::vector<Point>> res;
  res.reserve(out.size());
  for (const ClipperLib::Path& p : out) {
    std::vector<Point> q;
    q.reserve(p.size());
    for (const ClipperLib::IntPoint& ip : p)
      q.push_back({float(double(ip.X) / kScale), float(double(ip.Y) / kScale)});
    res.push_back(std::move(q));
  }
  return res;
}

std::vector<std::vector<Point>> EvenOddPieces(const std::vector<Point>& pts, double scale) {
  ClipperLib::Path path;
  path.reserve(pts.size());
  for (const Point& p : pts)
    path.emplace_back(SaturatingCast<ClipperLib::cInt>(double(p.X) * scale),
                      SaturatingCast<ClipperLib::cInt>(double(p.Y) * scale));
  ClipperLib::Paths out;
  try {
    ClipperLib::SimplifyPolygon(path, out, ClipperLib::pftEvenOdd);
  } catch (const ClipperLib::clipperException&) {
    return {pts};  // beyond the library's range: the loop as it is
  }
  std::vector<std::vector<Point>> res;
  res.reserve(out.size());
  for (const ClipperLib::Path& p : out) {
    std::vector<Point> q;
    q.reserve(p.size());
    for (const ClipperLib::IntPoint& ip : p) q.push_back({float(double(ip.X) / scale), float(double(ip.Y) / scale)});
    res.push_back(std::move(q));
  }
  return res;
}

std::vector<Polygon> OffsetPolygons(const std::vector<Polygon>& polys, double d) {
  std::vector<Polygon> out;
  out.reserve(polys.size());
  // The area stays the one measured before the offset. A vanished loop adds no entry and a split
  // one adds two, so indices in the result need not match those of polys.
  for (const Polygon& p : polys)
    for (std::vector<Point>& pts : ErodeOffset(p.Points, p.Filled, d))
      out.push_back(Polygon{std::move(pts), p.Filled, false, p.Area});
  return out;
}

}  // namespace tessivar::poly
