/*
 * Splits facet lists over child boxes to build the octree, and answers point, ray and
 * nearest-vertex queries from it. GenerateVoxel computes a box and a volume per facet, and Build
 * divides from the root down, folding subtrees back where splitting gained little. Point queries
 * share descend; ray queries share march, which locates a moving point and casts when it enters
 * another leaf. Nodes hold facet indices only, so the RayCast or Tris given to a query must number
 * facets as the mesh did during the build.
 */
#include "support/grid/voxel.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <queue>

#include "core/base/num.hpp"
#include "support/mesher/mesher.hpp"

namespace tessivar::grid {

namespace {

using boundary::Boundaries;
constexpr float kMaxF = std::numeric_limits<float>::max();
constexpr float kCastLength = 1000000;

float middle(float lo, float hi) { return lo + (hi - lo) * 0.5f; }

// Positive comparisons so that a facet with a NaN corner touches no box.
bool touches(const Boundaries& c, const Boundaries& b) {
  // Both ends are inclusive, so a facet lying on the plane between two children is listed in both.
  return b.XMin <= c.XMax && c.XMin <= b.XMax && b.YMin <= c.YMax && c.YMin <= b.YMax &&
         b.ZMin <= c.ZMax && c.ZMin <= b.ZMax;
}

struct Build {
  const std::vector<Boundaries>& boxes;
  const std::vector<float>& volumes;
  // Collapsed subtrees are parked here until the build ends: a collapse can remove the node
  // whose division is still on the call stack.
  std::vector<std::unique_ptr<Voxel>> parked;

  void initChilds(Voxel& n) {
    const float hx = (n.XMax - n.XMin) * 0.5f, hy = (n.YMax - n.YMin) * 0.5f,
                hz = (n.ZMax - n.ZMin) * 0.5f;
    for (int z = 0; z < 2; ++z)
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
          auto c = std::make_unique<Voxel>();
          c->XMin = x ? n.XMin + hx : n.XMin;
          c->XMax = x ? n.XMax : n.XMin + hx;
          c->YMin = y ? n.YMin + hy : n.YMin;
          c->YMax = y ? n.YMax : n.YMin + hy;
          c->ZMin = z ? n.ZMin + hz : n.ZMin;
          c->ZMax = z ? n.ZMax : n.ZMin + hz;
          c->MeanX = middle(c->XMin, c->XMax);
          c->MeanY = middle(c->YMin, c->YMax);
          c->MeanZ = middle(c->ZMin, c->ZMax);
          c->Parent = &n;
          c->Depth = n.Depth + 1;
          // The loop order is not the numbering: x weighs 2 and y weighs 1, so x = 1, y = 0, z = 1
          // is child 6. descend computes the same number, and the two must stay in step.
          c->Idx = 4 * z + 2 * x + y;
          c->Data.reserve(n.Data.size() / 4);
          n.Voxels[size_t(c->Idx)] = std::move(c);
        }
  }

  // Hands n's facets to the children by box overlap. A facet spanning several children is listed
  // in each, so their counts can add up to more than n's, and a leaf may list a facet whose box
  // reaches it though the triangle does not.
  void fillChilds(Voxel& n) {
    float sum = 0;
    for (uint32_t f : n.Data) {
      sum += volumes[f];
      const Boundaries& b = boxes[f];
      for (auto& c : n.Voxels)
        if (touches(*c, b)) c->Data.push_back(f);
    }
    n.FilledChildsNum = 0;
    for (auto& c : n.Voxels) {
      c->LenData = static_cast<int64_t>(c->Data.size());
      if (c->LenData > 1) n.FilledChildsNum += 1;
    }
    const float m = sum / static_cast<float>(n.Data.size());
    n.Divided = true;
    n.Data.clear();
    n.Data.shrink_to_fit();
    // Roughly the cube root of the summed volumes over four times their mean: 1000 facets of
    // volume 1 give about 10 / 4 = 2.5. A zero mean cannot divide, so it yields the largest float,
    // which makes the third collapse rule in divide hold for children at depth 3 or more.
    if (m != 0)
      n.ChildDivisionStopFactor =
          static_cast<float>(std::pow(static_cast<double>(sum), 0.3334)) / (m * 4);
    else
      n.ChildDivisionStopFactor = kMaxF;
  }

