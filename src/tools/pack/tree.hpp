// Box trees for the packer's collision test: a complete binary tree of padded boxes around a
// mesh's triangles, kept flat (the children of entry k at 2k+1 and 2k+2). Two trees collide
// when some pair of their leaves' boxes touch; the test prunes at every pair that does not.
#pragma once

#include <array>
#include <vector>

#include "tools/pack/geometry.hpp"

namespace tessivar::pack {

// Every node box is its triangles' box grown by this much on all sides (mm).
inline constexpr double kTreePadding = 2.5;
// Depth is clamped to this: a tree holds 2^(depth+1) − 1 boxes.
inline constexpr int kMaxTreeDepth = 20;

struct Tree {
  std::vector<Box> Boxes;  // entry 0 is the root; an entry no node fills is the zero box

  // Every box replaced by the axis-aligned box around it transformed; zero boxes stay zero.
  Tree Transform(const Matrix& m) const;
  // True when this tree shifted by t1 and b shifted by t2 collide (touching boxes collide).
  bool Intersects(const Tree& b, Vec t1, Vec t2) const;
};

// The tree of the mesh where it stands.
Tree NewTreeForMesh(const ToolMesh& mesh, int depth);

// ---- Steps of the tree build (public for tests) ----
// The score of splitting at p on the axis: the volumes of the two sides' boxes less their
// overlap; side picks the boxes whose minimum is at most p (true) or whose maximum is at
// least p (false) for the major side.
double partitionScore(const std::vector<Box>& boxes, int axis, bool side, double p);
// The split candidates of a node: side false then true, positions j/16 for j = 1..15 of the
// node's (padded) box, axes X, Y, Z.
inline constexpr int kCandidates = 90;
constexpr int candidateIndex(bool side, int j, int axis) { return (side ? 45 : 0) + (j - 1) * 3 + axis; }
double candidatePosition(const Box& node, int j, int axis);
// partitionScore of every candidate, in the order of candidateIndex.
std::array<double, kCandidates> candidateScores(const std::vector<Box>& boxes, const Box& node);
// The two lists of that split, each in list order: (left, right).
std::pair<std::vector<Box>, std::vector<Box>> partition(const std::vector<Box>& boxes, int axis,
                                                        bool side, double p);

}  // namespace tessivar::pack
