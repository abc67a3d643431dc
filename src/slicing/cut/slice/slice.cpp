/*
 * Turns a window of mesh triangles into classified contour loops at one height. Cut first nudges
 * the plane off any corner and collects the cut triangles in a Cache, then groupTris takes them
 * out again chain by chain, by shared edges first and by near-equal corners where no edge matches.
 * Closed chains become segments, are split where they pass an edge twice, and go to the callback;
 * open chains wait until the cache is empty and are then merged together. Whether a loop is an
 * outer contour or a hole is decided from the triangle normals. The window functions at the top
 * and the rating at the end serve the choice of heights and do not touch the Cache.
 */
#include "slicing/cut/slice/slice.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "core/mlog/mlog.hpp"

namespace tessivar::slice {

// The tolerance is relative to the sum of both magnitudes: 10 and 10.001 differ by 0.00005 of it
// and match, 10 and 10.003 by 0.00015 and do not. Against 0 there is no such scale, so 0 and
// 0.00001 count as different.
bool AlmostEqual(float x, float y) {
  constexpr float kTol = 0.0001f;
  if (x == y) return true;
  const float d = std::fabs(x - y);
  const float sum = std::fabs(x) + std::fabs(y);
  if (x == 0 || y == 0 || sum < FLT_MIN) return d < kTol * FLT_MIN;
  return d / std::min(sum, FLT_MAX) < kTol;
}

double pointDistance3d(tri::Vertex a, tri::Vertex b) {
  const double dx = double(a.X) - b.X, dy = double(a.Y) - b.Y, dz = double(a.Z) - b.Z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

double pointDistance2d(tri::Vertex a, tri::Vertex b) {
  const double dx = double(a.X) - b.X, dy = double(a.Y) - b.Y;
  return std::sqrt(dx * dx + dy * dy);
}

std::pair<uint32_t, uint32_t> Slicer::AtHeight(float z, uint32_t start, uint32_t end) const {
  const uint32_t n = Count();
  if (n == 0) return {start, end};  // nothing to cut: the caller finds no candidates
  // Start stops on the last triangle that ends below z, not on the first that reaches it: with
  // tops 1, 2, 3, 5 and z = 2.5 it goes from 0 to 1. A tall triangle holds start back, so those
  // behind it stay in the window.
  for (uint32_t i = start; i <= end && i < n; ++i) {
    if (z > BiggestZ(i)) {
      start = i;
    } else {
      break;
    }
  }
  // The window runs 0.2 ahead of the plane, so it also holds triangles that begin above z; the
  // selection drops them later.
  const float ahead = z + 0.2f;
  for (uint32_t j = end; j < n; ++j) {
    if (TriZ(j)[0] <= ahead) {
      end = j;
    } else {
      break;
    }
  }
  return {start, end};
}

std::pair<uint32_t, uint32_t> Slicer::AtHeightBiDir(float z, uint32_t start, uint32_t end) const {
  auto [s, e] = AtHeight(z, start, end);
  if (Count() == 0) return {s, e};
  // If AtHeight found start below z, this loop ends at once. It walks back only when the triangle
  // at start reaches above z, as after a step down, and stops at the first one that does not.
  for (uint32_t n = s; n > 0; --n) {
    if (BiggestZ(n) > z) {
      s = n;
    } else {
      break;
    }
  }
  return {s, e};
}

std::vector<uint32_t> Slicer::SelectTris(float z, uint32_t start, uint32_t end) const {
  std::vector<uint32_t> out;
  const uint32_t n = Count();
  if (n == 0) return out;
  // The clamp lets callers pass an end beyond the mesh; n - 1 would wrap around for an empty mesh,
  // hence the return before it.
  end = std::min(end, n - 1);
  for (uint32_t t = start; t <= end; ++t) {
    if (IsCuttable(t, z)) out.push_back(t);
  }
  return out;
}

bool Slicer::Cache::Pop(uint32_t& out) {
  // Walking a chain removes triangles from layer but not from order, so entries already used are
  // skipped here. As next never moves back, a whole cut goes through order once.
  while (next < order.size()) {
    const uint32_t t = order[next++];
    if (layer.Has(t)) {
      layer.Remove(t);
      out = t;
      return true;
    }
  }
  return false;
}

// Looks for two shared vertex ids and then asks whether the plane lies between their heights, ends
// included. Triangles that share an edge the plane misses are not neighbours in this section.
std::pair<bool, int> Slicer::IsConnected(uint32_t a, uint32_t b,
                                         const std::array<uint32_t, 3>& va,
                                         const std::array<uint32_t, 3>& vb, float z) const {
  if (a == b) return {false, 0};
  int i1 = -1, j1 = -1;
  float z1 = 0;
  for (int i = 0; i < 3; ++i) {
    if (i == 2 && i1 < 0) break;  // one corner left cannot make two matches
    for (int j = 0; j < 3; ++j) {
      if (va[i] != vb[j]) continue;
      if (i1 < 0) {
        i1 = i, j1 = j;
        z1 = VertexByID(va[i]).Z;
        break;
      }
      // An edge at the same two positions in both triangles is refused, which also keeps out a
      // second facet with the same ids in the same order.
      if (i1 == j1 && i == j) return {false, 0};
      const float z2 = VertexByID(va[i]).Z;
      const bool between = (z1 <= z && z <= z2) || (z2 <= z && z <= z1);
      // The positions 0, 1 and 2 add up to 3, so edges at positions 0 and 2 leave corner 1. The
      // chain must leave b through an edge that contains this corner, so the next search can start
      // from it alone.
      return {between, 3 - j1 - j};
    }
  }
  return {false, 0};
}

// The bounds e and f may come in either order and both belong to the range: e = 5, f = 2, g = 5
// passes. Two identical pairs are refused whatever the heights.
bool Slicer::IsQualifiedMatch(float e, float f, float g, uint32_t a, uint32_t b, uint32_t c,
                              uint32_t d) {
  if (a == c && b == d) return false;
  return (e <= g && g <= f) || (f <= g && g <= e);
}

std::pair<float, float> Slicer::MvByTriNorm(const point::Point& p) const {
  const tri::Vertex n = Normal(p.TriID);
  return {(p.X1 + p.X2) / 2 + 0.0001f * n.X, (p.Y1 + p.Y2) / 2 + 0.0001f * n.Y};
}

bool Slicer::triMatchFind(uint32_t a, const Cache& c, int p, float z, uint32_t& found,
                          int& next) const {
  const auto va = VertexIDs(a);
  // Without a known corner, two of the three are enough, because any edge of the triangle contains
  // corner 0 or corner 1. With p set, only the triangles at that corner are tried.
  const int from = p < 0 ? 0 : p, to = p < 0 ? 1 : p;
  for (int pos = from; pos <= to; ++pos) {
    for (uint32_t cand : c.layer.Find(va[pos])) {
      const auto [ok, far] = IsConnected(a, cand, va, VertexIDs(cand), z);
      if (ok) {
        found = cand;
        next = far;
        return true;
      }
    }
  }
  next = p;
  return false;
}

// Returns a distance, not a point. Starting from the matched corners ia and jb, it takes the edges
// of a that leave ia and strictly cross the plane, and measures from their far ends to the two
// other corners of b.
float Slicer::closestPoint(uint32_t a, uint32_t b, int ia, int jb, float z) const {
  const auto ta = Tri(a), tb = Tri(b);
  double best = std::numeric_limits<double>::max();
  const float za = ta[ia].Z;
  for (int i = 0; i < 3; ++i) {
    if (i == ia) continue;
    const float zi = ta[i].Z;
    if (!((zi < z && z < za) || (za < z && z < zi))) continue;
    for (int j = 0; j < 3; ++j) {
      if (j == jb) continue;
      best = std::min(best, pointDistance3d(ta[i], tb[j]));
    }
  }
  return static_cast<float>(best);
}

// Compares corners by position instead of by id, so it can join triangles whose vertices nearly
// coincide but were not merged. Of several matching corner pairs the smallest distance counts.
std::pair<bool, float> Slicer::looseConnection(uint32_t a, uint32_t b, float z) const {
  const auto ta = Tri(a), tb = Tri(b);
  bool any = false;
  float best = 0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      if (!AlmostEqual(ta[i].X, tb[j].X) || !AlmostEqual(ta[i].Y, tb[j].Y) ||
          !AlmostEqual(ta[i].Z, tb[j].Z))
        continue;
      const float d = closestPoint(a, b, i, j, z);
      if (!any || d < best) best = d;
      any = true;
    }
  }
  return {any, any ? best : 0.0f};
}

