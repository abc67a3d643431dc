/*
 * Finds hollows by linking each layer's holes to the holes of the layer below. Detect slices the
 * mesh, detectIssues walks the layers bottom up and grows chains, and ConvertToIssue turns the
 * chains that still list holes into issues for IssuesJSON. One LayerIndex per layer answers both
 * questions of the linking: which hole below overlaps this one, and which expolygon may cover it.
 * These indexes and the growing chains point into the sliced layers, which must stay in place
 * meanwhile; the finished chains hold copies.
 */
#include "tools/cup/cup.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/num.hpp"
#include "core/manipulate/polygon.hpp"
#include "tools/cup/index.hpp"

namespace tessivar::cup {

namespace {

using detect::Expolygon;
using detect::Layer;

// A layer's holes (every expolygon's, in order) and expolygons, indexed by their shrunk boxes.
struct LayerIndex {
  // Must stay declared before holeIndex: members are initialised in declaration order, and
  // holeRects fills this list while holeIndex is built. Positions in both agree, so an answer of
  // First selects the hole here.
  std::vector<const Hole*> holes;
  RectIndex holeIndex;
  RectIndex polyIndex;

  explicit LayerIndex(const Layer& l)
      : holeIndex(holeRects(l, holes)), polyIndex(polyRects(l)) {}

  static std::vector<Rect> holeRects(const Layer& l, std::vector<const Hole*>& holes) {
    std::vector<Rect> r;
    for (const Expolygon& e : l.Expolygons)
      for (const Hole& h : e.Holes) {
        holes.push_back(&h);
        r.push_back(shrunk(h));
      }
    return r;
  }
  static std::vector<Rect> polyRects(const Layer& l) {
    std::vector<Rect> r;
    r.reserve(l.Expolygons.size());
    for (const Expolygon& e : l.Expolygons) r.push_back(shrunk(e));
    return r;
  }
};

// At most eleven samples per axis: the box's minimum, then steps of a tenth of its extent
// (summed in float32) while at most its maximum. A box without extent on the axis is sampled
// once there, so that a hole that is a line or a point is still answered.
template <typename F>
bool allSamples(float lo, float hi, const F& f) {
  const float d = (hi - lo) / 10;
  int n = 0;
  // From 0 to 10 this samples 0, 1, up to 10; rounding in the sum can push the last sample past
  // hi, which drops it.
  for (float v = lo; v <= hi && n < 11; v += d, ++n) {
    if (!f(v)) return false;
    if (d == 0) break;
  }
  return true;
}

// Judges the hole against the first expolygon whose box overlaps, by its centre, then a grid, then
// its corners.
bool checkIndexed(const Hole& h, const Layer& layer, const LayerIndex& idx) {
  const int e = idx.polyIndex.First(shrunk(h));
  if (e < 0) return false;
  const std::vector<Vertex>& contour = layer.Expolygons[size_t(e)].Contour;
  if (!manipulate::InPolygon(contour, h.Center.X, h.Center.Y)) return false;
  // A grid point outside the hole passes, as only the hole's own area has to lie in the contour.
  const bool grid = allSamples(h.XMin, h.XMax, [&](float x) {
    return allSamples(h.YMin, h.YMax, [&](float y) {
      return !manipulate::InPolygon(h.Points, x, y) || manipulate::InPolygon(contour, x, y);
    });
  });
  if (!grid) return false;
  // The grid can step over a narrow tip of the hole, so its corners are tested too.
  for (const Vertex& p : h.Points)
    if (!manipulate::InPolygon(contour, p.X, p.Y)) return false;
  return true;
}

}  // namespace

void Issue::WriteJSON(json::Writer& w) const {
  w.BeginObject().Key("type").String(Type).Key("holes").BeginArray();
  for (const Hole& h : Holes) h.WriteJSON(w);
  w.EndArray().Key("volume").Float32(Volume).Key("start");
  StartCenter.WriteJSON(w);
  w.Key("end");
  EndCenter.WriteJSON(w);
  w.EndObject();
}

std::string IssuesJSON(const std::vector<Issue>& issues) {
  json::Writer w;
  if (issues.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const Issue& i : issues) i.WriteJSON(w);
    w.EndArray();
  }
  return w.Take();
}

// Indexes the whole layer for one query. The result points into layer and must not outlive it.
const detect::Expolygon* hole2Polygon(const Hole& h, const detect::Layer& layer) {
  const LayerIndex idx(layer);
  const int e = idx.polyIndex.First(shrunk(h));
  return e < 0 ? nullptr : &layer.Expolygons[size_t(e)];
}

bool check(const Hole& h, const detect::Layer& layer) {
  return checkIndexed(h, layer, LayerIndex(layer));
}

std::pair<Chains, Chains> detectIssues(const detect::SliceExport& ex) { return *detectIssues(ex, Control()); }

