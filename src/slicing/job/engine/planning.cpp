/*
 * Turns the planning settings and the mesh into layer tops, in millimetres above the slicing base,
 * and hands them to the publish callback. Bands add up given thicknesses. Adaptive planning probes
 * the mesh into a table of steps, each half the minimum layer thick; several passes then mark
 * steps in that shared table, and a marked step ends a layer. The passes place their marks through
 * tagForPrint, which keeps them apart, and see the marks left before them, so their order shapes
 * the plan. Bands must be planned first, because a list they yield switches adaptive slicing off.
 */
#include "slicing/job/engine/planning.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include "core/base/num.hpp"
#include "core/mlog/mlog.hpp"
#include "records/setting/setting.hpp"

namespace tessivar::engine {

namespace {

// A number at single precision; text that does not parse counts as 0.
float parseField(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  // std::from_chars accepts a leading minus but no plus, so a plus is dropped here.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  float v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Trailing text fails the whole field, so "50um" gives 0 rather than 50; the words for infinity
  // and NaN parse, hence the finite check.
  if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return 0;
  return v;
}

// Empty parts are kept: an empty text yields one empty part, and a trailing separator yields an
// empty last one. The views point into s, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t from = 0;
  for (;;) {
    const size_t at = s.find(sep, from);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(from));
      return out;
    }
    out.push_back(s.substr(from, at - from));
    from = at + 1;
  }
}

// Counts the free entries on each side, up to span - 1, stopping at a tag or a list end. When one
// side is short but both together hold 2 * gap, it retries one entry towards the roomier side.
// With gap 1, span 3 and a tag at 0, index 1 finds 0 below and 2 above, so entry 2 is tagged
// instead. The depth bound ends the recursion after at most n moves.
bool tagAt(std::vector<adpLayer>& r, int index, int gap, int span, int depth) {
  const int n = int(r.size());
  if (index < 0 || index >= n || r[size_t(index)].use || depth > n) return false;
  int lo = 0, hi = 0;
  bool stopLo = false, stopHi = false;
  for (int i = 1; i < span; ++i) {
    const int below = index - i, above = index + i;
    if (!stopLo) {
      if (below < 0 || r[size_t(below)].use) stopLo = true;
      else ++lo;
    }
    if (!stopHi) {
      if (above >= n || r[size_t(above)].use) stopHi = true;
      else ++hi;
    }
    if (lo >= gap && hi >= gap) {
      r[size_t(index)].use = true;
      return true;
    }
    if (stopLo && stopHi) break;  // nothing more to count: a huge span must not spin
  }
  if (lo + hi < 2 * gap) return false;
  if (lo < gap) return tagAt(r, index + 1, gap, span, depth + 1);
  if (hi < gap) return tagAt(r, index - 1, gap, span, depth + 1);
  return false;
}

}  // namespace

// The tag may land on a neighbour of index. Since at most span - 1 entries are counted a side, a
// gap of span or more never succeeds.
bool tagForPrint(std::vector<adpLayer>& rates, int index, int gap, int span) {
  return tagAt(rates, index, gap, span, 0);
}

void Planner::ProcessMultiThickness() {
  if (plan_.multi_thickness.empty()) return;
  // A re-slice plans afresh: the stored list would otherwise be doubled.
  std::vector<float> list;
  const float zmax = d_.model_box.ZMax;
  const float zmin = d_.model_box.ZMin;
  // Bands are measured from the slicing base, the height the layer tops are added to, so a
  // model raised above the plate and sliced from zero still reaches its top.
  const float base = plan_.from_zero ? 0.0f : zmin;
  // Carried from band to band, so each band starts where the one before ended.
  float rel = 0;  // running bottom above the base
  for (std::string_view part : split(plan_.multi_thickness, ',')) {
    const auto f = split(part, ':');
    if (f.size() < 2) continue;
    const float limit = parseField(f[0]);
    const float t = parseField(f[1]) / 1000.0f;
    if (!(t > 0)) continue;
    // The test is on the layer's bottom, so the last top may pass the limit: on a tall model
    // "1:500" gives 0.5, 1.0 and 1.5 mm, and a following "2:250" goes on from 1.5.
    while (base + rel <= zmax && rel <= limit) {
      // A layer too thin to raise the float sum would never reach the limit: the list would
      // grow until memory ran out. Such a plan is refused and the job keeps uniform layers.
      if (!(rel + t > rel)) {
        mlog::Add(plan_.type, mlog::kError, "Multi-thickness layer is too thin for its height:",
                  FormatFloat32(t * 1000.0f), "um at", FormatFloat32(rel), "mm");
        publish_({});
        return;
      }
      rel += t;
      list.push_back(rel);
    }
  }
  // Bands win over adaptive slicing, but only when they gave at least one layer.
  if (!list.empty()) plan_.adaptive = 0;
  publish_(std::move(list));
}

