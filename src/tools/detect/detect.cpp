#include "tools/detect/detect.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <cstdio>
#include <utility>

#include <polyclipping/clipper.hpp>

#include "core/base/num.hpp"
#include "core/manipulate/polygon.hpp"
#include "slicing/job/layer/layer.hpp"
#include "slicing/cut/slice/slice.hpp"

namespace tessivar::detect {

const Error& ErrNoTriangle() {
  static const Error e = Error::Sentinel("mesh has no triangle");
  return e;
}

void Hole::WriteJSON(json::Writer& w) const {
  w.BeginObject().Key("center");
  Center.WriteJSON(w);
  w.Key("area").Float32(Area).Key("points").BeginArray();
  for (const Vertex& p : Points) p.WriteJSON(w);
  w.EndArray().EndObject();
}

float HoleArea(const std::vector<Vertex>& pts) {
  const size_t n = pts.size();
  if (n == 0) return 0;
  float sum = 0;
  for (size_t k = 0; k < n; ++k) {
    const Vertex& prev = pts[k == 0 ? n - 1 : k - 1];
    const Vertex& cur = pts[k];
    sum += (prev.Y - cur.Y) * (prev.X + cur.X);
  }
  return std::fabs(0.5f * sum);
}

namespace {

std::vector<Vertex> atHeight(const std::vector<poly::Point>& pts, float z) {
  std::vector<Vertex> out;
  out.reserve(pts.size());
  for (const poly::Point& p : pts) out.push_back({p.X, p.Y, z});
  return out;
}

boundary::Boundaries boxOf(const std::vector<Vertex>& pts) {
  boundary::Boundaries b = boundary::New();
  for (const Vertex& p : pts) b.Update(p);
  return b;
}

// The mean of the loop's corners. The slicer closes a loop by repeating its first point at
// the end; counting that corner twice would pull the centre towards it (a tube's holes would
// sit off its axis), so the repeat is left out of the mean.
Vertex centreOf(const std::vector<Vertex>& pts, float z) {
  size_t n = pts.size();
  if (n > 1 && pts.front().X == pts.back().X && pts.front().Y == pts.back().Y) --n;
  float sx = 0, sy = 0;
  for (size_t k = 0; k < n; ++k) {
    sx += pts[k].X;
    sy += pts[k].Y;
  }
  const float fn = float(n);
  return {sx / fn, sy / fn, z};
}

// Points to Clipper's integer grid, a tenth of a micron a unit.
constexpr double kClipScale = 1e4;

ClipperLib::Path clipPath(const std::vector<poly::Point>& pts, bool positive) {
  ClipperLib::Path path;
  path.reserve(pts.size());
  for (const poly::Point& p : pts)
    path.emplace_back(SaturatingCast<ClipperLib::cInt>(double(p.X) * kClipScale),
                      SaturatingCast<ClipperLib::cInt>(double(p.Y) * kClipScale));
  if (ClipperLib::Orientation(path) != positive) ClipperLib::ReversePath(path);
  return path;
}

// Even-odd containment of a point in one loop.
bool inLoop(const std::vector<poly::Point>& p, double x, double y) {
  bool in = false;
  for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
    const double xi = p[i].X, yi = p[i].Y, xj = p[j].X, yj = p[j].Y;
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}

// A point just inside the loop, beside the middle of one of its first edges; none when no
// edge gives one.
std::optional<std::array<double, 2>> pointInside(const std::vector<poly::Point>& p) {
  for (size_t i = 0; i + 1 < p.size() && i < 8; ++i) {
    const double dx = double(p[i + 1].X) - p[i].X, dy = double(p[i + 1].Y) - p[i].Y;
    const double len = std::hypot(dx, dy);
    if (!(len > 0)) continue;
    const double mx = 0.5 * (double(p[i].X) + p[i + 1].X), my = 0.5 * (double(p[i].Y) + p[i + 1].Y);
    const double e = std::min(1e-3, 0.01 * len);
    for (double side : {1.0, -1.0}) {
      const double x = mx - side * dy / len * e, y = my + side * dx / len * e;
      if (inLoop(p, x, y)) return std::array<double, 2>{x, y};
    }
  }
  return std::nullopt;
}

double areaOf(const ClipperLib::Paths& paths) {
  double a = 0;
  for (const auto& p : paths) a += ClipperLib::Area(p);
  return a;
}

}  // namespace

void KeepHolesOfTheSolid(std::vector<Expolygon>& ex, const std::vector<poly::Polygon>& polygons) {
  size_t filled = 0, holes = 0;
  for (const poly::Polygon& p : polygons) (p.Filled ? filled : holes) += !p.Points.empty();
  // One outline alone cannot fill its own holes.
  if (filled < 2 || holes == 0) return;
  std::vector<boundary::Boundaries> boxes;
  boxes.reserve(polygons.size());
  for (const poly::Polygon& p : polygons) {
    boundary::Boundaries b = boundary::New();
    for (const poly::Point& q : p.Points) b.Update(q.X, q.Y, 0);
    boxes.push_back(b);
  }
  // The winding of the solid at a point: outlines around it less holes around it. Above 0
  // inside a hole, another part fills the hole there.
  auto winding = [&](double x, double y) {
    int w = 0;
    for (size_t i = 0; i < polygons.size(); ++i) {
      const auto& b = boxes[i];
      if (x < b.XMin || x > b.XMax || y < b.YMin || y > b.YMax) continue;
      if (inLoop(polygons[i].Points, x, y)) w += polygons[i].Filled ? 1 : -1;
    }
    return w;
  };
  std::optional<ClipperLib::Paths> solid;
  for (Expolygon& e : ex) {
    std::vector<Hole> kept;
    for (Hole& h : e.Holes) {
      const poly::Polygon& own = polygons[size_t(h.Polygon)];
      const auto inside = pointInside(own.Points);
      if (own.Points.size() < 3 || !inside || winding((*inside)[0], (*inside)[1]) <= 0) {
        kept.push_back(std::move(h));
        continue;
      }
      // Filled at least in part: how much of the hole the solid leaves open, exactly.
      ClipperLib::Paths open;
      try {
        if (!solid) {
          // Every outline counted once, every hole taken out once (non-zero winding).
          ClipperLib::Paths loops;
          for (const poly::Polygon& p : polygons)
            if (p.Points.size() >= 3) loops.push_back(clipPath(p.Points, p.Filled));
          ClipperLib::Clipper c;
          c.AddPaths(loops, ClipperLib::ptSubject, true);
          solid.emplace();
          c.Execute(ClipperLib::ctUnion, *solid, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
        }
        const ClipperLib::Path hole = clipPath(own.Points, true);
        ClipperLib::Clipper d;
        d.AddPath(hole, ClipperLib::ptSubject, true);
        d.AddPaths(*solid, ClipperLib::ptClip, true);
        d.Execute(ClipperLib::ctDifference, open, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
        // A hole the solid fills (all but slivers along its edge) is none.
        if (areaOf(open) >= 0.01 * ClipperLib::Area(hole)) kept.push_back(std::move(h));
      } catch (const ClipperLib::clipperException&) {
        kept.push_back(std::move(h));  // the hole stays as the outlines give it
      }
    }
    e.Holes = std::move(kept);
  }
}

std::vector<Expolygon> PolygonHoles(const std::vector<poly::Polygon>& polygons, float z) {
  std::vector<Expolygon> out;
  for (const poly::Polygon& p : polygons) {
    if (!p.Filled || p.Points.empty()) continue;
    Expolygon e;
    e.Contour = atHeight(p.Points, z);
    static_cast<boundary::Boundaries&>(e) = boxOf(e.Contour);
    out.push_back(std::move(e));
  }
  if (out.empty()) return out;
  for (size_t i = 0; i < polygons.size(); ++i) {
    const poly::Polygon& p = polygons[i];
    if (p.Filled || p.Points.empty()) continue;
    const poly::Point first = p.FirstPoint();
    Hole h;
    bool made = false;
    for (Expolygon& e : out) {
      if (!manipulate::InPolygon(e.Contour, first.X, first.Y)) continue;
      if (!made) {
        h.Points = atHeight(p.Points, z);
        static_cast<boundary::Boundaries&>(h) = boxOf(h.Points);
        h.Center = centreOf(h.Points, z);
        h.Area = HoleArea(h.Points);
        h.Polygon = int(i);
        made = true;
      }
      e.Holes.push_back(h);
    }
  }
  return out;
}

Result<SliceExport> SliceVector(mesh::Mesh& m, std::string_view name, float step, const Control& ctl) {
  if (m.Count() == 0) return ErrNoTriangle();
  if (!(step > 0) || !std::isfinite(step)) return Fail("slicing step must be positive");
  m.SortByZ();
  const boundary::Boundaries box = *m.Boundaries;
  const double height = double(box.ZMax) - double(box.ZMin);
  if (height / double(step) > double(kMaxLayers)) {
    char text[160];
    std::snprintf(text, sizeof text, "model of %g mm is too tall to cut into layers of %g mm (at most %lld layers)",
                  height, double(step), static_cast<long long>(kMaxLayers));
    return Fail(text);
  }

  const slice::Slicer cutter(m);

  SliceExport ex;
  ex.Name = std::string(name);
  uint32_t start = 0, end = 0;
  int layer = 1;
  // The float32 sums may give a layer more or less than this.
  const int64_t planned = int64_t(height / double(step)) + 1;
  for (float z = box.ZMin; z <= box.ZMax; z += step, ++layer) {
    // Past float32's reach the sum stops rising; refuse rather than loop.
    if (z + step == z) return Fail("slicing step is too small for the model's height");
    TESSIVAR_TRY(ctl.Check());
    ctl.Progress(std::min<int64_t>(layer - 1, planned), planned);
    std::tie(start, end) = cutter.AtHeight(z, start, end);
    layer::Vector contours{slice::CutSpec{}};
    cutter.SliceLayer(
        contours,
        [&contours](point::Points loop, bool filled, bool faulty) {
          contours.SegmentVector(loop, filled, faulty);
        },
        layer, z, start, end);
    std::vector<Expolygon> layerHoles = PolygonHoles(contours.Polygons, z);
    KeepHolesOfTheSolid(layerHoles, contours.Polygons);
    ex.Layers.push_back({std::move(layerHoles)});
  }
  TESSIVAR_TRY(ctl.Check());
  ctl.Progress(planned, planned);
  return ex;
}

}  // namespace tessivar::detect
