// Stages 3 to 5 of the repair: facet orientation, corrupted facets, degenerate facets.
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/mlog/mlog.hpp"
#include "tools/repair/fixer.hpp"

namespace tessivar::repair {

using neighbor::kNone;

namespace {

constexpr float kDegenerate = 1e-12f;  // stage 5, on squared lengths
constexpr float kCollapse = 1e-6f;     // relative, the collapse test
constexpr float kCorruptArea = 1e-4f;  // largest facet stage 4 removes
constexpr float kFlipWarn = 0.6f;      // share of all facets
// Facets a stage's loop looks at between two looks at the control.
constexpr uint32_t kFacetsPerPoll = 1u << 16;

// Facet f and its neighbour g across f's slot i wind their common edge the same way (or g
// repeats f's far corner): they face opposite sides.
bool inconsistent(const uint32_t* f, int i, const uint32_t* g) {
  for (int l = 0; l < 3; ++l)
    if (g[l] == f[i] && (g[(l + 1) % 3] == f[(i + 1) % 3] || g[(l + 2) % 3] == f[(i + 2) % 3]))
      return true;
  return false;
}

}  // namespace

bool AlmostEqual(float u, float v) {
  if (u == v) return true;
  const float diff = std::fabs(u - v), sum = std::fabs(u) + std::fabs(v);
  if (diff / sum < kCollapse) return true;
  constexpr float tiny = std::numeric_limits<float>::min();
  return (u == 0 || v == 0 || sum < tiny) && diff < kCollapse * tiny;
}

bool IsDgnrt(float ax, float ay, float az, float bx, float by, float bz, float cx, float cy,
             float cz, float t) {
  const float e1x = bx - ax, e1y = by - ay, e1z = bz - az;
  const float e2x = cx - ax, e2y = cy - ay, e2z = cz - az;
  const float l1 = e1x * e1x + e1y * e1y + e1z * e1z;
  const float l2 = e2x * e2x + e2y * e2y + e2z * e2z;
  if (t >= l1 || t >= l2) return true;
  const float d = e1x * e2x + e1y * e2y + e1z * e2z;
  const float big = l1 > l2 ? l1 : l2;
  return l1 * l2 - d * d <= big * t;
}

bool Fixer::IsDgnrt(uint32_t facet, float t) const {
  const auto p = m.Tris->Tri(facet);
  return repair::IsDgnrt(p[0].X, p[0].Y, p[0].Z, p[1].X, p[1].Y, p[1].Z, p[2].X, p[2].Y, p[2].Z, t);
}

// ---- Stage 3: orientation ----

bool Fixer::EvalNrml() const {
  const uint32_t* t = m.Tris->T.data();
  const uint32_t count = std::min<uint32_t>(FacetCount(), uint32_t(n.size()));
  for (uint32_t f = 0; f < count; ++f)
    for (int i = 0; i < 3; ++i) {
      const uint32_t g = n[f][i];
      if (g != kNone && g < count && inconsistent(t + 3 * size_t(f), i, t + 3 * size_t(g)))
        return false;
    }
  return true;
}

Result<std::vector<Fixer::Component>> Fixer::compos() const {
  // One breadth-first walk per component gives both the membership and the labels: a facet
  // first reached from f across f's slot i takes f's label, negated when the pair faces
  // opposite sides. Seeds are taken in facet order.
  const uint32_t* t = m.Tris->T.data();
  const uint32_t count = std::min<uint32_t>(FacetCount(), uint32_t(n.size()));
  std::vector<int8_t> label(count, 0);
  std::vector<Component> out;
  for (uint32_t seed = 0; seed < count; ++seed) {
    if (label[seed] != 0) continue;
    Component c;
    label[seed] = 1;
    c.facets.push_back(seed);
    for (size_t head = 0; head < c.facets.size(); ++head) {
      const uint32_t f = c.facets[head];
      for (int i = 0; i < 3; ++i) {
        const uint32_t g = n[f][i];
        if (g == kNone || g >= count || label[g] != 0) continue;
        const bool flip = inconsistent(t + 3 * size_t(f), i, t + 3 * size_t(g));
        label[g] = int8_t(flip ? -label[f] : label[f]);
        c.facets.push_back(g);
      }
    }
    c.labels.reserve(c.facets.size());
    for (uint32_t f : c.facets) c.labels.push_back(label[f]);
    out.push_back(std::move(c));
  }
  return out;
}

Result<std::vector<uint32_t>> Fixer::badNormals() const {
  auto comps = compos();
  if (!comps) return Fail(comps.error());
  std::vector<uint32_t> out;
  for (const Component& c : *comps) {
    const size_t plus = size_t(std::count(c.labels.begin(), c.labels.end(), int8_t(1)));
    const size_t minus = c.facets.size() - plus;
    if (plus == 0 || minus == 0) continue;
    // The smaller class is the one facing the wrong way: flipping the larger would turn a
    // nearly right mesh inside out. On a tie the class against the seed goes.
    const int8_t flip = plus < minus ? 1 : -1;
    for (size_t k = 0; k < c.facets.size(); ++k)
      if (c.labels[k] == flip) out.push_back(c.facets[k]);
  }
  return out;
}

Status Fixer::HrmnzNrml() {
  mlog::Add(kModule, mlog::kNotice, "Start harmonizing normals");
  if (EvalNrml()) return Ok();
  auto bad = badNormals();
  if (!bad) return Fail(bad.error());
  if (float(bad->size()) > kFlipWarn * float(FacetCount()))
    mlog::Add(kModule, mlog::kWarning, "More than 60% of triangles have wrong normal");
  auto& t = m.Tris->T;
  for (uint32_t f : *bad) {
    std::swap(t[3 * size_t(f) + 1], t[3 * size_t(f) + 2]);
    std::swap(n[f][0], n[f][2]);
  }
  mlog::Add(kModule, mlog::kNotice, "End: harmonize normals");
  return Ok();
}

// ---- Stage 4: corrupted facets ----

bool Fixer::evalCrrptdFcts() const {
  const uint32_t count = FacetCount();
  for (uint32_t f = 0; f < count; ++f)
    if (hasEqualIndices(f)) return false;
  return true;
}

Status Fixer::collapse(uint32_t i, int k) {
  // A neighbour that does not point back is no neighbour.
  auto back = [&](uint32_t g) {
    if (g == kNone || g >= n.size() || g == i) return kNone;
    return std::find(n[g].begin(), n[g].end(), i) != n[g].end() ? g : kNone;
  };
  const uint32_t p = back(n[i][(k + 2) % 3]), q = back(n[i][(k + 1) % 3]);
  // With one facet on both sides it would become its own neighbour: both its slots clear
  // (DelFacet clears every slot that still points at i).
  if (p != q) {
    if (p != kNone) *std::find(n[p].begin(), n[p].end(), i) = q;
    if (q != kNone) *std::find(n[q].begin(), n[q].end(), i) = p;
  }
  auto r = DelFacet(i);
  if (!r) return Fail(r.error());
  return Ok();
}

Result<bool> Fixer::removeCrrptdFct(uint32_t i) {
  if (i >= FacetCount()) return false;
  const uint32_t* t = m.Tris->T.data() + 3 * size_t(i);
  for (int k = 0; k < 3; ++k)
    if (t[k] == t[(k + 1) % 3]) {
      TESSIVAR_TRY(collapse(i, k));
      return true;
    }
  return false;
}

Status Fixer::fixCrrptdFcts() {
  uint32_t seen = 0;
  for (uint32_t i = 0; i < FacetCount();) {
    if (++seen % kFacetsPerPoll == 0) TESSIVAR_TRY(ctl_.Check());
    if (m.Tris->Area(i) <= kCorruptArea) {
      auto r = removeCrrptdFct(i);
      if (!r) return Fail(r.error());
      if (*r) continue;  // position i now holds the former last facet
    }
    ++i;
  }
  return Ok();
}

Status Fixer::FixCrrptdFcts() {
  if (evalCrrptdFcts()) return Ok();
  return fixCrrptdFcts();
}

// ---- Stage 5: degenerate facets ----

Status Fixer::delDgnrtFct(uint32_t a) {
  if (a >= FacetCount()) return Ok();
  auto& t = m.Tris->T;
  const auto ids = m.Tris->VertexIDs(a);
  const auto v = m.Tris->Tri(a);
  auto drop = [&]() -> Status {
    auto r = DelFacet(a);
    if (!r) return Fail(r.error());
    return Ok();
  };

  // Collapse of a zero-length edge.
  for (int k = 0; k < 3; ++k) {
    const auto &u = v[k], &w = v[(k + 1) % 3];
    if (AlmostEqual(u.X, w.X) && AlmostEqual(u.Y, w.Y) && AlmostEqual(u.Z, w.Z)) return collapse(a, k);
  }

  // Edge flip across the side opposite an obtuse corner.
  int k = -1;
  for (int c = 0; c < 3; ++c)
    if (v[(c + 1) % 3].Sub(v[c]).Dot(v[(c + 2) % 3].Sub(v[c])) < 0) {
      k = c;
      break;
    }
  if (k < 0) return Ok();
  const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
  const uint32_t p = ids[k], x = ids[k1], y = ids[k2];
  const uint32_t d = n[a][k1];
  if (d == kNone || d >= FacetCount() || d == a) return drop();
  // D's slot that points back at a across the same edge, run y to x.
  uint32_t* dt = t.data() + 3 * size_t(d);
  int s = -1;
  for (int c = 0; c < 3; ++c)
    if (n[d][c] == a && dt[c] == y && dt[(c + 1) % 3] == x) {
      s = c;
      break;
    }
  if (s < 0) return drop();
  const int s1 = (s + 1) % 3, s2 = (s + 2) % 3;
  const uint32_t q = dt[s2];
  const uint32_t a2 = n[a][k2], d1 = n[d][s1];
  // A flip that would repeat a vertex or make a facet its own neighbour cannot help.
  if (q == p || q == x || q == y || a2 == d || d1 == a) return drop();
  auto slotBack = [&](uint32_t g, uint32_t to) {
    if (g == kNone || g >= n.size()) return -1;
    for (int c = 0; c < 3; ++c)
      if (n[g][c] == to) return c;
    return -1;
  };
  // Both back-slots are found before any is written: the two outer neighbours may be one facet.
  const int sa = slotBack(a2, a), sd = slotBack(d1, d);
  t[3 * size_t(a) + k2] = q;  // a: p, x, q
  dt[s1] = p;                 // D: y, p, q
  n[d][s] = sa >= 0 ? a2 : kNone;
  if (sa >= 0) n[a2][sa] = d;
  n[a][k1] = sd >= 0 ? d1 : kNone;
  if (sd >= 0) n[d1][sd] = a;
  n[d][s1] = a;
  n[a][k2] = d;
  flipped_ = true;
  notify("edge flip");
  return Ok();
}

Status Fixer::FixDgnrt() {
  mlog::Add(kModule, mlog::kNotice, "Start fixing degenerations");
  uint32_t seen = 0;
  for (uint32_t h = 0; h < FacetCount();) {
    if (++seen % kFacetsPerPoll == 0) TESSIVAR_TRY(ctl_.Check());
    if (IsDgnrt(h, kDegenerate) || hasEqualIndices(h)) {
      const uint32_t before = FacetCount();
      TESSIVAR_TRY(delDgnrtFct(h));
      if (FacetCount() < before) continue;
    }
    ++h;
  }
  return Ok();
}

}  // namespace tessivar::repair
