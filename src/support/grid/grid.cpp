#include "support/grid/grid.hpp"

#include <algorithm>
#include <cmath>

#include "core/base/num.hpp"

namespace tessivar::grid {
namespace {

// Beyond these counts a grid only costs memory: a cell count of 32 per axis is reached at
// extents of about 4 m, far beyond any resin printer, and sub-cell counts this high only
// arise from a zero or tiny step. Bad input must not make a grid allocate without bound.
constexpr int64_t kMaxCells = 32;
constexpr int64_t kMaxSubCells1D = int64_t{1} << 14;
constexpr int64_t kMaxSubCells2D = int64_t{1} << 8;

uint32_t facetCount(const Mesh& m) { return m.Count(); }

// The Z range of facet i: from its first vertex, which the triangle store keeps lowest, to the
// higher of the other two.
void facetZRange(const Mesh& m, uint32_t i, float& lo, float& hi) {
  const auto z = m.TriZ(i);
  lo = z[0];
  hi = std::max(z[1], z[2]);
}

// Calls f for every facet of id: all facets for the whole mesh, else the list in order.
// Indices past the mesh's last facet name nothing and are passed over.
template <typename F>
void forEachFacet(const Mesh& m, int64_t id, const std::vector<uint32_t>& facets, F&& f) {
  const uint32_t n = facetCount(m);
  if (id == kWholeMesh) {
    for (uint32_t i = 0; i < n; ++i) f(i);
    return;
  }
  for (uint32_t i : facets)
    if (i < n) f(i);
}

// Neither lies wholly beyond the other: spans that share only an end touch. NaN compares
// false, so a NaN span touches everything, as the plain test over every cell would have it.
inline bool touches(float aMin, float aMax, float bMin, float bMax) {
  return !(aMin > bMax || bMin > aMax);
}

// A range of indices [first, last] among n spans whose starts and ends both ascend, holding
// every span that touches [a, b]; callers test each exactly. Two binary searches replace a
// scan of every cell; the range is widened by one on each side against rounding.
template <typename Start, typename End>
std::pair<int64_t, int64_t> candidates(int64_t n, float a, float b, Start start, End end) {
  if (n <= 0) return {0, -1};
  if (std::isnan(a) || std::isnan(b)) return {0, n - 1};
  int64_t lo = 0, hi = n;
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (end(mid) < a)
      lo = mid + 1;
    else
      hi = mid;
  }
  const int64_t first = lo;
  lo = 0;
  hi = n;
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (start(mid) <= b)
      lo = mid + 1;
    else
      hi = mid;
  }
  const int64_t last = lo - 1;
  return {std::max<int64_t>(0, first - 1), std::min(n - 1, last + 1)};
}

// Number of sub-divisions of an extent by a step: the integer part of the quotient, at least 1.
int64_t subCount(float extent, float step, int64_t cap) {
  const int64_t k = SaturatingCast<int64_t>(extent / step);
  return std::clamp<int64_t>(k, 1, cap);
}

// Overlapping spans along one axis: cells of length s = L / r starting s * (1 - o) apart, as
// many as it takes to reach the maximum (the last ends exactly there).
std::vector<std::pair<float, float>> overlapSpans(float lo, float hi, int64_t r, float o) {
  std::vector<std::pair<float, float>> spans;
  if (r <= 0) return spans;
  const float len = hi - lo;
  const float s = len / static_cast<float>(r);
  auto covers = [&](int64_t k) {
    return static_cast<float>(k) * s - (static_cast<float>(k - 1) * o) * s >= len;
  };
  // The covered length grows by s * (1 - o) per cell, so the count is about (r - o) / (1 - o);
  // start just below that and step to the smallest count that covers.
  const double est = (static_cast<double>(r) - o) / (1.0 - o);
  int64_t k = std::max<int64_t>(1, SaturatingCast<int64_t>(est) - 2);
  while (k > 1 && covers(k - 1)) --k;
  const int64_t limit = SaturatingCast<int64_t>(est) + 4;
  while (!covers(k) && k < limit) ++k;
  spans.reserve(static_cast<size_t>(k));
  for (int64_t j = 0; j < k; ++j) {
    const float fj = static_cast<float>(j);
    const float a = (fj * s + lo) - (fj * o) * s;
    const float b = (static_cast<float>(j + 1) * s + lo) - (fj * o) * s;
    spans.emplace_back(a, b);
  }
  spans.back().second = hi;
  return spans;
}

