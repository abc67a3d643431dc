/*
 * Prepares what a support tree is built from and answers its geometric queries. Settings are
 * parsed from JSON, reduced to a TreeConfig and checked by NewAutoTree, which then takes over mesh
 * and points and builds the octree and the shells. The pillar index and the free functions search
 * linearly by distance, while the ring functions lay circles of sample points around a direction.
 * Apart from PillarIndex::Remove, the queries change no stored state.
 */
#include "support/autotree/autotree.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <thread>

#include "support/mesher/mesher.hpp"

namespace tessivar::autotree {

namespace {

constexpr float kMaxF = std::numeric_limits<float>::max();

// Distances keyed by ID (a later entry replaces an earlier one), IDs nearest first; equal
// distances keep ascending ID order, NaN sorts last.
std::vector<std::pair<int64_t, float>> byDistance(const std::vector<PntIdx>& index, Vertex p) {
  std::map<int64_t, float> table;
  for (const PntIdx& e : index) table[e.Idx] = p.Distance(e.Pnt);
  std::vector<std::pair<int64_t, float>> out(table.begin(), table.end());
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    const bool an = std::isnan(a.second), bn = std::isnan(b.second);
    // NaN compares false with everything, which would break the strict weak ordering that
    // stable_sort requires, so it gets its own rank behind all numbers.
    if (an || bn) return !an && bn;
    return a.second < b.second;
  });
  return out;
}

}  // namespace

// Null input, absent keys and null values keep the defaults of SupportCfg; a wrong type is an
// error. Keys are matched exactly, including their mixed upper and lower case.
Result<SupportCfg> SupportCfg::FromJSON(const json::Json& j) {
  SupportCfg c;
  if (j.is_null()) return c;
  if (!j.is_object()) return Fail("support settings must be a JSON object");
  auto num = [&](const char* key, float& out) -> Status {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return Ok();
    if (!it->is_number()) return Fail(std::string("support setting \"") + key + "\" must be a number");
    const double v = it->get<double>();
    // Tested as a double, because casting a value beyond float range is undefined: 1e39 is refused
    // here.
    if (!std::isfinite(v) || std::fabs(v) > kMaxF)
      return Fail(std::string("support setting \"") + key + "\" is out of range");
    out = static_cast<float>(v);
    return Ok();
  };
  auto flag = [&](const char* key, bool& out) -> Status {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return Ok();
    if (!it->is_boolean()) return Fail(std::string("support setting \"") + key + "\" must be true or false");
    out = it->get<bool>();
    return Ok();
  };
  TESSIVAR_TRY(num("head_penetration_mm", c.HeadPenetrationMM));
  TESSIVAR_TRY(num("head_front_radius_mm", c.HeadFrontRadiusMM));
  TESSIVAR_TRY(num("head_back_radius_mm", c.HeadBackRadiusMM));
  TESSIVAR_TRY(num("head_width_mm", c.HeadWidthMM));
  TESSIVAR_TRY(num("base_radius_mm", c.BaseRadiusMM));
  TESSIVAR_TRY(num("base_height_mm", c.BaseHeightMM));
  TESSIVAR_TRY(num("object_elevation_mm", c.ObjectElevationMM));
  TESSIVAR_TRY(num("head_fallback_radius_mm", c.HeadFallbackRadiusMM));
  TESSIVAR_TRY(num("threshold", c.Threshold));
  TESSIVAR_TRY(num("Overhang_angle", c.OverhangAngle));
  TESSIVAR_TRY(num("Min_dist", c.MinDist));
  TESSIVAR_TRY(flag("bracing", c.Bracing));
  TESSIVAR_TRY(flag("isOrient", c.IsOrient));
  TESSIVAR_TRY(flag("b2b", c.B2B));
  TESSIVAR_TRY(flag("tree", c.UseTree));
  return c;
}

// Drops all entries with the ID by moving the last entry into the gap, so the order of Index is
// not kept. That can change which of two equally distant pillars NearestOne returns.
void PillarIndex::Remove(int64_t id) {
  for (size_t i = 0; i < Index.size();) {
    if (Index[i].Idx == id) {
      Index[i] = Index.back();
      // i stays put, since the entry just moved in may carry the same ID.
      Index.pop_back();
    } else {
      ++i;
    }
  }
}