std::vector<adpLayer> Planner::calculateRates(float step, float base) const {
  std::vector<adpLayer> rates;
  const float zmax = d_.model_box.ZMax;
  // Probing starts above the support layers, which keep their fixed thickness. If they reach past
  // the model's top, the table stays empty.
  float h = base + float(d_.layers.support_layers) * float(d_.layers.thickness_um) / 1000.0f;
  const float a = (zmax - base) / step;
  std::vector<uint32_t> previous;
  uint32_t ws = 0, we = 0;
  int g = 0;
  if (s_.Count() == 0) return rates;
  while (h <= zmax) {
    std::tie(ws, we) = s_.AtHeight(h, ws, we);
    std::vector<uint32_t> current = s_.SelectTris(h, ws, we);
    const float rate = s_.CompareTrisDetails(a, step, previous, current);
    // One probe serves three steps. Ids run from 0 without holes, so an entry's id is also its
    // index, which the choosing passes rely on.
    for (int k = 0; k < 3; ++k) rates.push_back({g + k, rate, false});
    previous = std::move(current);
    g += 3;
    // A step below the float resolution at this height (a model far above the plate, a tiny
    // minimum) would probe the same height for ever: no rates, uniform layers.
    if (!(h + 3 * step > h)) {
      mlog::Add(plan_.type, mlog::kError, "Adaptive slicing step is too small for the model's height:",
                FormatFloat32(step), "mm at", FormatFloat32(h), "mm");
      rates.clear();
      return rates;
    }
    h += 3 * step;
  }
  return rates;
}

// Tags the steps with the highest rates first, and tries to put a second tag just below each, so
// that the layer ending there is thin. Returns the number of tags placed and the last rate looked
// at.
std::pair<int64_t, float> Planner::chooseAdaptiveLayers(std::vector<adpLayer>& rates,
                                                        int64_t limit, int64_t budget, int gap,
                                                        int span) const {
  std::vector<adpLayer> sorted = rates;
  // Equal rates keep their height order, so every run plans the same layers.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const adpLayer& x, const adpLayer& y) { return x.rate > y.rate; });
  int64_t i = 0, d = budget, sum = 0;
  float x = 0;
  for (const adpLayer& e : sorted) {
    // Each time the budget is spent, the distance to the second tag grows by one step and a
    // smaller share is granted: a budget of 12 is followed by 6, 4 and 3.
    if (d < 1) {
      d = budget / (i + 2);
      ++i;
    }
    x = e.rate;
    const int j = e.id;
    if (rates[size_t(j)].use) continue;
    const int64_t g = tagForPrint(rates, j, gap, span) ? 1 : 0;
    sum += g;
    d -= g;
    bool near = false;
    for (int64_t k = j - 1; k > j - i - gap - 1; --k) {
      if (k > 0 && rates[size_t(k)].use) {
        near = true;
        break;
      }
    }
    if (!near) {
      // With gap 1 and j = 10, the second tag is tried at 8 while i is 0, and at 7 with a gap of 2
      // once i is 1.
      const int64_t at = j - i - gap - 1;
      const int64_t g2 =
          (at >= 0 && tagForPrint(rates, int(at), int(gap + i), span)) ? 1 : 0;
      sum += g2;
      d -= g2;
    }
    // Checked after both tags, so a limit of zero or more can be passed by up to two.
    if (sum > limit) break;
  }
  return {sum, x};
}

// Catches slow change that no single step shows: rates are summed since the last tag, and once
// they exceed 2 * x the middle of the run is tagged. A run of 4 ending at entry 10 aims at entry
// 8.
int64_t Planner::chooseCumulativeLayers(std::vector<adpLayer>& rates, int gap, int span,
                                        float x) const {
  float sum = 0;
  int64_t run = 0, count = 0;
  for (size_t p = 0; p < rates.size(); ++p) {
    if (rates[p].use) {
      sum = 0;
      run = 0;
      continue;
    }
    sum += rates[p].rate;
    ++run;
    if (sum > 2 * x) {
      if (tagForPrint(rates, int(int64_t(p) - run / 2), gap, span)) ++count;
      sum = 0;
      run = 0;
    }
  }
  return count;
}