bool Slicer::triLoseMatchFind(uint32_t a, const Cache& c, float z, uint32_t& found) const {
  const auto va = VertexIDs(a);
  bool have = false;
  float best = 0;
  for (uint32_t v : va) {
    // Candidates must still share one vertex id with a, since the lookup goes by id; the position
    // test then rates them. On equal distances the first one found stays.
    for (uint32_t cand : c.layer.Find(v)) {
      const auto [ok, d] = looseConnection(cand, a, z);
      if (!ok) continue;
      if (!have || d < best) {
        have = true;
        best = d;
        found = cand;
      }
    }
  }
  // A best candidate farther off than 0.2 is refused, and the chain then closes or stays open
  // without it.
  return have && best <= 0.2f;
}

// Builds one chain and takes its triangles out of c for good. It walks forward, then backward from
// the head, then tries a loose join and starts over. Each new round has consumed a triangle, so
// the loop ends.
std::pair<std::vector<uint32_t>, loopStruct> Slicer::groupTris(Cache& c, float z) const {
  loopStruct ls;
  std::vector<uint32_t> chain;
  uint32_t first = 0;
  if (!c.Pop(first)) return {chain, ls};
  chain.push_back(first);
  std::vector<uint32_t> back;
  for (;;) {
    // Forward.
    int p = -1;
    for (;;) {
      uint32_t f = 0;
      int nextPos = p;
      if (!triMatchFind(chain.back(), c, p, z, f, nextPos)) break;
      c.layer.Remove(f);
      chain.push_back(f);
      p = nextPos;
    }
    // Three triangles are the minimum, because two neighbours always share the edge they were
    // joined by and would look closed.
    if (chain.size() > 2 &&
        IsConnected(chain.front(), chain.back(), VertexIDs(chain.front()),
                    VertexIDs(chain.back()), z)
            .first) {
      ls.closeLoop = true;
      return {chain, ls};
    }
    // Backward.
    back.clear();
    // The head may be left through any of its edges again: the neighbour used by the forward walk
    // is already out of the layer and cannot be found twice.
    p = -1;
    uint32_t head = chain.front();
    for (;;) {
      uint32_t f = 0;
      int nextPos = p;
      if (!triMatchFind(head, c, p, z, f, nextPos)) break;
      c.layer.Remove(f);
      back.push_back(f);
      head = f;
      p = nextPos;
    }
    if (!back.empty()) {
      // Backward finds are in walking order and must be turned round: chain 5, 7, 9 with finds 4,
      // 2 becomes 2, 4, 5, 7, 9.
      std::reverse(back.begin(), back.end());
      chain.insert(chain.begin(), back.begin(), back.end());
    }
    // Set even when the backward walk found nothing, so every open chain also counts as imperfect;
    // the report in Cut relies on that.
    ls.perfectLoop = false;
    uint32_t loose = 0;
    if (triLoseMatchFind(chain.back(), c, z, loose)) {
      ++ls.looseTriangle;
      c.layer.Remove(loose);
      chain.push_back(loose);
      // After a loose join there is no shared edge to derive the exit corner from, so the forward
      // walk restarts with p = -1.
      continue;
    }
    // Here one pair of near-equal corners closes the loop; the distance limit of triLoseMatchFind
    // does not apply.
    if (chain.size() > 2 && looseConnection(chain.front(), chain.back(), z).first) {
      ++ls.looseTriangle;
      ls.closeLoop = true;
      return {chain, ls};
    }
    ls.closeLoop = false;
    return {chain, ls};
  }
}

