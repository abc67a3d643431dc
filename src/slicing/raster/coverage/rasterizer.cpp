#include "slicing/raster/coverage/rasterizer.hpp"

#include <algorithm>
#include <climits>

namespace tessivar::coverage {
namespace {

// 26.6 arithmetic is 32-bit and wraps, as fixed-point products do; doing it in unsigned
// keeps the wrap defined.
inline int32_t mul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// p / q rounded down into d, the remainder into r, 0 <= r < q (q > 0).
inline void divFloor(int32_t p, int32_t q, int32_t& d, int32_t& r) {
  d = p / q;
  r = p % q;
  if (r < 0) {
    d -= 1;
    r += q;
  }
}

int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// A run of k steps of the error-carrying line walk at once: each step adds fullDelta, plus one
// when the remainder wraps. Returns the sum of the k deltas and leaves rem as k single steps
// would.
int64_t advance(int64_t k, int32_t fullDelta, int32_t fullRem, int32_t q, int32_t& rem) {
  const int64_t t = int64_t(rem) + k * int64_t(fullRem);
  const int64_t extra = floorDiv(t, q) + 1;
  rem = static_cast<int32_t>(t - int64_t(q) * extra);
  return k * int64_t(fullDelta) + extra;
}

}  // namespace

void Rasterizer::SetBounds(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width <= 24 && height <= 24) {
    splitScale2_ = 32;
    splitScale3_ = 16;
  } else if (width > 120 || height > 120) {
    splitScale2_ = 128;
    splitScale3_ = 64;
  } else {
    splitScale2_ = 64;
    splitScale3_ = 32;
  }
  width_ = width;
  height_ = height;
  Clear();
}

void Rasterizer::Clear() {
  a_ = {};
  edges_.clear();
}

void Rasterizer::scan(int32_t yi, int32_t x0, int32_t y0f, int32_t x1, int32_t y1f) {
  const int32_t x0i = x0 / 64, x0f = x0 - 64 * x0i;
  const int32_t x1i = x1 / 64, x1f = x1 - 64 * x1i;
  if (y0f == y1f) {
    setCell(x1i, yi);
    return;
  }
  const int32_t dx = x1 - x0, dy = y1f - y0f;
  if (x0i == x1i) {
    area_ += mul(x0f + x1f, dy);
    cover_ += dy;
    return;
  }
  int32_t p, q, edge0, edge1, step;
  if (dx > 0) {
    p = mul(64 - x0f, dy);
    q = dx;
    edge0 = 0;
    edge1 = 64;
    step = 1;
  } else {
    p = mul(x0f, dy);
    q = -dx;
    edge0 = 64;
    edge1 = 0;
    step = -1;
  }
  int32_t yDelta, yRem;
  divFloor(p, q, yDelta, yRem);
  int32_t xi = x0i, y = y0f;
  area_ += mul(x0f + edge1, yDelta);
  cover_ += yDelta;
  xi += step;
  y += yDelta;
  setCell(xi, yi);
  if (xi != x1i) {
    p = mul(64, y1f - y + yDelta);
    int32_t fullDelta, fullRem;
    divFloor(p, q, fullDelta, fullRem);
    yRem -= q;
    while (xi != x1i) {
      // Columns left of the canvas all land in column -1 and those right of it in column
      // width: a run of them is summed at once, so far-away edges cost no time per column.
      int64_t k = 0;
      if (!SkipOutside) {
      } else if (step > 0) {
        if (xi >= width_) k = int64_t(x1i) - xi;
        else if (xi < 0) k = int64_t(std::min(x1i, 0)) - xi;
      } else {
        if (xi < 0) k = int64_t(xi) - x1i;
        else if (xi > width_) k = int64_t(xi) - std::max(x1i, width_);
      }
      if (k > 1) {
        const int64_t sum = advance(k, fullDelta, fullRem, q, yRem);
        area_ += 64 * sum;
        cover_ += sum;
        xi = static_cast<int32_t>(xi + k * step);
        y = static_cast<int32_t>(y + sum);
        setCell(xi, yi);
        continue;
      }
      yDelta = fullDelta;
      yRem += fullRem;
      if (yRem >= 0) {
        yDelta += 1;
        yRem -= q;
      }
      area_ += 64 * yDelta;
      cover_ += yDelta;
      xi += step;
      y += yDelta;
      setCell(xi, yi);
    }
  }
  yDelta = y1f - y;
  area_ += mul(edge0 + x1f, yDelta);
  cover_ += yDelta;
}

