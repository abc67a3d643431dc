/*
 * Prices each candidate rotation without touching the mesh, then turns the mesh once by the
 * cheapest. For a candidate, cost picks the overhanging facets, has them clustered through the
 * neighbour table, and adds up weighted area times height. Worker threads share the mesh and that
 * table and write one cost slot per candidate. A serial pass over the slots makes the choice, so
 * the mesh must not change before the threads are done.
 */
#include "tools/orient/orient.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "core/base/parallel.hpp"
#include "core/mlog/mlog.hpp"
#include "support/autopoint/autopoint.hpp"

namespace tessivar::orient {

namespace {

constexpr const char* kModule = "Orienter";
constexpr uint32_t kSampleEvery = 5;

// The mean of the sampled first-vertex heights, or nothing (after the error log) when the
// list or the step cannot be sampled.
bool sampledHeight(const Mesh& m, const std::vector<uint32_t>& facets, int64_t step, float& out) {
  if (facets.empty()) {
    mlog::Add(kModule, mlog::kError, "empty list of cluster triangles");
    return false;
  }
  // The test is made on the signed value: a step of 0 would loop forever below, and a negative one
  // would wrap to a huge unsigned step.
  if (step < 1 || step > static_cast<int64_t>(facets.size())) {
    mlog::Add(kModule, mlog::kError, "sampling jump step is not valid");
    return false;
  }
  float sum = 0;
  float count = 0;
  for (size_t k = 0; k < facets.size(); k += static_cast<size_t>(step)) {
    sum += m.VertexAt(facets[k], 0).Z;
    count += 1;
  }
  out = sum / count;
  return true;
}

// Takes between 100 and 199 samples from lists of 100 facets or more: 250 facets give step 2 and
// 125 samples, while 99 give step 1.
int64_t heightStep(size_t n) { return std::max<int64_t>(1, static_cast<int64_t>(n / 100)); }

}  // namespace

Mat4 Identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

Mat4 Rotation(Vertex axis, float angleDegrees) {
  const Vertex u = axis.Normalize();
  const float a = angleDegrees * kPi / 180.0f;
  const float s = static_cast<float>(std::sin(static_cast<double>(a)));
  const float c = static_cast<float>(std::cos(static_cast<double>(a)));
  // At 0 degrees s and k are 0 and c is 1, so any axis with a finite unit vector gives a matrix
  // equal to Identity(), which autoOrient tests for.
  const float k = 1 - c;
  const float x = u.X, y = u.Y, z = u.Z;
  // Column order: element (row r, column c) at 4c + r.
  return {x * x * k + c,     x * y * k + z * s, x * z * k - y * s, 0,
          x * y * k - z * s, y * y * k + c,     y * z * k + x * s, 0,
          x * z * k + y * s, y * z * k - x * s, z * z * k + c,     0,
          0,                 0,                 0,                 1};
}

float averageHeight(const Mesh& m, const std::vector<uint32_t>& facets, int64_t step) {
  float h = -1;
  return sampledHeight(m, facets, step, h) ? h : -1.0f;
}

float height(const Mesh& m, const std::vector<uint32_t>& facets) {
  if (facets.empty()) {
    mlog::Add(kModule, mlog::kError, "empty list of cluster triangles");
    return -1;
  }
  return averageHeight(m, facets, heightStep(facets.size()));
}

Orienter::Orienter(Mesh& m, float threshold, float supportDiameter)
    : m_(&m),
      threshold_(threshold),
      supportDiameter_(supportDiameter) {
  // Cosine falls from 0 to 180 degrees, so with both angles clamped to that range cosInner_ is
  // never below cosOuter_. A threshold of 45 gives about 0.7193 (44 degrees) and 0.6947 (46
  // degrees).
  const double inner = std::clamp(double(threshold) - kThresholdMargin, 0.0, 180.0);
  const double outer = std::clamp(double(threshold) + kThresholdMargin, 0.0, 180.0);
  cosInner_ = static_cast<float>(std::cos(inner * M_PI / 180));
  cosOuter_ = static_cast<float>(std::cos(outer * M_PI / 180));
}

std::vector<Mat4> Orienter::Candidates() const {
  std::vector<Mat4> out;
  out.reserve(Axes.size() * Angles.size());
  for (const Vertex& axis : Axes)
    for (float angle : Angles) out.push_back(Rotation(axis, angle));
  return out;
}

float Orienter::overhangShare(const Mat4& r, uint32_t i) const {
  // A threshold of 0 leaves nothing: no facet faces further down than straight down.
  if (!(threshold_ > 0)) return 0;
  const auto& t = *m_->Tris;
  auto apply = [&](const Vertex& v) {
    return Vertex{r[0] * v.X + r[4] * v.Y + r[8] * v.Z + r[12],
                  r[1] * v.X + r[5] * v.Y + r[9] * v.Z + r[13],
                  r[2] * v.X + r[6] * v.Y + r[10] * v.Z + r[14]};
  };
  const Vertex a = apply(t.Vertex(i, 0)), b = apply(t.Vertex(i, 1)), c = apply(t.Vertex(i, 2));
  const Vertex n = b.Sub(a).Cross(c.Sub(a));
  const float len = n.Length();
  // A facet without area has no direction (its normal would be NaN): it never overhangs.
  if (!(len > 0)) return 0;
  // The cosine of the angle to straight down: 1 facing down, 0 for a vertical wall, -1 facing up.
  const float down = -(n.Z * (1.0f / len));
  if (down >= cosInner_) return 1;
  if (!(down > cosOuter_)) return 0;
  // Only a value strictly between the two cosines gets here, so the divisor is positive. With a
  // threshold of 45, a facet at 45 degrees gives (0.7071 - 0.6947) / (0.7193 - 0.6947), about a
  // half.
  return (down - cosOuter_) / (cosInner_ - cosOuter_);
}

float Orienter::cost(const Mat4& r, const neighbor::Nbrs& nbrs, const Control& ctl) const {
  const Mesh& m = *m_;
  const uint32_t n = m.Count();
  const uint32_t every = n < kSampleAllBelow ? 1 : kSampleEvery;
  // Parallel lists: share[k] belongs to over[k]. Facets are added in rising order, which the
  // binary search below needs.
  std::vector<uint32_t> over;
  std::vector<float> share;
  uint32_t looked = 0;
  for (uint32_t i = 0; i < n; i += every) {
    if (++looked == kCheckEvery) {
      looked = 0;
      if (ctl.Cancelled()) return 0;
    }
    const float w = overhangShare(r, i);
    if (w > 0) over.push_back(i), share.push_back(w);
    if (n - i <= every) break;  // the next sample would pass the end (or wrap)
  }
  if (over.empty()) return 0;
  // Heights of the turned mesh, standing on the base the mesh stands on as it is.
  const auto& V = m.Tris->V;
  const bool turned = r != Identity();
  float lowest = std::numeric_limits<float>::max(), lowestTurned = lowest;
  if (turned)
    for (const Vertex& v : V) {
      lowest = std::min(lowest, v.Z);
      lowestTurned = std::min(lowestTurned, r[2] * v.X + r[6] * v.Y + r[10] * v.Z + r[14]);
    }
  // Turning about the origin can sink or raise the model: if its lowest point goes from 0 to -12,
  // every height is lifted by 12.
  const float lift = turned ? lowest - lowestTurned : 0;
  auto zOf = [&](uint32_t f) {
    const Vertex v = m.VertexAt(f, 0);
    return turned ? r[2] * v.X + r[6] * v.Y + r[10] * v.Z + r[14] + lift : v.Z;
  };
  const float minArea = 3 * supportDiameter_;
  const float z0 = m.Boundaries->ZMin;
  float sum = 0;
  if (ctl.Cancelled()) return 0;
  const std::vector<autopoint::FacetsGroup> groups = autopoint::ClusterFacets(m, over, nbrs);
  looked = 0;
  for (const auto& g : groups) {
    // A group counts by its size, capped so that the 32-bit tally cannot overflow.
    looked += 1 + static_cast<uint32_t>(std::min<size_t>(g.Facets.size(), kCheckEvery));
    if (looked >= kCheckEvery) {
      looked = 0;
      if (ctl.Cancelled()) return 0;
    }
    float area = 0;
    for (uint32_t f : g.Facets) {
      // The index found is used unchecked, so the clusters must hold only facets from over.
      const size_t at = size_t(std::lower_bound(over.begin(), over.end(), f) - over.begin());
      const uint32_t one[1] = {f};
      area += m.TrisArea(one) * share[at];
    }
    // Small clusters pay a flat minimum, so many scattered specks cost more than their area: at a
    // support diameter of 0.5, an area of 0.2 is charged as 1.5.
    const float charged = area > minArea ? area : minArea;
    float h = z0;
    if (g.Facets.empty()) {
      mlog::Add(kModule, mlog::kError, "empty list of cluster triangles");
    } else {
      const size_t step = size_t(heightStep(g.Facets.size()));
      float hs = 0, count = 0;
      for (size_t k = 0; k < g.Facets.size(); k += step) hs += zOf(g.Facets[k]), count += 1;
      h = hs / count;
    }
    // A mean height below the base counts as the base. A charged area of 10 at height 20 adds 200.
    sum += charged * (h <= z0 ? z0 : h);
  }
  return sum;
}

Result<Orientation> Orienter::autoOrient(const Control& ctl) {
  Result<neighbor::Nbrs> table = neighbor::BuildNbrs(*m_, ctl);
  if (!table) return Fail(table.error());
  const neighbor::Nbrs& nbrs = *table;
  const std::vector<Mat4> cands = Candidates();
  const Mat4 identity = Identity();

  // Every candidate is costed on its own, so the costs (and the choice made from them in
  // candidate order below) are the same whatever the number of threads. The identity is
  // costed once: the angle 0 gives it exactly for every axis.
  std::vector<float> costs(cands.size(), 0);
  // With the default axes and angles seven of the 56 candidates are the identity, so 50 are
  // costed.
  std::vector<size_t> work;
  long identityAt = -1;
  for (size_t k = 0; k < cands.size(); ++k) {
    if (cands[k] == identity) {
      if (identityAt >= 0) continue;
      identityAt = static_cast<long>(k);
    }
    work.push_back(k);
  }
  ctl.Progress(0, static_cast<int64_t>(work.size()));
  int64_t costed = 0;
  std::mutex costedMu;  // the counts reach the control in order
  ParallelFor(int64_t(work.size()),
              [&](int64_t w) {
                if (ctl.Cancelled()) return;
                costs[work[size_t(w)]] = cost(cands[work[size_t(w)]], nbrs, ctl);
                // The cost slot needs no lock, as each job has its own; the lock keeps the
                // increment and its report together.
                std::lock_guard lk(costedMu);
                ctl.Progress(++costed, static_cast<int64_t>(work.size()));
              },
              {.threads = int(Threads), .name = "orientation"});
  // Must come before the costs are read: a cancelled candidate leaves a 0, which would look
  // cheapest.
  TESSIVAR_TRY(ctl.Check());
  // The skipped repeats still hold their initial 0 and would win the search, so they take the
  // identity's computed cost.
  for (size_t k = 0; k < cands.size(); ++k)
    if (identityAt >= 0 && cands[k] == identity) costs[k] = costs[static_cast<size_t>(identityAt)];

  Orientation out;
  out.Matrix = identity;
  out.Cost = std::numeric_limits<float>::max();
  for (size_t k = 0; k < cands.size(); ++k) {
    mlog::Add(kModule, mlog::kWarning, "cost value for this case is", costs[k]);
    // Strictly less, so an equal cost keeps the earlier candidate and a NaN is never chosen.
    if (costs[k] < out.Cost) {
      out.Cost = costs[k];
      out.Matrix = cands[k];
    }
  }
  mlog::Add(kModule, mlog::kWarning, "minimum cost is", out.Cost);
  if (out.Matrix != identity) TESSIVAR_TRY(manipulate::Apply(*m_, out.Matrix));
  out.M = *m_;
  return out;
}

Result<Orientation> AutoOrient(Mesh& m, float threshold, float supportDiameter, const Control& ctl) {
  Orienter o(m, threshold, supportDiameter);
  return o.autoOrient(ctl);
}

}  // namespace tessivar::orient