// The overlap fraction; outside [0, 1) cells would never reach the box's end, so such a
// request gets plain, non-overlapping cells.
float overlapFraction(float percent) {
  const float o = percent / 100;
  return (o >= 0 && o < 1) ? o : 0.0f;
}

// Row or column of a coordinate on an even division of [mn, mx] into n parts. The quotient is
// cut toward zero; a point on the maximum edge (or rounded onto it) belongs to the last part.
int64_t evenIndex(float v, float mn, float mx, int64_t n) {
  const int64_t i = SaturatingCast<int64_t>((v - mn) / ((mx - mn) / static_cast<float>(n)));
  if (i >= n && v <= mx) return n - 1;
  return i;
}

}  // namespace

int64_t CellCount(float extent) {
  if (!(extent >= 0) || !std::isfinite(extent)) return 0;
  const double n = std::round(0.5 * std::sqrt(static_cast<double>(extent)));
  return std::clamp<int64_t>(SaturatingCast<int64_t>(n), 1, kMaxCells);
}

// ---- one-dimensional grid ----

std::pair<Boundaries, int64_t> Get1DGridSize(const Boundaries& box) {
  return {box, CellCount(box.ZMax - box.ZMin)};
}

std::pair<Boundaries, int64_t> Get1DGridSizeForGroupFacets(const Boundaries& box) {
  return Get1DGridSize(box);
}

void Grid1D::InitiateCells(const Boundaries& box) {
  Cells.clear();
  if (HghtNum <= 0) return;
  const float e = (box.ZMax - box.ZMin) / static_cast<float>(HghtNum);
  Cells.resize(static_cast<size_t>(HghtNum));
  for (int64_t i = 0; i < HghtNum; ++i) {
    Cell1D& c = Cells[static_cast<size_t>(i)];
    c.Pos = {i};
    c.MinZ = static_cast<float>(i) * e + box.ZMin;
    c.MaxZ = static_cast<float>(i + 1) * e + box.ZMin;
  }
  Cells.back().MaxZ = box.ZMax;
}

void Grid1D::FillCells(const Mesh& m, int64_t id, const std::vector<uint32_t>& facets) {
  const int64_t n = static_cast<int64_t>(Cells.size());
  forEachFacet(m, id, facets, [&](uint32_t f) {
    float lo, hi;
    facetZRange(m, f, lo, hi);
    auto [first, last] = candidates(
        n, lo, hi, [&](int64_t i) { return Cells[i].MinZ; },
        [&](int64_t i) { return Cells[i].MaxZ; });
    for (int64_t i = first; i <= last; ++i) {
      Cell1D& c = Cells[static_cast<size_t>(i)];
      if (touches(c.MinZ, c.MaxZ, lo, hi)) c.Items.push_back(f);
    }
  });
}

void Grid1D::AddSubCellsByDistance(const Mesh& m, float height) {
  for (Cell1D& c : Cells) c.AddSubCellsByDistance(m, height);
}

void Cell1D::AddSubCellsByDistance(const Mesh& m, float height) {
  if (Items.empty()) return;
  InitiateSubCells(subCount(MaxZ - MinZ, height, kMaxSubCells1D));
  fillSubCells(m);
}

void Cell1D::InitiateSubCells(int64_t k) {
  SubCells.clear();
  SubHghtNum = std::max<int64_t>(k, 0);
  if (SubHghtNum == 0) return;
  const float e = (MaxZ - MinZ) / static_cast<float>(SubHghtNum);
  SubCells.resize(static_cast<size_t>(SubHghtNum));
  for (int64_t i = 0; i < SubHghtNum; ++i) {
    SubCell1D& s = SubCells[static_cast<size_t>(i)];
    s.ParentPos = Pos;
    s.Pos = {i};
    s.MinZ = static_cast<float>(i) * e + MinZ;
    s.MaxZ = static_cast<float>(i + 1) * e + MinZ;
  }
  SubCells.back().MaxZ = MaxZ;
}

void Cell1D::fillSubCells(const Mesh& m) {
  const int64_t n = static_cast<int64_t>(SubCells.size());
  const uint32_t count = facetCount(m);
  for (uint32_t f : Items) {
    if (f >= count) continue;
    float lo, hi;
    facetZRange(m, f, lo, hi);
    auto [first, last] = candidates(
        n, lo, hi, [&](int64_t i) { return SubCells[i].MinZ; },
        [&](int64_t i) { return SubCells[i].MaxZ; });
    for (int64_t i = first; i <= last; ++i) {
      SubCell1D& s = SubCells[static_cast<size_t>(i)];
      if (touches(s.MinZ, s.MaxZ, lo, hi)) s.Items.push_back(f);
    }
  }
}

