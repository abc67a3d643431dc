#include "support/grid/solid.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

#include "core/base/num.hpp"

namespace tessivar::grid {

namespace {

constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
// The column grid aims at this many facets per column and stays below kMaxColumns columns.
constexpr double kFacetsPerColumn = 2;
constexpr double kMaxColumns = double(1 << 22);
// Above this many listed entries (facets spanning many columns) the columns widen.
constexpr uint64_t kMaxItems = uint64_t{1} << 31;

bool boxesMeet(const boundary::Boundaries& a, const boundary::Boundaries& b, float margin) {
  return a.XMin <= b.XMax + margin && b.XMin <= a.XMax + margin && a.YMin <= b.YMax + margin &&
         b.YMin <= a.YMax + margin && a.ZMin <= b.ZMax + margin && b.ZMin <= a.ZMax + margin;
}

}  // namespace

Solid::Solid(mesh::Mesh mesh) : m_(std::move(mesh)) { build(neighbor::BuildNbrs(m_)); }

Solid::Solid(mesh::Mesh mesh, const neighbor::Nbrs& nbrs) : m_(std::move(mesh)) { build(nbrs); }

void Solid::build(const neighbor::Nbrs& nbrs) {
  const mesh::Mesh& m = m_;
  const tri::Tris& t = *m.Tris;
  const uint32_t n = std::min<uint32_t>(t.Count(), static_cast<uint32_t>(nbrs.size()));
  const size_t nv = t.V.size();
  auto valid = [&](uint32_t f) {
    const size_t b = 3 * size_t(f);
    return t.T[b] < nv && t.T[b + 1] < nv && t.T[b + 2] < nv;
  };

  // Shells: flood fills across the table's edges, numbered in the order of their first facet.
  shellOf_.assign(t.Count(), kNone);
  uint32_t shells = 0;
  std::vector<uint32_t> stack;
  for (uint32_t f0 = 0; f0 < n; ++f0) {
    if (shellOf_[f0] != kNone || !valid(f0)) continue;
    shellOf_[f0] = shells;
    stack.push_back(f0);
    while (!stack.empty()) {
      const uint32_t f = stack.back();
      stack.pop_back();
      for (uint32_t g : nbrs[f])
        if (g < n && shellOf_[g] == kNone && valid(g)) {
          shellOf_[g] = shells;
          stack.push_back(g);
        }
    }
    ++shells;
  }
  for (uint32_t& s : shellOf_)
    if (s == kNone) s = shells;
  boxes_.assign(shells, boundary::New());
  entangled_.assign(shells, 0);
  if (shells < 2) return;  // one shell: its faces are the solid's surface

  for (uint32_t f = 0; f < n; ++f) {
    if (shellOf_[f] >= shells) continue;
    boundary::Boundaries& b = boxes_[shellOf_[f]];
    const size_t k = 3 * size_t(f);
    b.Update(t.V[t.T[k]]);
    b.Update(t.V[t.T[k + 1]]);
    b.Update(t.V[t.T[k + 2]]);
  }

  // Sweep along X: each shell is compared with those whose boxes start before its own ends.
  std::vector<uint32_t> order(shells);
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return boxes_[a].XMin < boxes_[b].XMin || (boxes_[a].XMin == boxes_[b].XMin && a < b);
  });
  bool any = false;
  for (size_t i = 0; i < order.size(); ++i) {
    const boundary::Boundaries& a = boxes_[order[i]];
    for (size_t j = i + 1; j < order.size() && boxes_[order[j]].XMin <= a.XMax + kMargin; ++j)
      if (boxesMeet(a, boxes_[order[j]], kMargin)) {
        entangled_[order[i]] = entangled_[order[j]] = 1;
        any = true;
      }
  }
  if (!any) return;

  // The column grid over the entangled shells' facets.
  size_t count = 0;
  for (uint32_t s = 0; s < shells; ++s)
    if (entangled_[s]) box_.Merge(boxes_[s]);
  for (uint32_t f = 0; f < n; ++f) count += shellOf_[f] < shells && entangled_[shellOf_[f]];
  box_.XMin -= kMargin, box_.YMin -= kMargin, box_.ZMin -= kMargin;
  box_.XMax += kMargin, box_.YMax += kMargin, box_.ZMax += kMargin;
  const double w = double(box_.XMax) - box_.XMin, h = double(box_.YMax) - box_.YMin;
  if (!(w > 0) || !(h > 0) || !std::isfinite(w * h)) return;  // no usable box: no columns
  double side = std::sqrt(w * h * kFacetsPerColumn / double(std::max<size_t>(count, 1)));
  side = std::max(side, std::sqrt(w * h / kMaxColumns));
  std::vector<std::pair<int64_t, int64_t>> spanX, spanY;
  for (;;) {
    cols_ = std::clamp<int64_t>(SaturatingCast<int64_t>(std::ceil(w / side)), 1, 1 << 12);
    rows_ = std::clamp<int64_t>(SaturatingCast<int64_t>(std::ceil(h / side)), 1, 1 << 12);
    cellX_ = static_cast<float>(w / double(cols_));
    cellY_ = static_cast<float>(h / double(rows_));
    uint64_t total = 0;
    for (uint32_t f = 0; f < n; ++f) {
      if (shellOf_[f] >= shells || !entangled_[shellOf_[f]]) continue;
      const boundary::Boundary2D b = m.Tri2DBox(f);
      total += uint64_t(column(b.XMax, box_.XMin, cellX_, cols_) -
                        column(b.XMin, box_.XMin, cellX_, cols_) + 1) *
               uint64_t(column(b.YMax, box_.YMin, cellY_, rows_) -
                        column(b.YMin, box_.YMin, cellY_, rows_) + 1);
    }
    if (total <= kMaxItems || (cols_ == 1 && rows_ == 1)) break;
    side *= 2;
  }
  starts_.assign(size_t(rows_ * cols_) + 1, 0);
  auto each = [&](auto&& visit) {
    for (uint32_t f = 0; f < n; ++f) {
      if (shellOf_[f] >= shells || !entangled_[shellOf_[f]]) continue;
      const boundary::Boundary2D b = m.Tri2DBox(f);
      const int64_t c0 = column(b.XMin, box_.XMin, cellX_, cols_),
                    c1 = column(b.XMax, box_.XMin, cellX_, cols_);
      const int64_t r0 = column(b.YMin, box_.YMin, cellY_, rows_),
                    r1 = column(b.YMax, box_.YMin, cellY_, rows_);
      for (int64_t r = r0; r <= r1; ++r)
        for (int64_t c = c0; c <= c1; ++c) visit(size_t(r * cols_ + c), f);
    }
  };
  each([&](size_t k, uint32_t) { ++starts_[k + 1]; });
  for (size_t k = 1; k < starts_.size(); ++k) starts_[k] += starts_[k - 1];
  items_.resize(starts_.back());
  std::vector<uint32_t> fill(starts_.begin(), starts_.end() - 1);
  each([&](size_t k, uint32_t f) { items_[fill[k]++] = f; });
}

