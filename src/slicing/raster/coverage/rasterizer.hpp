// The scan-line coverage rasteriser: edges in 26.6 fixed point accumulate signed area and
// cover in the pixel cells they touch; each row's cells then become spans of equal coverage.
//
// The edges are recorded first. A large path is walked band by band (a few dozen rows at a
// time) into dense per-band sums, so no cell list is kept or sorted: walking only the edges
// that touch a band, with rows outside it skipped exactly, gives every cell of the band the
// sums that one walk over the whole canvas gives it. A small path is walked once into a short
// list of cells, sorted by row and column.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "slicing/raster/coverage/span.hpp"

namespace tessivar::coverage {

// A point in 26.6 fixed point (64 units a pixel).
struct Point26 {
  int32_t X = 0, Y = 0;
  friend bool operator==(Point26, Point26) = default;
};

class Rasterizer {
 public:
  Rasterizer() = default;
  Rasterizer(int width, int height) { SetBounds(width, height); }

  bool UseNonZeroWinding = false;
  // Lit only where the winding number is above zero (contours with a positive shoelace sum
  // count +1); overrides UseNonZeroWinding.
  bool PositiveWinding = false;
  int Dx = 0, Dy = 0;  // added to every span
  // Runs of cells left or right of the canvas, and rows outside the band being walked, are
  // summed or skipped at once. Off, the whole canvas is one band and every cell is walked one
  // by one: the reference the tests compare with.
  bool SkipOutside = true;
  // Rows a band; 0 picks a size whose sums stay in the cache.
  int BandRows = 0;
  // Paths of up to this many edges keep their cells as a short sorted list instead of bands:
  // for a small polygon that is cheaper than dense sums spread over a band.
  size_t SmallPathEdges = 2048;
  // Larger paths of up to this many edges are walked band by band into a sorted cell list
  // per band: the cells of many small loops spread over the canvas (a plate with hundreds of
  // holes) stay in the cache, where dense sums a band wide would be mostly misses. Paths with
  // more edges, whose cells crowd every band, use the dense sums.
  size_t BandListEdges = 32768;

  // Sizes the rasteriser and clears it; negative sizes become 0.
  void SetBounds(int width, int height);
  // Forgets the current contour and every edge; keeps grown capacity.
  void Clear();
  // Begins a contour at p.
  void Start(Point26 p) { a_ = p; }
  // A line from the current point to b.
  void Add1(Point26 b) {
    edges_.push_back({a_, b});
    a_ = b;
  }
  // Curves are not drawn.
  void Add2(Point26, Point26) {}
  void Add3(Point26, Point26, Point26) {}
  // Turns the edges into spans and hands them to the painter, in batches.
  void Rasterize(Painter& painter);

  int Width() const { return width_; }
  int Height() const { return height_; }
  int SplitScale2() const { return splitScale2_; }
  int SplitScale3() const { return splitScale3_; }

 private:
  struct Edge {
    Point26 a, b;
  };
  // A saved contribution to one cell (small paths): column -1 .. width.
  struct Cell {
    int32_t y, x;
    int64_t area, cover;
  };

  void setCell(int32_t xi, int32_t yi) {
    if (xi != xi_ || yi != yi_) {
      saveCell();
      xi_ = xi;
      yi_ = yi;
    }
  }
  // Adds the pending sums to the current cell when it lies in the band.
  void saveCell() {
    if ((area_ != 0 || cover_ != 0) && yi_ >= lo_ && yi_ < hi_) {
      const int32_t x = xi_ < 0 ? -1 : (xi_ > width_ ? width_ : xi_);
      if (!dense_) {
        cells_.push_back({yi_, x, area_, cover_});
        area_ = cover_ = 0;
        return;
      }
      const size_t r = size_t(yi_ - lo_), i = size_t(x + 1);
      const size_t at = r * cols_ + i;
      sumArea_[at] += area_;
      sumCover_[at] += cover_;
      bits_[r * words_ + (i >> 6)] |= uint64_t(1) << (i & 63);
      if (i < rowMin_[r]) rowMin_[r] = uint32_t(i);
      if (i > rowMax_[r]) rowMax_[r] = uint32_t(i);
    }
    area_ = cover_ = 0;
  }
  void walk(Point26 a, Point26 b);
  void scan(int32_t yi, int32_t x0, int32_t y0f, int32_t x1, int32_t y1f);
  bool outside(int32_t row) const { return SkipOutside && (row < lo_ || row >= hi_); }
  uint32_t coverage(int64_t v) const {
    const int64_t s = (v + 1) >> 1;
    const int64_t a = s < 0 ? -s : s;
    uint32_t alpha = static_cast<uint32_t>(a);
    if (UseNonZeroWinding || PositiveWinding) {
      // Cover runs negative inside a contour of positive shoelace sum; rounded as the other
      // rules round, so one such contour alone gives their pixels exactly.
      if (PositiveWinding && s >= 0) return 0;
      if (alpha > 0x0fff) alpha = 0x0fff;
    } else {
      alpha &= 0x1fff;
      if (alpha > 0x1000) alpha = 0x2000 - alpha;
      else if (alpha == 0x1000) alpha = 0x0fff;
    }
    return alpha << 4 | alpha >> 8;
  }

  int width_ = 0, height_ = 0;
  int splitScale2_ = 0, splitScale3_ = 0;
  Point26 a_;  // current point of the recorded path
  std::vector<Edge> edges_;
  std::vector<uint32_t> bandStart_, bandEdges_;
  std::vector<uint32_t> rowStart_;  // counting sort of a cell list by row

  // Walk state.
  int32_t xi_ = 0, yi_ = 0;
  int64_t area_ = 0, cover_ = 0;
  int32_t lo_ = 0, hi_ = 0;  // rows of the band being walked
  bool dense_ = true;        // cells go to the band sums, else to cells_
  std::vector<Cell> cells_, sorted_;

  // Dense sums of one band: rows × (width + 2) columns (-1 .. width), a bit per touched
  // column, and each row's touched column range.
  size_t cols_ = 0, words_ = 0, bandCap_ = 0;
  std::vector<int64_t> sumArea_, sumCover_;
  std::vector<uint64_t> bits_;
  std::vector<uint32_t> rowMin_, rowMax_;

  std::vector<Span> spans_;
};

}  // namespace tessivar::coverage