void Rasterizer::walk(Point26 a, Point26 b) {
  const int32_t dx = b.X - a.X, dy = b.Y - a.Y;
  const int32_t y0i = a.Y / 64, y0f = a.Y - 64 * y0i;
  const int32_t y1i = b.Y / 64, y1f = b.Y - 64 * y1i;
  // Rows outside the canvas are dropped by saveCell; walking them cell by cell would only
  // cost time. Skipping one leaves the state its scan would have left: the current cell at
  // the row's end, its pending sums to be dropped.
  auto skipRow = [&](int32_t row, int32_t xEnd) {
    area_ = cover_ = 0;
    xi_ = xEnd / 64;
    yi_ = row;
  };
  // Rows outside in a run starting at yi, stepping by step and stopping before last.
  auto outsideRun = [&](int32_t yi, int32_t step, int32_t last) -> int64_t {
    if (!SkipOutside) return 0;
    if (step > 0) {
      if (yi < lo_) return int64_t(std::min(last, lo_)) - yi;
      if (yi >= hi_) return int64_t(last) - yi;
    } else {
      if (yi >= hi_) return int64_t(yi) - std::max(last, hi_ - 1);
      if (yi < lo_) return int64_t(yi) - last;
    }
    return 0;
  };

  if (y0i == y1i) {
    if (outside(y0i)) skipRow(y0i, b.X);
    else scan(y0i, a.X, y0f, b.X, y1f);
  } else if (dx == 0) {
    int32_t edge0, edge1, step;
    if (dy > 0) {
      edge0 = 0;
      edge1 = 64;
      step = 1;
    } else {
      edge0 = 64;
      edge1 = 0;
      step = -1;
    }
    const int32_t x0i = a.X / 64;
    const int32_t f2 = (a.X - 64 * x0i) * 2;
    int32_t dcover = edge1 - y0f;
    area_ += mul(f2, dcover);
    cover_ += dcover;
    int32_t yi = y0i + step;
    setCell(x0i, yi);
    dcover = edge1 - edge0;
    const int32_t darea = mul(f2, dcover);
    while (yi != y1i) {
      const int64_t k = outsideRun(yi, step, y1i);
      if (k > 1) {
        yi = static_cast<int32_t>(yi + k * step);
        area_ = cover_ = 0;
        setCell(x0i, yi);
        continue;
      }
      area_ += darea;
      cover_ += dcover;
      yi += step;
      setCell(x0i, yi);
    }
    dcover = y1f - edge0;
    area_ += mul(f2, dcover);
    cover_ += dcover;
  } else {
    int32_t p, q, edge0, edge1, step;
    if (dy > 0) {
      p = mul(64 - y0f, dx);
      q = dy;
      edge0 = 0;
      edge1 = 64;
      step = 1;
    } else {
      p = mul(y0f, dx);
      q = -dy;
      edge0 = 64;
      edge1 = 0;
      step = -1;
    }
    int32_t xDelta, xRem;
    divFloor(p, q, xDelta, xRem);
    int32_t x = a.X, yi = y0i;
    if (outside(yi)) skipRow(yi, x + xDelta);
    else scan(yi, x, y0f, x + xDelta, edge1);
    x += xDelta;
    yi += step;
    setCell(x / 64, yi);
    if (yi != y1i) {
      p = mul(64, dx);
      int32_t fullDelta, fullRem;
      divFloor(p, q, fullDelta, fullRem);
      xRem -= q;
      while (yi != y1i) {
        const int64_t k = outsideRun(yi, step, y1i);
        if (k > 1) {
          x = static_cast<int32_t>(x + advance(k, fullDelta, fullRem, q, xRem));
          yi = static_cast<int32_t>(yi + k * step);
          area_ = cover_ = 0;
          setCell(x / 64, yi);
          continue;
        }
        xDelta = fullDelta;
        xRem += fullRem;
        if (xRem >= 0) {
          xDelta += 1;
          xRem -= q;
        }
        if (outside(yi)) skipRow(yi, x + xDelta);
        else scan(yi, x, edge0, x + xDelta, edge1);
        x += xDelta;
        yi += step;
        setCell(x / 64, yi);
      }
    }
    if (outside(yi)) skipRow(yi, b.X);
    else scan(yi, x, edge0, b.X, y1f);
  }
}

