// Uniform cell grids with which support generation buckets facets, ray hits and support points
// by position: horizontal slabs along Z (Grid1D), row-major XY cells (Grid2D), overlapping XY
// cells over points and overlapping XYZ cells over facet clusters (Grid3D). Every grid is
// built, filled, read and dropped by one caller on one thread.
//
// Cell counts follow one coarse rule (about 2*sqrt(extent) mm per cell), so grids have tens of
// cells. Filling places every facet in every cell its box touches, edges included; the cells a
// facet can touch are found from its box by index arithmetic and then tested exactly, so the
// result is the same as testing every cell.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/boundary/boundaries.hpp"
#include "core/mesh/mesh.hpp"
#include "core/point/point.hpp"
#include "core/raycast/raycast.hpp"
#include "core/tri/vertex.hpp"

namespace tessivar::grid {

using boundary::Boundaries;
using boundary::Boundary2D;
using mesh::Mesh;
using point::SupportPoint;
using raycast::Hit;

// The id that stands for the whole mesh: its box and all of its facets.
inline constexpr int64_t kWholeMesh = -1;

// A cluster of facets connected over shared edges (or fused from several, Id -1).
struct FacetsGroup {
  int64_t Id = 0;
  std::vector<uint32_t> Facets;
  Boundaries BBox = boundary::New();
};

struct Grid {
  std::vector<uint32_t> Items;
};

// A cell located by PointInGrid or PointInCell; Ok false means outside (Row = Col = 0).
struct CellIndex {
  int64_t Row = 0;
  int64_t Col = 0;
  bool Ok = false;
};

struct Cell1DPos {
  int64_t Height = 0;
  friend bool operator==(Cell1DPos, Cell1DPos) = default;
};
struct Cell2DPos {
  int64_t Row = 0;
  int64_t Col = 0;
  friend bool operator==(Cell2DPos, Cell2DPos) = default;
};
struct Cell3DPos {
  int64_t Row = 0;
  int64_t Col = 0;
  int64_t Height = 0;
  friend bool operator==(Cell3DPos, Cell3DPos) = default;
};

// The count rule: max(1, round(0.5 * sqrt(extent))), halves away from zero, at most 32 (an
// extent of about 4 m). A negative or non-finite extent (the empty box) gives 0: the grid has
// no cells.
int64_t CellCount(float extent);

// ---- one-dimensional grid: slabs along Z ----

struct SubCell1D : Grid {
  Cell1DPos ParentPos;
  Cell1DPos Pos;
  float MinZ = 0, MaxZ = 0;
  std::vector<FacetsGroup> Groups;
  std::vector<Hit> Hits;
};

struct Cell1D {
  Cell1DPos Pos;
  std::vector<SubCell1D> SubCells;
  int64_t SubHghtNum = 0;
  float MinZ = 0, MaxZ = 0;
  std::vector<uint32_t> Items;
  std::vector<FacetsGroup> Groups;
  std::vector<Hit> Hits;

  // A slab that holds a facet cut into sub-slabs at least `height` high, filled.
  void AddSubCellsByDistance(const Mesh& m, float height);
  // k equal sub-slabs, the last ending exactly at MaxZ.
  void InitiateSubCells(int64_t k);
  // Each facet of Items, in order, into every sub-slab its Z range touches.
  void fillSubCells(const Mesh& m);
};

struct Grid1D : Boundaries {
  int64_t HghtNum = 0;
  std::vector<Cell1D> Cells;  // lowest first

  // HghtNum equal slabs over box's Z range, the last ending exactly at ZMax.
  void InitiateCells(const Boundaries& box);
  // Every facet (all for id -1, else the list, in order) into every slab its Z range touches.
  void FillCells(const Mesh& m, int64_t id, const std::vector<uint32_t>& facets);
  // Cuts every slab that holds a facet into sub-slabs at least `height` high and fills them.
  void AddSubCellsByDistance(const Mesh& m, float height);
};

std::pair<Boundaries, int64_t> Get1DGridSize(const Boundaries& box);
std::pair<Boundaries, int64_t> Get1DGridSizeForGroupFacets(const Boundaries& box);
Grid1D Initiate1DGrid(const Mesh& m, int64_t id, const std::vector<uint32_t>& facets, bool fill,
                      const Boundaries& box);

// ---- two-dimensional grid: XY cells, rows along Y, columns along X ----

struct SubCell2D : Boundary2D, Grid {
  Cell2DPos ParentPos;
  Cell2DPos Pos;
  std::vector<FacetsGroup> Groups;
  std::vector<Hit> Hits;
};

struct Cell2D : Boundary2D {
  Cell2DPos Pos;
  std::vector<SubCell2D> SubCells;  // row-major, index r * SubColNum + c
  int64_t SubRowNum = 0, SubColNum = 0;
  std::vector<uint32_t> Items;
  bool Filled = false;
  std::vector<FacetsGroup> Groups;
  std::vector<SupportPoint> SupportPoints;
  std::vector<Hit> Hits;

