// The search record of the head and bridge direction searches: start values, bounds and a
// step budget. The searches read only InitVals, Bounds and MaxIterations.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace tessivar::optimizer {

struct Optimizer {
  std::vector<float> InitVals;
  std::vector<std::pair<float, float>> Bounds;  // (low, high)
  uint32_t MaxIterations = 0;
  std::vector<float> Optimum;
  std::vector<std::vector<float>> ScoresVals;
  std::vector<float> ScoresKeys;
  float BestScore = 0;
};

}  // namespace tessivar::optimizer
