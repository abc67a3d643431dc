/*
 * Builds zeroed height grids and copies rectangles out of them row by row into storage of their
 * own.
 */
#include "slicing/preview/gl/pixelgrid/pixelgrid.hpp"

#include <algorithm>
#include <limits>

namespace tessivar::pixelgrid {

PixAttr New(int dx, int dy) {
  PixAttr g;
  g.Dx = std::max(dx, 0);
  g.Dy = std::max(dy, 0);
  g.Elevs.assign(size_t(g.Dx) * size_t(g.Dy), 0.0f);
  g.ElevMax = -std::numeric_limits<float>::max();
  return g;
}

Result<PixAttr> Crop(const PixAttr& grid, int x0, int y0, int x1, int y1) {
  // Elevs is measured too, since a short one would be read past its end below.
  if (!(0 <= x0 && x0 < x1 && x1 <= grid.Dx && 0 <= y0 && y0 < y1 && y1 <= grid.Dy) ||
      grid.Elevs.size() < size_t(grid.Dx) * size_t(grid.Dy))
    return Fail("crop dimensions are not valid");
  PixAttr out;
  out.Dx = x1 - x0;
  out.Dy = y1 - y0;
  out.ElevMax = grid.ElevMax;
  out.Elevs.resize(size_t(out.Dx) * size_t(out.Dy));
  for (int j = 0; j < out.Dy; ++j) {
    // With Dx 10, x0 2 and y0 3, row j = 1 starts at 4 * 10 + 2 = 42.
    const float* src = grid.Elevs.data() + size_t(y0 + j) * size_t(grid.Dx) + size_t(x0);
    std::copy(src, src + out.Dx, out.Elevs.data() + size_t(j) * size_t(out.Dx));
  }
  return out;
}

}  // namespace tessivar::pixelgrid
