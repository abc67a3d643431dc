/*
 * Pins down the arithmetic of axis-aligned float boxes: growing, merging, parsing, measuring,
 * overlap tests, placement on an image and JSON. Box literals list the minimum and maximum of X,
 * then Y, then Z. An empty box holds its limits inverted, the largest float as minimum and its
 * negative as maximum, so the first finite point sets both sides without a special case.
 * Comparisons are exact, with no tolerance, so a change in the order of float operations can show
 * up here.
 */
#include "core/boundary/boundaries.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessivar::boundary {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(Boundaries, EmptyBoxGrowsByPoints) {
  Boundaries b = New();
  EXPECT_EQ(b.XMin, kMaxFloat32);
  EXPECT_EQ(b.XMax, -kMaxFloat32);
  // Extents of an empty box overflow to negative infinity.
  EXPECT_EQ(b.LengthX(), -kInf);
  EXPECT_EQ(b.Size(), (Vertex{-kInf, -kInf, -kInf}));
  b.Update(1, 2, 3);
  EXPECT_EQ(b, (Boundaries{1, 1, 2, 2, 3, 3}));
  b.Update(Vertex{-1, 5, 3});
  EXPECT_EQ(b, (Boundaries{-1, 1, 2, 5, 3, 3}));

  Boundaries c = b;
  // An empty box is neutral on either side of a merge, because its inverted limits lose every
  // minimum and maximum.
  c.Merge(New());
  EXPECT_EQ(c, b);
  Boundaries e = New();
  e.Merge(b);
  EXPECT_EQ(e, b);
  c.Merge(Boundaries{0, 10, -3, 0, 3, 4});
  EXPECT_EQ(c, (Boundaries{-1, 10, -3, 5, 3, 4}));
}