namespace {

// The edge (two vertex ids, smaller first) through which a chain passes from triangle a to
// triangle b, or (0, 0) when they share no edge (a loose join).
std::pair<uint32_t, uint32_t> sharedEdge(const std::array<uint32_t, 3>& a, const std::array<uint32_t, 3>& b) {
  uint32_t found[2] = {0, 0};
  int n = 0;
  for (uint32_t v : a)
    if (n < 2 && (v == b[0] || v == b[1] || v == b[2])) found[n++] = v;
  if (n < 2) return {0, 0};
  return {std::min(found[0], found[1]), std::max(found[0], found[1])};
}

}  // namespace

std::vector<std::vector<uint32_t>> Slicer::splitAtNodes(std::vector<uint32_t> chain) const {
  // An edge shared by four facets (parts that touch along it) is a node of degree four in the
  // section: a closed chain may pass it twice, once for each part, and such a loop pinched in
  // one point has no consistent orientation (one part may wind against the other and cancel
  // it). The chain is cut into one loop per pass: between two passes through the same edge.
  std::vector<std::vector<uint32_t>> out, work;
  std::vector<uint64_t> keys;
  work.push_back(std::move(chain));
  while (!work.empty()) {
    std::vector<uint32_t> c = std::move(work.back());
    work.pop_back();
    const size_t n = c.size();
    bool split = false;
    // Most chains pass no edge twice: a small open-addressed set of the edges shows it in one
    // pass (an edge's key, smaller id first, is never 0).
    bool repeats = false;
    // Below six triangles no split can leave three on both sides.
    if (n >= 6) {
      // A power of two lets the mask replace a modulo, and at least twice n slots keep empty ones
      // for the probe to stop at: n = 20 gives 64.
      size_t size = 16;
      while (size < 2 * n) size *= 2;
      keys.assign(size, 0);
      for (size_t k = 0; k < n && !repeats; ++k) {
        const auto e = sharedEdge(VertexIDs(c[k]), VertexIDs(c[(k + 1) % n]));
        // Loose joins come back as (0, 0) and must be left out, since key 0 marks an empty slot.
        if (e.first == e.second) continue;
        const uint64_t key = uint64_t(e.first) << 32 | e.second;
        for (size_t h = size_t((key * 0x9E3779B97F4A7C15ull) >> 40) & (size - 1);; h = (h + 1) & (size - 1)) {
          if (keys[h] == 0) {
            keys[h] = key;
            break;
          }
          if (keys[h] == key) {
            repeats = true;
            break;
          }
        }
      }
    }
    if (repeats) {
      std::vector<std::pair<std::pair<uint32_t, uint32_t>, size_t>> edges;
      edges.reserve(n);
      // Transition k leads from c[k] to c[k + 1] (the last one closes the loop).
      for (size_t k = 0; k < n; ++k) {
        const auto e = sharedEdge(VertexIDs(c[k]), VertexIDs(c[(k + 1) % n]));
        if (e.first != e.second) edges.push_back({e, k});
      }
      // Sorting puts passes through the same edge side by side, with the earlier transition first.
      std::sort(edges.begin(), edges.end());
      for (size_t k = 1; k < edges.size() && !split; ++k) {
        if (edges[k].first != edges[k - 1].first) continue;
        const size_t i = edges[k - 1].second, j = edges[k].second;  // i < j
        // Each part must keep at least three triangles to be a loop of its own.
        if (j - i < 3 || n - (j - i) < 3) continue;
        // With n = 8, i = 1 and j = 5, inner is c[2] to c[5] and outer is c[6], c[7], c[0], c[1].
        // Both are closed, since the four triangles at the two transitions share the same edge.
        // They go back to work because an edge passed more than twice needs further cuts.
        std::vector<uint32_t> inner(c.begin() + ptrdiff_t(i) + 1, c.begin() + ptrdiff_t(j) + 1);
        std::vector<uint32_t> outer(c.begin() + ptrdiff_t(j) + 1, c.end());
        outer.insert(outer.end(), c.begin(), c.begin() + ptrdiff_t(i) + 1);
        work.push_back(std::move(inner));
        work.push_back(std::move(outer));
        split = true;
      }
    }
    if (!split) out.push_back(std::move(c));
  }
  return out;
}

