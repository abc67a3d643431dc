/*
 * Sorts the points both ways, runs the same left-turn scan over each order, and joins the two
 * chains into one hull.
 */
#include "core/convex/convex.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tessivar::convex {

namespace {

// a < b on one axis with NaN above every number and equal to itself.
inline bool axisLess(double a, double b) {
  const bool an = std::isnan(a), bn = std::isnan(b);
  if (an || bn) return !an && bn;
  return a < b;
}

inline bool axisEqual(double a, double b) {
  const bool an = std::isnan(a), bn = std::isnan(b);
  if (an || bn) return an && bn;
  return a == b;
}

}  // namespace

bool Less(const Point& a, const Point& b) {
  if (axisEqual(a.X, b.X)) return axisLess(a.Y, b.Y);
  return axisLess(a.X, b.X);
}

void PointList::Swap(size_t i, size_t j) { std::swap(p_[i], p_[j]); }

std::vector<Point> halfHull(const std::vector<Point>& sorted) {
  std::vector<Point> st;
  st.reserve(sorted.size());
  for (const Point& p : sorted) {
    while (st.size() >= 2) {
      const Point& a = st[st.size() - 2];
      const Point& b = st[st.size() - 1];
      // Cross product of the steps a to b and b to p, positive for a left turn. For (0,0), (1,0),
      // (2,0) it is 1 * 0 - 0 * 1 = 0, so the middle point is dropped.
      const double turn = (b.X - a.X) * (p.Y - b.Y) - (b.Y - a.Y) * (p.X - b.X);
      if (turn > 0) break;
      st.pop_back();
    }
    st.push_back(p);
  }
  return st;
}

std::vector<Point> Compute(std::vector<Point>& points) {
  if (points.size() < 4) return points;
  std::vector<Point> desc = points;
  std::sort(points.begin(), points.end(), Less);
  std::sort(desc.begin(), desc.end(), [](const Point& a, const Point& b) { return Less(b, a); });
  std::vector<Point> hull = halfHull(points);
  const std::vector<Point> upper = halfHull(desc);
  // Both chains contain the two extreme points, so the upper one gives only its inner points; with
  // two or fewer there are none.
  if (upper.size() > 2) hull.insert(hull.end(), upper.begin() + 1, upper.end() - 1);
  return hull;
}

}  // namespace tessivar::convex