Grid1D Initiate1DGrid(const Mesh& m, int64_t id, const std::vector<uint32_t>& facets, bool fill,
                      const Boundaries& box) {
  auto [b, n] =
      id == kWholeMesh ? Get1DGridSize((*m.Boundaries)) : Get1DGridSizeForGroupFacets(box);
  Grid1D g;
  static_cast<Boundaries&>(g) = b;
  g.HghtNum = n;
  g.InitiateCells(b);
  if (fill) g.FillCells(m, id, facets);
  return g;
}

// ---- two-dimensional grid ----

GridSize2D Get2DGridSize(const Mesh& m) { return Get2DGridSizeForGroupFacets((*m.Boundaries)); }

GridSize2D Get2DGridSizeForGroupFacets(const Boundaries& box) {
  GridSize2D s{box, CellCount(box.YMax - box.YMin), CellCount(box.XMax - box.XMin)};
  if (s.Rows == 0 || s.Cols == 0) s.Rows = s.Cols = 0;
  return s;
}

int64_t SubCellCount2D(const GridSize2D& s, float rowStep, float colStep) {
  if (s.Rows <= 0 || s.Cols <= 0) return 0;
  const float h = (s.Box.YMax - s.Box.YMin) / static_cast<float>(s.Rows);
  const float w = (s.Box.XMax - s.Box.XMin) / static_cast<float>(s.Cols);
  return s.Rows * subCount(h, rowStep, kMaxSubCells2D) * s.Cols *
         subCount(w, colStep, kMaxSubCells2D);
}

void Grid2D::InitiateCells(const Boundaries& box) {
  Cells.clear();
  if (RowNum <= 0 || ColNum <= 0) {
    RowNum = ColNum = 0;
    return;
  }
  const float w = (box.XMax - box.XMin) / static_cast<float>(ColNum);
  const float h = (box.YMax - box.YMin) / static_cast<float>(RowNum);
  Cells.resize(static_cast<size_t>(RowNum * ColNum));
  for (int64_t r = 0; r < RowNum; ++r) {
    for (int64_t c = 0; c < ColNum; ++c) {
      Cell2D& cell = At(r, c);
      cell.Pos = {r, c};
      cell.XMin = static_cast<float>(c) * w + box.XMin;
      cell.XMax = c == ColNum - 1 ? box.XMax : static_cast<float>(c + 1) * w + box.XMin;
      cell.YMin = static_cast<float>(r) * h + box.YMin;
      cell.YMax = r == RowNum - 1 ? box.YMax : static_cast<float>(r + 1) * h + box.YMin;
    }
  }
}

void Grid2D::FillCells(const Mesh& m, int64_t id, const std::vector<uint32_t>& facets,
                       bool markFilled) {
  Boundary2D b;
  forEachFacet(m, id, facets, [&](uint32_t f) {
    m.Tri2DBoxInPlace(b, f);
    auto [r0, r1] = candidates(
        RowNum, b.YMin, b.YMax, [&](int64_t r) { return At(r, 0).YMin; },
        [&](int64_t r) { return At(r, 0).YMax; });
    auto [c0, c1] = candidates(
        ColNum, b.XMin, b.XMax, [&](int64_t c) { return At(0, c).XMin; },
        [&](int64_t c) { return At(0, c).XMax; });
    for (int64_t r = r0; r <= r1; ++r) {
      for (int64_t c = c0; c <= c1; ++c) {
        Cell2D& cell = At(r, c);
        if (!cell.HasIntersect(b)) continue;
        cell.Items.push_back(f);
        if (markFilled) {
          cell.Filled = true;
          FilledCells.push_back(cell.Pos);
        }
      }
    }
  });
}