point::Points Slicer::cutTris(const std::vector<uint32_t>& chain, float z) const {
  point::Points out;
  out.reserve(chain.size());
  for (uint32_t t : chain) out.push_back(CalculateIntersections(z, t));
  return out;
}

// Moves the segment's midpoint by 0.00001 along X and Y in the direction of the normal's signs.
// With normals pointing out of the solid, the point falls outside an outer contour and inside a
// hole.
std::pair<float, float> Slicer::pointInside(const point::Point& p) const {
  const tri::Vertex n = Normal(p.TriID);
  auto nudge = [](float c) { return c > 0 ? 0.00001f : (c < 0 ? -0.00001f : 0.0f); };
  return {(p.X1 + p.X2) / 2 + nudge(n.X), (p.Y1 + p.Y2) / 2 + nudge(n.Y)};
}

// Each sample votes +1 for an outer contour and -1 for a hole. The step must be at least 1, or the
// loop would not advance.
int Slicer::fillCheck(const point::Points& loop, size_t step) const {
  int score = 0;
  for (size_t i = 0; i < loop.size(); i += step) {
    const auto [x, y] = pointInside(loop[i]);
    score += loop.InPolygon(x, y) ? -1 : 1;
  }
  return score;
}

bool Slicer::isFilled(const point::Points& loop) const {
  // Samples first and counts fully when in doubt: 70 segments give step 10 and 7 votes, accepted
  // only if unanimous. With 75 there are 8 votes, and one against leaves 6, so all segments vote.
  // A tie or an empty loop counts as a hole.
  size_t step = loop.size() / 7;
  if (step == 0) step = 1;
  const int score = fillCheck(loop, step);
  if (std::abs(score) > 6 || step == 1) return score > 0;
  return fillCheck(loop, 1) > 0;
}

