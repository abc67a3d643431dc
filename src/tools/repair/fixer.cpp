#include "tools/repair/fixer.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

#include "core/mlog/mlog.hpp"

namespace tessivar::repair {

using neighbor::kNone;

Fixer::Fixer(mesh::Mesh mm, uint32_t threshold) : m(std::move(mm)), HoleThreshold(threshold) {
  buildTable();
}

// BuildNbrs links the two edges of a facet that names one vertex twice to the facet itself;
// a facet is never its own neighbour here, so such slots become none.
void Fixer::buildTable() {
  n = neighbor::BuildNbrs(*m.Tris);
  for (size_t f = 0; f < n.size(); ++f)
    for (auto& s : n[f])
      if (s == f) s = kNone;
}

// ---- Facet removal ----

void Fixer::removeTri(uint32_t i) {
  auto& t = m.Tris->T;
  if (i >= t.size() / 3) return;
  const size_t last = t.size() / 3 - 1;
  if (i < last) std::copy_n(t.begin() + 3 * last, 3, t.begin() + 3 * size_t(i));
  t.resize(3 * last);
}

void Fixer::DelFacets(std::vector<uint32_t> list) {
  std::sort(list.begin(), list.end(), std::greater<>());
  for (uint32_t f : list)
    if (f < FacetCount()) removeTri(f);
}

void Fixer::SortDedupDel(std::vector<uint32_t> list) {
  if (list.empty()) return;
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  DelFacets(std::move(list));
}

Status Fixer::EraseFacet_alt(uint32_t i) {
  if (i >= FacetCount()) return Ok();
  const uint32_t last = FacetCount() - 1;
  removeTri(i);
  if (i < last && last < n.size()) {
    n[i] = n[last];
    // Every slot that pointed at the moved facet now points at its new place; a neighbour
    // holding it twice gets both.
    for (uint32_t g : n[i]) {
      if (g == kNone || g >= n.size()) continue;
      for (auto& s : n[g])
        if (s == last) s = i;
    }
  }
  if (!n.empty()) n.pop_back();
  if (n.size() != FacetCount()) {
    mlog::Add("repair", mlog::kError, kLengthLog);
    return Fail("neighborhood length " + std::to_string(n.size()) +
                " is NOT consistent with index buffer length  " + std::to_string(FacetCount()) +
                ", why?");
  }
  notify("removal");
  return Ok();
}

Result<bool> Fixer::DelFacet(uint32_t i) {
  if (i >= FacetCount()) return false;
  if (i < n.size())
    for (uint32_t g : n[i]) {
      if (g == kNone || g >= n.size()) continue;
      for (auto& s : n[g])
        if (s == i) s = kNone;
    }
  TESSIVAR_TRY(EraseFacet_alt(i));
  return true;
}

std::string Fixer::CheckTable() const {
  const uint32_t count = FacetCount();
  if (n.size() != count)
    return "table has " + std::to_string(n.size()) + " entries for " + std::to_string(count) +
           " facets";
  for (uint32_t f = 0; f < count; ++f)
    for (int k = 0; k < 3; ++k) {
      const uint32_t g = n[f][k];
      if (g == kNone) continue;
      const std::string at = "facet " + std::to_string(f) + " slot " + std::to_string(k);
      if (g == f) return at + " points at its own facet";
      if (g >= count) return at + " points at removed facet " + std::to_string(g);
      if (std::find(n[g].begin(), n[g].end(), f) == n[g].end())
        return at + " points at " + std::to_string(g) + ", which does not point back";
    }
  return {};
}

// ---- Stage 1: non-manifold edges and indices out of range ----

void Fixer::evalNonMnfld() {
  nonMnfldPnts.clear();
  nonMnfldFcts.clear();
  const auto& t = m.Tris->T;
  const uint32_t count = FacetCount();
  // An edge on three or more facets is none in every slot of the table, so when the table
  // matches the facets only those slots need sorting; otherwise every edge is.
  const bool useTable = n.size() == count;
  neighbor::EdgesType edges;
  for (uint32_t f = 0; f < count; ++f)
    for (int k = 0; k < 3; ++k) {
      if (useTable && n[f][k] != kNone) continue;
      const uint32_t a = t[3 * size_t(f) + k], b = t[3 * size_t(f) + (k + 1) % 3];
      edges.push_back({std::max(a, b), std::min(a, b), f});
    }
  std::sort(edges.begin(), edges.end(), [](const neighbor::EdgeIdx& x, const neighbor::EdgeIdx& y) {
    if (x.P1 != y.P1) return x.P1 < y.P1;  // smaller index first
    if (x.P0 != y.P0) return x.P0 < y.P0;
    return x.F < y.F;
  });
  for (size_t i = 0; i < edges.size();) {
    size_t j = i + 1;
    while (j < edges.size() && edges[j].P0 == edges[i].P0 && edges[j].P1 == edges[i].P1) ++j;
    if (j - i > 2) {
      nonMnfldPnts.push_back({edges[i].P1, edges[i].P0});
      std::vector<uint32_t> fs;
      for (size_t k = i; k < j; ++k) fs.push_back(edges[k].F);
      nonMnfldFcts.push_back(std::move(fs));
    }
    i = j;
  }
}

std::vector<uint32_t> Fixer::fixNonMnfld() {
  std::vector<uint32_t> out;
  sheets_.clear();
  for (size_t e = 0; e < nonMnfldFcts.size(); ++e) {
    const auto& fs = nonMnfldFcts[e];
    auto loose = [&](uint32_t f) {
      if (hasEqualIndices(f)) return true;
      if (f >= n.size()) return false;
      // The slot on the non-manifold edge itself is always none, so a fin (a facet whose two
      // other edges are open) has three: two or more open slots make a facet loose.
      int none = 0;
      for (uint32_t s : n[f]) none += s == kNone;
      return none >= 2;
    };
    size_t firm = 0;
    for (uint32_t f : fs) firm += !loose(f);
    if (firm > 2) {
      // Solids that touch along the edge (as many firm facets run it one way as the other):
      // the loose facets go and the firm ones stay, paired into sheets that the split gives
      // edges of their own, so that the closed parts stay closed and keep their volume.
      std::vector<uint32_t> keep;
      for (uint32_t f : fs)
        if (!loose(f)) keep.push_back(f);
      auto pairs = pairSheets(nonMnfldPnts[e], keep);
      if (!pairs.empty()) {
        for (uint32_t f : fs)
          if (loose(f)) out.push_back(f);
        sheets_.push_back(std::move(pairs));
        continue;
      }
    }
    for (uint32_t f : fs)
      if (firm != 2 || loose(f)) out.push_back(f);
  }
  return out;
}

std::vector<std::pair<uint32_t, uint32_t>> Fixer::pairSheets(pair edge,
                                                             const std::vector<uint32_t>& fs) const {
  const auto& t = m.Tris->T;
  const auto& v = m.Tris->V;
  const uint32_t a = edge.frst, b = edge.scnd;
  if (a >= v.size() || b >= v.size()) return {};
  // Each facet's half-plane around the edge as an angle in a frame across it, and whether it
  // runs the edge from a to b. A facet running a to b has the solid on the side of smaller
  // angles, one running b to a on the side of larger ones: each solid wedge opens at a facet
  // of the second kind and closes at the next facet of the first.
  const double A[3] = {v[a].X, v[a].Y, v[a].Z}, B[3] = {v[b].X, v[b].Y, v[b].Z};
  double u[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]};
  const double ul = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  if (!(ul > 0)) return {};
  for (double& x : u) x /= ul;
  double e1[3];
  if (std::fabs(u[0]) < 0.6) e1[0] = 0, e1[1] = u[2], e1[2] = -u[1];
  else e1[0] = -u[2], e1[1] = 0, e1[2] = u[0];
  const double l1 = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
  for (double& x : e1) x /= l1;
  const double e2[3] = {u[1] * e1[2] - u[2] * e1[1], u[2] * e1[0] - u[0] * e1[2],
                        u[0] * e1[1] - u[1] * e1[0]};
  struct Side {
    double angle;
    bool opens;  // runs b to a
    uint32_t f;
  };
  std::vector<Side> sides;
  int balance = 0;
  for (uint32_t f : fs) {
    const uint32_t* p = t.data() + 3 * size_t(f);
    int k = 0;
    while (k < 3 && !((p[k] == a && p[(k + 1) % 3] == b) || (p[k] == b && p[(k + 1) % 3] == a))) ++k;
    if (k == 3) return {};
    const uint32_t c = p[(k + 2) % 3];
    if (c >= v.size() || c == a || c == b) return {};
    const bool opens = p[k] == b;
    balance += opens ? 1 : -1;
    const double d[3] = {v[c].X - A[0], v[c].Y - A[1], v[c].Z - A[2]};
    const double x = d[0] * e1[0] + d[1] * e1[1] + d[2] * e1[2];
    const double y = d[0] * e2[0] + d[1] * e2[1] + d[2] * e2[2];
    if (x == 0 && y == 0) return {};
    sides.push_back({std::atan2(y, x), opens, f});
  }
  if (balance != 0) return {};
  // At equal angles a wedge closes before the next opens, so that two solids lying face to
  // face are not joined through the face.
  std::sort(sides.begin(), sides.end(), [](const Side& x, const Side& y) {
    if (x.angle != y.angle) return x.angle < y.angle;
    if (x.opens != y.opens) return !x.opens;
    return x.f < y.f;
  });
  // Matched like brackets around the circle, starting where the fewest wedges are open.
  const size_t count = sides.size();
  int depth = 0, lowest = 0;
  size_t start = 0;
  for (size_t i = 0; i < count; ++i) {
    depth += sides[i].opens ? 1 : -1;
    if (depth < lowest) lowest = depth, start = i + 1;
  }
  std::vector<std::pair<uint32_t, uint32_t>> out;
  std::vector<uint32_t> open;
  for (size_t j = 0; j < count; ++j) {
    const Side& s = sides[(start + j) % count];
    if (s.opens) {
      open.push_back(s.f);
    } else {
      if (open.empty()) return {};
      out.emplace_back(open.back(), s.f);
      open.pop_back();
    }
  }
  return out;
}