// Gives at most k distinct IDs, nearest first, and fewer when the index holds fewer.
std::vector<int64_t> PillarIndex::Nearest(Vertex p, size_t k) const {
  std::vector<int64_t> out;
  for (const auto& [id, d] : byDistance(Index, p)) {
    if (out.size() >= k) break;
    out.push_back(id);
  }
  return out;
}

// The limit is inclusive, and a NaN distance fails the test.
std::vector<int64_t> PillarIndex::NearestCondition(Vertex p, float maxDistance) const {
  std::vector<int64_t> out;
  for (const auto& [id, d] : byDistance(Index, p))
    if (d <= maxDistance) out.push_back(id);
  return out;
}

// Returns -1 for an empty index or when no distance is below kMaxF. On a tie the entry stored
// first wins, not the lowest ID.
int64_t PillarIndex::NearestOne(Vertex p) const {
  float best = kMaxF;
  int64_t id = -1;
  for (const PntIdx& e : Index) {
    const float d = p.Distance(e.Pnt);
    if (d < best) {
      best = d;
      id = e.Idx;
    }
  }
  return id;
}

// Finds two axes a and b perpendicular to d, which must have unit length, and the angles of n
// steps around it.
PointRing NewPointRing(uint32_t n, Vertex d) {
  PointRing r;
  auto nearOne = [](float c) { return std::fabs(c - 1) < 1e-20 || std::fabs(c + 1) < 1e-20; };
  if (nearOne(d.X) || nearOne(d.Y) || nearOne(d.Z)) {
    // Rotating the coordinates of an axis direction gives the other two axes: d = (0, 0, 1) yields
    // a = (1, 0, 0) and b = (0, 1, 0).
    r.a = {d.Z, d.X, d.Y};
    r.b = {d.Y, d.Z, d.X};
  } else {
    const float g = -d.Y / d.Z;
    const float gg = g * g + 1;
    // A tiny d.Z can overflow g * g just as a zero one makes g infinite or NaN, so both leave the
    // general formula.
    if (d.Z == 0 || !std::isfinite(gg)) {
      // A horizontal direction: any orthonormal pair around it serves.
      const float l = std::sqrt(d.X * d.X + d.Y * d.Y);
      r.a = l > 0 ? Vertex{-d.Y / l, d.X / l, 0} : Vertex{1, 0, 0};
      r.b = r.a.Cross(d);
    } else {
      const float h = 1 / std::sqrt(gg);
      // a is perpendicular to d because g * d.Z cancels d.Y; b is the cross product of a and d
      // written out.
      r.a = {0, h, g * h};
      r.b = {d.Z * h - d.Y * g * h, d.X * g * h, -d.X * h};
    }
  }
  const float step = mesher::kTwoPi32 / static_cast<float>(n);
  float sum = 0;
  // The loop ends when the summed steps reach a full turn, so rounding decides whether a closing
  // angle follows the first n; the bound on k caps the list.
  for (uint32_t k = 0; sum < mesher::kTwoPi32 && k <= n + 1; ++k) {
    r.Phis.push_back(static_cast<float>(k) * step);
    sum += step;
  }
  return r;
}

// i must be below Phis.size(). With d = (0, 0, 1) and n = 4, i = 1 is a quarter turn and gives c +
// (0, r, 0), up to rounding.
Vertex PointRing::Get(size_t i, Vertex c, float r) const {
  const double phi = Phis[i];
  const float cs = static_cast<float>(std::cos(phi)), sn = static_cast<float>(std::sin(phi));
  return c.Add(a.MulScalar(cs * r)).Add(b.MulScalar(sn * r));
}

Rings NewRings(uint32_t n, float pinRadius, float backRadius, float safety, float length, Vertex p,
               Vertex d) {
  return {pinRadius + safety, backRadius + safety, p, p.Add(d.MulScalar(length)),
          NewPointRing(n, d)};
}

