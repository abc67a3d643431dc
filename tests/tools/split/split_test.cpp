/*
 * Checks how a mesh is cut into its connected shells and how meshes with overlapping X and Y
 * footprints are put together again. The shapes start as loose corners that MakeMesh merges, so
 * that neighbouring triangles are connected before the split. Split and SplitForBaseplate return
 * the pieces in Meshes beside a status Err, which reads as true on success. OverlapGroups takes
 * bounding boxes and returns groups of their indices, while Merge2DIntersections returns one mesh
 * per group.
 */
#include "tools/split/split.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "shapes.hpp"

namespace tessivar::split {
namespace {

using shapes::Append;
using shapes::Cube;
using shapes::Strip;
using shapes::Tetra;
using testmodels::MakeMesh;
using tri::Vertex;

TEST(Split, SeparateCubesGiveOneMeshEach) {
  std::vector<Vertex> t;
  // The cubes start at x = 0, 20 and 40 and are 10 wide, so gaps of 10 keep them from sharing a
  // corner.
  for (int i = 0; i < 3; ++i) Append(t, Cube({20.0f * i, 0, 0}, 10));
  const Mesh m = MakeMesh(t);
  for (auto split : {Split, SplitForBaseplate}) {
    Shells s = split(m);
    EXPECT_TRUE(s.Err);
    ASSERT_EQ(s.Meshes.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      const Mesh& c = s.Meshes[i];
      EXPECT_EQ(c.Count(), 12u);
      EXPECT_EQ(c.VertexCount(), 8u);  // merged again
      EXPECT_EQ(c.Boundaries->XMin, 20.0f * i);  // in the order of their lowest triangle
      EXPECT_EQ(c.Boundaries->XMax, 20.0f * i + 10);
    }
  }
}

TEST(Split, OneShellIsTheInputItself) {
  const Mesh m = MakeMesh(Cube({0, 0, 0}, 10));
  for (auto split : {Split, SplitForBaseplate}) {
    Shells s = split(m);
    ASSERT_FALSE(s.Err);
    EXPECT_TRUE(s.Err.error().Is(ErrSameMesh()));
    EXPECT_EQ(s.Err.error().Message(), "input and output are the same");
    ASSERT_EQ(s.Meshes.size(), 1u);
    // Comparing the pointers shows that the result shares the input's triangle data instead of
    // holding an equal copy.
    EXPECT_EQ(s.Meshes[0].Tris, m.Tris);
  }
}

TEST(Split, SmallShellsAndTheShellLimit) {
  auto shellCounts = [](const Shells& s) {
    std::vector<uint32_t> n;
    for (const auto& m : s.Meshes) n.push_back(m.Count());
    return n;
  };
  // A cube, then open shells of 1, 2, 3 and 4 triangles.
  std::vector<Vertex> t = Cube({0, 0, 0}, 10);
  for (int k = 1; k <= 4; ++k) Append(t, Strip(20.0f * k, k));
  const Mesh m = MakeMesh(t);
  Shells s = Split(m);
  EXPECT_TRUE(s.Err);
  // Split drops the shells of 1, 2 and 3 triangles and keeps the one of 4, so a closed tetrahedron
  // is just large enough.
  EXPECT_EQ(shellCounts(s), (std::vector<uint32_t>{12, 4}));
  s = SplitForBaseplate(m);
  EXPECT_TRUE(s.Err);
  EXPECT_EQ(shellCounts(s), (std::vector<uint32_t>{12, 1, 2, 3, 4}));

  // A cube with one loose triangle.
  t = Cube({0, 0, 0}, 10);
  Append(t, Strip(30, 1));
  // A count of 12, not 13, shows that the one shell left is returned without the loose triangle,
  // not the whole input.
  EXPECT_EQ(shellCounts(Split(MakeMesh(t))), (std::vector<uint32_t>{12}));
  EXPECT_EQ(shellCounts(SplitForBaseplate(MakeMesh(t))), (std::vector<uint32_t>{12, 1}));

  // 50 tetrahedra still split for the base plate; 51 do not.
  for (int count : {50, 51}) {
    t.clear();
    // Each tetrahedron is 2 wide at a step of 3, which leaves a gap of 1 between neighbours.
    for (int i = 0; i < count; ++i) Append(t, Tetra({3.0f * i, 0, 0}, 2));
    const Mesh many = MakeMesh(t);
    s = SplitForBaseplate(many);
    if (count == 50) {
      EXPECT_TRUE(s.Err);
      EXPECT_EQ(s.Meshes.size(), 50u);
    } else {
      ASSERT_FALSE(s.Err);
      EXPECT_TRUE(s.Err.error().Is(ErrSameMesh()));
      ASSERT_EQ(s.Meshes.size(), 1u);
      EXPECT_EQ(s.Meshes[0].Tris, many.Tris);
    }
    // The limit of 50 holds for the base plate only: Split still gives 51 meshes.
    s = Split(many);
    EXPECT_TRUE(s.Err);
    EXPECT_EQ(s.Meshes.size(), size_t(count));
  }

  // Nothing to split.
  s = Split(Mesh());
  EXPECT_TRUE(s.Err);
  EXPECT_TRUE(s.Meshes.empty());
}

// The arguments are the minimum and maximum of X, then of Y, not two corners. Z is the same for
// each box built here.
boundary::Boundaries box(float x0, float x1, float y0, float y1) {
  return {x0, x1, y0, y1, 0, 1};
}

TEST(Split, OverlapGroups) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<boundary::Boundaries> boxes;
    std::vector<std::vector<size_t>> want;
  } cases[] = {
      {"chain A-B-C and a far box",
       {box(0, 2, 0, 2), box(1, 3, 1, 3), box(2.5f, 5, 2.5f, 5), box(50, 51, 50, 51)},
       {{0, 1, 2}, {3}}},
      {"X ranges only touching", {box(0, 1, 0, 1), box(1, 2, 0.5f, 3)}, {{0, 1}}},
      {"Y ranges only touching", {box(0, 1, 0, 1), box(0.5f, 2, 1, 3)}, {{0, 1}}},
      {"overlap in X only", {box(0, 1, 0, 1), box(0, 1, 2, 3)}, {{0}, {1}}},
      // Z is not looked at.
      {"one above the other", {box(0, 1, 0, 1), {0, 1, 0, 1, 10, 20}}, {{0, 1}}},
      // A long box reaching over later ones keeps them joined after shorter ones end.
      {"long box", {box(0, 100, 0, 1), box(1, 2, 5, 6), box(90, 91, 0.5f, 0.6f), box(3, 4, 0, 0.2f)},
       {{0, 2, 3}, {1}}},
      {"empty box", {box(0, 1, 0, 1), boundary::New()}, {{0}, {1}}},
      {"NaN side overlaps everything", {box(0, 1, 0, 1), box(nan, 1, 5, 6), box(9, 10, 9, 10)},
       {{0, 1, 2}}},
      {"none", {}, {}},
  };
  // The order counts too: members ascend, and groups follow their lowest member, so the long box's
  // {0, 2, 3} comes before {1}.
  for (const auto& c : cases) EXPECT_EQ(OverlapGroups(c.boxes), c.want) << c.name;
}

