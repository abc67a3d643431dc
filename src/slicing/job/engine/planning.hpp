// Layer-height planning: multi-thickness bands and adaptive slicing. Both fill the options'
// DynamicThickness with layer tops measured from the slicing base.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "records/format/options.hpp"
#include "slicing/cut/slice/slice.hpp"

namespace tessivar::engine {

// One probe step of adaptive planning.
struct adpLayer {
  int id = 0;
  float rate = 0;
  bool use = false;  // a layer top is placed at the end of this step
};

// The record written as "dynamicthickness.json".
struct DynThck {
  std::vector<float> DynamicThickness;
};

// Tries to tag entry index with at least gap free entries to the nearest tags on both sides.
bool tagForPrint(std::vector<adpLayer>& rates, int index, int gap, int span);

// The planners over a slicer and the job's options.
class Planner {
 public:
  // Stores a planned list; the engine stores it under the progress lock, because progress
  // readers copy the list while the job runs.
  using Publish = std::function<void(std::vector<float>)>;
  Planner(const slice::Slicer& s, format::Options& o, Publish publish = {}) : s_(s), o_(o) {
    publish_ = publish ? std::move(publish)
                       : Publish([this](std::vector<float> l) { o_.DynamicThickness = std::move(l); });
  }

  void ProcessMultiThickness();
  void AdaptiveSlicing();

  std::vector<adpLayer> calculateRates(float step, float base) const;
  std::pair<int64_t, float> chooseAdaptiveLayers(std::vector<adpLayer>& rates, int64_t limit,
                                                 int64_t budget, int gap, int span) const;
  int64_t chooseCumulativeLayers(std::vector<adpLayer>& rates, int gap, int span, float x) const;
  int64_t chooseBasicLayers(std::vector<adpLayer>& rates, int gap, int span) const;

 private:
  const slice::Slicer& s_;
  format::Options& o_;
  Publish publish_;
};

}  // namespace tessivar::engine