  static void gather(const Voxel& n, std::vector<uint32_t>& out) {
    if (!n.Divided) {
      out.insert(out.end(), n.Data.begin(), n.Data.end());
      return;
    }
    for (const auto& c : n.Voxels)
      if (c) gather(*c, out);
  }

  // Makes n a leaf again with the facets of the leaves below it, repeats removed. Moving the
  // children to parked leaves null pointers in Voxels, so Divided must be tested before they are
  // followed.
  void mergeChilds(Voxel& n) {
    if (!n.Divided) return;
    std::vector<uint32_t> all;
    gather(n, all);
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    n.Data = std::move(all);
    for (auto& c : n.Voxels) parked.push_back(std::move(c));
    n.Divided = false;
  }

  // Splits n if it holds enough facets, then collapses it or an ancestor, or recurses. With 1000
  // facets the root's factor is 120 and it splits; a child's is 14.4, so it takes 15 facets to
  // split; at depth 2 the factor is 1.728, below 8, and the node stays a leaf.
  void divide(Voxel& n) {
    n.LenData = static_cast<int64_t>(n.Data.size());
    if (n.LenData < 1) return;
    const float len = static_cast<float>(n.LenData);
    float f;
    if (!n.Parent)
      f = 0.12f * len;
    else if (n.Depth <= 2)
      f = 0.12f * n.Parent->DivisionStopFactor;
    else
      f = static_cast<float>(n.Depth) * 0.5f * 0.12f * n.Parent->DivisionStopFactor;
    // The largest float stands for never, as the next test then ends the division. A root with 66
    // facets (7.92) stays one leaf, while 67 (8.04) split.
    if (f < 8) f = kMaxF;
    n.DivisionStopFactor = f;
    if (f > len) return;
    initChilds(n);
    fillChilds(n);
    Voxel* p = n.Parent;
    Voxel* g = p ? p->Parent : nullptr;
    // Three levels with nearly the same facets, such as 100, 85 and 70, are folded into the
    // grandparent, which gathers p's merged list. Neither divisor can be zero, since a node
    // without facets is never divided.
    if (p && g &&
        static_cast<float>(p->LenData) / static_cast<float>(g->LenData) > 0.8f &&
        len / static_cast<float>(p->LenData) > 0.8f) {
      mergeChilds(*p);
      mergeChilds(*g);
      return;
    }
    if (p && len / static_cast<float>(p->LenData) > 0.99f && p->FilledChildsNum >= 2) {
      mergeChilds(*p);
      return;
    }
    // From depth 3 on, n's own split is taken back when the mean of the two factors exceeds its
    // count: with 20 facets, a stop factor of 10 and a parent's child factor of 40, the mean of 25
    // undoes it.
    if (p && n.Depth >= 3 && (p->ChildDivisionStopFactor + n.DivisionStopFactor) * 0.5f > len) {
      mergeChilds(n);
      return;
    }
    // A recursive call can collapse n through either ancestor rule, which empties Voxels, so
    // Divided is tested again before the next child is touched.
    for (int o = 0; o < 8 && n.Divided; ++o) {
      Voxel& c = *n.Voxels[size_t(o)];
      // Siblings share one depth, so the first at 10 ends the loop; fillChilds has already made
      // them complete leaves.
      if (c.Depth == 10) break;
      divide(c);
    }
  }
};

enum class Classify { Lower, Upper, Equal, Outside };

Classify classify(float c, float mean, float lo, float hi) {
  if (c > mean && c <= hi) return Classify::Upper;
  if (c < mean && c >= lo) return Classify::Lower;
  if (c == mean) return Classify::Equal;
  return Classify::Outside;
}

// A coordinate on a centre plane moves 0.001 up; where that is below the float's resolution,
// to the next float, so that the classification always advances.
float nudge(float c) {
  const float n = c + 0.001f;
  return n == c ? std::nextafter(c, kMaxF) : n;
}

// Descends from a divided node; calls step(depth, octant) for every octant taken.
template <typename Step>
const Voxel* descend(const Voxel* n, float x, float y, float z, Step&& step) {
  // n must be divided on entry, since its children are followed without a null test. A nudged
  // coordinate is classified again at the same node and keeps its new value further down.
  for (;;) {
    const Classify cx = classify(x, n->MeanX, n->XMin, n->XMax);
    const Classify cy = classify(y, n->MeanY, n->YMin, n->YMax);
    const Classify cz = classify(z, n->MeanZ, n->ZMin, n->ZMax);
    if (cx == Classify::Outside || cy == Classify::Outside || cz == Classify::Outside)
      return nullptr;
    if (cx == Classify::Equal || cy == Classify::Equal || cz == Classify::Equal) {
      if (cx == Classify::Equal) x = nudge(x);
      if (cy == Classify::Equal) y = nudge(y);
      if (cz == Classify::Equal) z = nudge(z);
      continue;
    }
    const int oct = 4 * (cz == Classify::Upper) + 2 * (cx == Classify::Upper) + (cy == Classify::Upper);
    step(n->Depth, oct);
    n = n->Voxels[size_t(oct)].get();
    if (!n->Divided) return n;
  }
}

enum class MarchMode { First, Thresh, Does, All };

struct MarchOut {
  std::vector<Hit> hits;
  bool any = false;
};

}  // namespace