  void InitiateSubCells(int64_t rows, int64_t cols);
  void fillSubCells(const Mesh& m);
  // Each hit of Hits, in order, into the one sub-cell that PointInCell gives; hits outside the
  // cell are not placed.
  void fillSubCellsByHits();
  // The sub-cell of (x, y); see Grid2D::PointInGrid.
  CellIndex PointInCell(float x, float y) const;
};

struct Grid2D : Boundaries {
  int64_t RowNum = 0, ColNum = 0;
  std::vector<Cell2D> Cells;  // row-major, index r * ColNum + c
  std::vector<Cell2DPos> FilledCells;

  void InitiateCells(const Boundaries& box);
  void FillCells(const Mesh& m, int64_t id, const std::vector<uint32_t>& facets, bool markFilled);
  // Overlapping cells over box; sets RowNum and ColNum to the counts it arrives at, not the
  // grid's own box.
  void InitiateOverlapCells(const Boundaries& box, int64_t rows, int64_t cols,
                            float overlapPercent);
  void AddSubCellsByDistance(const Mesh& m, float rowStep, float colStep);
  void AddHitsSubCellsByDistance(const Mesh& m, float rowStep, float colStep);

  // The cell of (x, y) on the even division of the grid's box. The quotient is cut toward zero,
  // so a point less than a cell short of the minimum edge lands in row or column 0; a point on
  // the maximum edge lands in the last row or column. Farther out: false, row = col = 0.
  CellIndex PointInGrid(float x, float y) const;
  // Every cell, in row-major order, whose rectangle holds (x, y), edges included.
  std::vector<Cell2DPos> PointInOverlapGrid(float x, float y, float z) const;
  // False when a hit stored in the cells around `cell` lies closer than minDistance (3D) to
  // `hit`; a stored hit exactly at minDistance does not block.
  bool CheckMinDistance(const Cell2D& cell, const Hit& hit, float minDistance) const;

  Cell2D& At(int64_t row, int64_t col) { return Cells[static_cast<size_t>(row * ColNum + col)]; }
  const Cell2D& At(int64_t row, int64_t col) const {
    return Cells[static_cast<size_t>(row * ColNum + col)];
  }
};

// (the mesh's box, rows, cols).
struct GridSize2D {
  Boundaries Box;
  int64_t Rows = 0, Cols = 0;
};
GridSize2D Get2DGridSize(const Mesh& m);
GridSize2D Get2DGridSizeForGroupFacets(const Boundaries& box);
// The sub-cells AddSubCellsByDistance makes over a grid of this size when every cell holds a
// facet: what a pass over it costs at most.
int64_t SubCellCount2D(const GridSize2D& s, float rowStep, float colStep);
Grid2D Initiate2DGrid(const Mesh& m, int64_t id, const std::vector<uint32_t>& facets,
                      bool markFilled, bool fill, const Boundaries& box);
// An overlapping grid over the mesh's box enlarged by its mean XY extent on every side, each
// point copied into every cell that holds it. The mesh's own box is not changed.
Grid2D Initiate2DOverlapGridWithPoints(const Mesh& m, const std::vector<SupportPoint>& points,
                                       float overlapPercent);

// ---- three-dimensional grid: overlapping XYZ cells over facet clusters ----

struct SubCell3D : Boundaries, Grid {
  Cell3DPos ParentPos;
  Cell3DPos Pos;
  std::vector<FacetsGroup> Groups;
  std::vector<SupportPoint> SupportPoints;
  std::vector<Hit> Hits;
};

struct Cell3D : Boundaries {
  Cell3DPos Pos;
  std::vector<SubCell3D> SubCells;
  int64_t SubRowNum = 0, SubColNum = 0, SubHghtNum = 0;
  std::vector<uint32_t> Items;
  // Positions, in the list the grid was built from, of the groups whose boxes touch this cell.
  // The groups are not copied: a large cluster would be copied into hundreds of cells.
  std::vector<uint32_t> Groups;
  bool Filled = false;
  std::vector<SupportPoint> SupportPoints;
  std::vector<Hit> Hits;
};

struct Grid3D : Boundaries {
  int64_t RowNum = 0, ColNum = 0, HghtNum = 0;
  std::vector<Cell3D> Cells;  // index (Height * RowNum + Row) * ColNum + Col

  void InitiateOverlapCells(const Boundaries& box, int64_t rows, int64_t cols, int64_t heights,
                            float overlapPercent);
};

struct GridSize3D {
  Boundaries Box;
  int64_t Rows = 0, Cols = 0, Heights = 0;
};
GridSize3D Get3DGridSize(const Mesh& m);
Grid3D Initiate3DOverlapGrid(const Mesh& m, const std::vector<FacetsGroup>& groups,
                             float overlapPercent);

}  // namespace tessivar::grid
