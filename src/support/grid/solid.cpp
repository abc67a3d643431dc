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
constexpr int64_t kMaxSide = 1 << 12;  // columns along X or Y
// Above this many listed entries per facet (facets spanning many columns) the columns widen:
// the grid stays within a few times the facets' own memory.
constexpr uint64_t kMaxItemsPerFacet = 16;

bool boxesMeet(const boundary::Boundaries& a, const boundary::Boundaries& b, float margin) {
  return a.XMin <= b.XMax + margin && b.XMin <= a.XMax + margin && a.YMin <= b.YMax + margin &&
         b.YMin <= a.YMax + margin && a.ZMin <= b.ZMax + margin && b.ZMin <= a.ZMax + margin;
}

}  // namespace

namespace {

bool validFacet(const tri::Tris& t, uint32_t f) {
  const size_t b = 3 * size_t(f), nv = t.V.size();
  return t.T[b] < nv && t.T[b + 1] < nv && t.T[b + 2] < nv;
}

uint32_t findRoot(std::vector<uint32_t>& parent, uint32_t f) {
  while (parent[f] != f) {
    parent[f] = parent[parent[f]];
    f = parent[f];
  }
  return f;
}

// Per facet its shell, kNone for a facet naming a missing vertex: the facets joined across
// edges that exactly two facets share, numbered in the order of their first facet. The edges
// are bucketed by their smaller vertex (a counting sort, no comparison sort of all edges), and
// each bucket is paired up on its own.
std::vector<uint32_t> shellsByEdges(const tri::Tris& t, uint32_t& shells) {
  const uint32_t n = t.Count();
  const size_t nv = t.V.size();
  std::vector<uint32_t> start(nv + 1, 0);
  auto edge = [&](uint32_t f, int e, uint32_t& a, uint32_t& b) {
    const size_t k = 3 * size_t(f);
    a = t.T[k + size_t(e)];
    b = t.T[k + size_t((e + 1) % 3)];
    if (a > b) std::swap(a, b);
    return a != b;
  };
  uint32_t a, b;
  for (uint32_t f = 0; f < n; ++f)
    if (validFacet(t, f))
      for (int e = 0; e < 3; ++e)
        if (edge(f, e, a, b)) ++start[a + 1];
  for (size_t v = 1; v <= nv; ++v) start[v] += start[v - 1];
  struct Entry {
    uint32_t other, facet;
  };
  std::vector<Entry> entries(start[nv]);
  {
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (uint32_t f = 0; f < n; ++f)
      if (validFacet(t, f))
        for (int e = 0; e < 3; ++e)
          if (edge(f, e, a, b)) entries[fill[a]++] = {b, f};
  }
  std::vector<uint32_t> parent(n);
  std::iota(parent.begin(), parent.end(), 0u);
  for (size_t v = 0; v < nv; ++v) {
    Entry* lo = entries.data() + start[v];
    Entry* hi = entries.data() + start[v + 1];
    std::sort(lo, hi, [](const Entry& x, const Entry& y) {
      return x.other < y.other || (x.other == y.other && x.facet < y.facet);
    });
    for (Entry* p = lo; p < hi;) {
      Entry* q = p;
      while (q < hi && q->other == p->other) ++q;
      if (q - p == 2) {
        const uint32_t r0 = findRoot(parent, p[0].facet), r1 = findRoot(parent, p[1].facet);
        if (r0 != r1) parent[std::max(r0, r1)] = std::min(r0, r1);
      }
      p = q;
    }
  }
  std::vector<Entry>().swap(entries);
  std::vector<uint32_t> out(n, kNone), label(n, kNone);
  shells = 0;
  for (uint32_t f = 0; f < n; ++f) {
    if (!validFacet(t, f)) continue;
    uint32_t& l = label[findRoot(parent, f)];
    if (l == kNone) l = shells++;
    out[f] = l;
  }
  return out;
}

}  // namespace

Solid::Solid(mesh::Mesh mesh) : m_(std::move(mesh)) {
  uint32_t shells = 0;
  shellOf_ = shellsByEdges(*m_.Tris, shells);
  finish(shells);
}

Solid::Solid(mesh::Mesh mesh, const neighbor::Nbrs& nbrs) : m_(std::move(mesh)) {
  const tri::Tris& t = *m_.Tris;
  const uint32_t n = std::min<uint32_t>(t.Count(), static_cast<uint32_t>(nbrs.size()));
  // Shells: flood fills across the table's edges, numbered in the order of their first facet.
  shellOf_.assign(t.Count(), kNone);
  uint32_t shells = 0;
  std::vector<uint32_t> stack;
  for (uint32_t f0 = 0; f0 < n; ++f0) {
    if (shellOf_[f0] != kNone || !validFacet(t, f0)) continue;
    shellOf_[f0] = shells;
    stack.push_back(f0);
    while (!stack.empty()) {
      const uint32_t f = stack.back();
      stack.pop_back();
      for (uint32_t g : nbrs[f])
        if (g < n && shellOf_[g] == kNone && validFacet(t, g)) {
          shellOf_[g] = shells;
          stack.push_back(g);
        }
    }
    ++shells;
  }
  finish(shells);
}

