/*
 * Refuses out-of-range request numbers with an error Status and brings the keys of a JSON object
 * to the spelling a decoder expects. The checks keep no state and stop at the first bad value, so
 * a reply names one problem even when there are several. Malformed values fail as kBadInput, while
 * too many copies or too long a list of support points fails as kTooLarge.
 */
#include "web/tools/limits.hpp"

#include <cmath>
#include <cstdio>
#include <string>

#include "core/base/ascii.hpp"
#include "support/autotree/build.hpp"

namespace tessivar::tools {

namespace {

// %g keeps tiny values readable in the messages: 0.0000001 prints as 1e-07, where std::to_string
// would give 0.000000.
std::string num(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// NaN and infinity fail as well as zero and negatives; the comparison alone would let infinity
// through.
bool positive(float v) { return std::isfinite(v) && v > 0; }

bool finite(float x, float y, float z) { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }

}  // namespace

Status CheckModelCount(int32_t n) {
  if (n < 0 || n > kMaxModels)
    return Fail(ErrorKind::kBadInput, "number of models must be from 0 to " + std::to_string(kMaxModels) + ", got " +
                std::to_string(n));
  return Ok();
}

// The caller adds count to total beforehand. With 9990 copies so far and a count of 20, total is
// 10010 and the error names this model's count; exactly 10000 passes. The sign is tested first,
// since a negative count would lower the total.
Status CheckCopies(int i, int32_t count, int64_t total) {
  if (count < 0)
    return Fail(ErrorKind::kBadInput, "count_" + std::to_string(i) + " must not be negative, got " + std::to_string(count));
  if (total > kMaxCopies)
    return Fail(ErrorKind::kTooLarge, "at most " + std::to_string(kMaxCopies) + " copies can be packed, got " +
                std::to_string(total) + " with count_" + std::to_string(i));
  return Ok();
}

Status CheckThickness(float thickness) {
  if (!positive(thickness)) return Fail(ErrorKind::kBadInput, "wall thickness must be a positive number, got " + num(thickness));
  return Ok();
}

Status CheckPrecision(uint32_t precision) {
  if (precision < kMinPrecision || precision > kMaxPrecision)
    return Fail(ErrorKind::kBadInput, "precision must be from " + std::to_string(kMinPrecision) + " to " +
                std::to_string(kMaxPrecision) + ", got " + std::to_string(precision));
  return Ok();
}

Status CheckHoles(const std::vector<hole::Hole>& holes) {
  for (size_t i = 0; i < holes.size(); ++i) {
    const hole::Hole& h = holes[i];
    if (!positive(h.Radius))
      return Fail(ErrorKind::kBadInput, "hole " + std::to_string(i) + ": radius must be a positive number, got " + num(h.Radius));
    if (!finite(h.StartX, h.StartY, h.StartZ) || !finite(h.EndX, h.EndY, h.EndZ))
      return Fail(ErrorKind::kBadInput, "hole " + std::to_string(i) + ": start and end must be finite numbers");
  }
  return Ok();
}

// Two groups: the first must be above zero and is reported by its key, the second need only be
// finite, so zero and negative values pass there.
Status CheckSupportCfg(const autotree::SupportCfg& c) {
  const std::pair<const char*, float> must[] = {{"head_front_radius_mm", c.HeadFrontRadiusMM},
                                                {"head_back_radius_mm", c.HeadBackRadiusMM},
                                                {"base_radius_mm", c.BaseRadiusMM},
                                                {"Min_dist", c.MinDist}};
  for (const auto& [key, v] : must)
    if (!positive(v))
      return Fail(ErrorKind::kBadInput, std::string("support setting \"") + key + "\" must be a positive number, got " + num(v));
  const float all[] = {c.HeadPenetrationMM, c.HeadWidthMM,          c.BaseHeightMM, c.ObjectElevationMM,
                       c.HeadFallbackRadiusMM, c.Threshold, c.OverhangAngle};
  for (float v : all)
    if (!std::isfinite(v)) return Fail(ErrorKind::kBadInput, "support settings must be finite numbers");
  return Ok();
}

Status CheckSupportPoints(const std::vector<point::SupportPoint>& pts) {
  // The size is tested before the walk, so an oversized list costs no per-point work.
  if (pts.size() > kMaxSupportPoints)
    return Fail(ErrorKind::kTooLarge, "at most " + std::to_string(kMaxSupportPoints) + " support points, got " +
                std::to_string(pts.size()));
  for (size_t i = 0; i < pts.size(); ++i) {
    const point::SupportPoint& p = pts[i];
    if (!finite(p.X, p.Y, p.Z) || !finite(p.Nx, p.Ny, p.Nz))
      return Fail(ErrorKind::kBadInput, "support point " + std::to_string(i) + ": position and normal must be finite numbers");
    // Zero is accepted here, unlike a hole's radius.
    if (!std::isfinite(p.HeadFrontRadius) || p.HeadFrontRadius < 0)
      return Fail(ErrorKind::kBadInput, "support point " + std::to_string(i) + ": head front radius must not be negative, got " +
                  num(p.HeadFrontRadius));
  }
  return Ok();
}

Status CheckSupportPointTotal(size_t generated, size_t user) {
  return autotree::CheckPointTotal(generated, user, kMaxSupportPoints);
}

json::Json FoldKeys(const json::Json& j, const KeyMap& keys) {
  if (!j.is_object()) return j;
  json::Json out = json::Json::object();
  for (const auto& [key, as] : keys) {
    // An exact spelling wins wherever it stands: for the key "radius", {"Radius": 1, "radius": 2}
    // yields 2. Only without one does the scan below take the first match in iteration order. A
    // key found neither way is left out of the result, not set to null.
    auto exact = j.find(std::string(key));
    if (exact != j.end()) {
      out[std::string(as)] = *exact;
      continue;
    }
    for (auto it = j.begin(); it != j.end(); ++it)
      if (EqualsIgnoringCase(it.key(), key)) {
        out[std::string(as)] = it.value();
        break;
      }
  }
  return out;
}

json::Json FoldKeys(const json::Json& j, std::initializer_list<std::string_view> keys) {
  KeyMap m;
  // The views are not copied; they need to last only until the call below returns.
  for (std::string_view k : keys) m.emplace_back(k, k);
  return FoldKeys(j, m);
}

}  // namespace tessivar::tools