bool Fixer::splitSheets(const std::vector<uint32_t>& removed) {
  if (sheets_.empty()) return false;
  auto& t = m.Tris->T;
  auto& v = m.Tris->V;
  std::vector<uint8_t> gone(FacetCount(), 0);
  for (uint32_t f : removed)
    if (f < gone.size()) gone[f] = 1;
  // The partner of each paired facet on each split edge, keyed by facet and edge.
  std::unordered_map<uint64_t, std::vector<std::pair<uint32_t, uint32_t>>> paired;
  std::vector<uint32_t> ends;
  for (const auto& pairs : sheets_) {
    const uint32_t* p = t.data() + 3 * size_t(pairs.front().first);
    const uint32_t* q = t.data() + 3 * size_t(pairs.front().second);
    // The common edge of the first pair.
    uint32_t x = kNone, y = kNone;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        if (p[i] == q[j]) (x == kNone ? x : y) = p[i];
    if (y == kNone) continue;
    paired[edgeKey(x, y)] = pairs;
    ends.push_back(x);
    ends.push_back(y);
  }
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
  // The facets around each end vertex (those staying).
  std::unordered_map<uint32_t, std::vector<uint32_t>> around;
  for (uint32_t e : ends) around[e];
  const uint32_t count = FacetCount();
  for (uint32_t f = 0; f < count; ++f) {
    if (gone[f]) continue;
    for (int k = 0; k < 3; ++k) {
      auto it = around.find(t[3 * size_t(f) + k]);
      if (it != around.end() && (it->second.empty() || it->second.back() != f)) it->second.push_back(f);
    }
  }
  bool split = false;
  for (uint32_t c : ends) {
    const auto& fan = around[c];
    // Facets around c joined across their edges at c: an edge on two facets joins them, a
    // split edge joins each pair; any other edge joins nothing.
    std::vector<uint32_t> root(fan.size());
    for (size_t i = 0; i < fan.size(); ++i) root[i] = uint32_t(i);
    auto find = [&](uint32_t i) {
      while (root[i] != i) i = root[i] = root[root[i]];
      return i;
    };
    std::unordered_map<uint32_t, std::vector<uint32_t>> byOther;  // other end -> fan positions
    for (size_t i = 0; i < fan.size(); ++i) {
      const uint32_t* p = t.data() + 3 * size_t(fan[i]);
      for (int k = 0; k < 3; ++k)
        if (p[k] != c) {
          auto& l = byOther[p[k]];
          if (l.empty() || l.back() != i) l.push_back(uint32_t(i));
        }
    }
    for (const auto& [other, at] : byOther) {
      if (at.size() == 2) {
        root[find(at[0])] = find(at[1]);
        continue;
      }
      auto it = paired.find(edgeKey(c, other));
      if (it == paired.end()) continue;
      for (const auto& [f, g] : it->second) {
        const auto pf = std::find_if(at.begin(), at.end(), [&](uint32_t i) { return fan[i] == f; });
        const auto pg = std::find_if(at.begin(), at.end(), [&](uint32_t i) { return fan[i] == g; });
        if (pf != at.end() && pg != at.end()) root[find(*pf)] = find(*pg);
      }
    }
    // The group of the first facet keeps c; every other group gets a copy of it.
    std::unordered_map<uint32_t, uint32_t> copyOf;
    const uint32_t firstGroup = fan.empty() ? 0 : find(0);
    for (size_t i = 0; i < fan.size(); ++i) {
      const uint32_t g = find(uint32_t(i));
      if (g == firstGroup) continue;
      auto [it, added] = copyOf.try_emplace(g, uint32_t(v.size()));
      if (added) {
        const tri::Vertex p = v[c];
        v.push_back(p);
      }
      uint32_t* p = t.data() + 3 * size_t(fan[i]);
      for (int k = 0; k < 3; ++k)
        if (p[k] == c) p[k] = it->second;
      split = true;
    }
  }
  sheets_.clear();
  return split;
}

