#include "records/glv/glv.hpp"

#include "core/base/num.hpp"

namespace tessivar::glv {

Records& Get() {
  static Records r;
  return r;
}

void Init() {
  glv::analytic::RemoveTrackingDB();
  (void)Get();
  (void)glv::move::Queue();
}

int64_t TimeEstimate(const plate::PlatesStruct& plates, const profile::Struct& p, float height) {
  if (!(p.Depth > 0)) return 0;
  const int64_t layers = SaturatingCast<int64_t>(double(height) * 1000 / p.Depth);
  const int64_t past = plates.estimateUsingPast(p.ProfileID, layers);
  if (past > 0) return past;
  const int64_t ms = SaturatingCast<int64_t>(4 * p.CureTime * 1000);
  const __int128 t = __int128(layers) * ms / 1000;
  if (t > INT64_MAX) return INT64_MAX;
  if (t < INT64_MIN) return INT64_MIN;
  return int64_t(t);
}

int64_t TimeEstimate(const profile::Struct& p, float height) {
  return TimeEstimate(Get().Plates, p, height);
}

std::string ResinColor(const std::vector<glv::data::Resin>& resins, int64_t id) {
  for (const auto& r : resins)
    if (r.ID == id) return r.Color == "#000000" ? "#333333" : r.Color;
  return "";
}

std::string ResinColor(int64_t id) { return ResinColor(Get().Resins, id); }

}  // namespace tessivar::glv