// Empty scans are skipped; the result is empty when nothing was hit, and the earlier scan wins a
// tie.
Scan minHit(std::vector<Scan>& hits) {
  Scan best;
  for (Scan& h : hits)
    if (h && (!best || h->Distance < best->Distance)) best = h;
  return best;
}

// Returns an index, the first one on a tie. An empty list also gives 0, which is then no valid
// index.
size_t Nearest(const std::vector<Vertex>& points, Vertex p) {
  size_t at = 0;
  float best = kMaxF;
  for (size_t i = 0; i < points.size(); ++i) {
    const float d = points[i].Distance(p);
    if (d < best) {
      best = d;
      at = i;
    }
  }
  return at;
}

// Measures to the mesh's vertices, not to its faces, and returns kMaxF when there are none.
float squaredDistance(const Mesh& m, Vertex p) {
  float best = kMaxF;
  for (const Vertex& v : m.Tris->V) best = std::min(best, v.DistanceSquared(p));
  return best;
}

// Returns indices into points, nearest first, with equal distances in list order. NaN distances
// never pass the radius test, so the sort needs no special case for them.
std::vector<size_t> nearestCondition(const std::vector<SupportPoint>& points, Vertex p, float r) {
  std::vector<std::pair<size_t, float>> taken;
  for (size_t i = 0; i < points.size(); ++i) {
    const float d = Vertex{points[i].X, points[i].Y, points[i].Z}.Distance(p);
    if (d <= r) taken.push_back({i, d});
  }
  std::stable_sort(taken.begin(), taken.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  std::vector<size_t> out;
  out.reserve(taken.size());
  for (const auto& t : taken) out.push_back(t.first);
  return out;
}

// Computed from the arguments alone, without consulting a mesh: the bridge is r long and goes from
// radius r to backRadius.
builder::DiffBridge searchWideningPath(Vertex start, Vertex direction, float r, float backRadius) {
  builder::DiffBridge b;
  b.ID = 0;
  b.R = r;
  b.EndR = backRadius;
  b.Startp = start;
  b.Endp = start.Add(direction.Normalize().MulScalar(r));
  return b;
}

TreeConfig TreeConfigOf(const SupportCfg& c) {
  TreeConfig t;
  t.headFrontRadiusMM = c.HeadFrontRadiusMM;
  t.headPenetrationMM = c.HeadPenetrationMM;
  t.headBackRadiusMM = c.HeadBackRadiusMM;
  t.headFallbackRadiusMM = c.HeadFallbackRadiusMM;
  t.headWidthMM = c.HeadWidthMM;
  t.baseRadiusMM = c.BaseRadiusMM;
  t.baseHeightMM = c.BaseHeightMM;
  t.objectElevationMM = c.ObjectElevationMM;
  return t;
}

Result<AutoTree> NewAutoTree(Mesh m, std::vector<SupportPoint> points, const TreeConfig& config) {
  // The negated comparison also catches NaN; infinity passes it and needs the second test.
  if (!(config.headBackRadiusMM > 0) || !std::isfinite(config.headBackRadiusMM))
    return Fail("head back radius must be a positive number");
  for (float v : {config.objectElevationMM, config.headPenetrationMM, config.headFrontRadiusMM,
                  config.headWidthMM, config.baseRadiusMM, config.baseHeightMM})
    if (!std::isfinite(v)) return Fail("support settings must be finite numbers");
  AutoTree t;
  auto c = std::make_shared<TreeConfig>(config);
  // The fallback radius passed in is replaced by the front radius, so the finite check above
  // leaves it out.
  c->headFallbackRadiusMM = config.headFrontRadiusMM;
  t.Cnfg = std::move(c);
  t.Msh = std::move(m);
  {
    // The shells are labelled while the octree is built; neither changes the facets.
    std::jthread shells([&t, mesh = t.Msh] { t.ModelSolid = std::make_unique<grid::Solid>(mesh); });
    t.Voxel = grid::GenerateVoxel(t.Msh);
  }
  // Reads the number of points, so it has to come before they are moved away.
  t.Build = std::make_unique<TreeBuild>(points.size());
  t.SupportPts = std::move(points);
  return t;
}

}  // namespace tessivar::autotree
