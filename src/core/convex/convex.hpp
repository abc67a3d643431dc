// Convex hull of points in the plane by the monotone-chain method. The base-plate builder
// uses it for the outline that a plate follows under a model.
#pragma once

#include <cstddef>
#include <vector>

namespace tessivar::convex {

struct Point {
  double X = 0;
  double Y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// Ascending order by X, then Y. A NaN coordinate sorts after every number on its axis, so the
// order stays a strict weak order (an unordered comparison would let the sort read past the
// list) and lists without NaN sort exactly by X, then Y.
bool Less(const Point& a, const Point& b);

class PointList {
 public:
  explicit PointList(std::vector<Point>& pts) : p_(pts) {}
  size_t Len() const { return p_.size(); }
  bool Less(size_t i, size_t j) const { return convex::Less(p_[i], p_[j]); }
  void Swap(size_t i, size_t j);

 private:
  std::vector<Point>& p_;
};

// The hull counter-clockwise from the point with the smallest X (smallest Y among equals),
// without repeating the first point; collinear and repeated points on the hull are dropped.
// Fewer than 4 points come back exactly as given. The caller's list is sorted in place.
std::vector<Point> Compute(std::vector<Point>& points);

// One chain of the hull over points in sorted order: keeps only left turns.
std::vector<Point> halfHull(const std::vector<Point>& sorted);

}  // namespace tessivar::convex