Result<std::pair<Chains, Chains>> detectIssues(const detect::SliceExport& ex, const Control& ctl) {
  enum class Kind { Open, Cup, Trap };
  struct ChainState {
    HoleKey key;
    const Hole* first = nullptr;
    // Set when the chain is created and not changed later; it decides whether a linked hole goes
    // through trapStep or is just appended.
    bool openBottom = false;
    Kind kind = Kind::Open;  // Open: a chain from the lowest layer before its first step
    bool closedTop = false;
    std::vector<Hole> holes;
  };
  std::vector<ChainState> chains;
  const size_t n = ex.Layers.size();
  std::vector<LayerIndex> index;
  index.reserve(n);
  for (const Layer& l : ex.Layers) index.emplace_back(l);

  // chainOf[polygon] of the layer below and of this layer: the chain each hole belongs to.
  std::vector<int> below, here;
  // Adds a hole to an open-bottomed chain. closedTop is overwritten at each step, so the last hole
  // added decides it; on the top layer it is false, as nothing lies above.
  auto trapStep = [&](int c, const Hole& h, size_t i) {
    ChainState& s = chains[size_t(c)];
    s.kind = Kind::Trap;
    s.holes.push_back(h);
    s.closedTop = i + 1 < n && checkIndexed(h, ex.Layers[i + 1], index[i + 1]);
  };
  // Example: a bore through layers 0 to 2, covered by layer 3. Layer 0 starts an open chain with
  // no holes listed, layers 1 and 2 each add one through trapStep, and the check against layer 3
  // leaves closedTop true: a trap of two holes.
  for (size_t i = 0; i < n; ++i) {
    TESSIVAR_TRY(ctl.Check());
    const Layer& layer = ex.Layers[i];
    int maxPolygon = -1;
    for (const Expolygon& e : layer.Expolygons)
      for (const Hole& h : e.Holes) maxPolygon = std::max(maxPolygon, h.Polygon);
    here.assign(size_t(maxPolygon + 1), -1);
    for (const Expolygon& e : layer.Expolygons)
      for (const Hole& h : e.Holes) {
        // A hole inside nested contours is listed under each of them: take it once.
        if (h.Polygon < 0 || here[size_t(h.Polygon)] >= 0) continue;
        int c = -1;
        if (i == 0) {
          chains.push_back({{int(i), h.Polygon}, &h, true, Kind::Open, false, {}});
          c = int(chains.size()) - 1;
        } else {
          const int p = index[i - 1].holeIndex.First(shrunk(h));
          if (p >= 0) {
            // Several holes may overlap the same hole below; they all join its chain, which can
            // then list more than one hole of a layer.
            c = below[size_t(index[i - 1].holes[size_t(p)]->Polygon)];
            if (chains[size_t(c)].openBottom) {
              trapStep(c, h, i);
            } else {
              chains[size_t(c)].holes.push_back(h);
            }
          } else if (checkIndexed(h, ex.Layers[i - 1], index[i - 1])) {
            chains.push_back({{int(i), h.Polygon}, &h, false, Kind::Cup, false, {h}});
            c = int(chains.size()) - 1;
          } else {
            chains.push_back({{int(i), h.Polygon}, &h, true, Kind::Open, false, {}});
            c = int(chains.size()) - 1;
            trapStep(c, h, i);
          }
        }
        here[size_t(h.Polygon)] = c;
      }
    std::swap(below, here);
  }

  // Each hole starts at most one chain, so keys are unique and no entry replaces another. Chains
  // still of kind Open are dropped here.
  Chains cups, traps;
  for (ChainState& s : chains) {
    if (s.kind == Kind::Cup) {
      cups[s.key] = Chain{*s.first, std::move(s.holes)};
    } else if (s.kind == Kind::Trap) {
      // The entry stays, but its emptied list makes ConvertToIssue pass over it.
      if (!s.closedTop) s.holes.clear();
      traps[s.key] = Chain{*s.first, std::move(s.holes)};
    }
  }
  return std::pair{std::move(cups), std::move(traps)};
}

std::vector<Issue> ConvertToIssue(const Chains& cups, const Chains& traps) {
  std::vector<Issue> out;
  auto add = [&out](const char* type, const Chain& c) {
    Issue is;
    is.Type = type;
    is.Holes = c.Holes;
    // A trap begun on the lowest layer has its first hole in First but not in Holes: areas of 5 on
    // layers 0 to 2 sum to 10, while StartCenter is still that of layer 0.
    for (const Hole& h : c.Holes) is.Volume += h.Area;
    is.StartCenter = c.First.Center;
    // Needs a non-empty list, which both loops below check before calling add.
    is.EndCenter = c.Holes.back().Center;
    out.push_back(std::move(is));
  };
  for (const auto& [key, c] : cups)
    if (!c.Holes.empty()) add("cup", c);
  for (const auto& [key, c] : traps)
    if (!c.Holes.empty()) add("trap", c);
  return out;
}

Result<std::vector<Issue>> Detect(mesh::Mesh& m, std::string_view name, float step, const Control& ctl) {
  Result<detect::SliceExport> ex = detect::SliceVector(m, name, step, ctl);
  if (!ex) return std::move(ex).error();
  auto chains = detectIssues(*ex, ctl);
  if (!chains) return Fail(chains.error());
  return ConvertToIssue(chains->first, chains->second);
}

}  // namespace tessivar::cup