void Grid2D::InitiateOverlapCells(const Boundaries& box, int64_t rows, int64_t cols,
                                  float overlapPercent) {
  const float o = overlapFraction(overlapPercent);
  const auto ys = overlapSpans(box.YMin, box.YMax, rows, o);
  const auto xs = overlapSpans(box.XMin, box.XMax, cols, o);
  Cells.clear();
  RowNum = static_cast<int64_t>(ys.size());
  ColNum = static_cast<int64_t>(xs.size());
  if (RowNum == 0 || ColNum == 0) {
    RowNum = ColNum = 0;
    return;
  }
  Cells.resize(static_cast<size_t>(RowNum * ColNum));
  for (int64_t r = 0; r < RowNum; ++r) {
    for (int64_t c = 0; c < ColNum; ++c) {
      Cell2D& cell = At(r, c);
      cell.Pos = {r, c};
      cell.XMin = xs[static_cast<size_t>(c)].first;
      cell.XMax = xs[static_cast<size_t>(c)].second;
      cell.YMin = ys[static_cast<size_t>(r)].first;
      cell.YMax = ys[static_cast<size_t>(r)].second;
    }
  }
}

void Grid2D::AddSubCellsByDistance(const Mesh& m, float rowStep, float colStep) {
  for (Cell2D& c : Cells) {
    if (c.Items.empty()) continue;
    c.InitiateSubCells(subCount(c.YMax - c.YMin, rowStep, kMaxSubCells2D),
                       subCount(c.XMax - c.XMin, colStep, kMaxSubCells2D));
    c.fillSubCells(m);
  }
}

void Grid2D::AddHitsSubCellsByDistance(const Mesh& m, float rowStep, float colStep) {
  for (Cell2D& c : Cells) {
    c.InitiateSubCells(subCount(c.YMax - c.YMin, rowStep, kMaxSubCells2D),
                       subCount(c.XMax - c.XMin, colStep, kMaxSubCells2D));
    c.fillSubCellsByHits();
    c.fillSubCells(m);
  }
}

CellIndex Grid2D::PointInGrid(float x, float y) const {
  if (RowNum <= 0 || ColNum <= 0) return {};
  const int64_t col = evenIndex(x, XMin, XMax, ColNum);
  const int64_t row = evenIndex(y, YMin, YMax, RowNum);
  if (col < 0 || col >= ColNum || row < 0 || row >= RowNum) return {};
  return {row, col, true};
}

std::vector<Cell2DPos> Grid2D::PointInOverlapGrid(float x, float y, float /*z*/) const {
  std::vector<Cell2DPos> out;
  // Every cell of a row shares the row's Y span and every cell of a column its X span, so
  // the cells holding the point are the product of the rows and the columns that hold it.
  auto [r0, r1] = candidates(
      RowNum, y, y, [&](int64_t r) { return At(r, 0).YMin; },
      [&](int64_t r) { return At(r, 0).YMax; });
  auto [c0, c1] = candidates(
      ColNum, x, x, [&](int64_t c) { return At(0, c).XMin; },
      [&](int64_t c) { return At(0, c).XMax; });
  for (int64_t r = r0; r <= r1; ++r) {
    const Cell2D& row = At(r, 0);
    if (!(y >= row.YMin && y <= row.YMax)) continue;
    for (int64_t c = c0; c <= c1; ++c) {
      const Cell2D& col = At(0, c);
      if (x >= col.XMin && x <= col.XMax) out.push_back({r, c});
    }
  }
  return out;
}

bool Grid2D::CheckMinDistance(const Cell2D& cell, const Hit& hit, float minDistance) const {
  // Cells are normally wider than the gap, so the 3 x 3 cells around the given one hold every
  // stored point within reach. A gap wider than a cell widens the block so that they still do.
  int64_t reachRow = 1, reachCol = 1;
  if (RowNum > 0 && ColNum > 0) {
    const float w = (XMax - XMin) / static_cast<float>(ColNum);
    const float h = (YMax - YMin) / static_cast<float>(RowNum);
    if (w > 0 && minDistance > w)
      reachCol = std::min(ColNum, SaturatingCast<int64_t>(std::ceil(minDistance / w)));
    if (h > 0 && minDistance > h)
      reachRow = std::min(RowNum, SaturatingCast<int64_t>(std::ceil(minDistance / h)));
  }
  const int64_t n = static_cast<int64_t>(Cells.size());
  for (int64_t dr = -reachRow; dr <= reachRow; ++dr) {
    for (int64_t dc = -reachCol; dc <= reachCol; ++dc) {
      // Only the linear index is bounded: a step past a row's end lands in the next row,
      // which only makes the test stricter.
      const int64_t idx = (cell.Pos.Row + dr) * ColNum + (cell.Pos.Col + dc);
      if (idx < 0 || idx > n - 1) continue;
      for (const Hit& s : Cells[static_cast<size_t>(idx)].Hits)
        if (minDistance > s.Intersection.Distance(hit.Intersection)) return false;
    }
  }
  return true;
}