std::vector<uint32_t> Fixer::Fcts4NonMnfld() {
  evalNonMnfld();
  if (nonMnfldPnts.empty()) return {};
  return fixNonMnfld();
}

std::vector<uint32_t> Fixer::Fcts4RngPnt() {
  const auto& t = m.Tris->T;
  const size_t nv = m.Tris->V.size();
  std::vector<uint32_t> out;
  const uint32_t count = FacetCount();
  for (uint32_t f = 0; f < count; ++f) {
    const uint32_t* p = t.data() + 3 * size_t(f);
    if (p[0] >= nv || p[1] >= nv || p[2] >= nv) out.push_back(f);
  }
  return out;
}

// ---- Stages 6 and 8: duplicate facets, unused vertices ----

namespace {

SortedFct sortedOf(const uint32_t* p) {
  uint32_t a = p[0], b = p[1], c = p[2];
  if (a > b) std::swap(a, b);
  if (b > c) std::swap(b, c);
  if (a > b) std::swap(a, b);
  return {a, b, c};
}

uint64_t hashOf(const SortedFct& k) {
  uint64_t h = k.p0 * 0x9E3779B97F4A7C15ull;
  h ^= (h >> 29) + k.p1 * 0xC2B2AE3D27D4EB4Full;
  h ^= (h >> 31) + k.p2 * 0x165667B19E3779F9ull;
  return h ^ (h >> 32);
}

}  // namespace