TEST(Boundaries, UpdateFromString) {
  struct Case {
    const char *x, *y, *z;
    Boundaries want;
  };
  // A text that does not parse still counts as the coordinate 0 and pulls the box there. In the
  // last row x becomes infinity: the minimum of kMaxFloat32 and infinity leaves XMin alone, while
  // XMax turns infinite; y mirrors this.
  const Case cases[] = {
      {"1.5", "-2", "3e1", {1.5f, 1.5f, -2, -2, 30, 30}},
      {"abc", "1", "1", {0, 0, 1, 1, 1, 1}},        // not a number: 0
      {"1.5x", " 2", "", {0, 0, 0, 0, 0, 0}},       // partial texts do not parse
      // Out of range: infinities, which only ever move one side of the box.
      {"1e39", "-1e39", "0.1", {kMaxFloat32, kInf, -kInf, -kMaxFloat32, 0.1f, 0.1f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    Boundaries b = New();
    b.UpdateFromString(c.x, c.y, c.z);
    EXPECT_EQ(b, c.want);
  }
}

TEST(Boundaries, Measures) {
  Boundaries b{0, 2, -1, 3, 1, 2};
  EXPECT_EQ(b.Size(), (Vertex{2, 4, 1}));
  EXPECT_EQ(b.Size2D(), std::make_pair(2.0f, 4.0f));
  EXPECT_EQ(b.Volume(), 8);
  EXPECT_EQ(b.LongestAxis(), 4);
  EXPECT_EQ(b.ShortestAxis(), 1);
  EXPECT_EQ(b.Center(), (Vertex{1, 1, 1.5f}));
  Boundaries c = b.Clone();
  // Enlarge moves each side out by 1 and Move then shifts the result: X goes from 0..2 to -1..3 to
  // 0..4, Z from 1..2 to 0..3 to -1..2.
  c.Enlarge(1).Move({1, 0, -1});
  EXPECT_EQ(c, (Boundaries{0, 4, -2, 4, -1, 2}));
  EXPECT_EQ(b, (Boundaries{0, 2, -1, 3, 1, 2}));  // the clone is separate
}

TEST(Boundaries, ContainmentAndIntersection) {
  const Boundaries a{0, 1, 0, 1, 0, 1};
  // Limits are inclusive, so a vertex lying on a face is inside. The 2D forms below ignore Z
  // altogether.
  EXPECT_TRUE(a.IsVertexInside({1, 0, 0.5f}));
  EXPECT_FALSE(a.IsVertexInside({1, 0, 1.5f}));
  EXPECT_TRUE(a.IsVertexInside2D({1, 0, 7}));
  EXPECT_TRUE(a.IsInBox(0, 1, 1));
  EXPECT_TRUE(a.IsIn2DBox({-1, 1, 0, 2, 5, 6}));
  EXPECT_FALSE(a.IsIn2DBox({0.1f, 1, 0, 2, 5, 6}));

  struct Case {
    Boundaries o;
    bool three, two, one;
  };
  const Case cases[] = {
      {{1, 2, 0, 1, 0, 1}, true, true, true},        // shares a face
      {{1.5f, 2, 0, 1, 0, 1}, false, false, true},   // apart on X
      {{0, 1, 0, 1, 2, 3}, false, true, false},      // apart on Z
      {{-5, 5, -5, 5, -5, 5}, true, true, true},     // encloses
  };
  for (const auto& c : cases) {
    // Overlap must not depend on which box asks. The 2D test ignores Z, while the 1D test ignores
    // X and reacts to Z, as the second and third rows show.
    EXPECT_EQ(a.HasIntersect(c.o), c.three);
    EXPECT_EQ(c.o.HasIntersect(a), c.three);
    EXPECT_EQ(a.IsBox2DIntersect(c.o), c.two);
    EXPECT_EQ(a.IsBox1DIntersect(c.o), c.one);
  }
  // The gap on X is 1.5 - 1 = 0.5, and a gap equal to the limit still counts as closer.
  EXPECT_TRUE(a.IsCloserThan({1.5f, 2, 0, 1, 0, 1}, 0.5f));
  EXPECT_FALSE(a.IsCloserThan({1.5f, 2, 0, 1, 0, 1}, 0.4f));
  EXPECT_FALSE(a.IsCloserThan({0, 1, 0, 1, -3, -1.5f}, 0.4f));
}

TEST(Boundaries, OffsetCalc) {
  using enum Placement;
  // In pixels the box is 20 / 0.5 = 40 by 40 / 0.25 = 160, which leaves margins of (1000 - 40) / 2
  // = 480 and (800 - 160) / 2 = 320. The box's own minimum, 10 / 0.5 = 20 and 20 / 0.25 = 80, is
  // then taken off. The unrotated 3D form also measures y from the opposite edge, hence 800 - 240.
  const Boundaries b{10, 30, 20, 60, 0, 5};  // 20 x 40 mm
  struct Case {
    bool flat;
    Placement mode;
    uint8_t rotate;
    std::pair<float, float> want;
  };
  // Pixel size 0.5 x 0.25 mm on a 1000 x 800 (width x height) image.
  const Case cases[] = {
      {false, kOriginAtCorner, 0, {0, 800}},
      {false, kOriginAtCentre, 0, {500, 400}},
      // sx = 40, sy = 160, ox = 480, oy = 320
      {false, kCentreBox, 0, {480 - 20, 800 - (320 - 80)}},
      {false, kCentreBox, 1, {320 - 80, 480 - 60}},
      {false, Placement(9), 0, {480 - 20, 800 - (320 - 80)}},  // unnamed: the box centred
      {true, kOriginAtCorner, 0, {0, 0}},
      {true, kOriginAtCentre, 0, {500, -400}},
      {true, kCentreBox, 0, {480 - 20, 320 - 80}},
      // ((800 - 40) / 2 - 10 / 0.25, (1000 - 160) / 2 - 20 / 0.5)
      {true, kCentreBox, 1, {380 - 40, 420 - 40}},
      {true, Placement(9), 1, {380 - 40, 420 - 40}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.flat << " mode " << int(c.mode) << " rotate "
                                    << int(c.rotate));
    // The image height, 800, is passed before the width, 1000.
    const auto got = c.flat ? b.OffsetCalc(c.mode, 0.5, 0.25, 800, 1000, c.rotate)
                            : b.OffsetCalc3D(c.mode, 0.5, 0.25, 800, 1000, c.rotate);
    EXPECT_EQ(got, c.want);
  }
  // The corner placement ignores the box, even an empty one.
  EXPECT_EQ(New().OffsetCalc3D(kOriginAtCorner, 0.05, 0.05, 2560, 1440, 1), std::make_pair(0.0f, 2560.0f));
  // Odd sizes: the flat centre drops the remainder, the 3D one does not.
  EXPECT_EQ(b.OffsetCalc(kOriginAtCentre, 1, 1, 5, 7, 0), std::make_pair(3.0f, -2.0f));
  EXPECT_EQ(b.OffsetCalc3D(kOriginAtCentre, 1, 1, 5, 7, 0), std::make_pair(3.5f, 2.5f));
}

TEST(Boundaries, Json) {
  // WriteJSONFields adds only the members, so the caller has to open and close the object around
  // them.
  json::Writer w;
  w.BeginObject();
  Boundaries{0.1f, 1, -2, 3, 4, 5}.WriteJSONFields(w);
  w.EndObject();
  // The float 0.1 is written in its short form, not with the digits it gains as a double, and
  // reads back to the same float.
  EXPECT_EQ(w.Text(), R"({"XMin":0.1,"XMax":1,"YMin":-2,"YMax":3,"ZMin":4,"ZMax":5})");
  EXPECT_EQ(Boundaries::FromJSON(json::Json::parse(w.Text())), (Boundaries{0.1f, 1, -2, 3, 4, 5}));
}

TEST(Boundary2D, UpdateAndIntersect) {
  Boundary2D b{kMaxFloat32, -kMaxFloat32, kMaxFloat32, -kMaxFloat32};
  b.Update(1, 2);
  EXPECT_EQ(b, (Boundary2D{1, 1, 2, 2}));
  b.Update(3, -1);
  EXPECT_EQ(b, (Boundary2D{1, 3, -1, 2}));
  EXPECT_TRUE(b.HasIntersect({3, 4, 2, 5}));  // touching corner
  // A gap on one axis is enough to separate the boxes: X here, Y on the next line.
  EXPECT_FALSE(b.HasIntersect({3.5f, 4, 0, 1}));
  EXPECT_FALSE(b.HasIntersect({0, 4, 2.5f, 5}));
}

}  // namespace
}  // namespace tessivar::boundary