std::unique_ptr<Voxel> GenerateVoxel(mesh::Mesh& m) {
  m.CalcBoundaries();
  auto root = std::make_unique<Voxel>();
  static_cast<Boundaries&>(*root) = *m.Boundaries;
  root->MeanX = middle(root->XMin, root->XMax);
  root->MeanY = middle(root->YMin, root->YMax);
  root->MeanZ = middle(root->ZMin, root->ZMax);
  const uint32_t n = m.Count();
  root->Data.resize(n);
  std::vector<Boundaries> boxes(n);
  std::vector<float> volumes(n);
  for (uint32_t i = 0; i < n; ++i) {
    root->Data[i] = i;
    boxes[i] = boundary::New();
    m.TriBoxInPlace(boxes[i], i);
    volumes[i] = boxes[i].Volume();
  }
  Build b{boxes, volumes, {}};
  b.divide(*root);
  return root;
}

const Voxel* Voxel::Locate(float x, float y, float z) const {
  if (!Divided) return IsInBox(x, y, z) ? this : nullptr;
  return descend(this, x, y, z, [](int, int) {});
}

VoxelFind Voxel::find(std::vector<VoxelAddress> path, float x, float y, float z) const {
  VoxelFind r;
  if (!Divided) {
    if (IsInBox(x, y, z)) {
      path.push_back({0, -1});
      r.Found = true;
      r.Facets = Data;
      r.Leaf = this;
    }
    r.Path = std::move(path);
    return r;
  }
  const Voxel* leaf =
      descend(this, x, y, z, [&](int depth, int oct) { path.push_back({depth, oct}); });
  r.Path = std::move(path);
  if (leaf) {
    r.Found = true;
    r.Facets = leaf->Data;
    r.Leaf = leaf;
  }
  return r;
}

VoxelFind Voxel::AllPointsNear(Vertex p) const {
  std::vector<VoxelAddress> path;
  path.reserve(7);
  return find(std::move(path), p.X, p.Y, p.Z);
}

