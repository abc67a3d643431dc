#include "tools/pack/tree.hpp"

#include <algorithm>
#include <array>

namespace tessivar::pack {

namespace {

Box majorBox(const std::vector<Box>& boxes, int axis, bool side, double p) {
  Box major;
  for (const Box& b : boxes)
    if (side ? b.Min[axis] <= p : b.Max[axis] >= p) major = major.Extend(b);
  return major;
}

// A union of boxes that knows when it holds none (a list without zero boxes extended from the
// zero box gives the same).
struct Union {
  bool any = false;
  Box b;
  void Add(const Box& x) {
    if (!any) {
      b = x;
      any = true;
    } else {
      b.Min = b.Min.Min(x.Min);
      b.Max = b.Max.Max(x.Max);
    }
  }
  void Add(const Union& u) {
    if (u.any) Add(u.b);
  }
  Box Get() const { return any ? b : Box{}; }
};

// Writes the node of the list at entry k and, while depth lasts, its children.
void buildNode(std::vector<Box>& out, size_t k, const std::vector<Box>& boxes, int depth) {
  const Box box = BoxForBoxes(boxes).Offset(kTreePadding);
  out[k] = box;
  if (depth == 0) return;
  const std::array<double, kCandidates> scores = candidateScores(boxes, box);
  double best = box.Volume();
  int bestAxis = -1;
  bool bestSide = false;
  double bestP = 0;
  for (bool side : {false, true})
    for (int j = 1; j < 16; ++j)
      for (int axis = 0; axis < 3; ++axis) {
        const double score = scores[candidateIndex(side, j, axis)];
        if (score < best) {
          best = score;
          bestAxis = axis;
          bestSide = side;
          bestP = candidatePosition(box, j, axis);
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

double candidatePosition(const Box& node, int j, int axis) {
  return node.Min[axis] + (node.Max[axis] - node.Min[axis]) * j / 16;
}

std::array<double, kCandidates> candidateScores(const std::vector<Box>& boxes, const Box& node) {
  std::array<double, kCandidates> out{};
  // The major boxes of one axis and side are nested (a higher position takes more boxes with
  // side = true, fewer with side = false), and so is being contained in them: each box is
  // placed once by the first (or last) candidate that takes it, instead of every candidate
  // passing over the whole list. A zero box in the list would count as no box at all when it
  // comes first; such lists take the direct way.
  for (const Box& b : boxes)
    if (b.IsZero()) {
      for (bool side : {false, true})
        for (int j = 1; j < 16; ++j)
          for (int axis = 0; axis < 3; ++axis)
            out[candidateIndex(side, j, axis)] =
                partitionScore(boxes, axis, side, candidatePosition(node, j, axis));
      return out;
    }
  for (int axis = 0; axis < 3; ++axis) {
    double p[17];
    for (int j = 1; j < 16; ++j) p[j] = candidatePosition(node, j, axis);
    for (bool side : {false, true}) {
      // side = true: box b is taken by candidates first(b) .. 15, first(b) in 1..16.
      // side = false: by candidates 1 .. last(b), last(b) in 0..15.
      auto takes = [&](const Box& b, int j) { return side ? b.Min[axis] <= p[j] : b.Max[axis] >= p[j]; };
      Union bucket[17];
      for (const Box& b : boxes) {
        int lo = 1, hi = 16;  // side = true: the first j in 1..15 that takes b, 16 if none
        if (side) {
          while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (takes(b, mid)) hi = mid; else lo = mid + 1;
          }
          bucket[lo].Add(b);
        } else {
          lo = 0, hi = 15;  // the last j in 1..15 that takes b, 0 if none
          while (lo < hi) {
            const int mid = (lo + hi + 1) / 2;
            if (takes(b, mid)) lo = mid; else hi = mid - 1;
          }
          bucket[lo].Add(b);
        }
      }
      Box major[16];
      Union acc;
      if (side) {
        for (int j = 1; j < 16; ++j) {
          acc.Add(bucket[j]);
          major[j] = acc.Get();
        }
      } else {
        for (int j = 15; j >= 1; --j) {
          acc.Add(bucket[j]);
          major[j] = acc.Get();
        }
      }
      // Contained: side = true from first(b) on, side = false up to last(b).
      Union inner[17];
      for (const Box& b : boxes) {
        int lo, hi;
        if (side) {
          lo = 1, hi = 16;
          while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (major[mid].ContainsBox(b)) hi = mid; else lo = mid + 1;
          }
        } else {
          lo = 0, hi = 15;
          while (lo < hi) {
            const int mid = (lo + hi + 1) / 2;
            if (major[mid].ContainsBox(b)) lo = mid; else hi = mid - 1;
          }
        }
        inner[lo].Add(b);
      }
      Union minor;
      Box minors[16];
      if (side) {
        // Not contained at j: first(b) > j.
        for (int j = 15; j >= 1; --j) {
          minor.Add(inner[j + 1]);
          minors[j] = minor.Get();
        }
      } else {
        // Not contained at j: last(b) < j.
        for (int j = 1; j < 16; ++j) {
          minor.Add(inner[j - 1]);
          minors[j] = minor.Get();
        }
      }
      for (int j = 1; j < 16; ++j)
        out[candidateIndex(side, j, axis)] = major[j].Volume() + minors[j].Volume() -
                                             major[j].Intersection(minors[j]).Volume();
    }
  }
  return out;
}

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
