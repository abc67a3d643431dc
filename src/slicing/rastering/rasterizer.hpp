// The scan-line coverage rasteriser: edges in 26.6 fixed point accumulate signed area and
// cover in the pixel cells they touch; each row's cells then become spans of equal coverage.
#pragma once

#include <cstdint>
#include <vector>

#include "slicing/rastering/span.hpp"

namespace tessivar::rastering {

// A point in 26.6 fixed point (64 units a pixel).
struct Point26 {
  int32_t X = 0, Y = 0;
};

class Rasterizer {
 public:
  Rasterizer() = default;
  Rasterizer(int width, int height) { SetBounds(width, height); }

  bool UseNonZeroWinding = false;
  int Dx = 0, Dy = 0;  // added to every span
  // Runs of cells left or right of the canvas, and rows above or below it, are summed or
  // skipped at once. Off, every cell is walked one by one: the reference the tests compare with.
  bool SkipOutside = true;

  // Sizes the rasteriser and clears it; negative sizes become 0.
  void SetBounds(int width, int height);
  // Forgets the current contour and every cell; keeps grown capacity.
  void Clear();
  // Begins a contour at p.
  void Start(Point26 p);
  // A line from the current point to b.
  void Add1(Point26 b);
  // Curves are not drawn.
  void Add2(Point26, Point26) {}
  void Add3(Point26, Point26, Point26) {}
  // Turns the cells into spans and hands them to the painter, in batches.
  void Rasterize(Painter& painter);

  int Width() const { return width_; }
  int Height() const { return height_; }
  int SplitScale2() const { return splitScale2_; }
  int SplitScale3() const { return splitScale3_; }

 private:
  // A saved contribution to one cell; column -1 .. width.
  struct Cell {
    int32_t y, x, area, cover;
  };

  void setCell(int32_t xi, int32_t yi) {
    if (xi != xi_ || yi != yi_) {
      saveCell();
      xi_ = xi;
      yi_ = yi;
    }
  }
  void saveCell() {
    if ((area_ != 0 || cover_ != 0) && yi_ >= 0 && yi_ < height_) {
      const int32_t x = xi_ < 0 ? -1 : (xi_ > width_ ? width_ : xi_);
      if (area_ == int32_t(area_) && cover_ == int32_t(cover_)) cells_.push_back({yi_, x, int32_t(area_), int32_t(cover_)});
      else saveLarge(x);
    }
    area_ = cover_ = 0;
  }
  void saveLarge(int32_t x);
  template <typename Emit>
  void walkSorted(int32_t yi, const Cell* first, const Cell* last, Emit& emit);
  template <typename Emit>
  void walkRow(int32_t yi, const Cell* first, const Cell* last, Emit& emit);
  void scan(int32_t yi, int32_t x0, int32_t y0f, int32_t x1, int32_t y1f);
  uint32_t coverage(int64_t v) const {
    int64_t a = (v + 1) >> 1;
    if (a < 0) a = -a;
    uint32_t alpha = static_cast<uint32_t>(a);
    if (UseNonZeroWinding) {
      if (alpha > 0x0fff) alpha = 0x0fff;
    } else {
      alpha &= 0x1fff;
      if (alpha > 0x1000) alpha = 0x2000 - alpha;
      else if (alpha == 0x1000) alpha = 0x0fff;
    }
    return alpha << 4 | alpha >> 8;
  }
  template <typename Emit>
  friend struct RowWalker;

  int width_ = 0, height_ = 0;
  int splitScale2_ = 0, splitScale3_ = 0;
  Point26 a_;
  int32_t xi_ = 0, yi_ = 0;
  int64_t area_ = 0, cover_ = 0;
  std::vector<Cell> cells_;   // in the order saved; merged per (row, column) when rasterised
  std::vector<Cell> sorted_;  // cells_ bucketed by row
  std::vector<uint32_t> rowStart_;
  // One row's cells merged by column: sums and a bit per touched column, so columns come out
  // in order without sorting.
  std::vector<int64_t> rowArea_, rowCover_;
  std::vector<uint64_t> rowBits_;
  std::vector<Span> spans_;
};

}  // namespace tessivar::rastering