namespace {

// The march shared by the four variants. visited, when given, receives the facets of every
// leaf cast.
MarchOut march(const Voxel& root, Vertex start, Vertex dir, Vertex origin, RayCast& rc,
               MarchMode mode, float bound, std::vector<uint32_t>* visited) {
  MarchOut out;
  if (dir.IsDegenerate() || !(dir.LengthSquared() > 0) || start.IsDegenerate() ||
      origin.IsDegenerate())
    return out;
  const Vertex step = dir.MulScalar(0.5f);
  // No march can pass more leaves than the steps from the start across the root's box, plus
  // the misses allowed around it; the bound only stops rays too short to advance.
  const double stepLen = step.Length();
  const Vertex size = root.Size();
  const double span = static_cast<double>(start.Distance(root.Center())) + size.Length();
  // With a unit direction, a centre 10 away and a box diagonal of 20, this is 30 / 0.5 + 64 = 124
  // steps; All with a bound of 10 adds 20. The cast saturates because a tiny step makes the
  // quotient huge.
  const int64_t maxSteps =
      SaturatingCast<int64_t>(span / stepLen) + 64 +
      (mode == MarchMode::All ? SaturatingCast<int64_t>(2.0 * static_cast<double>(bound)) : 0);
  const Voxel* prev = nullptr;
  bool inside = false;
  int64_t misses = 0;
  Vertex p = start;
  for (int64_t it = 0; it < maxSteps; ++it) {
    const Voxel* leaf = root.Locate(p.X, p.Y, p.Z);
    if (leaf) {
      if (leaf != prev) {
        if (mode == MarchMode::Does) {
          auto r = rc.DoesIntersect(origin, dir, kCastLength, leaf->Data);
          if (r && *r) {
            out.any = true;
            return out;
          }
        } else {
          auto r = rc.FastCastHit(origin, dir, kCastLength, leaf->Data);
          if (visited) visited->insert(visited->end(), leaf->Data.begin(), leaf->Data.end());
          if (r && r->first) {
            out.any = true;
            out.hits = std::move(r->second);
            return out;
          }
        }
        prev = leaf;
      }
      inside = true;
    } else {
      // misses is never reset, so misses before entry count here as well. It is compared before
      // being raised: First and Does stop at the 21st miss at the latest.
      bool stop = inside && misses == 5;
      switch (mode) {
        case MarchMode::First:
        case MarchMode::Does:
          stop = stop || misses == 20;
          break;
        case MarchMode::Thresh:
          stop = stop || start.Distance(p) > bound;
          break;
        case MarchMode::All:
          stop = stop || static_cast<float>(misses) * 0.5f > bound;
          break;
      }
      if (stop) return out;
      ++misses;
    }
    const Vertex next = p.Add(step);
    if (next == p) return out;  // the step is below the coordinates' resolution
    p = next;
  }
  return out;
}

}  // namespace

VoxelMarch Voxel::IntersectFcts(Vertex start, Vertex direction, Vertex origin, RayCast& rc) const {
  VoxelMarch r;
  r.Hits = march(*this, start, direction, origin, rc, MarchMode::First, 0, &r.Visited).hits;
  return r;
}

std::vector<Hit> Voxel::FirstHits(Vertex start, Vertex direction, Vertex origin,
                                  RayCast& rc) const {
  return march(*this, start, direction, origin, rc, MarchMode::First, 0, nullptr).hits;
}

VoxelMarch Voxel::IntersectFctsWithInThresh(Vertex start, Vertex direction, Vertex origin,
                                            RayCast& rc, float threshold) const {
  VoxelMarch r;
  r.Hits =
      march(*this, start, direction, origin, rc, MarchMode::Thresh, threshold, &r.Visited).hits;
  return r;
}

bool Voxel::DoesIntersectFcts(Vertex start, Vertex direction, Vertex origin, RayCast& rc) const {
  return march(*this, start, direction, origin, rc, MarchMode::Does, 0, nullptr).any;
}