// The sweep gives the groups of the pairwise test, on random boxes snapped to a coarse grid
// so that many only touch.
TEST(Split, SweepMatchesThePairwiseTest) {
  std::mt19937 rng(17);
  // Whole numbers are exact in float, so touching sides compare equal. A size of 0 gives boxes
  // without width or depth.
  std::uniform_int_distribution<int> at(0, 60), size(0, 6);
  for (int round = 0; round < 40; ++round) {
    std::vector<boundary::Boundaries> boxes;
    const int n = 1 + round * 3;
    for (int i = 0; i < n; ++i) {
      const float x = float(at(rng)), y = float(at(rng));
      boxes.push_back(box(x, x + float(size(rng)), y, y + float(size(rng))));
    }
    std::vector<size_t> label(boxes.size());
    for (size_t i = 0; i < label.size(); ++i) label[i] = i;
    // Each box starts with its own index as label and takes any lower label of a box it overlaps.
    // Labels only fall, so the loop ends, with the group's lowest index on each member: in a chain
    // 0-1-2 all end at 0.
    for (bool changed = true; changed;) {
      changed = false;
      for (size_t i = 0; i < boxes.size(); ++i)
        for (size_t j = 0; j < boxes.size(); ++j)
          if (Overlap2D(boxes[i], boxes[j]) && label[j] > label[i]) label[j] = label[i], changed = true;
    }
    std::vector<std::vector<size_t>> want;
    // Maps a label to its group's position in want, -1 until the label is first met. Scanning
    // boxes by index therefore creates the groups in the order of their lowest member.
    std::vector<long> slot(boxes.size(), -1);
    for (size_t i = 0; i < boxes.size(); ++i) {
      if (slot[label[i]] < 0) slot[label[i]] = long(want.size()), want.emplace_back();
      want[size_t(slot[label[i]])].push_back(i);
    }
    EXPECT_EQ(OverlapGroups(boxes), want) << "round " << round;
  }
}

TEST(Split, GroupsAppendWholeMembersInInputOrder) {
  const Mesh a = MakeMesh(Cube({0, 0, 0}, 10));
  const Mesh far = MakeMesh(Tetra({100, 100, 0}, 5));
  const Mesh b = MakeMesh(Tetra({5, 5, 30}, 10));  // above a: same footprint
  const std::vector<Mesh> in{a, far, b};
  const auto groups = Merge2DIntersections(in);
  ASSERT_EQ(groups.size(), 2u);
  const Mesh& g = groups[0];
  ASSERT_EQ(g.Count(), 16u);
  EXPECT_EQ(g.VertexCount(), 12u);  // not merged
  for (size_t i = 0; i < a.Tris->T.size(); ++i) EXPECT_EQ(g.Tris->T[i], a.Tris->T[i]);
  // The tetrahedron's vertices follow the cube's 8, so its indices are shifted by 8.
  for (size_t i = 0; i < b.Tris->T.size(); ++i)
    EXPECT_EQ(g.Tris->T[a.Tris->T.size() + i], b.Tris->T[i] + 8);
  // The bounds span both members: the top is the tetrahedron's 30 + 10, the lowest X the cube's 0.
  EXPECT_EQ(g.Boundaries->ZMax, 40.0f);
  EXPECT_EQ(g.Boundaries->XMin, 0.0f);
  EXPECT_EQ(groups[1].Count(), 4u);
  EXPECT_EQ(groups[1].Boundaries->XMin, 100.0f);
  // The inputs are left as they were.
  EXPECT_EQ(a.Count(), 12u);
  EXPECT_NE(g.Tris, a.Tris);
  EXPECT_TRUE(Merge2DIntersections({}).empty());
}

}  // namespace
}  // namespace tessivar::split