void Rasterizer::Rasterize(Painter& painter) {
  spans_.clear();
  auto emit = [&](int32_t y, int64_t x0, int64_t x1, uint32_t alpha) {
    spans_.push_back({int64_t(y) + Dy, x0 + Dx, x1 + Dx, alpha});
    if (spans_.size() > 62) {
      painter.Paint(spans_, false);
      spans_.clear();
    }
  };

  // One cell of a row, in column order: the run of whole pixels since the last cell, then the
  // cell's own pixel.
  auto cellStep = [&](int32_t y, int64_t cx, int64_t area, int64_t cover, int64_t& xi, int64_t& c) {
    if (c != 0 && cx > xi) {
      const uint32_t alpha = coverage(c * 128);
      if (alpha != 0) {
        const int64_t x0 = std::max<int64_t>(xi, 0), x1 = std::min<int64_t>(cx, width_);
        if (x0 < x1) emit(y, x0, x1, alpha);
      }
    }
    c += cover;
    const uint32_t alpha = coverage(c * 128 - area);
    xi = cx + 1;
    if (alpha != 0) {
      const int64_t x0 = std::max<int64_t>(cx, 0), x1 = std::min<int64_t>(xi, width_);
      if (x0 < x1) emit(y, x0, x1, alpha);
    }
  };

  // The cells of cells_ (rows yMin..yMax) sorted by row, then column, and emitted.
  auto emitCells = [&]() {
    if (cells_.empty()) return;
    int32_t yMin = cells_[0].y, yMax = cells_[0].y;
    for (const Cell& c : cells_) {
      yMin = std::min(yMin, c.y);
      yMax = std::max(yMax, c.y);
    }
    // By row in one counting pass, then by column within each row (rows hold a few cells).
    const size_t rows = size_t(yMax - yMin) + 1;
    rowStart_.assign(rows + 1, 0);
    for (const Cell& c : cells_) ++rowStart_[size_t(c.y - yMin) + 1];
    for (size_t r = 0; r < rows; ++r) rowStart_[r + 1] += rowStart_[r];
    sorted_.resize(cells_.size());
    for (const Cell& c : cells_) sorted_[rowStart_[size_t(c.y - yMin)]++] = c;
    size_t begin = 0;
    for (size_t r = 0; r < rows; ++r) {
      const size_t end = rowStart_[r];
      Cell* first = sorted_.data() + begin;
      Cell* last = sorted_.data() + end;
      begin = end;
      if (first == last) continue;
      if (last - first <= 32) {
        for (Cell* i = first + 1; i < last; ++i) {
          const Cell v = *i;
          Cell* j = i;
          for (; j > first && (j - 1)->x > v.x; --j) *j = *(j - 1);
          *j = v;
        }
      } else {
        std::sort(first, last, [](const Cell& a, const Cell& b) { return a.x < b.x; });
      }
      const int32_t y = first->y;
      int64_t xi = 0, c = 0;
      for (Cell* it = first; it < last;) {
        const int32_t cx = it->x;
        int64_t area = 0, cover = 0;
        for (; it < last && it->x == cx; ++it) {
          area += it->area;
          cover += it->cover;
        }
        cellStep(y, cx, area, cover, xi, c);
      }
    }
  };

  if (!edges_.empty() && height_ > 0 && edges_.size() <= SmallPathEdges) {
    // A small path: one walk over the canvas into a list of cells, sorted by row and column.
    dense_ = false;
    lo_ = 0;
    hi_ = height_;
    xi_ = yi_ = 0;
    area_ = cover_ = 0;
    cells_.clear();
    Point26 at{};
    for (const Edge& e : edges_) {
      if (!(e.a == at)) setCell(e.a.X / 64, e.a.Y / 64);
      walk(e.a, e.b);
      at = e.b;
    }
    saveCell();
    dense_ = true;
    emitCells();
  } else if (!edges_.empty() && height_ > 0) {
    // Banded: dense sums, or for a path of fewer edges a cell list, one band at a time.
    const bool dense = edges_.size() > BandListEdges || !SkipOutside;
    cols_ = size_t(width_) + 2;
    words_ = (cols_ + 63) / 64;
    // Band size: the band's sums stay within a few megabytes.
    int rows = BandRows > 0 ? BandRows : int(std::clamp<size_t>((4u << 20) / (cols_ * 16), 8, 256));
    if (!SkipOutside) rows = height_;
    rows = std::min(rows, height_);
    const size_t bands = (size_t(height_) + rows - 1) / rows;
    // Sized for this width and band; SetBounds may have changed the width since.
    if (dense && (bandCap_ < size_t(rows) || sumArea_.size() < size_t(rows) * cols_ ||
                  bits_.size() < size_t(rows) * words_)) {
      bandCap_ = size_t(rows);
      sumArea_.assign(bandCap_ * cols_, 0);
      sumCover_.assign(bandCap_ * cols_, 0);
      bits_.assign(bandCap_ * words_, 0);
      rowMin_.assign(bandCap_, UINT32_MAX);
      rowMax_.assign(bandCap_, 0);
    }
    // Each edge goes to every band its rows touch, in path order.
    auto bandRange = [&](const Edge& e, size_t& first, size_t& last) {
      int64_t r0 = e.a.Y / 64, r1 = e.b.Y / 64;
      if (r0 > r1) std::swap(r0, r1);
      if (r1 < 0 || r0 >= height_) return false;
      first = size_t(std::max<int64_t>(r0, 0)) / size_t(rows);
      last = size_t(std::min<int64_t>(r1, height_ - 1)) / size_t(rows);
      return true;
    };
    bandStart_.assign(bands + 1, 0);
    for (const Edge& e : edges_) {
      size_t f, l;
      if (bandRange(e, f, l))
        for (size_t b = f; b <= l; ++b) ++bandStart_[b + 1];
    }
    for (size_t b = 0; b < bands; ++b) bandStart_[b + 1] += bandStart_[b];
    bandEdges_.resize(bandStart_[bands]);
    std::vector<uint32_t> next(bandStart_.begin(), bandStart_.end() - 1);
    for (size_t i = 0; i < edges_.size(); ++i) {
      size_t f, l;
      if (bandRange(edges_[i], f, l))
        for (size_t b = f; b <= l; ++b) bandEdges_[next[b]++] = uint32_t(i);
    }

    dense_ = dense;
    for (size_t b = 0; b < bands; ++b) {
      if (bandStart_[b] == bandStart_[b + 1]) continue;
      lo_ = int32_t(b * size_t(rows));
      hi_ = std::min<int32_t>(lo_ + rows, height_);
      // The walk state as a fresh rasteriser has it; where edges of the path were left out
      // (they touch no row of the band), the walk goes on from the next edge's start as a new
      // contour would: what those edges added lay outside the band.
      xi_ = yi_ = 0;
      area_ = cover_ = 0;
      cells_.clear();
      Point26 at{};
      for (uint32_t k = bandStart_[b]; k < bandStart_[b + 1]; ++k) {
        const Edge& e = edges_[bandEdges_[k]];
        if (!(e.a == at)) setCell(e.a.X / 64, e.a.Y / 64);
        walk(e.a, e.b);
        at = e.b;
      }
      saveCell();
      if (!dense) {
        emitCells();
        continue;
      }
      // The band's rows from their dense sums, columns in order.
      for (int32_t y = lo_; y < hi_; ++y) {
        const size_t r = size_t(y - lo_);
        if (rowMin_[r] == UINT32_MAX) continue;
        int64_t* area = sumArea_.data() + r * cols_;
        int64_t* cover = sumCover_.data() + r * cols_;
        uint64_t* bits = bits_.data() + r * words_;
        int64_t xi = 0, c = 0;
        for (size_t w = rowMin_[r] >> 6; w <= (rowMax_[r] >> 6); ++w) {
          uint64_t m = bits[w];
          bits[w] = 0;
          while (m) {
            const size_t i = (w << 6) + size_t(__builtin_ctzll(m));
            m &= m - 1;
            cellStep(y, int64_t(i) - 1, area[i], cover[i], xi, c);
            area[i] = cover[i] = 0;
          }
        }
        rowMin_[r] = UINT32_MAX;
        rowMax_[r] = 0;
      }
    }
    dense_ = true;
  }
  painter.Paint(spans_, true);
  spans_.clear();
}

}  // namespace tessivar::coverage