float Slicer::ClearOfVertices(float z, uint32_t start, uint32_t end) const {
  const uint32_t n = Count();
  if (n == 0 || !std::isfinite(z)) return z;
  end = std::min(end, n - 1);
  // Each move needs a fresh scan, as the new height may hit another corner. After 64 moves the
  // height is taken as it is.
  for (int step = 0; step < 64; ++step) {
    bool touched = false;
    for (uint32_t t = start; t <= end && !touched; ++t) {
      const auto zs = TriZ(t);
      touched = zs[0] == z || zs[1] == z || zs[2] == z;
    }
    if (!touched) break;
    z = std::nextafter(z, std::numeric_limits<float>::infinity());
  }
  return z;
}

float Slicer::clearAndSelect(float z, uint32_t start, uint32_t end, std::vector<uint32_t>& out) const {
  const uint32_t n = Count();
  if (n == 0 || !std::isfinite(z)) {
    out = SelectTris(z, start, end);
    return z;
  }
  // One pass for both in the usual case, where no corner lies on the plane.
  const uint32_t last = std::min(end, n - 1);
  out.clear();
  for (uint32_t t = start; t <= last; ++t) {
    const auto zs = TriZ(t);
    if (zs[0] == z || zs[1] == z || zs[2] == z) {
      // Triangles picked so far were tested against the old height, so the selection starts again
      // at the new one.
      z = ClearOfVertices(z, start, end);
      out = SelectTris(z, start, end);
      return z;
    }
    // The first height is taken as the lowest corner. This test must agree with IsCuttable, which
    // the other paths use through SelectTris.
    if (zs[0] <= z && (z < zs[1] || z < zs[2])) out.push_back(t);
  }
  return z;
}

