#include "tools/repair/fixer.hpp"

#include <algorithm>
#include <string>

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

std::vector<uint32_t> Fixer::fixNonMnfld() const {
  std::vector<uint32_t> out;
  for (const auto& fs : nonMnfldFcts) {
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
    for (uint32_t f : fs)
      if (firm != 2 || loose(f)) out.push_back(f);
  }
  return out;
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

Status Fixer::Fix() {
  if (HoleThreshold == 0) HoleThreshold = kDefaultHoleThreshold;
  auto& tris = *m.Tris;

  std::vector<uint32_t> remove = Fcts4NonMnfld();
  if (tris.V.empty() && !tris.T.empty()) {
    // Facets but no vertices: nothing can be repaired, the result is empty.
    tris.T.clear();
    n.clear();
    return Ok();
  }
  const std::vector<uint32_t> outside = Fcts4RngPnt();
  remove.insert(remove.end(), outside.begin(), outside.end());

  Stage = 1;
  const bool removed = !remove.empty();
  SortDedupDel(std::move(remove));
  // Only the raw index list changed; the table follows in stage 2.
  Stage = 2;
  if (removed || n.size() != FacetCount()) buildTable();
  notify("stage 2");

  Stage = 3;
  TESSIVAR_TRY(HrmnzNrml());
  notify("stage 3");
  // Stages 4 and 5 relink the table as they remove; whether anything changed decides whether
  // stage 7 must build it again.
  const uint32_t before = FacetCount();
  flipped_ = false;
  Stage = 4;
  TESSIVAR_TRY(FixCrrptdFcts());
  notify("stage 4");
  Stage = 5;
  TESSIVAR_TRY(FixDgnrt());
  notify("stage 5");

  Stage = 6;
  auto dups = Fcts4DplctFct();
  if (!dups) return Fail(dups.error());
  notify("stage 6");

  Stage = 7;
  const bool changed = !dups->empty() || FacetCount() != before || flipped_;
  SortDedupDel(std::move(*dups));
  if (changed) buildTable();
  notify("stage 7");

  Stage = 8;
  TESSIVAR_TRY(DelUnrefPnts());
  notify("stage 8");

  Stage = 9;
  fillHoles(HoleThreshold);
  notify("stage 9");
  return Ok();
}

}  // namespace tessivar::repair
