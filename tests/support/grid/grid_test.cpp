#include "support/grid/grid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../test_models.hpp"

namespace tessivar::grid {
namespace {

using testmodels::MakeMesh;
using tri::Vertex;

// One triangle per entry: (x0, y0, z0) .. spanning dx, dy, dz from it.
mesh::Mesh triangles(std::initializer_list<std::array<float, 6>> tris) {
  std::vector<Vertex> c;
  for (const auto& t : tris) {
    c.push_back({t[0], t[1], t[2]});
    c.push_back({t[0] + t[3], t[1], t[2] + t[5] * 0.5f});
    c.push_back({t[0], t[1] + t[4], t[2] + t[5]});
  }
  return MakeMesh(c);
}

TEST(Grid, CellCountRule) {
  struct Case {
    float extent;
    int64_t want;
  } cases[] = {{0.9f, 1},
               {1, 1},
               {2.25f, 1},
               {8.9f, 1},
               {9, 2},
               {100, 5},
               {120, 5},
               {200, 7},
               {400, 10},
               {0, 1},
               {-1, 0},
               {-std::numeric_limits<float>::infinity(), 0},
               {std::nanf(""), 0}};
  for (const Case& c : cases) EXPECT_EQ(CellCount(c.extent), c.want) << c.extent;
  // Absurd extents stop growing the grid instead of exhausting memory.
  EXPECT_LE(CellCount(1e30f), 64);
}

TEST(Grid, OneDimensionalSlabsAndSubSlabs) {
  // Facets in the lowest and the highest fifth of a model 100 mm high, none between.
  const mesh::Mesh m = triangles({{0, 0, 0, 1, 1, 1}, {0, 0, 99, 1, 1, 1}});
  Grid1D g = Initiate1DGrid(m, kWholeMesh, {}, true, (*m.Boundaries));
  ASSERT_EQ(g.HghtNum, 5);
  ASSERT_EQ(g.Cells.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_FLOAT_EQ(g.Cells[i].MinZ, 20.0f * i);
    EXPECT_FLOAT_EQ(g.Cells[i].MaxZ, 20.0f * (i + 1));
  }
  EXPECT_EQ(g.Cells.back().MaxZ, 100.0f);
  EXPECT_EQ(g.Cells[0].Items, (std::vector<uint32_t>{0}));
  EXPECT_TRUE(g.Cells[2].Items.empty());
  EXPECT_EQ(g.Cells[4].Items, (std::vector<uint32_t>{1}));

  g.AddSubCellsByDistance(m, 0.2f);
  EXPECT_EQ(g.Cells[0].SubCells.size(), 100u);
  EXPECT_EQ(g.Cells[4].SubCells.size(), 100u);
  for (int i : {1, 2, 3}) EXPECT_TRUE(g.Cells[i].SubCells.empty()) << i;
  const SubCell1D& last = g.Cells[4].SubCells.back();
  EXPECT_EQ(last.MaxZ, 100.0f);
  EXPECT_EQ(last.ParentPos.Height, 4);
  EXPECT_EQ(last.Pos.Height, 99);
  // The facet from Z 0 to 1 touches sub-slabs 0 to 5 (the sixth only at its edge, Z 1).
  int holding = 0;
  for (const SubCell1D& s : g.Cells[0].SubCells) holding += !s.Items.empty();
  EXPECT_EQ(holding, 6);
}

TEST(Grid, FacetOnACellEdgeGoesIntoBothCells) {
  // A 100 x 100 box gives 5 x 5 cells of 20 mm; a facet whose right edge is x = 20 touches
  // columns 0 and 1, one whose box is entirely inside column 2 only that.
  const mesh::Mesh m =
      triangles({{0, 0, 0, 100, 100, 0}, {10, 5, 0, 10, 1, 0}, {45, 5, 0, 5, 1, 0}});
  Grid2D g = Initiate2DGrid(m, kWholeMesh, {}, true, true, (*m.Boundaries));
  ASSERT_EQ(g.RowNum, 5);
  ASSERT_EQ(g.ColNum, 5);
  EXPECT_EQ(g.At(0, 0).Items, (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(g.At(0, 1).Items, (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(g.At(0, 2).Items, (std::vector<uint32_t>{0, 2}));
  EXPECT_EQ(g.At(4, 4).Items, (std::vector<uint32_t>{0}));
  EXPECT_TRUE(g.At(2, 2).Filled);
  // Facet 0 in all 25 cells, facet 1 in two, facet 2 in one, each insertion listed.
  EXPECT_EQ(g.FilledCells.size(), 28u);

  // Only the listed facets of a cluster, over the cluster's own box.
  boundary::Boundaries box = boundary::New();
  box.Update(10, 5, 0);
  box.Update(20, 6, 0);
  Grid2D c = Initiate2DGrid(m, 7, {1}, false, true, box);
  ASSERT_EQ(c.ColNum, 2);  // 10 mm wide
  ASSERT_EQ(c.RowNum, 1);
  for (const Cell2D& cell : c.Cells) EXPECT_EQ(cell.Items, (std::vector<uint32_t>{1}));
  EXPECT_TRUE(c.FilledCells.empty());
}

TEST(Grid, SubCellsByDistance) {
  const mesh::Mesh m = triangles({{0, 0, 0, 100, 100, 0}});
  Grid2D g = Initiate2DGrid(m, kWholeMesh, {}, false, true, (*m.Boundaries));
  Grid2D wide = g;
  g.AddSubCellsByDistance(m, 2, 2);
  EXPECT_EQ(g.At(0, 0).SubRowNum, 10);
  EXPECT_EQ(g.At(0, 0).SubColNum, 10);
  const SubCell2D& s = g.At(1, 2).SubCells.back();
  EXPECT_EQ(s.XMax, g.At(1, 2).XMax);
  EXPECT_EQ(s.YMax, g.At(1, 2).YMax);
  EXPECT_EQ(s.ParentPos, (Cell2DPos{1, 2}));
  EXPECT_EQ(s.Pos, (Cell2DPos{9, 9}));
  // A step larger than the cell gives one sub-cell.
  wide.AddSubCellsByDistance(m, 50, 50);
  EXPECT_EQ(wide.At(0, 0).SubCells.size(), 1u);
}

TEST(Grid, PointLocation) {
  const mesh::Mesh m = triangles({{0, 0, 0, 100, 100, 0}});
  const Grid2D g = Initiate2DGrid(m, kWholeMesh, {}, false, false, (*m.Boundaries));
  struct Case {
    float x, y;
    int64_t row, col;
    bool ok;
  } cases[] = {
      {50, 50, 2, 2, true},   {-10, 50, 2, 0, true},  // less than a cell short of the minimum edge:
                                                      // column 0
      {100, 50, 2, 4, true},  // on the maximum edge: the last column, not outside
      {100, 100, 4, 4, true}, {100.5f, 50, 0, 0, false}, {-25, 50, 0, 0, false},
  };
  for (const Case& c : cases) {
    const CellIndex at = g.PointInGrid(c.x, c.y);
    EXPECT_EQ(at.Ok, c.ok) << c.x << "," << c.y;
    if (c.ok) {
      EXPECT_EQ(at.Row, c.row) << c.x << "," << c.y;
      EXPECT_EQ(at.Col, c.col) << c.x << "," << c.y;
    } else {
      EXPECT_EQ(at.Row, 0);
      EXPECT_EQ(at.Col, 0);
    }
  }
}

TEST(Grid, EmptyBoxGivesEmptyGrid) {
  const mesh::Mesh m = MakeMesh({});
  const Grid2D g = Initiate2DGrid(m, kWholeMesh, {}, false, true, (*m.Boundaries));
  EXPECT_EQ(g.RowNum, 0);
  EXPECT_TRUE(g.Cells.empty());
  EXPECT_FALSE(g.PointInGrid(0, 0).Ok);
  const Grid1D z = Initiate1DGrid(m, kWholeMesh, {}, true, (*m.Boundaries));
  EXPECT_TRUE(z.Cells.empty());
  EXPECT_TRUE(Initiate3DOverlapGrid(m, {}, 50).Cells.empty());
  EXPECT_TRUE(Initiate2DOverlapGridWithPoints(m, {SupportPoint{}}, 50).Cells.empty());
}

TEST(Grid, OverlapCells) {
  boundary::Boundaries box{0, 100, 0, 100, 0, 100};
  struct Case {
    float overlap;
    int64_t want;
    float step;
  } cases[] = {{50, 9, 10}, {75, 17, 5}, {0, 5, 20}};
  for (const Case& c : cases) {
    Grid2D g;
    g.InitiateOverlapCells(box, 5, 5, c.overlap);
    ASSERT_EQ(g.RowNum, c.want) << c.overlap;
    ASSERT_EQ(g.ColNum, c.want) << c.overlap;
    for (int64_t r = 0; r < g.RowNum; ++r) {
      EXPECT_NEAR(g.At(r, 0).YMin, c.step * r, 1e-4) << c.overlap << " row " << r;
      if (r + 1 < g.RowNum) {
        EXPECT_NEAR(g.At(r, 0).YMax - g.At(r, 0).YMin, 20, 1e-4);
      }
    }
    EXPECT_EQ(g.At(g.RowNum - 1, 0).YMax, 100.0f);
    EXPECT_EQ(g.At(0, g.ColNum - 1).XMax, 100.0f);
  }
  Grid3D g3;
  g3.InitiateOverlapCells(box, 5, 5, 5, 50);
  ASSERT_EQ(g3.Cells.size(), 9u * 9 * 9);
  const Cell3D& c = g3.Cells[(2 * 9 + 3) * 9 + 4];
  EXPECT_EQ(c.Pos, (Cell3DPos{3, 4, 2}));
  EXPECT_NEAR(c.XMin, 40, 1e-4);
  EXPECT_NEAR(c.YMin, 30, 1e-4);
  EXPECT_NEAR(c.ZMin, 20, 1e-4);
}

TEST(Grid, OverlapGridWithPointsLeavesMeshBoxAlone) {
  const mesh::Mesh m = triangles({{0, 0, 0, 100, 100, 10}});
  const boundary::Boundaries before = (*m.Boundaries);
  SupportPoint p;
  p.ID = 3;
  p.X = 55;
  p.Y = 55;
  const Grid2D a = Initiate2DOverlapGridWithPoints(m, {p}, 50);
  const Grid2D b = Initiate2DOverlapGridWithPoints(m, {p}, 50);
  EXPECT_EQ((*m.Boundaries), before);
  EXPECT_EQ(static_cast<const boundary::Boundaries&>(a),
            static_cast<const boundary::Boundaries&>(b));
  ASSERT_EQ(a.Cells.size(), b.Cells.size());
  // Enlarged by the mean extent, 100 mm, on every side.
  EXPECT_EQ(a.XMin, -100.0f);
  EXPECT_EQ(a.YMax, 200.0f);
  EXPECT_EQ(a.ZMax, 110.0f);
  EXPECT_EQ(a.RowNum, 9);
  size_t copies = 0;
  for (size_t i = 0; i < a.Cells.size(); ++i) {
    copies += a.Cells[i].SupportPoints.size();
    EXPECT_EQ(a.Cells[i].SupportPoints.size(), b.Cells[i].SupportPoints.size());
  }
  // Cells 60 mm long starting every 30 mm: (55, 55) lies in two rows and two columns, (50, 50)
  // on the edges of three.
  EXPECT_EQ(copies, 4u);
  EXPECT_EQ(a.PointInOverlapGrid(55, 55, 0).size(), 4u);
  EXPECT_EQ(a.PointInOverlapGrid(50, 50, 0).size(), 9u);
  EXPECT_TRUE(a.PointInOverlapGrid(500, 50, 0).empty());
}

Hit hitAt(float x, float y, float z) {
  Hit h;
  h.Intersection = {x, y, z};
  return h;
}

TEST(Grid, MinimumDistanceLooksAroundTheCell) {
  const mesh::Mesh m = triangles({{0, 0, 0, 100, 100, 0}});
  Grid2D g = Initiate2DGrid(m, kWholeMesh, {}, false, false, (*m.Boundaries));
  // Diagonally above-left of cell (2, 2) is cell (1, 1).
  g.At(1, 1).Hits.push_back(hitAt(39.5f, 39.5f, 0));
  EXPECT_FALSE(g.CheckMinDistance(g.At(2, 2), hitAt(40.5f, 40.5f, 0), 2));
  EXPECT_TRUE(g.CheckMinDistance(g.At(2, 2), hitAt(45, 45, 0), 2));
  // A stored hit exactly at the minimum distance does not block.
  EXPECT_TRUE(g.CheckMinDistance(g.At(2, 2), hitAt(41.5f, 39.5f, 0), 2));
  // Column 0 also looks at the last cell of the previous row (only the linear index is
  // bounded).
  g.At(0, 4).Hits.push_back(hitAt(90, 10, 0));
  EXPECT_FALSE(g.CheckMinDistance(g.At(1, 0), hitAt(91, 10, 0), 2));
  // Z counts: a hit straight above the stored one but farther than the gap passes.
  EXPECT_TRUE(g.CheckMinDistance(g.At(1, 1), hitAt(39.5f, 39.5f, 3), 2));
  // A gap wider than a cell still finds points two cells away.
  Grid2D far = Initiate2DGrid(m, kWholeMesh, {}, false, false, (*m.Boundaries));
  far.At(4, 4).Hits.push_back(hitAt(99, 99, 0));
  EXPECT_FALSE(far.CheckMinDistance(far.At(2, 2), hitAt(59, 59, 0), 60));
  EXPECT_TRUE(far.CheckMinDistance(far.At(2, 2), hitAt(59, 59, 0), 56));
}

TEST(Grid, HitsIntoSubCells) {
  const mesh::Mesh m = triangles({{0, 0, 0, 100, 100, 0}});
  Grid2D g = Initiate2DGrid(m, kWholeMesh, {}, false, false, (*m.Boundaries));
  g.At(0, 0).Hits.push_back(hitAt(5, 15, 0));
  g.At(0, 0).Hits.push_back(hitAt(20, 20, 0));  // on the cell's maximum corner
  g.At(0, 0).Hits.push_back(hitAt(60, 60, 0));  // outside the cell: not placed
  g.FillCells(m, kWholeMesh, {}, false);
  g.AddHitsSubCellsByDistance(m, 10, 10);
  const Cell2D& c = g.At(0, 0);
  ASSERT_EQ(c.SubCells.size(), 4u);
  EXPECT_EQ(c.SubCells[2].Hits.size(), 1u);  // row 1 (y 10..20), column 0
  EXPECT_EQ(c.SubCells[3].Hits.size(), 1u);  // the corner lands in the last sub-cell
  EXPECT_TRUE(c.SubCells[0].Hits.empty());
  EXPECT_EQ(c.SubCells[0].Items, (std::vector<uint32_t>{0}));
  // Every cell is divided, with or without facets or hits.
  EXPECT_EQ(g.At(4, 4).SubCells.size(), 4u);
}

TEST(Grid, GroupsIntoTouchingThreeDimensionalCells) {
  const mesh::Mesh m = triangles({{0, 0, 0, 100, 100, 100}});
  FacetsGroup a, b;
  a.Id = 0;
  a.BBox = {0, 5, 0, 5, 0, 5};
  b.Id = 1;
  b.BBox = {0, 100, 0, 100, 0, 100};
  const Grid3D g = Initiate3DOverlapGrid(m, {a, b}, 50);
  ASSERT_EQ(g.Cells.size(), 9u * 9 * 9);
  size_t withA = 0;
  for (const Cell3D& c : g.Cells) {
    ASSERT_FALSE(c.Groups.empty());
    EXPECT_EQ(c.Groups.back(), 1u);
    withA += c.Groups.front() == 0;
  }
  EXPECT_EQ(withA, 1u);  // only the corner cell, 0 to 20 on every axis
  EXPECT_EQ(g.Cells[0].Groups, (std::vector<uint32_t>{0, 1}));
}

}  // namespace
}  // namespace tessivar::grid
