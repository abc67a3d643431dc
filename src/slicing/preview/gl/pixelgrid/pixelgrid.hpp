// The height grid of a preview drawing: for every pixel, the model height (world Z) of the
// visible surface, 0 where nothing was drawn.
#pragma once

#include <vector>

#include "core/base/error.hpp"

namespace tessivar::pixelgrid {

struct PixAttr {
  std::vector<float> Elevs;  // row-major, index x + y * Dx
  int Dx = 0, Dy = 0;
  float ElevMax = 0;  // largest value written
};

// A grid of dx x dy zeros whose ElevMax is the lowest float32, so the first write raises it.
PixAttr New(int dx, int dy);

// The rectangle [x0, x1) x [y0, y1) of the grid as a new grid with the same ElevMax. A
// rectangle touching the grid's edges is fine; an empty one or one reaching outside is
// "crop dimensions are not valid".
Result<PixAttr> Crop(const PixAttr& grid, int x0, int y0, int x1, int y1);

}  // namespace tessivar::pixelgrid