void Solid::finish(uint32_t shells) {
  const mesh::Mesh& m = m_;
  const tri::Tris& t = *m.Tris;
  const uint32_t n = t.Count();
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
  double extent = 0;  // summed over the facets: the larger side of each one's XY box
  for (uint32_t s = 0; s < shells; ++s)
    if (entangled_[s]) box_.Merge(boxes_[s]);
  for (uint32_t f = 0; f < n; ++f) {
    if (shellOf_[f] >= shells || !entangled_[shellOf_[f]]) continue;
    const boundary::Boundary2D b = m.Tri2DBox(f);
    extent += std::max(double(b.XMax) - b.XMin, double(b.YMax) - b.YMin);
    ++count;
  }
  box_.XMin -= kMargin, box_.YMin -= kMargin, box_.ZMin -= kMargin;
  box_.XMax += kMargin, box_.YMax += kMargin, box_.ZMax += kMargin;
  const double w = double(box_.XMax) - box_.XMin, h = double(box_.YMax) - box_.YMin;
  if (!(w > 0) || !(h > 0) || !std::isfinite(w * h)) return;  // no usable box: no columns
  double side = std::sqrt(w * h * kFacetsPerColumn / double(std::max<size_t>(count, 1)));
  // Columns narrower than a facet would only list each facet many times over.
  if (count > 0 && std::isfinite(extent)) side = std::max(side, extent / double(count));
  side = std::max(side, std::sqrt(w * h / kMaxColumns));
  struct Span {
    uint32_t facet;
    uint16_t c0, c1, r0, r1;
  };
  std::vector<Span> spans;
  spans.reserve(count);
  for (;;) {
    cols_ = std::clamp<int64_t>(SaturatingCast<int64_t>(std::ceil(w / side)), 1, kMaxSide);
    rows_ = std::clamp<int64_t>(SaturatingCast<int64_t>(std::ceil(h / side)), 1, kMaxSide);
    cellX_ = static_cast<float>(w / double(cols_));
    cellY_ = static_cast<float>(h / double(rows_));
    uint64_t total = 0;
    spans.clear();
    for (uint32_t f = 0; f < n; ++f) {
      if (shellOf_[f] >= shells || !entangled_[shellOf_[f]]) continue;
      const boundary::Boundary2D b = m.Tri2DBox(f);
      const Span sp{f, uint16_t(column(b.XMin, box_.XMin, cellX_, cols_)),
                    uint16_t(column(b.XMax, box_.XMin, cellX_, cols_)),
                    uint16_t(column(b.YMin, box_.YMin, cellY_, rows_)),
                    uint16_t(column(b.YMax, box_.YMin, cellY_, rows_))};
      total += uint64_t(sp.c1 - sp.c0 + 1) * uint64_t(sp.r1 - sp.r0 + 1);
      spans.push_back(sp);
    }
    if (total <= kMaxItemsPerFacet * uint64_t(count) + 1024 || (cols_ == 1 && rows_ == 1)) break;
    side *= 2;
  }
  starts_.assign(size_t(rows_ * cols_) + 1, 0);
  auto each = [&](auto&& visit) {
    for (const Span& sp : spans)
      for (int64_t r = sp.r0; r <= sp.r1; ++r)
        for (int64_t c = sp.c0; c <= sp.c1; ++c) visit(size_t(r * cols_ + c), sp.facet);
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
  // n is at most kMaxSide: below it the quotient converts exactly.
  return q < static_cast<float>(n - 1) ? static_cast<int64_t>(q) : n - 1;
}

int Solid::winding(tri::Vertex p, float dz, float length, std::span<const uint32_t> tris,
                   raycast::RayCast& rc) const {
  auto cast = rc.FastCastHit(p, {0, 0, dz}, length, tris);
  if (!cast) return 0;
  const std::vector<raycast::Hit>& hits = cast->second;
  int w = 0;
  for (size_t i = 0; i < hits.size(); ++i) {
    const raycast::Hit& h = hits[i];
    // A cast through an edge or a vertex meets each facet there, of one shell or of the
    // pieces welded shells part into: one crossing. (Coincident faces of two shells then count
    // once too, which the second cast's agreement makes up for.)
    const float tol = 1e-4f + 1e-6f * std::fabs(h.Distance);
    bool repeat = false;
    for (size_t j = i; j-- > 0 && h.Distance - hits[j].Distance <= tol;)
      repeat = repeat || hits[j].Face == h.Face;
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
