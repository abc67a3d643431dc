#include "tools/cup/cup.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/num.hpp"
#include "core/manipulate/polygon.hpp"

namespace tessivar::cup {

namespace {

using detect::Expolygon;
using detect::Layer;

// A box shrunk on every side by a tenth of its own X extent (X and Y alike); it may come out
// inverted in Y for a box much narrower in Y than in X, and is compared as it is.
struct Rect {
  float x0, y0, x1, y1;
};

Rect shrunk(const boundary::Boundaries& b) {
  const float d = (b.XMax - b.XMin) / 10;
  return {b.XMin + d, b.YMin + d, b.XMax - d, b.YMax - d};
}

// Touching counts as overlapping; Z is ignored.
bool overlap(const Rect& a, const Rect& b) {
  return !(a.x0 > b.x1 || b.x0 > a.x1 || a.y0 > b.y1 || b.y0 > a.y1);
}

// Finds the first rectangle, in list order, that overlaps a query. Infill gives thousands of
// holes a layer, so the rectangles are bucketed in a uniform grid and only those sharing a
// cell with the query are tested; the answer is the same as a scan of the whole list. A
// rectangle's cells come from its extent with each axis put in order, which covers every
// query that overlap() accepts, inverted rectangles included.
class RectIndex {
 public:
  explicit RectIndex(std::vector<Rect> rects) : rects_(std::move(rects)) { build(); }

  // The smallest position whose rectangle overlaps q; -1 when none does.
  int First(const Rect& q) const {
    if (nx_ == 0) return scan(q);
    const float lx = std::min(q.x0, q.x1), hx = std::max(q.x0, q.x1);
    const float ly = std::min(q.y0, q.y1), hy = std::max(q.y0, q.y1);
    if (!(std::isfinite(lx) && std::isfinite(hx) && std::isfinite(ly) && std::isfinite(hy)))
      return scan(q);
    const int cx0 = cellX(lx), cx1 = cellX(hx), cy0 = cellY(ly), cy1 = cellY(hy);
    if (int64_t(cx1 - cx0 + 1) * (cy1 - cy0 + 1) > kMaxQueryCells) return scan(q);
    int best = std::numeric_limits<int>::max();
    for (int id : always_)
      if (id < best && overlap(rects_[size_t(id)], q)) best = id;
    for (int cy = cy0; cy <= cy1; ++cy)
      for (int cx = cx0; cx <= cx1; ++cx) {
        const size_t c = size_t(cy) * size_t(nx_) + size_t(cx);
        for (uint32_t k = start_[c]; k < start_[c + 1]; ++k) {
          const int id = ids_[k];
          if (id < best && overlap(rects_[size_t(id)], q)) best = id;
        }
      }
    return best == std::numeric_limits<int>::max() ? -1 : best;
  }

 private:
  static constexpr size_t kLinearBelow = 48;
  static constexpr int kMaxCellsPerAxis = 1024;
  static constexpr int64_t kMaxRectCells = 64;
  static constexpr int64_t kMaxQueryCells = 4096;

  int scan(const Rect& q) const {
    for (size_t i = 0; i < rects_.size(); ++i)
      if (overlap(rects_[i], q)) return int(i);
    return -1;
  }
  int cellX(float x) const {
    return std::clamp(SaturatingCast<int>((double(x) - ox_) / cell_), 0, nx_ - 1);
  }
  int cellY(float y) const {
    return std::clamp(SaturatingCast<int>((double(y) - oy_) / cell_), 0, ny_ - 1);
  }

  void build() {
    if (rects_.size() < kLinearBelow) return;
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY, sum = 0;
    size_t finite = 0;
    auto isFinite = [](const Rect& r) {
      return std::isfinite(r.x0) && std::isfinite(r.x1) && std::isfinite(r.y0) &&
             std::isfinite(r.y1);
    };
    for (const Rect& r : rects_) {
      if (!isFinite(r)) continue;
      x0 = std::min({x0, double(r.x0), double(r.x1)});
      x1 = std::max({x1, double(r.x0), double(r.x1)});
      y0 = std::min({y0, double(r.y0), double(r.y1)});
      y1 = std::max({y1, double(r.y0), double(r.y1)});
      sum += std::max(std::fabs(double(r.x1) - r.x0), std::fabs(double(r.y1) - r.y0));
      ++finite;
    }
    if (finite == 0 || !std::isfinite(x1 - x0) || !std::isfinite(y1 - y0)) return;
    const double span = std::max(x1 - x0, y1 - y0);
    double cell = std::max(sum / double(finite), span / kMaxCellsPerAxis);
    if (!(cell > 0)) cell = 1;
    ox_ = x0, oy_ = y0, cell_ = cell;
    nx_ = std::clamp(SaturatingCast<int>((x1 - x0) / cell) + 1, 1, kMaxCellsPerAxis);
    ny_ = std::clamp(SaturatingCast<int>((y1 - y0) / cell) + 1, 1, kMaxCellsPerAxis);
    // Two passes over the rectangles: count each cell's entries, then fill them in list order
    // so that a cell's ids rise.
    const size_t cells = size_t(nx_) * size_t(ny_);
    start_.assign(cells + 1, 0);
    struct Span {
      int cx0, cx1, cy0, cy1;
    };
    std::vector<Span> spans(rects_.size(), Span{0, -1, 0, -1});
    for (size_t i = 0; i < rects_.size(); ++i) {
      const Rect& r = rects_[i];
      if (!isFinite(r)) {
        always_.push_back(int(i));
        continue;
      }
      Span s{cellX(std::min(r.x0, r.x1)), cellX(std::max(r.x0, r.x1)),
             cellY(std::min(r.y0, r.y1)), cellY(std::max(r.y0, r.y1))};
      if (int64_t(s.cx1 - s.cx0 + 1) * (s.cy1 - s.cy0 + 1) > kMaxRectCells) {
        always_.push_back(int(i));
        continue;
      }
      spans[i] = s;
      for (int cy = s.cy0; cy <= s.cy1; ++cy)
        for (int cx = s.cx0; cx <= s.cx1; ++cx) ++start_[size_t(cy) * size_t(nx_) + size_t(cx) + 1];
    }
    for (size_t c = 0; c < cells; ++c) start_[c + 1] += start_[c];
    ids_.resize(start_[cells]);
    std::vector<uint32_t> fill(start_.begin(), start_.end() - 1);
    for (size_t i = 0; i < rects_.size(); ++i) {
      const Span& s = spans[i];
      for (int cy = s.cy0; cy <= s.cy1; ++cy)
        for (int cx = s.cx0; cx <= s.cx1; ++cx)
          ids_[fill[size_t(cy) * size_t(nx_) + size_t(cx)]++] = int(i);
    }
  }