LayerCut Slicer::Cut(const LoopCallback& cb, int layer, float z, uint32_t start,
                     uint32_t end) const {
  LayerCut r;
  Cache c(*Tris, layer);
  // From here on z is the moved height; grouping and cutting must use the same one as the
  // selection.
  z = clearAndSelect(z, start, end, c.order);
  for (uint32_t t : c.order) c.layer.Add(t);
  std::vector<point::Points> open;
  // These count chains, while r.loops counts the loops handed over after splitting and merging.
  // Since imperfect includes the open chains, the report subtracts them: 5 imperfect and 2 open
  // make 3 repaired.
  int loops = 0, imperfect = 0, segments = 0, loose = 0;
  while (c.layer.Length > 0) {
    auto [chain, ls] = groupTris(c, z);
    if (chain.empty()) break;
    point::Points pts = cutTris(chain, z);
    ++loops;
    if (!ls.perfectLoop) ++imperfect;
    segments += int(pts.size());
    loose += ls.looseTriangle;
    if (ls.closeLoop) {
      const auto parts = splitAtNodes(std::move(chain));
      for (size_t k = 0; k < parts.size(); ++k) {
        // An unsplit chain reuses the segments already computed; the parts of a split one are cut
        // afresh in their own order.
        point::Points loop = parts.size() == 1 ? std::move(pts) : cutTris(parts[k], z);
        loop.OrderLines();
        const bool filled = isFilled(loop);
        ++r.loops;
        cb(std::move(loop), filled, false);
      }
    } else {
      // Kept back until all chains are known, because an open chain may have to join one found
      // later.
      open.push_back(std::move(pts));
    }
  }
  std::string report;
  const int openCount = int(open.size());
  if (!open.empty()) {
    point::MergeResult m = point::MergeFaultyLoops(std::move(open));
    report = std::move(m.report);
    r.allJoined = m.allJoined;
    for (auto& l : m.loops) {
      if (l.empty()) continue;
      const bool filled = isFilled(l);
      ++r.loops;
      cb(std::move(l), filled, true);
    }
  }
  if (openCount == 0 && loose == 0 && imperfect == 0) {
    mlog::Add("Slicer", mlog::kDebug, "Extracting Layer", layer, "- Z Level", z);
  } else {
    // A layer that lost open chains is faulty (the job lists it); one whose gaps were all
    // bridged is whole and only worth a warning.
    mlog::Add("Slicer", r.allJoined ? mlog::kWarning : mlog::kError, "Issue on layer", layer, "detected -", "faulty:", openCount,
              "Repaired:", imperfect - openCount, "total:", loops, "-", "points:", segments,
              report, "-", "Recovered Triangles:", loose, "Range:", start, ">", end);
  }
  return r;
}

// Adds up how far the edges from corners 0 and 1 to corner 2 run sideways per step of height. An
// edge 2 high and 3 wide at step 0.1 takes 20 steps and gives 0.15. Each edge is capped at 5, and
// one with both ends level is skipped to avoid dividing by zero.
float Slicer::triangleDiff(uint32_t t, float step) const {
  const auto v = Tri(t);
  double sum = 0;
  for (int k = 0; k < 2; ++k) {
    const tri::Vertex& o = v[k];
    if (o.Z == v[2].Z) continue;
    const double len = pointDistance2d(o, v[2]);
    const double q = std::fabs(len / ((double(v[2].Z) - double(o.Z)) / double(step)));
    sum += std::min(q, 5.0);
  }
  return static_cast<float>(sum);
}

float Slicer::CompareTrisDetails(float a, float b, const std::vector<uint32_t>& lower,
                                 const std::vector<uint32_t>& upper) const {
  size_t i = 0, j = 0;
  float sum = 0;
  int64_t matches = 0;
  // Merges two ascending lists; unsorted input would miss matches. For {1, 2, 3} and {2, 3, 4} it
  // ends at i = 3, j = 2 with 2 matches.
  while (i < lower.size() && j < upper.size()) {
    if (lower[i] == upper[j]) {
      sum += triangleDiff(lower[i], b);
      ++matches;
      ++i;
      ++j;
    } else if (lower[i] < upper[j]) {
      ++i;
    } else {
      ++j;
    }
  }
  // What remains of the longer list is not counted. In that example k = 3, so one triangle is
  // unmatched and weighs 5, as much as one edge at its cap. If either list is empty, k is 0 and so
  // is the rating.
  const int64_t k = int64_t(std::max(i, j));
  if (k == 0) return 0;
  const int64_t unmatched = std::max<int64_t>(k - matches, 0);
  const float kf = float(k);
  const float tris = float(Count());
  return (sum + 5.0f * float(unmatched)) * 90.0f / kf + kf / (tris / a) / 10.0f;
}

}  // namespace tessivar::slice