int64_t Solid::column(float v, float min, float size, int64_t n) const {
  const float q = (v - min) / size;
  if (!(q > 0)) return 0;  // NaN too
  return std::min<int64_t>(SaturatingCast<int64_t>(q), n - 1);
}

int Solid::winding(tri::Vertex p, float dz, float length, std::span<const uint32_t> tris,
                   raycast::RayCast& rc) const {
  auto cast = rc.FastCastHit(p, {0, 0, dz}, length, tris);
  if (!cast) return 0;
  const std::vector<raycast::Hit>& hits = cast->second;
  int w = 0;
  for (size_t i = 0; i < hits.size(); ++i) {
    const raycast::Hit& h = hits[i];
    // A cast through an edge or a vertex meets each facet there: one crossing of its shell.
    const float tol = 1e-4f + 1e-6f * std::fabs(h.Distance);
    bool repeat = false;
    for (size_t j = i; j-- > 0 && h.Distance - hits[j].Distance <= tol;)
      repeat = repeat || (hits[j].Face == h.Face && ShellOf(hits[j].PolyIdx) == ShellOf(h.PolyIdx));
    if (repeat) continue;
    // Leaving a facet through its back means p is on its inner side.
    w += h.Face == raycast::kBack ? 1 : -1;
  }
  return w;
}

bool Solid::Inside(tri::Vertex p, raycast::RayCast& rc) const {
  if (starts_.empty() || !box_.IsInBox(p.X, p.Y, p.Z)) return false;
  const size_t k = size_t(column(p.Y, box_.YMin, cellY_, rows_) * cols_ +
                          column(p.X, box_.XMin, cellX_, cols_));
  const std::span<const uint32_t> tris(items_.data() + starts_[k], starts_[k + 1] - starts_[k]);
  if (tris.empty()) return false;
  rc.SetFace(raycast::kBoth);
  if (winding(p, -1, p.Z - box_.ZMin + 1, tris, rc) <= 0) return false;
  return winding(p, 1, box_.ZMax - p.Z + 1, tris, rc) > 0;
}

bool Solid::Inside(tri::Vertex p) const {
  raycast::RayCast rc(m_);
  return Inside(p, rc);
}

bool Solid::Buried(uint32_t facet, tri::Vertex x, raycast::RayCast& rc) const {
  if (!Entangled(facet)) return false;
  const tri::Vertex n = m_.Normal(facet);
  if (n.IsDegenerate() || !(n.LengthSquared() > 0)) return false;
  return Inside(x.Add(n.MulScalar(kNudge)), rc);
}

bool Solid::Buried(uint32_t facet, tri::Vertex x) const {
  raycast::RayCast rc(m_);
  return Buried(facet, x, rc);
}

}  // namespace tessivar::grid
