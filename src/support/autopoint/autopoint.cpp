#include "support/autopoint/autopoint.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <unordered_set>

#include "core/base/num.hpp"
#include "core/overhang/overhang.hpp"
#include "support/cluster/cluster.hpp"

namespace tessivar::autopoint {
namespace {

constexpr Vertex kUp{0, 0, 1};
// The start value of the lowest-vertex search of the cluster passes; a point still there was
// never found.
constexpr float kNoLowest = 1e11f;
// The same for the helper pass, which casts shorter rays.
constexpr float kNoLowestHelper = 1e10f;
// More clusters than this in the first sub-slab become one; from kJoinClusters on they are
// joined by box overlap. Later sub-slabs fuse beyond kJoinClusters - 1.
constexpr size_t kFuseFirst = 150;
constexpr size_t kJoinClusters = 51;

const Error kRayCastFailed("something went wrong with ray casting");

// The most sub-cells one pass may lay over the model (about half a GiB of cells, and a ray
// each): beyond it a huge model or a tiny gap would only exhaust memory and time.
constexpr int64_t kMaxSubCells = int64_t{1} << 22;

// ---- dense bit set over facet ids, left all clear after each use ----

void ensureBits(std::vector<uint64_t>& bits, uint32_t n) {
  const size_t words = (size_t(n) + 63) / 64;
  if (bits.size() < words) bits.resize(words, 0);
}
inline void setBit(std::vector<uint64_t>& b, uint32_t i) { b[i >> 6] |= uint64_t{1} << (i & 63); }
inline void clearBit(std::vector<uint64_t>& b, uint32_t i) {
  b[i >> 6] &= ~(uint64_t{1} << (i & 63));
}
inline bool testBit(const std::vector<uint64_t>& b, uint32_t i) {
  return (b[i >> 6] >> (i & 63)) & 1;
}

// The flood fill of ClusterFacets over a caller's scratch bit set.
std::vector<FacetsGroup> clusterFacets(const Mesh& m, const std::vector<uint32_t>& facets,
                                       const NeighborTable& table, std::vector<uint64_t>& bits) {
  const uint32_t n = std::min<uint32_t>(m.Count(), static_cast<uint32_t>(table.size()));
  std::vector<uint32_t> every;
  const std::vector<uint32_t>* list = &facets;
  if (facets.empty()) {
    every.resize(n);
    std::iota(every.begin(), every.end(), 0u);
    list = &every;
  }
  ensureBits(bits, n);
  for (uint32_t f : *list)
    if (f < n) setBit(bits, f);
  std::vector<FacetsGroup> out;
  for (uint32_t f : *list) {
    if (f >= n || !testBit(bits, f)) continue;
    clearBit(bits, f);
    FacetsGroup g;
    g.Id = static_cast<int64_t>(out.size());
    g.Facets.push_back(f);
    for (size_t k = 0; k < g.Facets.size(); ++k) {
      for (uint32_t nb : table[g.Facets[k]]) {
        if (nb == kNoNeighbor || nb >= n || !testBit(bits, nb)) continue;
        clearBit(bits, nb);
        g.Facets.push_back(nb);
      }
    }
    g.BBox = mesh::TrisBBox(m, g.Facets);
    out.push_back(std::move(g));
  }
  return out;
}

// Some neighbour slot of some facet of b holds a facet of one of the lists in a.
bool neighbours(const Mesh& m, const std::vector<const std::vector<uint32_t>*>& a,
                const std::vector<uint32_t>& b, const NeighborTable& table,
                std::vector<uint64_t>& bits) {
  const uint32_t n = std::min<uint32_t>(m.Count(), static_cast<uint32_t>(table.size()));
  ensureBits(bits, n);
  for (const auto* list : a)
    for (uint32_t f : *list)
      if (f < n) setBit(bits, f);
  bool found = false;
  for (uint32_t f : b) {
    if (f >= n) continue;
    for (uint32_t nb : table[f])
      if (nb != kNoNeighbor && nb < n && testBit(bits, nb)) {
        found = true;
        break;
      }
    if (found) break;
  }
  for (const auto* list : a)
    for (uint32_t f : *list)
      if (f < n) clearBit(bits, f);
  return found;
}

// Equality in every field of a hit, for dropping repeated points. Floats compare as numbers
// (0 equals -0, NaN equals nothing); the hash normalises the zero so equal keys hash alike.
struct HitKey {
  const void* mesh;
  uint32_t poly;
  float x, y, z, d;
  int face;
  bool operator==(const HitKey& o) const {
    return mesh == o.mesh && poly == o.poly && x == o.x && y == o.y && z == o.z && d == o.d &&
           face == o.face;
  }
};
struct HitKeyHash {
  size_t operator()(const HitKey& k) const {
    auto bits = [](float v) {
      uint32_t u;
      const float z = v == 0 ? 0.0f : v;
      std::memcpy(&u, &z, 4);
      return size_t(u);
    };
    size_t h = std::hash<const void*>()(k.mesh);
    for (size_t v : {size_t(k.poly), bits(k.x), bits(k.y), bits(k.z), bits(k.d), size_t(k.face)})
      h = h * 1000003u ^ v;
    return h;
  }
};

}  // namespace

void AutoPoint::WriteJSON(json::Writer& w) const {
  w.BeginObject().Key("p");
  Position.WriteJSON(w);
  w.Key("n");
  Normal.WriteJSON(w);
  w.EndObject();
}

void AutoPoints::WriteJSON(json::Writer& w) const {
  w.BeginObject().Key("points").BeginArray();
  for (const AutoPoint& p : Points) p.WriteJSON(w);
  w.EndArray().EndObject();
}

std::vector<FacetsGroup> ClusterFacets(const Mesh& m, const std::vector<uint32_t>& facets,
                                       const NeighborTable& table) {
  std::vector<uint64_t> bits;
  return clusterFacets(m, facets, table, bits);
}

PointGenerator::PointGenerator(const Mesh& m, float minGap, float oha, float suppDiam,
                               float sliceLineThickness)
    : m_(&m),
      minGap_(minGap),
      oha_(oha),
      suppDiam_(suppDiam),
      sliceLineThickness_(sliceLineThickness),
      grid2_(grid::Initiate2DGrid(m, grid::kWholeMesh, {}, false, false, (*m.Boundaries))) {
  if (minGap_ > 0 && std::isfinite(minGap_)) bucketSize_ = minGap_;
}

namespace {

// Bucket coordinates stay far inside int64 so that a neighbour's index never overflows; a
// point beyond (or NaN) shares the outermost bucket, where it is still compared exactly.
constexpr int64_t kBucketLimit = int64_t{1} << 40;

int64_t bucketIndex(float v, float size) {
  return std::clamp<int64_t>(SaturatingCast<int64_t>(std::floor(v / size)), -kBucketLimit,
                             kBucketLimit);
}

// Buckets whose keys collide share a list, which costs a few comparisons and nothing else:
// every point is compared by its true distance.
uint64_t bucketKey(int64_t x, int64_t y, int64_t z) {
  auto u = [](int64_t v) { return static_cast<uint64_t>(v + kBucketLimit); };
  return u(x) * 0x9E3779B97F4A7C15ull ^ u(y) * 0xC2B2AE3D27D4EB4Full ^ u(z) * 0x165667B19E3779F9ull;
}

}  // namespace

bool PointGenerator::storedWithin(const Vertex& p, float minDistance) const {
  if (buckets_.empty()) return false;
  const int64_t reach =
      minDistance > bucketSize_
          ? std::min<int64_t>(kBucketLimit, SaturatingCast<int64_t>(std::ceil(minDistance / bucketSize_)))
          : 1;
  const int64_t bx = bucketIndex(p.X, bucketSize_), by = bucketIndex(p.Y, bucketSize_),
                bz = bucketIndex(p.Z, bucketSize_);
  // A reach wider than the buckets in use reads them all instead of the empty space around.
  const double span = 2 * static_cast<double>(reach) + 1;
  if (span * span * span > static_cast<double>(buckets_.size())) {
    for (const auto& [key, list] : buckets_)
      for (const Vertex& s : list)
        if (minDistance > s.Distance(p)) return true;
    return false;
  }
  for (int64_t x = std::max(bx - reach, -kBucketLimit); x <= std::min(bx + reach, kBucketLimit); ++x)
    for (int64_t y = std::max(by - reach, -kBucketLimit); y <= std::min(by + reach, kBucketLimit); ++y)
      for (int64_t z = std::max(bz - reach, -kBucketLimit); z <= std::min(bz + reach, kBucketLimit);
           ++z) {
        auto it = buckets_.find(bucketKey(x, y, z));
        if (it == buckets_.end()) continue;
        for (const Vertex& s : it->second)
          if (minDistance > s.Distance(p)) return true;
      }
  return false;
}

void PointGenerator::store(const Vertex& p) {
  buckets_[bucketKey(bucketIndex(p.X, bucketSize_), bucketIndex(p.Y, bucketSize_),
                     bucketIndex(p.Z, bucketSize_))]
      .push_back(p);
}

const NeighborTable& PointGenerator::neighbors() {
  if (!haveNbrs_) {
    nbrs_ = neighbor::BuildNbrs(*m_->Tris);
    haveNbrs_ = true;
  }
  return nbrs_;
}

std::vector<FacetsGroup> PointGenerator::clusterAll() {
  if (!haveAll_) {
    all_ = clusterFacets(*m_, {}, neighbors(), bits_);
    haveAll_ = true;
  }
  return all_;
}

grid::Cell2D& PointGenerator::cellOf(float x, float y) {
  grid::CellIndex at = grid2_.PointInGrid(x, y);
  if (!at.Ok) {
    // Off the grid (the mesh's box is older than its vertices): the nearest cell, where the
    // point still meets its neighbours, rather than cell (0, 0), where they never look.
    auto nearest = [](float v, float mn, float mx, int64_t n) {
      const float q = (v - mn) / ((mx - mn) / static_cast<float>(n));
      return std::clamp<int64_t>(SaturatingCast<int64_t>(q), 0, n - 1);
    };
    at.Col = nearest(x, grid2_.XMin, grid2_.XMax, grid2_.ColNum);
    at.Row = nearest(y, grid2_.YMin, grid2_.YMax, grid2_.RowNum);
  }
  return grid2_.At(at.Row, at.Col);
}

const grid::Solid& PointGenerator::Solid() {
  if (solidTask_.joinable()) solidTask_.join();
  if (!solid_) solid_ = std::make_unique<grid::Solid>(*m_, neighbors());
  return *solid_;
}

bool PointGenerator::buried(const Hit& h) {
  const grid::Solid& s = Solid();
  if (!s.Overlapping() || h.PolyIdx >= m_->Count()) return false;
  Vertex x = h.Intersection;
  if (h.Mesh.Count() == 0) {
    const auto t = m_->Tri(h.PolyIdx);
    const Vertex toCentre = t[0].Add(t[1]).Add(t[2]).MulScalar(1.0f / 3).Sub(x);
    const float l = toCentre.Length();
    if (l > 0) x = x.Add(toCentre.MulScalar(std::min(0.5f, 2 * grid::Solid::kNudge / l)));
  }
  return s.Buried(h.PolyIdx, x);
}

bool PointGenerator::accept(const Hit& h, float minDistance, std::vector<Hit>& out,
                            bool addToResult) {
  if (storedWithin(h.Intersection, minDistance) || buried(h)) return false;
  grid::Cell2D& cell = cellOf(h.Intersection.X, h.Intersection.Y);
  cell.Hits.push_back(h);
  store(h.Intersection);
  if (addToResult) out.push_back(h);
  return true;
}

void PointGenerator::findMinZ(const std::vector<uint32_t>& facets, float minDistance,
                              std::vector<Hit>& out) {
  if (facets.empty()) return;
  float best = kNoLowest;
  uint32_t bestFacet = 0;
  bool found = false;
  for (uint32_t f : facets) {
    const float z = m_->VertexAt(f, 0).Z;  // the first vertex is the lowest
    if (z < best) {
      best = z;
      bestFacet = f;
      found = true;
    }
  }
  if (!found) return;
  Hit h;
  h.PolyIdx = bestFacet;
  h.Intersection = m_->VertexAt(bestFacet, 0);
  accept(h, minDistance, out);
}

std::vector<FacetsGroup> PointGenerator::detectClusters() {
  const std::vector<uint32_t> over = overhang::Detect(*m_, oha_);
  // No overhang facet: every connected shell counts as one cluster.
  if (over.empty()) return clusterAll();
  return clusterFacets(*m_, over, neighbors(), bits_);
}

std::vector<FacetsGroup> PointGenerator::mergeClusters(
    const std::map<int64_t, int64_t>& links, const std::vector<FacetsGroup>& clusters) const {
  std::map<int64_t, const FacetsGroup*> byId;
  for (const FacetsGroup& c : clusters) byId.try_emplace(c.Id, &c);
  std::map<int64_t, FacetsGroup> merged;
  std::unordered_set<int64_t> seen;
  // Links by ascending child id.
  for (const auto& [child, parent] : links) {
    seen.insert(child);
    seen.insert(parent);
    auto ib = byId.find(child), ic = byId.find(parent);
    if (ib == byId.end() || ic == byId.end()) continue;
    const FacetsGroup& b = *ib->second;
    auto it = merged.find(parent);
    if (it == merged.end()) {
      FacetsGroup g;
      g.Id = parent;
      g.Facets = ic->second->Facets;
      g.BBox = ic->second->BBox;
      it = merged.emplace(parent, std::move(g)).first;
    }
    // A link from a representative to itself adds nothing: its facets are there already, and
    // listing them twice would cast every ray twice and count their area twice.
    if (child == parent) continue;
    it->second.Facets.insert(it->second.Facets.end(), b.Facets.begin(), b.Facets.end());
    it->second.BBox.Merge(b.BBox);
  }
  for (int64_t i = 0; i < static_cast<int64_t>(clusters.size()); ++i) {
    if (seen.contains(i)) continue;
    if (auto ic = byId.find(i); ic != byId.end()) merged.emplace(i, *ic->second);
  }
  std::vector<FacetsGroup> out;
  out.reserve(merged.size());
  for (auto& [id, g] : merged) out.push_back(std::move(g));
  return out;
}

FacetsGroup PointGenerator::convertToOneCluster(const std::vector<FacetsGroup>& clusters) const {
  FacetsGroup one;
  one.Id = -1;
  one.BBox = boundary::New();
  size_t total = 0;
  for (const FacetsGroup& c : clusters) total += c.Facets.size();
  one.Facets.reserve(total);
  for (const FacetsGroup& c : clusters) {
    one.Facets.insert(one.Facets.end(), c.Facets.begin(), c.Facets.end());
    one.BBox.Merge(c.BBox);
  }
  return one;
}

std::vector<FacetsGroup> PointGenerator::mergeLargeClusters(
    const std::vector<FacetsGroup>& clusters) const {
  const auto links = cluster::ClusterFacetsGroup(*m_, clusters, minGap_);
  return mergeClusters(links, clusters);
}

bool PointGenerator::isNeighbor(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  return neighbours(*m_, {&a}, b, neighbors(), bits_);
}

std::vector<FacetsGroup> PointGenerator::detectNewIslands(const std::vector<FacetsGroup>& previous,
                                                          const std::vector<FacetsGroup>& current) {
  std::vector<FacetsGroup> fresh;
  std::vector<const std::vector<uint32_t>*> gathered;
  for (const FacetsGroup& c : current) {
    gathered.clear();
    for (const FacetsGroup& p : previous)
      if (p.BBox.IsBox2DIntersect(c.BBox)) gathered.push_back(&p.Facets);
    if (gathered.empty() || !neighbours(*m_, gathered, c.Facets, neighbors(), bits_))
      fresh.push_back(c);
  }
  return fresh;
}

std::vector<FacetsGroup> PointGenerator::DetectIsland() {
  grid::Grid1D g = grid::Initiate1DGrid(*m_, grid::kWholeMesh, {}, true, (*m_->Boundaries));

  std::vector<FacetsGroup> islands, previous;
  bool first = true, previousEmpty = false;
  for (grid::Cell1D& slab : g.Cells) {
    // One slab's sub-slabs at a time: a tall facet stands in every sub-slab it crosses, and
    // holding the whole model's at once would multiply the memory by the slab count.
    slab.AddSubCellsByDistance(*m_, sliceLineThickness_);
    std::vector<uint32_t>().swap(slab.Items);
    for (grid::SubCell1D& sub : slab.SubCells) {
      const bool empty = sub.Items.empty();
      // Two sub-slabs without facets in a row see the same whole-model clusters: the second
      // can add nothing the first did not.
      if (!first && empty && previousEmpty) continue;
      // A sub-slab without facets stands for every facet of the model.
      std::vector<FacetsGroup> current =
          empty ? clusterAll() : clusterFacets(*m_, sub.Items, neighbors(), bits_);
      std::vector<uint32_t>().swap(sub.Items);
      if (first) {
        if (current.size() > kFuseFirst)
          current = {convertToOneCluster(current)};
        else if (current.size() >= kJoinClusters)
          current = mergeLargeClusters(current);
        islands.insert(islands.end(), current.begin(), current.end());
        first = false;
      } else {
        if (current.size() >= kJoinClusters)
          current = {convertToOneCluster(current)};
        else if (previous.size() >= kJoinClusters && previous.size() <= kFuseFirst)
          current = mergeLargeClusters(current);
        std::vector<FacetsGroup> fresh = detectNewIslands(previous, current);
        for (FacetsGroup& f : fresh) islands.push_back(std::move(f));
      }
      previous = std::move(current);
      previousEmpty = empty;
    }
    std::vector<grid::SubCell1D>().swap(slab.SubCells);
  }
  return islands;
}

Result<std::vector<Hit>> PointGenerator::detectSupportPoints(
    const std::vector<FacetsGroup>& clusters, bool islandMode) {
  raycast::RayCast caster = raycast::NewRayCasting(*m_);
  caster.SetFace(1);
  std::vector<Hit> out;
  const float half = minGap_ * 0.5f;
  for (const FacetsGroup& c : clusters) {
    // The grids read the id -1 as the whole mesh; a fused cluster carries that id too, but its
    // own facets and box are what is to be covered.
    const int64_t id = c.Id == grid::kWholeMesh ? 0 : c.Id;
    grid::Grid2D g = grid::Initiate2DGrid(*m_, id, c.Facets, false, true, c.BBox);
    g.AddSubCellsByDistance(*m_, minGap_, minGap_);
    for (grid::Cell2D& cell : g.Cells) std::vector<uint32_t>().swap(cell.Items);

    if (islandMode)
      for (const grid::Cell2D& cell : g.Cells)
        for (const grid::SubCell2D& sub : cell.SubCells) findMinZ(sub.Items, half, out);

    const float z0 = c.BBox.ZMin - 5;
    for (const grid::Cell2D& cell : g.Cells) {
      for (const grid::SubCell2D& sub : cell.SubCells) {
        if (sub.Items.empty()) continue;  // nothing to hit and no lowest vertex
        const float x = (sub.XMin + sub.XMax) * 0.5f;
        const float y = (sub.YMin + sub.YMax) * 0.5f;
        auto cast = caster.FastCastHit({x, y, z0}, kUp, 1e11f, sub.Items);
        if (!cast) return Fail(kRayCastFailed);
        const std::vector<Hit>& hits = cast->second;
        for (const Hit& h : hits) accept(h, half, out);
        if (!islandMode && hits.empty()) findMinZ(sub.Items, half, out);
      }
    }
  }
  return out;
}

std::vector<Hit> PointGenerator::helperPoints() {
  grid2_.FillCells(*m_, grid::kWholeMesh, {}, false);
  grid2_.AddHitsSubCellsByDistance(*m_, 2 * minGap_, 2 * minGap_);
  for (grid::Cell2D& cell : grid2_.Cells) std::vector<uint32_t>().swap(cell.Items);

  raycast::RayCast caster = raycast::NewRayCasting(*m_);
  caster.SetFace(1);
  std::vector<Hit> out;
  const float z0 = (*m_->Boundaries).ZMin - 5;
  for (size_t ci = 0; ci < grid2_.Cells.size(); ++ci) {
    for (const grid::SubCell2D& sub : grid2_.Cells[ci].SubCells) {
      if (!sub.Hits.empty() || sub.Items.empty()) continue;
      const float x = (sub.XMin + sub.XMax) * 0.5f;
      const float y = (sub.YMin + sub.YMax) * 0.5f;
      auto cast = caster.FastCastHit({x, y, z0}, kUp, 1e10f, sub.Items);
      if (!cast) return {};
      std::vector<Hit>& hits = cast->second;
      std::erase_if(hits, [&](const Hit& k) { return buried(k); });
      if (!hits.empty()) {
        grid::Cell2D& cell = cellOf(x, y);
        if (!storedWithin(hits.front().Intersection, minGap_)) {
          cell.Hits.insert(cell.Hits.end(), hits.begin(), hits.end());
          for (const Hit& k : hits) store(k.Intersection);
          out.push_back(hits.front());
        }
        continue;
      }
      float best = kNoLowestHelper;
      uint32_t bestFacet = 0;
      bool found = false;
      for (uint32_t f : sub.Items) {
        const float z = m_->VertexAt(f, 0).Z;
        if (z < best) {
          best = z;
          bestFacet = f;
          found = true;
        }
      }
      if (!found) continue;
      Hit h;
      h.PolyIdx = bestFacet;
      h.Intersection = m_->VertexAt(bestFacet, 0);
      // Checked in the vertex's own cell: the vertex can lie beyond the sub-cell's parent.
      accept(h, minGap_, out);
    }
  }
  return out;
}

AutoPoints PointGenerator::createPoints(const std::vector<Hit>& accepted) const {
  AutoPoints out;
  out.Points.reserve(accepted.size());
  std::unordered_set<HitKey, HitKeyHash> seen;
  const uint32_t n = m_->Count();
  for (const Hit& h : accepted) {
    const Vertex& p = h.Intersection;
    if (p.X == 0 && p.Y == 0 && p.Z == kNoLowest) continue;
    // A hit from the lowest-vertex rule carries an empty mesh: it counts as no mesh.
    const void* mesh = h.Mesh.Count() == 0 ? nullptr : h.Mesh.Tris.get();
    if (!seen.insert(HitKey{mesh, h.PolyIdx, p.X, p.Y, p.Z, h.Distance, int(h.Face)}).second)
      continue;
    out.Points.push_back({p, h.PolyIdx < n ? m_->Normal(h.PolyIdx) : Vertex{}});
  }
  return out;
}

Result<AutoPoints> PointGenerator::Execute(const Control& ctl) {
  if (!(minGap_ > 0) || !std::isfinite(minGap_))
    return Fail(ErrorKind::kBadInput, "minimum distance between support points must be a positive number");
  if (!(sliceLineThickness_ > 0) || !std::isfinite(sliceLineThickness_))
    return Fail(ErrorKind::kBadInput, "slice line thickness must be a positive number");
  if (m_->Count() == 0) return AutoPoints{};
  if (grid::SubCellCount2D(grid::Get2DGridSize(*m_), minGap_, minGap_) > kMaxSubCells)
    return Fail(ErrorKind::kTooLarge, "model too large for the minimum distance between support points");

  if (!solid_ && !solidTask_.joinable()) {
    // The table is built here and only read from now on, by both threads.
    const NeighborTable& table = neighbors();
    solidTask_ = std::jthread(
        [this, &table, m = *m_] { solid_ = std::make_unique<grid::Solid>(m, table); });
  }
  TESSIVAR_TRY(ctl.Check());
  const std::vector<FacetsGroup> clusters = detectClusters();
  TESSIVAR_TRY(ctl.Check());
  const std::vector<FacetsGroup> merged =
      mergeClusters(cluster::ClusterFacetsGroup(*m_, clusters, minGap_), clusters);
  TESSIVAR_TRY(ctl.Check());
  const std::vector<FacetsGroup> islands = DetectIsland();
  TESSIVAR_TRY(ctl.Check());

  std::vector<FacetsGroup> kept;
  for (const FacetsGroup& g : merged)
    if (m_->TrisArea(g.Facets) >= 2 * suppDiam_) kept.push_back(g);

  (void)Solid();
  auto islandPoints = detectSupportPoints(islands, true);
  if (!islandPoints) return Fail(islandPoints.error());
  TESSIVAR_TRY(ctl.Check());
  auto overhangPoints = detectSupportPoints(kept, false);
  if (!overhangPoints) return Fail(overhangPoints.error());
  TESSIVAR_TRY(ctl.Check());
  const std::vector<Hit> helpers = helperPoints();
  TESSIVAR_TRY(ctl.Check());

  std::vector<Hit> all = std::move(*islandPoints);
  all.insert(all.end(), overhangPoints->begin(), overhangPoints->end());
  all.insert(all.end(), helpers.begin(), helpers.end());
  return createPoints(all);
}

}  // namespace tessivar::autopoint
