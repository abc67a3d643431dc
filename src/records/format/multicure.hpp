// The multi-cure test grid: copies of the model laid out on the screen, each exposed for a
// different time. Part of the job's options and of the plate record (key "MC").
#pragma once

#include <cstdint>
#include <vector>

#include "records/field/field.hpp"

namespace tessivar::format {

struct MultiCure {
  int64_t StartX = 0, StartY = 0;  // screen pixel of the model box's top-left corner
  int64_t Width = 0, Height = 0;   // the model box on the screen, px
  std::vector<int64_t> X, Y;       // top-left pixel of each copy, in placing order
  float MultiCureGap = 0;          // mm between copies; 0 means 7
  int64_t Count = 0;               // copies wanted; after placing, copies placed
  static const field::Table<MultiCure>& Fields();
};

}  // namespace tessivar::format