Result<std::vector<uint32_t>> Fixer::Fcts4DplctFct() {
  mlog::Add(kModule, mlog::kNotice, "Start fixing duplicate facets");
  const auto& t = m.Tris->T;
  const uint32_t count = FacetCount();
  // An open-addressing set of facet numbers keyed by their sorted indices: one word a slot,
  // so that it stays small next to the mesh.
  size_t cap = 16;
  while (cap < 2 * size_t(count)) cap <<= 1;
  std::vector<uint32_t> slots(cap, kNone);
  std::vector<uint32_t> out;
  for (uint32_t f = 0; f < count; ++f) {
    const SortedFct key = sortedOf(t.data() + 3 * size_t(f));
    for (size_t s = hashOf(key) & (cap - 1);; s = (s + 1) & (cap - 1)) {
      if (slots[s] == kNone) {
        slots[s] = f;
        break;
      }
      if (sortedOf(t.data() + 3 * size_t(slots[s])) == key) {
        out.push_back(f);
        break;
      }
    }
  }
  return out;
}

Status Fixer::DelUnrefPnts() {
  mlog::Add(kModule, mlog::kNotice, "Start deleting unreferenced points");
  auto& t = m.Tris->T;
  auto& v = m.Tris->V;
  // The facets using each vertex, one entry per use, in facet order: one flat list cut into
  // per-vertex pieces; listOf names the piece that belongs to each vertex position.
  const size_t nv = v.size();
  std::vector<uint32_t> start(nv + 1, 0);
  for (uint32_t id : t)
    if (id < nv) ++start[id + 1];
  for (size_t i = 0; i < nv; ++i) start[i + 1] += start[i];
  std::vector<uint32_t> uses(start[nv]);
  {
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (size_t j = 0; j < t.size(); ++j)
      if (t[j] < nv) uses[fill[t[j]]++] = uint32_t(j / 3);
  }
  std::vector<uint32_t> listOf(nv);
  for (size_t i = 0; i < nv; ++i) listOf[i] = uint32_t(i);

  for (size_t i = 0; i < v.size();) {
    const uint32_t li = listOf[i];
    if (start[li + 1] != start[li]) {
      ++i;
      continue;
    }
    // DelPnt(i): the last vertex takes position i.
    if (listOf.size() != v.size()) return Fail("vertex buffer length mismatch");
    const size_t w = v.size() - 1;
    const uint32_t lw = listOf[w];
    v[i] = v[w];
    v.pop_back();
    if (i != w) {
      for (uint32_t k = start[lw]; k < start[lw + 1]; ++k) {
        uint32_t* p = t.data() + 3 * size_t(uses[k]);
        uint32_t* hit = std::find(p, p + 3, uint32_t(w));
        if (hit == p + 3) return Fail("this triangle is expected to contain the last vertex but it doesn't");
        *hit = uint32_t(i);
      }
    }
    listOf[i] = lw;
    listOf.pop_back();
  }
  mlog::Add(kModule, mlog::kNotice, "End deleting unreferenced points");
  return Ok();
}