std::vector<Hit> Voxel::AllIntersectFcts(Vertex start, Vertex direction, Vertex origin,
                                         float limit, RayCast& rc) const {
  auto hits = march(*this, start, direction, origin, rc, MarchMode::All, limit, nullptr).hits;
  // The march ended at the first leaf with hits, so these are that leaf's hits, not those of the
  // whole ray. The first hit per facet is kept, in order.
  std::vector<Hit> out;
  out.reserve(hits.size());
  for (Hit& h : hits) {
    bool seen = false;
    for (const Hit& o : out) seen = seen || o.PolyIdx == h.PolyIdx;
    if (!seen) out.push_back(std::move(h));
  }
  return out;
}

float Voxel::octantDistance(Vertex p) const {
  // At most one difference per axis is positive. For a box from 0 to 10 on every axis, p = (13,
  // 14, 5) gives 3, 4 and 0, hence 5.
  const float dx = std::max({XMin - p.X, 0.0f, p.X - XMax});
  const float dy = std::max({YMin - p.Y, 0.0f, p.Y - YMax});
  const float dz = std::max({ZMin - p.Z, 0.0f, p.Z - ZMax});
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

Vertex Voxel::NearestPoint(Vertex p, const tri::Tris& t) const {
  struct Entry {
    bool isPoint;
    const Voxel* voxel;
    Vertex point;
    float distance;
  };
  auto entryOf = [&](const Voxel* n) {
    // Covers divided nodes, whose Data is empty, and leaves without facets; the latter are dropped
    // when popped.
    if (n->Data.empty()) return Entry{false, n, {}, n->octantDistance(p)};
    Entry e{true, n, {}, kMaxF};
    bool first = true;
    for (uint32_t f : n->Data) {
      if (size_t(f) >= t.Count()) continue;
      for (uint32_t k = 0; k < 3; ++k) {
        const Vertex v = t.Vertex(f, k);
        const float d = v.Distance(p);
        if (first || d < e.distance) {
          e.point = v;
          e.distance = d;
          first = false;
        }
      }
    }
    if (first) return Entry{false, n, {}, n->octantDistance(p)};
    return e;
  };
  auto greater = [](const Entry& a, const Entry& b) { return a.distance > b.distance; };
  std::priority_queue<Entry, std::vector<Entry>, decltype(greater)> heap(greater);
  heap.push(entryOf(this));
  while (!heap.empty()) {
    const Entry e = heap.top();
    heap.pop();
    // The other items are at least this far away, and a box is never farther than what lies inside
    // it, so no vertex still to come can be nearer.
    if (e.isPoint) return e.point;
    if (!e.voxel->Divided) continue;
    for (const auto& c : e.voxel->Voxels)
      if (c) heap.push(entryOf(c.get()));
  }
  return {0, 0, 0};
}

void Voxel::CountLeafs(int64_t& counter) const {
  counter += 1;
  if (LenData == 0) return;
  if (!Divided) {
    std::printf("vertices in leaf:  %zu\n", Data.size());
    return;
  }
  for (const auto& c : Voxels)
    if (c) c->CountLeafs(counter);
}

mesh::Mesh Voxel::Visualize(mesh::Mesh m) const {
  if (LenData == 0) return m;
  if (Divided) {
    for (const auto& c : Voxels)
      if (c) m = c->Visualize(std::move(m));
    return m;
  }
  const Vertex s = Size();
  mesh::Mesh cube = mesher::Cube(MeanX, MeanY, MeanZ, s.X, s.Y, s.Z);
  auto& T = cube.Tris->T;
  // Swapping two corners reverses each triangle's winding, (0, 2, 3) becoming (0, 3, 2). The cube
  // was just made, so nothing else shares its indices.
  for (size_t i = 0; i + 2 < T.size(); i += 3) std::swap(T[i + 1], T[i + 2]);
  m.MergeNoSort(cube);
  return m;
}

}  // namespace tessivar::grid