void Cell2D::InitiateSubCells(int64_t rows, int64_t cols) {
  SubCells.clear();
  SubRowNum = std::max<int64_t>(rows, 0);
  SubColNum = std::max<int64_t>(cols, 0);
  if (SubRowNum == 0 || SubColNum == 0) return;
  const float w = (XMax - XMin) / static_cast<float>(SubColNum);
  const float h = (YMax - YMin) / static_cast<float>(SubRowNum);
  SubCells.resize(static_cast<size_t>(SubRowNum * SubColNum));
  for (int64_t r = 0; r < SubRowNum; ++r) {
    for (int64_t c = 0; c < SubColNum; ++c) {
      SubCell2D& s = SubCells[static_cast<size_t>(r * SubColNum + c)];
      s.ParentPos = Pos;
      s.Pos = {r, c};
      s.XMin = static_cast<float>(c) * w + XMin;
      s.XMax = c == SubColNum - 1 ? XMax : static_cast<float>(c + 1) * w + XMin;
      s.YMin = static_cast<float>(r) * h + YMin;
      s.YMax = r == SubRowNum - 1 ? YMax : static_cast<float>(r + 1) * h + YMin;
    }
  }
}

void Cell2D::fillSubCells(const Mesh& m) {
  if (SubCells.empty()) return;
  const uint32_t count = facetCount(m);
  auto sub = [&](int64_t r, int64_t c) -> SubCell2D& {
    return SubCells[static_cast<size_t>(r * SubColNum + c)];
  };
  Boundary2D b;
  for (uint32_t f : Items) {
    if (f >= count) continue;
    m.Tri2DBoxInPlace(b, f);
    auto [r0, r1] = candidates(
        SubRowNum, b.YMin, b.YMax, [&](int64_t r) { return sub(r, 0).YMin; },
        [&](int64_t r) { return sub(r, 0).YMax; });
    auto [c0, c1] = candidates(
        SubColNum, b.XMin, b.XMax, [&](int64_t c) { return sub(0, c).XMin; },
        [&](int64_t c) { return sub(0, c).XMax; });
    for (int64_t r = r0; r <= r1; ++r)
      for (int64_t c = c0; c <= c1; ++c) {
        SubCell2D& s = sub(r, c);
        if (s.HasIntersect(b)) s.Items.push_back(f);
      }
  }
}

void Cell2D::fillSubCellsByHits() {
  for (const Hit& h : Hits) {
    const CellIndex at = PointInCell(h.Intersection.X, h.Intersection.Y);
    if (!at.Ok) continue;
    SubCells[static_cast<size_t>(at.Row * SubColNum + at.Col)].Hits.push_back(h);
  }
}

CellIndex Cell2D::PointInCell(float x, float y) const {
  if (SubRowNum <= 0 || SubColNum <= 0) return {};
  const int64_t col = evenIndex(x, XMin, XMax, SubColNum);
  const int64_t row = evenIndex(y, YMin, YMax, SubRowNum);
  if (col < 0 || col >= SubColNum || row < 0 || row >= SubRowNum) return {};
  return {row, col, true};
}

Grid2D Initiate2DGrid(const Mesh& m, int64_t id, const std::vector<uint32_t>& facets,
                      bool markFilled, bool fill, const Boundaries& box) {
  const GridSize2D s = id == kWholeMesh ? Get2DGridSize(m) : Get2DGridSizeForGroupFacets(box);
  Grid2D g;
  static_cast<Boundaries&>(g) = s.Box;
  g.RowNum = s.Rows;
  g.ColNum = s.Cols;
  g.InitiateCells(s.Box);
  if (fill) g.FillCells(m, id, facets, markFilled);
  return g;
}

Grid2D Initiate2DOverlapGridWithPoints(const Mesh& m, const std::vector<SupportPoint>& points,
                                       float overlapPercent) {
  const GridSize2D s = Get2DGridSize(m);
  Boundaries box = s.Box;  // a copy: the mesh's box stays as it is
  const float d = ((box.XMax - box.XMin) + (box.YMax - box.YMin)) * 0.5f;
  box.Enlarge(d);
  Grid2D g;
  g.InitiateOverlapCells(box, s.Rows, s.Cols, overlapPercent);
  static_cast<Boundaries&>(g) = box;
  for (const SupportPoint& p : points)
    for (const Cell2DPos& at : g.PointInOverlapGrid(p.X, p.Y, p.Z))
      g.At(at.Row, at.Col).SupportPoints.push_back(p);
  return g;
}

