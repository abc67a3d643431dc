// Layer-height planning: multi-thickness bands and adaptive slicing. Both publish the layer
// tops, measured from the slicing base, for the job's description.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "slicing/job/description/description.hpp"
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

// The planners over a slicer and the job's description. What planning settles of its own
// settings (adaptive slicing off once bands are planned, its default layer range) is left in
// plan.
class Planner {
 public:
  // Takes each planned list, the last one being the plan (empty: uniform layers).
  using Publish = std::function<void(std::vector<float>)>;
  Planner(const slice::Slicer& s, const description::JobSpec& d, description::Planning& plan, Publish publish)
      : s_(s), d_(d), plan_(plan), publish_(std::move(publish)) {}

  void ProcessMultiThickness();
  void AdaptiveSlicing();

  std::vector<adpLayer> calculateRates(float step, float base) const;
  std::pair<int64_t, float> chooseAdaptiveLayers(std::vector<adpLayer>& rates, int64_t limit,
                                                 int64_t budget, int gap, int span) const;
  int64_t chooseCumulativeLayers(std::vector<adpLayer>& rates, int gap, int span, float x) const;
  int64_t chooseBasicLayers(std::vector<adpLayer>& rates, int gap, int span) const;

 private:
  const slice::Slicer& s_;
  const description::JobSpec& d_;
  description::Planning& plan_;
  Publish publish_;
};

}  // namespace tessivar::engine
