// Spans of equal coverage, the hand-over between the coverage rasteriser and the painters.
#pragma once

#include <cstdint>
#include <span>

#include "slicing/raster/paths/paths.hpp"

namespace tessivar::coverage {

// One row's pixels X0 up to, not including, X1, all with coverage Alpha (0 to 65535).
struct Span {
  int64_t Y = 0, X0 = 0, X1 = 0;
  uint32_t Alpha = 0;
};

// What the graphic context paints with: spans arrive row by row from the top and, within a
// row, from left to right.
class Painter {
 public:
  virtual ~Painter() = default;
  virtual void Paint(std::span<const Span> spans, bool done) = 0;
  virtual void SetColor(paths::Color c) = 0;
  virtual void SetConfig(paths::Config c) = 0;
};

}  // namespace tessivar::coverage