// ---- three-dimensional grid ----

GridSize3D Get3DGridSize(const Mesh& m) {
  const Boundaries& box = (*m.Boundaries);
  GridSize3D s{box, CellCount(box.YMax - box.YMin), CellCount(box.XMax - box.XMin),
               CellCount(box.ZMax - box.ZMin)};
  if (s.Rows == 0 || s.Cols == 0 || s.Heights == 0) s.Rows = s.Cols = s.Heights = 0;
  return s;
}

void Grid3D::InitiateOverlapCells(const Boundaries& box, int64_t rows, int64_t cols,
                                  int64_t heights, float overlapPercent) {
  const float o = overlapFraction(overlapPercent);
  const auto ys = overlapSpans(box.YMin, box.YMax, rows, o);
  const auto xs = overlapSpans(box.XMin, box.XMax, cols, o);
  const auto zs = overlapSpans(box.ZMin, box.ZMax, heights, o);
  Cells.clear();
  RowNum = static_cast<int64_t>(ys.size());
  ColNum = static_cast<int64_t>(xs.size());
  HghtNum = static_cast<int64_t>(zs.size());
  if (RowNum == 0 || ColNum == 0 || HghtNum == 0) {
    RowNum = ColNum = HghtNum = 0;
    return;
  }
  Cells.reserve(static_cast<size_t>(RowNum * ColNum * HghtNum));
  for (int64_t h = 0; h < HghtNum; ++h)
    for (int64_t r = 0; r < RowNum; ++r)
      for (int64_t c = 0; c < ColNum; ++c) {
        Cell3D cell;
        cell.Pos = {r, c, h};
        cell.XMin = xs[static_cast<size_t>(c)].first;
        cell.XMax = xs[static_cast<size_t>(c)].second;
        cell.YMin = ys[static_cast<size_t>(r)].first;
        cell.YMax = ys[static_cast<size_t>(r)].second;
        cell.ZMin = zs[static_cast<size_t>(h)].first;
        cell.ZMax = zs[static_cast<size_t>(h)].second;
        Cells.push_back(std::move(cell));
      }
}

Grid3D Initiate3DOverlapGrid(const Mesh& m, const std::vector<FacetsGroup>& groups,
                             float overlapPercent) {
  const GridSize3D s = Get3DGridSize(m);
  Grid3D g;
  static_cast<Boundaries&>(g) = s.Box;
  g.InitiateOverlapCells(s.Box, s.Rows, s.Cols, s.Heights, overlapPercent);
  auto cell = [&](int64_t h, int64_t r, int64_t c) -> Cell3D& {
    return g.Cells[static_cast<size_t>((h * g.RowNum + r) * g.ColNum + c)];
  };
  for (size_t gi = 0; gi < groups.size(); ++gi) {
    const Boundaries& b = groups[gi].BBox;
    // Cells share their spans along each axis, so the touching cells are the product of the
    // touching spans, visited in index order.
    auto [h0, h1] = candidates(
        g.HghtNum, b.ZMin, b.ZMax, [&](int64_t h) { return cell(h, 0, 0).ZMin; },
        [&](int64_t h) { return cell(h, 0, 0).ZMax; });
    auto [r0, r1] = candidates(
        g.RowNum, b.YMin, b.YMax, [&](int64_t r) { return cell(0, r, 0).YMin; },
        [&](int64_t r) { return cell(0, r, 0).YMax; });
    auto [c0, c1] = candidates(
        g.ColNum, b.XMin, b.XMax, [&](int64_t c) { return cell(0, 0, c).XMin; },
        [&](int64_t c) { return cell(0, 0, c).XMax; });
    for (int64_t h = h0; h <= h1; ++h)
      for (int64_t r = r0; r <= r1; ++r)
        for (int64_t c = c0; c <= c1; ++c) {
          Cell3D& k = cell(h, r, c);
          if (k.HasIntersect(b)) k.Groups.push_back(static_cast<uint32_t>(gi));
        }
  }
  return g;
}

}  // namespace tessivar::grid
