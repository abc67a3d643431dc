// The hole matching of the cup detection: boxes shrunk by a tenth of their X extent, and an
// index that finds the first of a layer's boxes (in list order) overlapping a query.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/base/num.hpp"
#include "core/boundary/boundaries.hpp"

namespace tessivar::cup {

// A box shrunk on every side by a tenth of its own X extent (X and Y alike); it may come out
// inverted in Y for a box much narrower in Y than in X, and is compared as it is.
struct Rect {
  float x0, y0, x1, y1;
};

inline Rect shrunk(const boundary::Boundaries& b) {
  const float d = (b.XMax - b.XMin) / 10;
  return {b.XMin + d, b.YMin + d, b.XMax - d, b.YMax - d};
}

// Touching counts as overlapping; Z is ignored.
inline bool overlap(const Rect& a, const Rect& b) {
  return !(a.x0 > b.x1 || b.x0 > a.x1 || a.y0 > b.y1 || b.y0 > a.y1);
}

// Finds the first rectangle, in list order, that overlaps a query. Infill gives thousands of
// holes a layer, so the rectangles are bucketed in a uniform grid and only those sharing a
// cell with the query are tested; the answer is the same as a scan of the whole list. A
// rectangle's cells come from its extent with each axis put in order, which covers every
// query that overlap() accepts, inverted rectangles included.
class RectIndex {
 public:
  explicit RectIndex(std::vector<Rect> rects) : rects_(std::move(rects)) { build(); }
  size_t size() const { return rects_.size(); }

  // The smallest position whose rectangle overlaps q; -1 when none does.
  int First(const Rect& q) const {
    if (nx_ == 0) return scan(q);
    const float lx = std::min(q.x0, q.x1), hx = std::max(q.x0, q.x1);
    const float ly = std::min(q.y0, q.y1), hy = std::max(q.y0, q.y1);
    if (!(std::isfinite(lx) && std::isfinite(hx) && std::isfinite(ly) && std::isfinite(hy)))
      return scan(q);
    const int cx0 = cellX(lx), cx1 = cellX(hx), cy0 = cellY(ly), cy1 = cellY(hy);
    if (int64_t(cx1 - cx0 + 1) * (cy1 - cy0 + 1) > kMaxQueryCells) return scan(q);
    int best = std::numeric_limits<int>::max();
    for (int id : always_)
      if (id < best && overlap(rects_[size_t(id)], q)) best = id;
    for (int cy = cy0; cy <= cy1; ++cy)
      for (int cx = cx0; cx <= cx1; ++cx) {
        const size_t c = size_t(cy) * size_t(nx_) + size_t(cx);
        for (uint32_t k = start_[c]; k < start_[c + 1]; ++k) {
          const int id = ids_[k];
          if (id < best && overlap(rects_[size_t(id)], q)) best = id;
        }
      }
    return best == std::numeric_limits<int>::max() ? -1 : best;
  }

 private:
  static constexpr size_t kLinearBelow = 48;
  static constexpr int kMaxCellsPerAxis = 1024;
  static constexpr int64_t kMaxRectCells = 64;
  static constexpr int64_t kMaxQueryCells = 4096;

  int scan(const Rect& q) const {
    for (size_t i = 0; i < rects_.size(); ++i)
      if (overlap(rects_[i], q)) return int(i);
    return -1;
  }
  int cellX(float x) const {
    return std::clamp(SaturatingCast<int>((double(x) - ox_) / cell_), 0, nx_ - 1);
  }
  int cellY(float y) const {
    return std::clamp(SaturatingCast<int>((double(y) - oy_) / cell_), 0, ny_ - 1);
  }

  void build() {
    if (rects_.size() < kLinearBelow) return;
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY, sum = 0;
    size_t finite = 0;
    auto isFinite = [](const Rect& r) {
      return std::isfinite(r.x0) && std::isfinite(r.x1) && std::isfinite(r.y0) &&
             std::isfinite(r.y1);
    };
    for (const Rect& r : rects_) {
      if (!isFinite(r)) continue;
      x0 = std::min({x0, double(r.x0), double(r.x1)});
      x1 = std::max({x1, double(r.x0), double(r.x1)});
      y0 = std::min({y0, double(r.y0), double(r.y1)});
      y1 = std::max({y1, double(r.y0), double(r.y1)});
      sum += std::max(std::fabs(double(r.x1) - r.x0), std::fabs(double(r.y1) - r.y0));
      ++finite;
    }
    if (finite == 0 || !std::isfinite(x1 - x0) || !std::isfinite(y1 - y0)) return;
    const double span = std::max(x1 - x0, y1 - y0);
    double cell = std::max(sum / double(finite), span / kMaxCellsPerAxis);
    if (!(cell > 0)) cell = 1;
    ox_ = x0, oy_ = y0, cell_ = cell;
    nx_ = std::clamp(SaturatingCast<int>((x1 - x0) / cell) + 1, 1, kMaxCellsPerAxis);
    ny_ = std::clamp(SaturatingCast<int>((y1 - y0) / cell) + 1, 1, kMaxCellsPerAxis);
    // Two passes over the rectangles: count each cell's entries, then fill them in list order
    // so that a cell's ids rise.
    const size_t cells = size_t(nx_) * size_t(ny_);
    start_.assign(cells + 1, 0);
    struct Span {
      int cx0, cx1, cy0, cy1;
    };
    std::vector<Span> spans(rects_.size(), Span{0, -1, 0, -1});
    for (size_t i = 0; i < rects_.size(); ++i) {
      const Rect& r = rects_[i];
      if (!isFinite(r)) {
        always_.push_back(int(i));
        continue;
      }
      Span s{cellX(std::min(r.x0, r.x1)), cellX(std::max(r.x0, r.x1)),
             cellY(std::min(r.y0, r.y1)), cellY(std::max(r.y0, r.y1))};
      if (int64_t(s.cx1 - s.cx0 + 1) * (s.cy1 - s.cy0 + 1) > kMaxRectCells) {
        always_.push_back(int(i));
        continue;
      }
      spans[i] = s;
      for (int cy = s.cy0; cy <= s.cy1; ++cy)
        for (int cx = s.cx0; cx <= s.cx1; ++cx) ++start_[size_t(cy) * size_t(nx_) + size_t(cx) + 1];
    }
    for (size_t c = 0; c < cells; ++c) start_[c + 1] += start_[c];
    ids_.resize(start_[cells]);
    std::vector<uint32_t> fill(start_.begin(), start_.end() - 1);
    for (size_t i = 0; i < rects_.size(); ++i) {
      const Span& s = spans[i];
      for (int cy = s.cy0; cy <= s.cy1; ++cy)
        for (int cx = s.cx0; cx <= s.cx1; ++cx)
          ids_[fill[size_t(cy) * size_t(nx_) + size_t(cx)]++] = int(i);
    }
  }

  std::vector<Rect> rects_;
  double ox_ = 0, oy_ = 0, cell_ = 1;
  int nx_ = 0, ny_ = 0;  // 0: no grid, scan the list
  std::vector<uint32_t> start_;
  std::vector<int> ids_;
  std::vector<int> always_;
};

}  // namespace tessivar::cup