// Breaks up long untagged stretches. With span 10 and a tag at 0, the run reaches 20 at entry 20,
// so entry 10 is tried and the 10 entries after it start the next run.
int64_t Planner::chooseBasicLayers(std::vector<adpLayer>& rates, int gap, int span) const {
  int64_t run = 0, count = 0;
  for (size_t p = 0; p < rates.size(); ++p) {
    ++run;
    const int id = rates[p].id;
    if (rates[p].use) {
      if (run > span && tagForPrint(rates, int(id - run / 2), gap, span)) ++count;
      run = 0;
    }
    if (run == 2 * int64_t(span)) {
      if (tagForPrint(rates, id - span, gap, span)) ++count;
      run = span;
    }
  }
  return count;
}

void Planner::AdaptiveSlicing() {
  if (!plan_.adaptive) return;
  // Cleared first, so that giving up below leaves uniform layers.
  publish_({});
  mlog::Add(plan_.type, mlog::kNotice, "Adaptive slicing started");
  if (plan_.adaptive_min_um <= 0) plan_.adaptive_min_um = 20;
  if (plan_.adaptive_max_um < plan_.adaptive_min_um) plan_.adaptive_max_um = 2 * plan_.adaptive_min_um;
  const double mn = plan_.adaptive_min_um, mx = plan_.adaptive_max_um;
  const float base = plan_.from_zero ? 0.0f : d_.model_box.ZMin;
  // Half the minimum in millimetres: with a gap of one free step, neighbouring tags lie at least
  // one minimum layer apart.
  const float step = float(mn / 2000);
  std::vector<adpLayer> rates = calculateRates(step, base);
  if (rates.empty()) {
    mlog::Add(plan_.type, mlog::kNotice, "Thickness is not enough for adaptive slicing");
    return;
  }
  const float H = d_.model_box.ZMax - base;
  // The target count, at four fifths of the mean thickness. For 50 mm and 20 to 100 um, m is 1041
  // and mt, all layers at the maximum, is 500; limit becomes 162 and budget 40.
  const int64_t m = SaturatingCast<int64_t>(double(H) / ((mn + mx) / 2500));
  const int64_t mt = SaturatingCast<int64_t>(double(H) / (mx / 1000));
  const int64_t limit = SaturatingCast<int64_t>(0.3 * double(m - mt));
  // Equal minimum and maximum leave nothing to adapt: no budget.
  const int64_t budget =
      mx > mn ? SaturatingCast<int64_t>(double(limit) / ((mx - mn) / mn)) : 0;
  // Steps in a maximum layer, 10 for 20 to 100 um.
  const int span =
      std::max(SaturatingCast<int>(float(mx / 1000) / step), 1);
  // Both ends count as tagged, so the last step closes the model.
  rates.front().use = true;
  rates.back().use = true;
  const auto [p, x] = chooseAdaptiveLayers(rates, limit, budget, 1, span);
  const int64_t u = chooseCumulativeLayers(rates, 1, span, x);
  const int64_t v = chooseBasicLayers(rates, 1, span);
  // Spends what the other passes left of the target count on the highest rates still free.
  const int64_t w = chooseAdaptiveLayers(rates, m - p - u - v, budget, 1, span).first;
  std::vector<float> list;
  for (int64_t j = 1; j <= d_.layers.support_layers; ++j)
    list.push_back(float(d_.layers.thickness_um * double(j) / 1000));
  const float sup = float(d_.layers.support_layers) * float(d_.layers.thickness_um) / 1000.0f;
  for (const adpLayer& e : rates) {
    // A top is the end of its step: with 0.01 mm steps above 0.25 mm of support, entry 9 gives
    // 0.35 mm.
    if (e.use) list.push_back(float(e.id + 1) * step + sup);
  }
  publish_(list);
  mlog::Add(plan_.type, mlog::kNotice, "Adaptive slicing statistics:", p + w, "+", u, "+", v, " ",
            m, "/", list.size());
  if (!plan_.heights_folder.empty()) {
    setting::Save(plan_.heights_folder + "/dynamicthickness.json", [&](json::Writer& wr) {
      wr.BeginObject().Key("DynamicThickness").BeginArray();
      for (float f : list) wr.Float32(f);
      wr.EndArray().EndObject();
    });
  }
}

}  // namespace tessivar::engine
