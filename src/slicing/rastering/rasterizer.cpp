#include "slicing/rastering/rasterizer.hpp"

#include <algorithm>
#include <climits>

namespace tessivar::rastering {
namespace {

// 26.6 arithmetic is 32-bit and wraps, as fixed-point products do; doing it in unsigned
// keeps the wrap defined.
inline int32_t mul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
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
  xi_ = yi_ = 0;
  area_ = cover_ = 0;
  cells_.clear();
}

// Records hold 32-bit sums; a pending sum too large for one (only a pathological pile of edges
// in one cell gets there) is split over several records of the same cell.
void Rasterizer::saveLarge(int32_t x) {
  constexpr int64_t kMax = INT32_MAX;
  while (area_ > kMax || area_ < -kMax || cover_ > kMax || cover_ < -kMax) {
    const int64_t a = std::clamp<int64_t>(area_, -kMax, kMax), c = std::clamp<int64_t>(cover_, -kMax, kMax);
    cells_.push_back({yi_, x, int32_t(a), int32_t(c)});
    area_ -= a;
    cover_ -= c;
  }
  cells_.push_back({yi_, x, int32_t(area_), int32_t(cover_)});
}

void Rasterizer::Start(Point26 p) {
  setCell(p.X / 64, p.Y / 64);
  a_ = p;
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
  int32_t yDelta = p / q, yRem = p % q;
  if (yRem < 0) {
    yDelta -= 1;
    yRem += q;
  }
  int32_t xi = x0i, y = y0f;
  area_ += mul(x0f + edge1, yDelta);
  cover_ += yDelta;
  xi += step;
  y += yDelta;
  setCell(xi, yi);
  if (xi != x1i) {
    p = mul(64, y1f - y + yDelta);
    int32_t fullDelta = p / q, fullRem = p % q;
    if (fullRem < 0) {
      fullDelta -= 1;
      fullRem += q;
    }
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

void Rasterizer::Add1(Point26 b) {
  const Point26 a = a_;
  const int32_t dx = b.X - a.X, dy = b.Y - a.Y;
  const int32_t y0i = a.Y / 64, y0f = a.Y - 64 * y0i;
  const int32_t y1i = b.Y / 64, y1f = b.Y - 64 * y1i;
  auto outside = [&](int32_t row) { return SkipOutside && (row < 0 || row >= height_); };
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
      if (yi < 0) return int64_t(std::min(last, 0)) - yi;
      if (yi >= height_) return int64_t(last) - yi;
    } else {
      if (yi >= height_) return int64_t(yi) - std::max(last, height_ - 1);
      if (yi < 0) return int64_t(yi) - last;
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
    int32_t xDelta = p / q, xRem = p % q;
    if (xRem < 0) {
      xDelta -= 1;
      xRem += q;
    }
    int32_t x = a.X, yi = y0i;
    if (outside(yi)) skipRow(yi, x + xDelta);
    else scan(yi, x, y0f, x + xDelta, edge1);
    x += xDelta;
    yi += step;
    setCell(x / 64, yi);
    if (yi != y1i) {
      p = mul(64, dx);
      int32_t fullDelta = p / q, fullRem = p % q;
      if (fullRem < 0) {
        fullDelta -= 1;
        fullRem += q;
      }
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
  a_ = b;
}

// The spans of one row from its cells in column order (area and cover summed per column): the
// run of whole pixels before each cell, then the cell's own pixel.
template <typename Emit>
struct RowWalker {
  const Rasterizer* r;
  int32_t yi;
  int64_t width;
  Emit& emit;
  int64_t xi = 0, c = 0;
  void cell(int64_t cx, int64_t area, int64_t cover) {
    if (c != 0 && cx > xi) {
      const uint32_t alpha = r->coverage(c * 128);
      if (alpha != 0) {
        const int64_t x0 = std::max<int64_t>(xi, 0), x1 = std::min<int64_t>(cx, width);
        if (x0 < x1) emit(yi, x0, x1, alpha);
      }
    }
    c += cover;
    const uint32_t alpha = r->coverage(c * 128 - area);
    xi = cx + 1;
    if (alpha != 0) {
      const int64_t x0 = std::max<int64_t>(cx, 0), x1 = std::min<int64_t>(xi, width);
      if (x0 < x1) emit(yi, x0, x1, alpha);
    }
  }
};

template <typename Emit>
void Rasterizer::walkSorted(int32_t yi, const Cell* it, const Cell* last, Emit& emit) {
  RowWalker<Emit> w{this, yi, width_, emit};
  while (it < last) {
    const int32_t cx = it->x;
    int64_t area = 0, cover = 0;
    for (; it < last && it->x == cx; ++it) {
      area += it->area;
      cover += it->cover;
    }
    w.cell(cx, area, cover);
  }
}

template <typename Emit>
void Rasterizer::walkRow(int32_t yi, const Cell* it, const Cell* last, Emit& emit) {
  size_t lo = SIZE_MAX, hi = 0;
  int64_t* area = rowArea_.data();
  int64_t* cover = rowCover_.data();
  uint64_t* bits = rowBits_.data();
  for (; it < last; ++it) {
    const size_t i = size_t(it->x + 1);
    area[i] += it->area;
    cover[i] += it->cover;
    bits[i >> 6] |= uint64_t(1) << (i & 63);
    lo = std::min(lo, i);
    hi = std::max(hi, i);
  }
  RowWalker<Emit> w{this, yi, width_, emit};
  for (size_t word = lo >> 6; word <= (hi >> 6); ++word) {
    uint64_t b = bits[word];
    bits[word] = 0;
    while (b) {
      const size_t i = (word << 6) + size_t(__builtin_ctzll(b));
      b &= b - 1;
      w.cell(int64_t(i) - 1, area[i], cover[i]);
      area[i] = cover[i] = 0;
    }
  }
}

void Rasterizer::Rasterize(Painter& painter) {
  saveCell();
  spans_.clear();
  auto emit = [&](int32_t y, int64_t x0, int64_t x1, uint32_t alpha) {
    spans_.push_back({int64_t(y) + Dy, x0 + Dx, x1 + Dx, alpha});
    if (spans_.size() > 62) {
      painter.Paint(spans_, false);
      spans_.clear();
    }
  };

  const size_t n = cells_.size();
  if (n > 0 && n <= 64) {
    // A handful of cells: sorted in place by (row, column).
    for (size_t i = 1; i < n; ++i) {
      const Cell v = cells_[i];
      size_t j = i;
      while (j > 0 && (cells_[j - 1].y > v.y || (cells_[j - 1].y == v.y && cells_[j - 1].x > v.x))) {
        cells_[j] = cells_[j - 1];
        --j;
      }
      cells_[j] = v;
    }
    for (size_t b = 0; b < n;) {
      size_t e = b;
      while (e < n && cells_[e].y == cells_[b].y) ++e;
      walkSorted(cells_[b].y, cells_.data() + b, cells_.data() + e, emit);
      b = e;
    }
  } else if (n > 0) {
    // Bucketed by row in one counting pass; each row's columns merged in a dense row.
    int32_t yMin = cells_[0].y, yMax = cells_[0].y;
    for (const Cell& c : cells_) {
      yMin = std::min(yMin, c.y);
      yMax = std::max(yMax, c.y);
    }
    const size_t rows = size_t(yMax - yMin) + 1;
    rowStart_.assign(rows + 1, 0);
    for (const Cell& c : cells_) ++rowStart_[size_t(c.y - yMin) + 1];
    for (size_t r = 0; r < rows; ++r) rowStart_[r + 1] += rowStart_[r];
    sorted_.resize(n);
    for (const Cell& c : cells_) sorted_[rowStart_[size_t(c.y - yMin)]++] = c;
    // rowStart_[r] now holds the end of row r.
    const size_t cols = size_t(width_) + 2;
    if (rowArea_.size() != cols) {
      rowArea_.assign(cols, 0);
      rowCover_.assign(cols, 0);
      rowBits_.assign((cols + 63) / 64, 0);
    }
    size_t begin = 0;
    for (size_t r = 0; r < rows; ++r) {
      const size_t end = rowStart_[r];
      if (begin != end) walkRow(yMin + int32_t(r), sorted_.data() + begin, sorted_.data() + end, emit);
      begin = end;
    }
  }
  painter.Paint(spans_, true);
  spans_.clear();
}

}  // namespace tessivar::rastering