  std::vector<Rect> rects_;
  double ox_ = 0, oy_ = 0, cell_ = 1;
  int nx_ = 0, ny_ = 0;  // 0: no grid, scan the list
  std::vector<uint32_t> start_;
  std::vector<int> ids_;
  std::vector<int> always_;
};

// A layer's holes (every expolygon's, in order) and expolygons, indexed by their shrunk boxes.
struct LayerIndex {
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
  for (float v = lo; v <= hi && n < 11; v += d, ++n) {
    if (!f(v)) return false;
    if (d == 0) break;
  }
  return true;
}

bool checkIndexed(const Hole& h, const Layer& layer, const LayerIndex& idx) {
  const int e = idx.polyIndex.First(shrunk(h));
  if (e < 0) return false;
  const std::vector<Vertex>& contour = layer.Expolygons[size_t(e)].Contour;
  if (!manipulate::InPolygon(contour, h.Center.X, h.Center.Y)) return false;
  const bool grid = allSamples(h.XMin, h.XMax, [&](float x) {
    return allSamples(h.YMin, h.YMax, [&](float y) {
      return !manipulate::InPolygon(h.Points, x, y) || manipulate::InPolygon(contour, x, y);
    });
  });
  if (!grid) return false;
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

const detect::Expolygon* hole2Polygon(const Hole& h, const detect::Layer& layer) {
  const LayerIndex idx(layer);
  const int e = idx.polyIndex.First(shrunk(h));
  return e < 0 ? nullptr : &layer.Expolygons[size_t(e)];
}

bool check(const Hole& h, const detect::Layer& layer) {
  return checkIndexed(h, layer, LayerIndex(layer));
}

std::pair<Chains, Chains> detectIssues(const detect::SliceExport& ex) {
  enum class Kind { Open, Cup, Trap };
  struct ChainState {
    HoleKey key;
    const Hole* first = nullptr;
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
  auto trapStep = [&](int c, const Hole& h, size_t i) {
    ChainState& s = chains[size_t(c)];
    s.kind = Kind::Trap;
    s.holes.push_back(h);
    s.closedTop = i + 1 < n && checkIndexed(h, ex.Layers[i + 1], index[i + 1]);
  };
  for (size_t i = 0; i < n; ++i) {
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

  Chains cups, traps;
  for (ChainState& s : chains) {
    if (s.kind == Kind::Cup) {
      cups[s.key] = Chain{*s.first, std::move(s.holes)};
    } else if (s.kind == Kind::Trap) {
      if (!s.closedTop) s.holes.clear();
      traps[s.key] = Chain{*s.first, std::move(s.holes)};
    }
  }
  return {std::move(cups), std::move(traps)};
}

std::vector<Issue> ConvertToIssue(const Chains& cups, const Chains& traps) {
  std::vector<Issue> out;
  auto add = [&out](const char* type, const Chain& c) {
    Issue is;
    is.Type = type;
    is.Holes = c.Holes;
    for (const Hole& h : c.Holes) is.Volume += h.Area;
    is.StartCenter = c.First.Center;
    is.EndCenter = c.Holes.back().Center;
    out.push_back(std::move(is));
  };
  for (const auto& [key, c] : cups)
    if (!c.Holes.empty()) add("cup", c);
  for (const auto& [key, c] : traps)
    if (!c.Holes.empty()) add("trap", c);
  return out;
}

Result<std::vector<Issue>> Detect(mesh::Mesh& m, std::string_view name, float step) {
  Result<detect::SliceExport> ex = detect::SliceVector(m, name, step);
  if (!ex) return std::move(ex).error();
  auto [cups, traps] = detectIssues(*ex);
  return ConvertToIssue(cups, traps);
}

}  // namespace tessivar::cup
