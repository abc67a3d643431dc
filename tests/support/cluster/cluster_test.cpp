#include "support/cluster/cluster.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "../test_models.hpp"

namespace tessivar::cluster {
namespace {

using testmodels::MakeMesh;

SupportPoint pointAt(uint32_t id, float x, float y = 0, float z = 0) {
  SupportPoint p;
  p.ID = id;
  p.X = x;
  p.Y = y;
  p.Z = z;
  return p;
}

// A flat triangle whose box spans 0 to 100 on every axis: the mesh the grids are laid over.
mesh::Mesh plate() { return MakeMesh({{0, 0, 0}, {100, 0, 50}, {0, 100, 100}}); }

const NearFunc kNear = [](Vertex a, Vertex b) {
  const double dx = double(a.X) - b.X, dy = double(a.Y) - b.Y, dz = double(a.Z) - b.Z;
  return std::sqrt(dx * dx + dy * dy + dz * dz) < 0.1;
};

TEST(ClusterPoints, CasesInGridCells) {
  // Limit 2, distance 0.1; each case lists the cells (point positions in the input) in
  // visiting order. Points 0.01 mm apart are all near each other.
  struct Case {
    const char* name;
    std::vector<SupportPoint> points;
    std::vector<std::vector<size_t>> cells;
    ClusterList want;
  };
  std::vector<SupportPoint> close;
  for (uint32_t i = 0; i < 5; ++i) close.push_back(pointAt(i, 0.01f * i));
  auto first = [&](size_t n) {
    return std::vector<SupportPoint>(close.begin(), close.begin() + n);
  };
  const Case cases[] = {
      {"two points", first(2), {{0, 1}}, {{0, 1}}},
      {"three points", first(3), {{0, 1, 2}}, {{0, 1, 2}}},
      // The map ends with P1 -> P3, P2 -> P1, P3 -> P1; P0 is in no list.
      {"four points", first(4), {{0, 1, 2, 3}}, {{3, 1}, {1, 2, 3}}},
      // ... and P4 -> P4.
      {"five points", first(5), {{0, 1, 2, 3, 4}}, {{3, 1}, {1, 2, 3}, {4}}},
      // The list stays P0 then P1.
      {"two points in two cells", first(2), {{0, 1}, {0, 1}}, {{0, 1}}},
      // Met in four cells, the pairs are not counted again: as in one cell.
      {"three points in four cells",
       first(3),
       {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {0, 1, 2}},
       {{0, 1, 2}}},
      {"four points in four cells",
       first(4),
       {{0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}},
       {{3, 1}, {1, 2, 3}}},
      {"0.2 mm apart", {pointAt(0, 0), pointAt(1, 0.2f)}, {{0, 1}}, {{0}, {1}}},
      {"alone in a cell", first(1), {{0}}, {{0}}},
      {"in no cell", first(2), {{0}}, {{0}}},
  };
  for (const Case& c : cases) {
    std::vector<grid::Cell2D> cells(c.cells.size());
    for (size_t k = 0; k < c.cells.size(); ++k)
      for (size_t i : c.cells[k]) cells[k].SupportPoints.push_back(c.points[i]);
    const ClusterMap links =
        centroidClustering(1, int64_t(cells.size()), cells, kNear, c.points, 2);
    EXPECT_EQ(mergeClusters(links), c.want) << c.name;
  }
}

TEST(ClusterPoints, RepresentativesAreFoundByIdNotByPosition) {
  // Ids that are not positions in the list (user points appended after generated ones) must
  // neither read past the list nor pick another point's position.
  std::vector<SupportPoint> pts = {pointAt(100, 0), pointAt(7, 0.01f), pointAt(250, 0.02f)};
  std::vector<grid::Cell2D> cells(1);
  cells[0].SupportPoints = pts;
  EXPECT_EQ(mergeClusters(centroidClustering(1, 1, cells, kNear, pts, 2)),
            (ClusterList{{100, 7, 250}}));
}

TEST(ClusterPoints, ThroughTheOverlapGrid) {
  const mesh::Mesh m = plate();
  const boundary::Boundaries before = (*m.Boundaries);
  // Two pairs far apart, and a point far beyond the grid, which no cell covers.
  const std::vector<SupportPoint> pts = {pointAt(0, 10, 10, 10), pointAt(1, 10.05f, 10, 10),
                                         pointAt(2, 60, 60, 10), pointAt(3, 60, 60.2f, 10),
                                         pointAt(4, 5000, 5000, 0)};
  // Each pair lies in four overlapping cells; the near pair stays together.
  ClusterList got = ClusterSupportPoints(m, pts, 2, 0.1f);
  EXPECT_EQ(got, (ClusterList{{0, 1}, {2}, {3}}));
  EXPECT_EQ((*m.Boundaries), before);
  EXPECT_EQ(ClusterSupportPoints(m, {}, 2, 0.1f), ClusterList{});
}

TEST(ClusterFacetGroups, BoxesThatTouchAreLinked) {
  const mesh::Mesh m = plate();
  auto group = [](int64_t id, boundary::Boundaries b) {
    grid::FacetsGroup g;
    g.Id = id;
    g.BBox = b;
    return g;
  };
  // A touches B at a face, B touches C; A and C are apart; D is far from all. The first cell
  // links B and C to A; the next meets A with B and so links A to its own representative.
  const std::vector<grid::FacetsGroup> groups = {
      group(0, {0, 10, 0, 10, 0, 10}), group(1, {10, 20, 0, 10, 0, 10}),
      group(2, {20, 30, 0, 10, 0, 10}), group(3, {80, 90, 80, 90, 80, 90})};
  const auto links = ClusterFacetsGroup(m, groups, 0.5f);
  EXPECT_EQ(links, (std::map<int64_t, int64_t>{{0, 0}, {1, 0}, {2, 0}}));
  // Groups that share no cell are never compared, however their boxes lie.
  EXPECT_TRUE(ClusterFacetsGroup(m, {groups[0], groups[3]}, 0).empty());
}

TEST(ClusterPillars, NearestHeadsJoinTheFirstHead) {
  const mesh::Mesh m = plate();
  // Ids that are not list positions; all within reach of each other in one cell.
  const std::map<uint32_t, Vertex> at = {
      {10, {50, 50, 10}}, {11, {51, 50, 10}}, {12, {50, 52, 10}}, {13, {53, 53, 10}}};
  const PositionFunc pos = [&](uint32_t id) { return at.at(id); };
  const NearFunc reach = [](Vertex a, Vertex b) { return a.Distance(b) < 10; };
  const std::vector<uint32_t> heads = {10, 11, 12, 13};
  EXPECT_EQ(SimpleClusterSupportPillars(m, heads, pos, reach, 3),
            (ClusterList{{10, 11, 12}, {13}}));
  // A nearness test that never holds puts no head in any list.
  const NearFunc never = [](Vertex, Vertex) { return false; };
  EXPECT_TRUE(SimpleClusterSupportPillars(m, heads, pos, never, 3).empty());
}

TEST(ClusterPillars, NearestKeepsListOrderOnTies) {
  const std::vector<SupportPoint> pts = {pointAt(9, 3), pointAt(8, 1), pointAt(7, 2),
                                         pointAt(6, -1)};
  EXPECT_EQ(Nearest(pts, 4, 0, 0, 0), (std::vector<uint32_t>{1, 3, 2, 0}));
  EXPECT_EQ(Nearest(pts, 2, 0, 0, 0), (std::vector<uint32_t>{1, 3}));
}

}  // namespace
}  // namespace tessivar::cluster
