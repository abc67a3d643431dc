#include "tools/pack/tree.hpp"

#include <algorithm>

namespace tessivar::pack {

namespace {

Box majorBox(const std::vector<Box>& boxes, int axis, bool side, double p) {
  Box major;
  for (const Box& b : boxes)
    if (side ? b.Min[axis] <= p : b.Max[axis] >= p) major = major.Extend(b);
  return major;
}

// Writes the node of the list at entry k and, while depth lasts, its children.
void buildNode(std::vector<Box>& out, size_t k, const std::vector<Box>& boxes, int depth) {
  const Box box = BoxForBoxes(boxes).Offset(kTreePadding);
  out[k] = box;
  if (depth == 0) return;
  double best = box.Volume();
  int bestAxis = -1;
  bool bestSide = false;
  double bestP = 0;
  for (bool side : {false, true})
    for (int j = 1; j < 16; ++j)
      for (int axis = 0; axis < 3; ++axis) {
        const double p = box.Min[axis] + (box.Max[axis] - box.Min[axis]) * j / 16;
        const double score = partitionScore(boxes, axis, side, p);
        if (score < best) {
          best = score;
          bestAxis = axis;
          bestSide = side;
          bestP = p;
        }
      }
  if (bestAxis < 0) return;
  auto [left, right] = partition(boxes, bestAxis, bestSide, bestP);
  buildNode(out, 2 * k + 1, left, depth - 1);
  buildNode(out, 2 * k + 2, right, depth - 1);
}

bool intersects(const std::vector<Box>& a, const std::vector<Box>& b, Vec ta, Vec tb, size_t i,
                size_t j) {
  const Box& ba = a[i];
  const Box& bb = b[j];
  if (ba.IsZero() || bb.IsZero()) return false;
  const Box x = ba.Translate(ta), y = bb.Translate(tb);
  if (x.Min.X > y.Max.X || y.Min.X > x.Max.X || x.Min.Y > y.Max.Y || y.Min.Y > x.Max.Y ||
      x.Min.Z > y.Max.Z || y.Min.Z > x.Max.Z)
    return false;
  const size_t i1 = 2 * i + 1, i2 = 2 * i + 2, j1 = 2 * j + 1, j2 = 2 * j + 2;
  const bool leafA = i1 >= a.size(), leafB = j1 >= b.size();
  if (leafA && leafB) return true;
  if (leafA) return intersects(a, b, ta, tb, i, j1) || intersects(a, b, ta, tb, i, j2);
  if (leafB) return intersects(a, b, ta, tb, i1, j) || intersects(a, b, ta, tb, i2, j);
  return intersects(a, b, ta, tb, i1, j1) || intersects(a, b, ta, tb, i1, j2) ||
         intersects(a, b, ta, tb, i2, j1) || intersects(a, b, ta, tb, i2, j2);
}

}  // namespace

double partitionScore(const std::vector<Box>& boxes, int axis, bool side, double p) {
  const Box major = majorBox(boxes, axis, side, p);
  Box minor;
  for (const Box& b : boxes)
    if (!major.ContainsBox(b)) minor = minor.Extend(b);
  return major.Volume() + minor.Volume() - major.Intersection(minor).Volume();
}

std::pair<std::vector<Box>, std::vector<Box>> partition(const std::vector<Box>& boxes, int axis,
                                                        bool side, double p) {
  const Box major = majorBox(boxes, axis, side, p);
  std::vector<Box> a, b;
  for (const Box& x : boxes) (major.ContainsBox(x) ? a : b).push_back(x);
  if (side) return {std::move(a), std::move(b)};
  return {std::move(b), std::move(a)};
}

Tree NewTreeForMesh(const ToolMesh& mesh, int depth) {
  depth = std::clamp(depth, 0, kMaxTreeDepth);
  std::vector<Box> boxes;
  boxes.reserve(mesh.Triangles.size());
  for (const Triangle& t : mesh.Triangles) boxes.push_back(t.BoundingBox());
  Tree tree;
  tree.Boxes.assign((size_t(1) << (depth + 1)) - 1, Box{});
  buildNode(tree.Boxes, 0, boxes, depth);
  return tree;
}

Tree Tree::Transform(const Matrix& m) const {
  Tree t;
  t.Boxes.reserve(Boxes.size());
  for (const Box& b : Boxes) t.Boxes.push_back(b.IsZero() ? b : b.Transform(m));
  return t;
}

bool Tree::Intersects(const Tree& b, Vec t1, Vec t2) const {
  if (Boxes.empty() || b.Boxes.empty()) return false;
  return intersects(Boxes, b.Boxes, t1, t2, 0, 0);
}

}  // namespace tessivar::pack