// ---- The whole repair ----

Status Fixer::Fix(const Control& ctl) {
  ctl_ = ctl;
  // After each stage: a cancel ends the repair there, and the stages done are reported.
  constexpr int64_t kStages = 9;
  auto passed = [this](int64_t stage) -> Status {
    TESSIVAR_TRY(ctl_.Check());
    ctl_.Progress(stage, kStages);
    return Ok();
  };
  TESSIVAR_TRY(ctl_.Check());
  if (HoleThreshold == 0) HoleThreshold = kDefaultHoleThreshold;
  auto& tris = *m.Tris;

  std::vector<uint32_t> remove = Fcts4NonMnfld();
  if (tris.V.empty() && !tris.T.empty()) {
    // Facets but no vertices: nothing can be repaired, the result is empty.
    tris.T.clear();
    n.clear();
    return Ok();
  }
  // Parts that touch along an edge get edges of their own before any facet moves.
  const bool split = splitSheets(remove);
  const std::vector<uint32_t> outside = Fcts4RngPnt();
  remove.insert(remove.end(), outside.begin(), outside.end());

  Stage = 1;
  const bool removed = !remove.empty() || split;
  SortDedupDel(std::move(remove));
  TESSIVAR_TRY(passed(1));
  // Only the raw index list changed; the table follows in stage 2.
  Stage = 2;
  if (removed || n.size() != FacetCount()) buildTable();
  notify("stage 2");
  TESSIVAR_TRY(passed(2));

  Stage = 3;
  TESSIVAR_TRY(HrmnzNrml());
  notify("stage 3");
  TESSIVAR_TRY(passed(3));
  // Stages 4 and 5 relink the table as they remove; whether anything changed decides whether
  // stage 7 must build it again.
  const uint32_t before = FacetCount();
  flipped_ = false;
  Stage = 4;
  TESSIVAR_TRY(FixCrrptdFcts());
  notify("stage 4");
  TESSIVAR_TRY(passed(4));
  Stage = 5;
  TESSIVAR_TRY(FixDgnrt());
  notify("stage 5");
  TESSIVAR_TRY(passed(5));

  Stage = 6;
  auto dups = Fcts4DplctFct();
  if (!dups) return Fail(dups.error());
  notify("stage 6");
  TESSIVAR_TRY(passed(6));

  Stage = 7;
  const bool changed = !dups->empty() || FacetCount() != before || flipped_;
  SortDedupDel(std::move(*dups));
  if (changed) buildTable();
  notify("stage 7");
  TESSIVAR_TRY(passed(7));

  Stage = 8;
  TESSIVAR_TRY(DelUnrefPnts());
  notify("stage 8");
  TESSIVAR_TRY(passed(8));

  Stage = 9;
  // A cancel stops the covering between holes or within one, before it adds the cover.
  fillHoles(HoleThreshold);
  notify("stage 9");
  return passed(9);
}

}  // namespace tessivar::repair
