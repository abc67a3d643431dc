// Stage 9 of the repair: border loops are found in the neighbour table. A loop that lies in a
// plane is covered by a triangulation of the polygon in that plane (any size, O(n log n));
// another loop, when small, by the triangulation of least total area (a dynamic programme over
// the loop).
#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <limits>
#include <string>
#include <unordered_set>

#include "core/mlog/mlog.hpp"
#include "tools/csg/delaunay.hpp"
#include "tools/repair/fixer.hpp"

namespace tessivar::repair {

using neighbor::kNone;

namespace {

// A loop that passes a vertex more than once, cut into the simple loops between the repeats;
// what is left after the last repeat is dropped. pos is all none on entry and on return.
void splitAtRepeats(const std::vector<uint32_t>& loop, std::vector<uint32_t>& pos,
                    std::vector<std::vector<uint32_t>>& out) {
  std::vector<uint32_t> path;
  for (uint32_t v : loop) {
    if (pos[v] != kNone) {
      const size_t k = pos[v];
      std::vector<uint32_t> piece(path.begin() + k, path.end());
      piece.push_back(v);
      for (size_t j = k; j < path.size(); ++j) pos[path[j]] = kNone;
      path.resize(k);
      out.push_back(std::move(piece));
    }
    pos[v] = uint32_t(path.size());
    path.push_back(v);
  }
  for (uint32_t u : path) pos[u] = kNone;
}

// The unit eigenvector of the smallest eigenvalue of a symmetric 3 x 3 matrix (cyclic Jacobi).
std::array<double, 3> smallestAxis(std::array<std::array<double, 3>, 3> a) {
  std::array<std::array<double, 3>, 3> v{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  for (int sweep = 0; sweep < 50; ++sweep) {
    const double off = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
    if (!(off > 1e-300)) break;
    for (int p = 0; p < 2; ++p)
      for (int q = p + 1; q < 3; ++q) {
        if (a[p][q] == 0) continue;
        const double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
        const double t = (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        for (int k = 0; k < 3; ++k) {  // a = J^T a J
          const double akp = a[k][p], akq = a[k][q];
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        for (int k = 0; k < 3; ++k) {
          const double apk = a[p][k], aqk = a[q][k];
          a[p][k] = c * apk - s * aqk;
          a[q][k] = s * apk + c * aqk;
        }
        for (int k = 0; k < 3; ++k) {
          const double vkp = v[k][p], vkq = v[k][q];
          v[k][p] = c * vkp - s * vkq;
          v[k][q] = s * vkp + c * vkq;
        }
      }
  }
  int best = 0;
  for (int k = 1; k < 3; ++k)
    if (a[k][k] < a[best][best]) best = k;
  return {v[0][best], v[1][best], v[2][best]};
}

}  // namespace

std::optional<std::vector<std::array<uint32_t, 3>>> PlanarCover(const std::vector<tri::Vertex>& v,
                                                                const std::vector<uint32_t>& loop) {
  size_t n = loop.size();
  if (n > 1 && loop.front() == loop.back()) --n;
  if (n < 3) return std::nullopt;
  // The best-fit plane: through the centroid, normal to the axis of least spread.
  double c[3] = {0, 0, 0}, lo[3], hi[3];
  for (int k = 0; k < 3; ++k) lo[k] = std::numeric_limits<double>::max(), hi[k] = -lo[k];
  for (size_t i = 0; i < n; ++i) {
    const tri::Vertex& p = v[loop[i]];
    const double q[3] = {p.X, p.Y, p.Z};
    for (int k = 0; k < 3; ++k) {
      c[k] += q[k];
      lo[k] = std::min(lo[k], q[k]);
      hi[k] = std::max(hi[k], q[k]);
    }
  }
  for (double& x : c) x /= double(n);
  std::array<std::array<double, 3>, 3> cov{};
  for (size_t i = 0; i < n; ++i) {
    const tri::Vertex& p = v[loop[i]];
    const double d[3] = {p.X - c[0], p.Y - c[1], p.Z - c[2]};
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) cov[r][k] += d[r] * d[k];
  }
  const auto nrm = smallestAxis(cov);
  const double size = std::hypot(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]);
  if (!(size > 0)) return std::nullopt;
  const double tolerance = kPlanarTolerance * size;
  for (size_t i = 0; i < n; ++i) {
    const tri::Vertex& p = v[loop[i]];
    const double dist = (p.X - c[0]) * nrm[0] + (p.Y - c[1]) * nrm[1] + (p.Z - c[2]) * nrm[2];
    if (!(std::fabs(dist) <= tolerance)) return std::nullopt;
  }
  // Two axes in the plane.
  double u[3];
  if (std::fabs(nrm[0]) < 0.6) u[0] = 0, u[1] = nrm[2], u[2] = -nrm[1];  // nrm x (1, 0, 0)
  else u[0] = -nrm[2], u[1] = 0, u[2] = nrm[0];                         // nrm x (0, 1, 0)
  const double ul = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  for (double& x : u) x /= ul;
  const double w[3] = {nrm[1] * u[2] - nrm[2] * u[1], nrm[2] * u[0] - nrm[0] * u[2],
                       nrm[0] * u[1] - nrm[1] * u[0]};
  std::vector<csg::Point2> ring(n);
  double area2 = 0;
  for (size_t i = 0; i < n; ++i) {
    const tri::Vertex& p = v[loop[i]];
    const double d[3] = {p.X - c[0], p.Y - c[1], p.Z - c[2]};
    ring[i] = {d[0] * u[0] + d[1] * u[1] + d[2] * u[2], d[0] * w[0] + d[1] * w[1] + d[2] * w[2]};
  }
  for (size_t i = 0; i < n; ++i)
    area2 += ring[i][0] * ring[(i + 1) % n][1] - ring[i][1] * ring[(i + 1) % n][0];
  auto tris = csg::TriangulatePolygon(ring);
  if (!tris) return std::nullopt;
  // The cover runs each loop edge against the loop's direction, as the facets beside the hole
  // run it the other way: counter-clockwise triangles are turned when the loop is.
  std::vector<std::array<uint32_t, 3>> out;
  out.reserve(tris->size());
  for (const auto& t : *tris) {
    if (area2 > 0) out.push_back({loop[t[0]], loop[t[2]], loop[t[1]]});
    else out.push_back({loop[t[0]], loop[t[1]], loop[t[2]]});
  }
  return out;
}

std::vector<std::vector<uint32_t>> Fixer::facetBorders() const {
  const auto& t = m.Tris->T;
  const size_t nv = m.Tris->V.size();
  const uint32_t count = std::min<uint32_t>(FacetCount(), uint32_t(n.size()));

  // Border edges in facet and slot order.
  std::vector<std::pair<uint32_t, uint32_t>> edges;
  for (uint32_t f = 0; f < count; ++f)
    for (int k = 0; k < 3; ++k) {
      if (n[f][k] != kNone) continue;
      const uint32_t a = t[3 * size_t(f) + k], b = t[3 * size_t(f) + (k + 1) % 3];
      if (a >= nv || b >= nv) continue;
      edges.emplace_back(a, b);
    }
  if (edges.empty()) return {};

  // The work below runs on the border vertices only, numbered in ascending order of their
  // vertex index, so that it costs the border's size and not the mesh's.
  std::vector<uint32_t> ids;
  ids.reserve(2 * edges.size());
  for (const auto& [a, b] : edges) ids.insert(ids.end(), {a, b});
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  const size_t nl = ids.size();
  auto local = [&](uint32_t v) {
    return uint32_t(std::lower_bound(ids.begin(), ids.end(), v) - ids.begin());
  };
  // The count of border edges at each vertex, both ends of each edge counted (32 bits: a
  // vertex can end any number of them).
  std::vector<uint32_t> ends(nl, 0);
  for (auto& [a, b] : edges) {
    a = local(a);
    b = local(b);
    ++ends[a];
    ++ends[b];
  }

  // Chaining: the next edge of a chain is the first remaining edge, in list order, that starts
  // at the chain's end, ends at its start, ends at its end or starts at its start. Per vertex
  // the edges starting and ending there are kept in list order with a cursor past the used
  // ones, so that first edge is the least of four cursors instead of a rescan of the list.
  const uint32_t nb = uint32_t(edges.size());
  auto buckets = [&](bool byStart, std::vector<uint32_t>& at, std::vector<uint32_t>& list) {
    at.assign(nl + 1, 0);
    for (const auto& e : edges) ++at[(byStart ? e.first : e.second) + 1];
    for (size_t v = 0; v < nl; ++v) at[v + 1] += at[v];
    list.resize(nb);
    std::vector<uint32_t> fill(at.begin(), at.end() - 1);
    for (uint32_t i = 0; i < nb; ++i) list[fill[byStart ? edges[i].first : edges[i].second]++] = i;
  };
  std::vector<uint32_t> startAt, startList, endAt, endList;
  buckets(true, startAt, startList);
  buckets(false, endAt, endList);
  std::vector<uint32_t> startCur(startAt.begin(), startAt.end() - 1);
  std::vector<uint32_t> endCur(endAt.begin(), endAt.end() - 1);
  std::vector<uint8_t> used(nb, 0);
  auto first = [&](const std::vector<uint32_t>& at, const std::vector<uint32_t>& list,
                   std::vector<uint32_t>& cur, uint32_t v) {
    uint32_t& c = cur[v];
    while (c < at[v + 1] && used[list[c]]) ++c;
    return c < at[v + 1] ? list[c] : kNone;
  };

  std::vector<std::vector<uint32_t>> loops;
  std::deque<uint32_t> chain;
  for (uint32_t next = 0;;) {
    while (next < nb && used[next]) ++next;
    if (next == nb) break;
    used[next] = 1;
    chain.assign({edges[next].first, edges[next].second});
    while (chain.front() != chain.back()) {
      const uint32_t s = chain.front(), e = chain.back();
      const uint32_t pick = std::min({first(startAt, startList, startCur, e),
                                      first(endAt, endList, endCur, s),
                                      first(endAt, endList, endCur, e),
                                      first(startAt, startList, startCur, s)});
      if (pick == kNone) break;
      used[pick] = 1;
      const auto [d, f] = edges[pick];
      if (d == e) chain.push_back(f);
      else if (f == s) chain.push_front(d);
      else if (f == e) chain.push_back(d);
      else chain.push_front(f);
    }
    loops.emplace_back(chain.begin(), chain.end());
  }

  // Loops through a vertex with more than two border edges are cut at the repeats.
  std::vector<std::vector<uint32_t>> out;
  std::vector<uint32_t> pos(nl, kNone);
  for (auto& loop : loops) {
    const bool pinched = std::any_of(loop.begin(), loop.end(), [&](uint32_t v) { return ends[v] > 2; });
    if (pinched) splitAtRepeats(loop, pos, out);
    else out.push_back(std::move(loop));
  }
  for (auto& loop : out)
    for (auto& v : loop) v = ids[v];
  return out;
}

float Fixer::computeTriangleArea(uint32_t a, uint32_t b, uint32_t c) const {
  const auto& v = m.Tris->V;
  return tri::Area(v.at(a), v.at(b), v.at(c));
}

void Fixer::FillHoleLiepa(const std::vector<uint32_t>& loop, std::string_view /*weight*/) {
  // The area is the only weight in use.
  coverLoop(loop, nullptr);
}

bool Fixer::coverLoop(const std::vector<uint32_t>& loop, EdgeSet* taken) {
  size_t len = loop.size();
  const bool closed = len > 1 && loop.front() == loop.back();
  if (closed) --len;
  if (len < 3) return false;
  const uint32_t* P = loop.data();
  // A side that is already an edge of the mesh would carry a third facet: such a pair gets an
  // infinite weight, so no cover uses it. The closing edge of a closed loop is a loop edge.
  bool anyTaken = false;
  auto isTaken = [&](size_t i, size_t j) {
    if (!taken || (closed && i == 0 && j == len - 1)) return false;
    const bool hit = taken->count(edgeKey(P[i], P[j])) != 0;
    anyTaken |= hit;
    return hit;
  };
  constexpr float kInf = std::numeric_limits<float>::infinity();
  std::vector<float> W(len * len, 0.0f);
  std::vector<uint32_t> O(len * len, 0);
  for (size_t i = 0; i + 2 < len; ++i)
    W[i * len + i + 2] = isTaken(i, i + 2) ? kInf : computeTriangleArea(P[i], P[i + 1], P[i + 2]);
  for (size_t g = 3; g < len; ++g) {
    // The cover's cost is cubic in the border: a cancel is looked for once a diagonal.
    if (ctl_.Cancelled()) return false;
    for (size_t i = 0; i + g < len; ++i) {
      const size_t j = i + g;
      O[i * len + j] = uint32_t(i + 1);
      if (isTaken(i, j)) {
        W[i * len + j] = kInf;
        continue;
      }
      float best = std::numeric_limits<float>::max();
      size_t mid = i + 1;  // kept only when no sum is a number
      for (size_t k = i + 1; k < j; ++k) {
        const float sum = W[i * len + k] + W[k * len + j] + computeTriangleArea(P[i], P[k], P[j]);
        if (sum < best) {
          best = sum;
          mid = k;
        }
      }
      W[i * len + j] = best;
      O[i * len + j] = uint32_t(mid);
    }
  }
  if (anyTaken && !(W[len - 1] < std::numeric_limits<float>::max())) return false;

  auto& t = m.Tris->T;
  std::vector<std::pair<size_t, size_t>> stack{{0, len - 1}};
  while (!stack.empty()) {
    const auto [i, j] = stack.back();
    const size_t k = j - i == 2 ? i + 1 : O[i * len + j];
    t.insert(t.end(), {P[j], P[k], P[i]});
    if (taken) taken->insert({edgeKey(P[i], P[k]), edgeKey(P[k], P[j]), edgeKey(P[i], P[j])});
    if (k - i < 2) stack.pop_back();
    else stack.back() = {i, k};
    if (j - k >= 2) stack.push_back({k, j});
  }
  return true;
}

bool Fixer::coverPlanar(const std::vector<uint32_t>& loop, EdgeSet& taken) {
  auto tris = PlanarCover(m.Tris->V, loop);
  if (!tris) return false;
  // A side inside the loop that is already an edge of the mesh would get a third facet: the
  // loop is then left to the other cover.
  std::unordered_set<uint64_t> own;
  own.reserve(2 * loop.size());
  for (size_t i = 0; i + 1 < loop.size(); ++i) own.insert(edgeKey(loop[i], loop[i + 1]));
  if (loop.front() != loop.back()) own.insert(edgeKey(loop.back(), loop.front()));
  for (const auto& t : *tris)
    for (int k = 0; k < 3; ++k) {
      const uint64_t e = edgeKey(t[k], t[(k + 1) % 3]);
      if (!own.count(e) && taken.count(e)) return false;
    }
  auto& out = m.Tris->T;
  for (const auto& t : *tris) {
    out.insert(out.end(), t.begin(), t.end());
    for (int k = 0; k < 3; ++k) taken.insert(edgeKey(t[k], t[(k + 1) % 3]));
  }
  return true;
}

void Fixer::fillHolesBorders(const std::vector<std::vector<uint32_t>>& loops, uint32_t threshold) {
  // The directed border edges, to tell which way each loop runs. Chaining may take an edge
  // against its direction (an edge that ends at the chain's end is appended backwards), and at
  // a vertex passed twice a whole loop cut out of such a chain can run backwards; covered as
  // it stands, its patch would face into the model.
  std::vector<uint64_t> border;
  {
    const auto& t = m.Tris->T;
    const uint32_t count = std::min<uint32_t>(FacetCount(), uint32_t(n.size()));
    for (uint32_t f = 0; f < count; ++f)
      for (int k = 0; k < 3; ++k)
        if (n[f][k] == kNone)
          border.push_back(uint64_t(t[3 * size_t(f) + k]) << 32 | t[3 * size_t(f) + (k + 1) % 3]);
    std::sort(border.begin(), border.end());
  }
  auto isBorder = [&](uint32_t a, uint32_t b) {
    return std::binary_search(border.begin(), border.end(), uint64_t(a) << 32 | b);
  };
  // Room for every facet that will be added, so that the index list grows once.
  size_t adding = 0;
  for (const auto& loop : loops)
    if (!loop.empty() && loop.size() - 1 <= threshold) {
      const size_t k = loop.size() - (loop.size() > 1 && loop.front() == loop.back() ? 1 : 0);
      if (k >= 3) adding += k - 2;
    }
  m.Tris->T.reserve(m.Tris->T.size() + 3 * adding);
  n.reserve(n.size() + adding);
  // The edges of the mesh between vertices of the loops to cover, and then of the covers.
  EdgeSet taken;
  if (adding > 0) {
    std::vector<uint8_t> onLoop(m.Tris->V.size(), 0);
    for (const auto& loop : loops)
      for (uint32_t v : loop) onLoop[v] = 1;
    const auto& t = m.Tris->T;
    for (size_t f = 0; f + 2 < t.size(); f += 3)
      for (int k = 0; k < 3; ++k) {
        const uint32_t a = t[f + k], b = t[f + (k + 1) % 3];
        if (a < onLoop.size() && b < onLoop.size() && onLoop[a] && onLoop[b])
          taken.insert(edgeKey(a, b));
      }
  }
  std::vector<uint32_t> turned;
  size_t looked = 0;
  for (const auto& loop : loops) {
    // Small holes are many and quick: the control is asked every few of them.
    if (++looked % 64 == 0 && ctl_.Cancelled()) return;
    if (loop.empty()) continue;
    const size_t edges = loop.size() - 1;
    if (edges > threshold) continue;
    size_t along = 0, against = 0;
    for (size_t i = 0; i + 1 < loop.size(); ++i) {
      along += isBorder(loop[i], loop[i + 1]);
      against += isBorder(loop[i + 1], loop[i]);
    }
    if (against > along) turned.assign(loop.rbegin(), loop.rend());
    const std::vector<uint32_t>& run = against > along ? turned : loop;
    if (coverPlanar(run, taken)) continue;
    if (edges > kMaxFillEdges) {
      mlog::Add(kModule, mlog::kWarning, "Hole of", edges, "border edges left open: more than",
                kMaxFillEdges, "and not flat");
      continue;
    }
    if (!coverLoop(run, &taken) && loop.size() > 3 && !ctl_.Cancelled())
      mlog::Add(kModule, mlog::kWarning, "Hole of", edges,
                "border edges left open: every cover would put a third facet on an edge");
  }
}

void Fixer::fillHoles(uint32_t threshold) {
  fillHolesBorders(facetBorders(), threshold);
  // The new facets get table entries of their own (no links), so that the table keeps one
  // entry per facet and points at no facet that is not there.
  n.resize(FacetCount(), {kNone, kNone, kNone});
}

}  // namespace tessivar::repair
