#include "slicing/job/layer/layer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/base/num.hpp"
#include "core/compress/compress.hpp"
#include "core/gob/gob.hpp"
#include "core/mlog/mlog.hpp"
#include "records/field/field.hpp"
#include "slicing/raster/canvas/canvas.hpp"
#include "slicing/corrections/dimming/dimming.hpp"
#include "slicing/corrections/elephant/elephant.hpp"
#include "slicing/output/files/files.hpp"
#include "slicing/corrections/mask/mask.hpp"
#include "slicing/raster/coverage/painters.hpp"

namespace tessivar::layer {
namespace {

constexpr float kFloatMax = std::numeric_limits<float>::max();

paths::Color colorOf(const profile::RGBA& c) { return {c.R, c.G, c.B, c.A}; }

// A box value as the area table keeps it: truncated, and the smallest 64-bit integer when it
// does not fit (the inverted box of a layer without loops).
int64_t boxValue(float v) {
  constexpr float lim = 9223372036854775808.0f;  // 2^63
  if (std::isnan(v) || v >= lim || v < -lim) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

}  // namespace

void angelCount::AddPoint(float x, float y) {
  if (counter > 0 && x == prevX && y == prevY) return;
  if (counter > 0) sum += (x - prevX) * (prevY + y);
  prevX = x;
  prevY = y;
  ++counter;
}

bool angelCount::IsClockwise(float x, float y) {
  AddPoint(x, y);
  const bool cw = sum > -1;
  reset();
  return cw;
}

LayerDrawer::LayerDrawer(int layer, std::shared_ptr<const description::JobSpec> s, std::shared_ptr<Sink> out)
    : LayerID(layer), Description(std::move(s)), Out(std::move(out)) {
  if (Description) {
    Debug = Description->debug;
    PxToML = Description->screen.PixelAreaMm2();
  }
}

void LayerDrawer::SegmentRaster(const point::Points& loop, bool filled, bool faulty) {
  if (loop.size() < 2) return;
  const description::Screen& sc = Description->screen;
  const float xs = float(sc.pixel_x_mm), ys = float(sc.pixel_y_mm);
  const float xo = sc.origin_x_px, yo = sc.origin_y_px;
  poly::Polygon p;
  p.Points.reserve(2 * loop.size());
  for (const point::Point& s : loop) {
    p.AddPoint(s.X1 / xs + xo, yo - s.Y1 / ys);
    p.AddPoint(s.X2 / xs + xo, yo - s.Y2 / ys);
  }
  AddPolygon(std::move(p), filled, faulty);
}

void Vector::SegmentVector(const point::Points& loop, bool filled, bool faulty) {
  if (loop.size() < 2) return;
  poly::Polygon p;
  p.Points.reserve(2 * loop.size());
  for (const point::Point& s : loop) {
    p.AddPoint(s.X1, s.Y1);
    p.AddPoint(s.X2, s.Y2);
  }
  AddPolygon(std::move(p), filled, faulty);
}

void Vector::AddPolygon(poly::Polygon p, bool filled, bool faulty) {
  p.Filled = filled;
  p.Faulty = faulty;
  p.Area = poly::AreaCalc(p.Points);
  Polygons.push_back(std::move(p));
}

void Vector::CalcBoundary() {
  MinX = MinY = kFloatMax;
  MaxX = MaxY = -kFloatMax;
  for (const poly::Polygon& p : Polygons)
    for (const poly::Point& q : p.Points) {
      MinX = std::min(MinX, q.X);
      MinY = std::min(MinY, q.Y);
      MaxX = std::max(MaxX, q.X);
      MaxY = std::max(MaxY, q.Y);
    }
}

bool LayerDrawer::IsMidExposure() const {
  return Description->mid_exposure.on && LayerID <= Description->layers.support_layers;
}

std::span<uint8_t> LayerDrawer::Pix() {
  if (!Dest) return {};
  const image::Model m = Dest->ColorModel();
  if (m != image::Model::RGBA && m != image::Model::Gray && m != image::Model::NRGBA) {
    mlog::Add("Renderer", mlog::kError, "layer image of an unexpected kind:", image::ModelName(m));
    return {};
  }
  return Dest->Pix();
}

image::Rectangle LayerDrawer::Drawn() {
  if (!Dest) return {};
  noteDrawn();
  return drawnAll_ ? Dest->Bounds() : drawn_;
}

void LayerDrawer::noteDrawn() {
  if (!Dest || !gc_.canvas || drawnAll_) return;
  const auto* p = dynamic_cast<const coverage::PainterBase*>(&gc_.canvas->GetPainter());
  // Only the layouts whose image pixel holds whole printer pixels of one row are boxed.
  if (!p || (mode_ != canvas::CanvasMode::kPPPA && mode_ != canvas::CanvasMode::kRGBA)) {
    drawnAll_ = true;
    return;
  }
  const coverage::PainterBase::Extent& t = p->Touched;
  if (t.Empty()) return;
  int64_t x0 = t.X0 - p->Rect.Min.X, x1 = t.X1 - p->Rect.Min.X;
  const int64_t y0 = t.Y0 - p->Rect.Min.Y, y1 = t.Y1 - p->Rect.Min.Y;
  if (mode_ == canvas::CanvasMode::kPPPA) x0 /= 3, x1 = (x1 + 2) / 3;  // three printer pixels a pixel
  const image::Rectangle b = Dest->Bounds();
  image::Rectangle r{{int(std::clamp<int64_t>(b.Min.X + x0, b.Min.X, b.Max.X)),
                      int(std::clamp<int64_t>(b.Min.Y + y0, b.Min.Y, b.Max.Y))},
                     {int(std::clamp<int64_t>(b.Min.X + x1, b.Min.X, b.Max.X)),
                      int(std::clamp<int64_t>(b.Min.Y + y1, b.Min.Y, b.Max.Y))}};
  if (r.Empty()) return;
  if (!drawn_.Empty()) {
    r.Min = {std::min(r.Min.X, drawn_.Min.X), std::min(r.Min.Y, drawn_.Min.Y)};
    r.Max = {std::max(r.Max.X, drawn_.Max.X), std::max(r.Max.Y, drawn_.Max.Y)};
  }
  drawn_ = r;
}

void LayerDrawer::mirrorArea(float w, float h) {
  using machine::ImageMirrorMode;
  const ImageMirrorMode m = Description->screen.mirror;
  const bool mx = m == ImageMirrorMode::kX || m == ImageMirrorMode::kXY;
  const bool my = m == ImageMirrorMode::kY || m == ImageMirrorMode::kXY;
  if (!mx && !my) return;
  for (poly::Polygon& p : Polygons)
    for (poly::Point& q : p.Points) {
      if (mx) q.X = w - q.X;
      if (my) q.Y = h - q.Y;
    }
}

void LayerDrawer::erode() {
  const description::Offsets& off = Description->offsets;
  const std::optional<double>& by = LayerID <= Description->layers.support_layers ? off.support_px : off.model_px;
  if (by) Polygons = poly::OffsetPolygons(Polygons, *by);
}

void LayerDrawer::exportLayer() {
  // The polygon list as parallel lists: the encoding has no lists of records.
  gob::Struct s("Layer");
  std::vector<float> pts;
  std::vector<int64_t> counts, filled, faulty;
  std::vector<float> areas;
  for (const poly::Polygon& p : Polygons) {
    for (const poly::Point& q : p.Points) {
      pts.push_back(q.X);
      pts.push_back(q.Y);
    }
    counts.push_back(int64_t(p.Points.size()));
    filled.push_back(p.Filled ? 1 : 0);
    faulty.push_back(p.Faulty ? 1 : 0);
    areas.push_back(p.Area);
  }
  s.Float32s("Points", std::move(pts))
      .Ints("Counts", std::move(counts))
      .Ints("Filled", std::move(filled))
      .Ints("Faulty", std::move(faulty))
      .Float32s("Areas", std::move(areas));
  Status st = Out && Out->Archive ? Out->Archive->AddStruct(std::to_string(LayerID), s)
                                  : Status(Fail("no archive open"));
  if (!st) {
    mlog::Add("Render", mlog::kError, "Cannot render layer", st.error());
    writeFailed("layer " + std::to_string(LayerID) + ": " + st.error().Message());
  }
}

void LayerDrawer::transform() {
  std::stable_sort(Polygons.begin(), Polygons.end(),
                   [](const poly::Polygon& a, const poly::Polygon& b) { return a.Area > b.Area; });
  if (Description->screen.rotation != 0)
    for (poly::Polygon& p : Polygons)
      for (poly::Point& q : p.Points) q = {-q.Y, q.X};
  mirrorArea(float(Description->screen.width_px), float(Description->screen.height_px));
  erode();
}

void LayerDrawer::Render(smoothing::AntiAlias& a) {
  if (Draw(a)) Finish(a);
}

bool LayerDrawer::Draw(smoothing::AntiAlias& a) {
  if (rendered_) return false;
  rendered_ = true;
  if (Description->output.skip_empty && Polygons.empty()) {
    // No image: the neighbours take this layer as dark.
    a.Absent(LayerID);
    return false;
  }
  transform();
  if (Description->output.type == machine::LayerExport::kArchive) {
    exportLayer();
    a.Absent(LayerID);
    return false;
  }
  return rasterizeDraw(a);
}

bool LayerDrawer::prepareCanvas(GraphicContext& gc, canvas::CanvasMode mode) {
  const int w = SaturatingCast<int>(double(Description->screen.width_px)), h = SaturatingCast<int>(double(Description->screen.height_px));
  Status st;
  if (!Dest) {
    auto img = canvas::DisplayDriverImg(mode, 0, 0, w, h);
    if (!img) st = Fail(img.error().Message());
    else Dest = std::make_shared<image::Image>(std::move(*img));
  }
  if (st) {
    auto c = canvas::NewCanvas(mode, 0, 0, w, h, Dest->Pix());
    if (!c) st = Fail(c.error().Message());
    else gc.canvas = std::move(*c);
  }
  if (!st) {
    mlog::Add("Renderer", mlog::kError,
              Error::Wrap("prepare " + std::to_string(int(mode)) + " canvas: ", st.error()));
    return false;
  }
  gc.mode = mode;
  gc.SetLineWidth(0);
  paths::Config cfg;
  cfg.PppaMode = Description->screen.Bgra() ? paths::Config::BGRA8888 : paths::Config::RGBA8888;
  cfg.AntiAlias = (Description->smoothing.mode == 1 || Description->screen.ThreeBit()) ? paths::Config::Thresholded
                                                                          : paths::Config::Blended;
  cfg.Scale3bit = false;
  gc.canvas->SetConfig(cfg);
  return true;
}

namespace {

// Twice the signed area: positive for a loop that runs clockwise on the screen (y down).
double shoelace(const std::vector<poly::Point>& p) {
  double s = 0;
  for (size_t i = 0, n = p.size(); i < n; ++i) {
    const poly::Point a = p[i], b = p[(i + 1) % n];
    s += double(a.X) * b.Y - double(b.X) * a.Y;
  }
  return s;
}

// One contour edge, turned to the contour's positive orientation, for the winding queries.
struct QueryEdge {
  float ax, ay, bx, by;
  uint32_t poly;
  int8_t sign, cover;
};

}  // namespace

void LayerDrawer::planLoops(bool count, bool rgba) {
  planned_ = true;
  const size_t n = Polygons.size();
  contours_.clear();
  pieces_.clear();
  kept_.assign(n, 1);
  firstContour_.assign(n + 1, 0);
  for (size_t i = 0; i < n; ++i) {
    firstContour_[i] = uint32_t(contours_.size());
    const poly::Polygon& p = Polygons[i];
    const int8_t flag = p.Filled ? 1 : -1;
    if (!p.Faulty) {
      contours_.push_back({uint32_t(i), -1, shoelace(p.Points) < 0, flag, 1});
      continue;
    }
    // A loop merged from open chains may cross itself: its parts as the even-odd rule fills
    // them, on the rasteriser's own 1/64 pixel grid so no edge moves.
    for (std::vector<poly::Point>& piece : poly::EvenOddPieces(p.Points, 64)) {
      const double a = shoelace(piece);
      const int8_t part = a >= 0 ? 1 : -1;  // a part of the fill, or a hole in it
      pieces_.push_back(std::move(piece));
      contours_.push_back({uint32_t(i), int32_t(pieces_.size() - 1), a < 0, int8_t(part * flag), part});
    }
  }
  firstContour_[n] = uint32_t(contours_.size());
  if (!Dest) return;

  // Hole skip: a hole whose first point falls on a pixel that the larger loops before it
  // leave blank is not drawn; on the RGBA canvas it is not counted either. Everything is
  // drawn at once, so "blank" is asked of the winding there: lit where the solid's winding
  // is above zero, blank where a loop covers the pixel without lighting it, untouched (0)
  // where no loop covers it. Drawn, such a hole (say, one inside a larger hole) would take
  // the winding below zero and darken an island inside it, which painting loop over loop in
  // area order lit.
  const profile::RGBA blank = Description->colours.blank;
  const bool blankIsBlack = blank.R == 0 && blank.G == 0 && blank.B == 0;
  const int64_t pw = Dest->Bounds().Dx(), ph = Dest->Bounds().Dy();
  // On the RGBA canvas a point off the canvas reads black, as the painted pixels are read
  // there; elsewhere the winding is asked wherever the point lies.
  auto onCanvas = [&](int64_t x, int64_t y) { return x >= 0 && y >= 0 && x < pw && y < ph; };
  std::vector<int64_t> rows;
  size_t lastHole = 0;  // loops after the last hole never decide one
  for (size_t i = 0; i < n; ++i) {
    const poly::Polygon& p = Polygons[i];
    if (p.Filled || p.Points.empty()) continue;
    lastHole = i + 1;
    const int64_t x = SaturatingCast<int64_t>(p.FirstPoint().X), y = SaturatingCast<int64_t>(p.FirstPoint().Y);
    if (!rgba || onCanvas(x, y)) rows.push_back(y);
  }
  if (lastHole == 0) return;
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  // The edges that cross the centre line of each asked row, row after row in one list.
  std::vector<uint32_t> start(rows.size() + 1, 0);
  std::vector<QueryEdge> at;
  for (int pass = 0; pass < 2 && !rows.empty(); ++pass) {
    for (const Contour& c : contours_) {
      if (c.poly >= lastHole) break;
      const std::vector<poly::Point>& pts = c.piece < 0 ? Polygons[c.poly].Points : pieces_[size_t(c.piece)];
      for (size_t k = 0, m = pts.size(); k < m; ++k) {
        poly::Point a = pts[k], b = pts[k + 1 == m ? 0 : k + 1];
        if (a.Y == b.Y) continue;
        if (c.reverse) std::swap(a, b);
        const float lo = std::min(a.Y, b.Y), hi = std::max(a.Y, b.Y);
        // Rows r whose centre r + 0.5 lies in [lo, hi).
        if (!(hi - 0.5f > float(rows.front())) || !(lo - 0.5f <= float(rows.back()))) continue;
        const int64_t r0 = SaturatingCast<int64_t>(std::ceil(double(lo) - 0.5));
        const int64_t r1 = SaturatingCast<int64_t>(std::ceil(double(hi) - 0.5)) - 1;
        for (auto it = std::lower_bound(rows.begin(), rows.end(), r0); it != rows.end() && *it <= r1; ++it) {
          const size_t r = size_t(it - rows.begin());
          if (pass == 0) ++start[r + 1];
          else at[start[r]++] = {a.X, a.Y, b.X, b.Y, c.poly, c.sign, c.cover};
        }
      }
    }
    if (pass == 0) {
      for (size_t r = 0; r < rows.size(); ++r) start[r + 1] += start[r];
      at.resize(start.back());
    } else {
      // The fill moved every start to the next row's: shift back.
      for (size_t r = rows.size(); r > 0; --r) start[r] = start[r - 1];
      start[0] = 0;
    }
  }
  for (size_t i = 0; i < lastHole; ++i) {
    const poly::Polygon& p = Polygons[i];
    if (p.Filled || p.Points.empty()) continue;
    const poly::Point f = p.FirstPoint();
    const int64_t x = SaturatingCast<int64_t>(f.X), y = SaturatingCast<int64_t>(f.Y);
    bool isBlank = blankIsBlack;  // off the RGBA canvas, or covered by no loop: black
    if (!rgba || onCanvas(x, y)) {
      const double qx = double(x) + 0.5, qy = double(y) + 0.5;
      int solid = 0, covered = 0;
      const size_t r = size_t(std::lower_bound(rows.begin(), rows.end(), y) - rows.begin());
      for (uint32_t k = start[r]; k < start[r + 1]; ++k) {
        const QueryEdge& e = at[k];
        if (e.poly >= i || !kept_[e.poly]) continue;
        const double left = (double(e.bx) - e.ax) * (qy - e.ay) - (qx - e.ax) * (double(e.by) - e.ay);
        int w = 0;
        if (e.ay <= qy && qy < e.by && left > 0) w = 1;
        else if (e.by <= qy && qy < e.ay && left < 0) w = -1;
        solid += w * e.sign;
        covered += w * e.cover;
      }
      if (covered > 0) isBlank = solid <= 0;
    }
    if (isBlank) {
      kept_[i] = 0;
      if (count && rgba) ++SkipAreas;
    }
  }
}

void LayerDrawer::groupLoops() {
  // Polygons whose pixel boxes (widened by a pixel) meet share a group, so that the groups
  // have no pixel in common: filled one by one they give what one path of all gives, while
  // each path stays as small as the shell it draws (a small path is rasterised from a short
  // cell list, a large one through band sums spread over the canvas width).
  //
  // A group whose boxes nest strictly, the larger loop first, with outer loops at an even
  // depth and holes at an odd one, is one shell's nesting (or shells inside another's
  // cavities): painting its loops one by one in area order, holes blank over what came
  // before, gives its union; the mid-exposure pass paints such layers so.
  struct Box {
    int64_t x0, y0, x1, y1;
    uint32_t poly;
  };
  std::vector<Box> boxes;
  for (size_t i = 0; i < Polygons.size(); ++i) {
    if (!kept_[i] || Polygons[i].Points.empty()) continue;
    float x0 = kFloatMax, y0 = kFloatMax, x1 = -kFloatMax, y1 = -kFloatMax;
    for (const poly::Point& q : Polygons[i].Points) {
      x0 = std::min(x0, q.X), y0 = std::min(y0, q.Y);
      x1 = std::max(x1, q.X), y1 = std::max(y1, q.Y);
    }
    auto px = [](float v) { return SaturatingCast<int64_t>(std::floor(double(v))); };
    boxes.push_back({px(x0) - 1, px(y0) - 1, px(x1) + 1, px(y1) + 1, uint32_t(i)});
  }
  std::vector<uint32_t> parent(Polygons.size());
  for (size_t i = 0; i < parent.size(); ++i) parent[i] = uint32_t(i);
  auto root = [&](uint32_t a) {
    while (parent[a] != a) a = parent[a] = parent[parent[a]];
    return a;
  };
  std::sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.x0 < b.x0; });
  std::vector<uint32_t> depth(Polygons.size(), 0);
  std::vector<char> tangled(Polygons.size(), 0);
  auto inside = [](const Box& o, const Box& i) { return o.x0 < i.x0 && i.x1 < o.x1 && o.y0 < i.y0 && i.y1 < o.y1; };
  std::vector<const Box*> active;
  for (const Box& b : boxes) {
    size_t keep = 0;
    for (const Box* a : active) {
      if (a->x1 < b.x0) continue;  // left behind for good: boxes come in order of x0
      active[keep++] = a;
      if (!(a->y0 <= b.y1 && b.y0 <= a->y1)) continue;
      parent[root(a->poly)] = root(b.poly);
      // Boxes come in order of x0, so a container comes before what it holds.
      if (inside(*a, b)) {
        ++depth[b.poly];
        if (a->poly > b.poly) tangled[b.poly] = 1;  // drawn before its container
      } else {
        tangled[a->poly] = tangled[b.poly] = 1;
      }
    }
    active.resize(keep);
    active.push_back(&b);
  }
  // Group after group, each in the polygons' own order.
  std::vector<uint32_t> count(Polygons.size() + 1, 0);
  for (const Box& b : boxes) ++count[root(b.poly) + 1];
  for (size_t i = 0; i < Polygons.size(); ++i) count[i + 1] += count[i];
  order_.assign(boxes.size(), 0);
  groupStart_.clear();
  std::vector<uint32_t> at(count.begin(), count.end() - 1);
  for (size_t i = 0; i < Polygons.size(); ++i)
    if (kept_[i] && !Polygons[i].Points.empty()) order_[at[root(uint32_t(i))]++] = uint32_t(i);
  std::vector<char> nested(Polygons.size(), 1);  // per group root
  for (const Box& b : boxes)
    if (tangled[b.poly] || Polygons[b.poly].Filled != (depth[b.poly] % 2 == 0)) nested[root(b.poly)] = 0;
  groupNested_.clear();
  for (size_t r = 0; r < Polygons.size(); ++r)
    if (count[r + 1] > count[r]) {
      groupStart_.push_back(count[r]);
      groupNested_.push_back(nested[r]);
    }
  groupStart_.push_back(uint32_t(order_.size()));
}

void LayerDrawer::paintOne(GraphicContext& gc, size_t i, bool stroke) {
  const poly::Polygon& p = Polygons[i];
  gc.canvas->SetFillColor(colorOf(p.Filled ? Description->colours.fill : Description->colours.blank));
  gc.BeginPath();
  if (!p.Points.empty()) {
    gc.MoveTo(p.Points[0].X, p.Points[0].Y);
    for (size_t k = 1; k < p.Points.size(); ++k) gc.LineTo(p.Points[k].X, p.Points[k].Y);
    gc.Close();
  }
  if (stroke) gc.FillStroke();
  else gc.Fill();
}

void LayerDrawer::pathOf(GraphicContext& gc, bool cover, size_t first, size_t last) {
  gc.BeginPath();
  auto emit = [&](const Contour& c) {
    const std::vector<poly::Point>& pts = c.piece < 0 ? Polygons[c.poly].Points : pieces_[size_t(c.piece)];
    if (pts.empty()) return;
    const bool backwards = c.reverse != ((cover ? c.cover : c.sign) < 0);
    const size_t m = pts.size();
    auto pt = [&](size_t k) { return pts[backwards ? m - 1 - k : k]; };
    gc.MoveTo(pt(0).X, pt(0).Y);
    for (size_t k = 1; k < m; ++k) gc.LineTo(pt(k).X, pt(k).Y);
    gc.Close();
  };
  if (last == SIZE_MAX) {
    for (const Contour& c : contours_)
      if (kept_[c.poly]) emit(c);
    return;
  }
  for (size_t k = first; k < last; ++k)
    for (uint32_t c = firstContour_[order_[k]]; c < firstContour_[order_[k] + 1]; ++c) emit(contours_[c]);
}

void LayerDrawer::renderPolygons(GraphicContext& gc, int w) {
  // The statistics and hole skips belong to the layer's drawing, not to the outline pass of
  // the mid-exposure image, which would count every loop twice.
  const bool count = w <= 0;
  const profile::RGBA fill = Description->colours.fill, blank = Description->colours.blank;
  gc.canvas->SetStrokeColor(colorOf(blank));
  gc.SetLineWidth(2.0 * w);
  const bool rgba = gc.mode == canvas::CanvasMode::kRGBA;
  if (count || !planned_) planLoops(count, rgba);
  if (count)
    for (size_t i = 0; i < Polygons.size(); ++i) {
      const poly::Polygon& p = Polygons[i];
      if ((rgba && !kept_[i]) || !(p.Area >= 0.01f)) continue;
      if (p.Filled) {
        TotalSolidArea += p.Area;
        ++AreaCount;
        if (p.Area > LargestArea) LargestArea = p.Area;
        if (p.Area < SmallestArea || SmallestArea == 0) SmallestArea = p.Area;
      } else {
        TotalSolidArea -= p.Area;
      }
    }
  // Each group's loops are filled in one path, lit where the winding is above zero: the
  // union of the solids. Painting them one by one, holes blank over what came before, let
  // the hole of one shell blank the solid of another, and left a seam where two shells touch;
  // it also read every pixel under a hole's edge, where one path paints each pixel once.
  const bool blankIsBlack = blank.R == 0 && blank.G == 0 && blank.B == 0;
  if (count || groupStart_.empty()) groupLoops();
  bool allNested = true;
  for (char n : groupNested_) allNested = allNested && n;
  if (w > 0) {
    // The mid-exposure pass: every outline stroked with a blank band 2w wide over the fill,
    // loop by loop in area order where every group nests (the bands as they always were).
    if (allNested) {
      gc.canvas->SetFillRule(paths::FillRuleEvenOdd);
      for (size_t i = 0; i < Polygons.size(); ++i)
        if (kept_[i]) paintOne(gc, i, true);
      return;
    }
    gc.canvas->SetFillRule(paths::FillRulePositive);
    gc.canvas->SetFillColor(colorOf(fill));
    pathOf(gc, false);
    gc.FillStroke();
    return;
  }
  for (size_t g = 0; g + 1 < groupStart_.size(); ++g) {
    gc.canvas->SetFillRule(paths::FillRulePositive);
    // The groups share no pixel: on the cleared canvas each pixel of this one is still 0.
    gc.canvas->Current.Config.BlankBelow = true;
    if (!blankIsBlack) {
      // A blank colour other than the cleared canvas's black: what any loop covers gets it
      // first, as holes drawn in it had.
      gc.canvas->SetFillColor(colorOf(blank));
      pathOf(gc, true, groupStart_[g], groupStart_[g + 1]);
      gc.Fill();
      gc.canvas->Current.Config.BlankBelow = false;
    }
    gc.canvas->SetFillColor(colorOf(fill));
    pathOf(gc, false, groupStart_[g], groupStart_[g + 1]);
    gc.Fill();
    gc.canvas->Current.Config.BlankBelow = false;
  }
}

bool LayerDrawer::rasterizeDraw(smoothing::AntiAlias& a) {
  mode_ = canvas::ModeForDisplayController(Description->screen.layout);
  if (!prepareCanvas(gc_, mode_)) {
    a.Absent(LayerID);
    return false;
  }
  renderPolygons(gc_, 0);
  if (mode_ == canvas::CanvasMode::kRGBA && Description->smoothing.across_layers) {
    a.Offer(LayerID, Pix());
    offered_ = true;
  } else {
    a.Absent(LayerID);
  }
  return true;
}

bool LayerDrawer::HandOverReady(smoothing::AntiAlias& a) { return !offered_ || a.Ready(LayerID); }

void LayerDrawer::Finish(smoothing::AntiAlias& a) {
  if (!gc_.canvas) return;
  if (mode_ == canvas::CanvasMode::kRGBA) pixelApplyRGBA(a);
  else if (mode_ == canvas::CanvasMode::kPPPA) pixelApplyGray();
  if (!multipleObjects()) {
    save(Filename);
    if (IsMidExposure()) {
      renderPolygons(gc_, 5);
      save(Filename + Description->mid_exposure.suffix);
    }
  }
  areaProcess();
  noteDrawn();
  gc_.canvas.reset();
}

void LayerDrawer::writeFailed(const std::string& cause) {
  if (Out && Out->WriteFailed) Out->WriteFailed(cause);
}

void LayerDrawer::save(const std::string& name) {
  Status st = files::TransferAndSaveLayer(Description->output.type, name, Dest->View().WithInk(Drawn()), Description->output.network);
  if (!st) {
    mlog::Add("Renderer", mlog::kError, "PNG save failed", st.error());
    writeFailed("layer " + std::to_string(LayerID) + ": " + st.error().Message());
  }
}

void LayerDrawer::pixelApplyRGBA(smoothing::AntiAlias& a) {
  if (offered_) {
    while (!a.WaitReady(LayerID, std::chrono::hours(1))) {
    }
    drawnAll_ = true;  // the hand-over lights pixels from the neighbours' images
    a.Finish(LayerID, Pix());
  }
  const int w = SaturatingCast<int>(double(Description->screen.width_px));
  corrections(w, SaturatingCast<int>(double(Description->screen.height_px)));
}

void LayerDrawer::pixelApplyGray() {
  const int pw = SaturatingCast<int>(double(Description->screen.width_px));
  const int w = Description->screen.Mono() ? pw / 3 : pw;
  corrections(w, SaturatingCast<int>(double(Description->screen.height_px)));
}

void LayerDrawer::corrections(int w, int h) {
  const description::JobSpec& j = *Description;
  std::span<uint8_t> pix = Pix();
  // What the painter drew bounds what is lit only while no correction lights a pixel outside
  // it: the threshold keeps black black under a black blank colour, the others may move or
  // change any pixel and count as drawing everywhere.
  if ((j.smoothing.across_layers || j.smoothing.mode == 0) && j.smoothing.threshold > 0) {
    const profile::RGBA b = j.colours.blank;
    if (b.R != 0 || b.G != 0 || b.B != 0) drawnAll_ = true;
    smoothing::AntiAlias::Threshold(j.colours.fill, j.colours.blank, j.smoothing.threshold, pix);
  }
  if (j.hatching != profile::HatchingMode::kNone) return;
  const description::Dimming& dim = j.dimming;
  if (dim.mode != profile::DimmingMode::kOff && dim.border_px != 0) drawnAll_ = true;
  dimming::Dimming(w, h, LayerID, dim.border_px, dim.skip_layers, dim.mode, dim.level, j.colours.fill, pix);
  const description::ElephantFoot& ef = j.elephant_foot;
  if (ef.mode != profile::DimmingMode::kOff && ef.border_px != 0) drawnAll_ = true;
  elephant::Dimming(w, h, LayerID, ef.border_px, ef.layers, ef.mode, pix, ef.amount);
  if (!j.mask.Empty()) drawnAll_ = true;
  if (!IsMidExposure()) {
    std::shared_ptr<const distortion::Map> m = Distortion;
    if (!m && j.barrel.factor != 0)
      m = distortion::Calc(SaturatingCast<int>(double(j.screen.width_px)), SaturatingCast<int>(double(j.screen.height_px)),
                           j.barrel.centre_x_px, j.barrel.centre_y_px, j.barrel.factor);
    if (m) drawnAll_ = true;
    if (m) {
      if (mode_ == canvas::CanvasMode::kPPPA) m->CorrectPPPA(pix, j.screen.Bgra());
      else m->Correct(pix);
    }
  }
  if (!j.mask.Empty()) {
    mask::Layout l;
    l.Width = SaturatingCast<int>(double(j.screen.width_px));
    l.Height = h;
    l.PPPA = mode_ == canvas::CanvasMode::kPPPA;
    l.BGRA = j.screen.Bgra();
    mask::Apply(pix, *j.mask.bytes, l);
  }
}

bool LayerDrawer::multipleObjects() {
  const description::JobSpec& j = *Description;
  const format::MultiCure& mc = j.multi_cure;
  if (mc.Count < 2 || j.screen.ThreeBit() || j.multi_material) return false;
  std::span<uint8_t> pix = Pix();
  const bool grey = j.screen.Mono();
  // Taken wide: a model far off the plate saturates the layout's positions to the int64
  // limits, and the clipping sums below would overflow. A screen beyond the int range has
  // no canvas to match it.
  if (j.screen.width_px > INT32_MAX || j.screen.height_px > INT32_MAX) return false;
  drawnAll_ = true;  // the copies land anywhere on the screen
  using Wide = __int128;
  const Wide P = j.screen.width_px, PH = j.screen.height_px;
  const Wide size = Wide(pix.size());
  Wide sx = mc.StartX, sy = mc.StartY;
  const int64_t count = std::min<int64_t>(mc.Count, int64_t(std::min(mc.X.size(), mc.Y.size())));
  bool clipped = false;
  for (int64_t i = count - 1; i >= 0; --i) {
    const Wide tx = mc.X[size_t(i)], ty = mc.Y[size_t(i)];
    // Columns and rows that lie inside the screen both at the source and at the target.
    Wide c0 = 0, c1 = mc.Width, r0 = 0, r1 = mc.Height;
    c0 = std::max({c0, -sx, -tx});
    c1 = std::min({c1, P - sx, P - tx});
    r0 = std::max({r0, -sy, -ty});
    r1 = std::min({r1, PH - sy, PH - ty});
    if (c0 != 0 || c1 != mc.Width || r0 != 0 || r1 != mc.Height) clipped = true;
    const Wide W = c1 - c0;
    for (Wide row = r0; W > 0 && row < r1; ++row) {
      const Wide s = sx + c0 + P * (sy + row), t = tx + c0 + P * (ty + row);
      Wide s0, s1, t0, t1;
      if (!grey) {
        s0 = s * 4, s1 = (s + W) * 4 - 1;
        t0 = t * 4, t1 = (t + W - 1) * 4 + 3;
      } else {
        s0 = (s / 3) * 4, s1 = ((s + W - 1) / 3) * 4;
        t0 = (t / 3) * 4, t1 = ((t + W - 1) / 3) * 4;
      }
      Wide n = std::min(s1 - s0, t1 - t0);
      n = std::min({n, size - s0, size - t0});
      if (n > 0 && s0 >= 0 && t0 >= 0) std::memmove(pix.data() + size_t(t0), pix.data() + size_t(s0), size_t(n));
    }
    if (i == count - 1) {
      // The object leaves its first place: the whole source on the screen, however much of
      // it the copy could place.
      const Wide a0 = std::max<Wide>(0, -sx), a1 = std::min<Wide>(mc.Width, P - sx);
      const Wide b0 = std::max<Wide>(0, -sy), b1 = std::min<Wide>(mc.Height, PH - sy);
      for (Wide row = b0; a1 > a0 && row < b1; ++row) {
        const Wide s = sx + a0 + P * (sy + row), cols = a1 - a0;
        const Wide s0 = grey ? (s / 3) * 4 : s * 4, s1 = grey ? ((s + cols - 1) / 3) * 4 : (s + cols) * 4 - 1;
        for (Wide q = s0; q < std::min(s1, size - 3); q += 4)
          if (q >= 0) pix[size_t(q)] = pix[size_t(q) + 1] = pix[size_t(q) + 2] = 0;
      }
    }
    if (i == count - 1) sx = tx, sy = ty;
    save(i > 0 ? Filename + "-" + std::to_string(i) : Filename);
  }
  if (clipped) mlog::Add("Renderer", mlog::kWarning, "Multi-cure copy reaches beyond the screen, clipped on layer", LayerID);
  return true;
}

void LayerDrawer::areaProcess() {
  const description::JobSpec& j = *Description;
  if (TotalSolidArea < 0) {
    mlog::Add("Render", mlog::kError, "Total solid area is negative", LayerID);
    TotalSolidArea = 0;
  }
  if (j.multi_cure.Count > 1) {
    TotalSolidArea *= float(j.multi_cure.Count);
    AreaCount *= int(j.multi_cure.Count);
  }
  if (!Out || !Out->Area) return;
  auto r = Out->Area->Add(LayerID, TotalSolidArea * PxToML, LargestArea * PxToML, SmallestArea * PxToML, AreaCount,
                       boxValue(MinX), boxValue(MinY), boxValue(MaxX), boxValue(MaxY));
  if (!r) {
    mlog::Add("Render", mlog::kError, "Cannot record area data", r.error());
    return;
  }
  saveArea(*r);
}

void LayerDrawer::saveArea(const area::LayerInfo& info) {
  if (Description->output.network.empty()) return;
  std::string body = field::ToJson(info);
  files::PostFile(Description->output.network + "/area/" + std::to_string(LayerID),
                std::vector<uint8_t>(body.begin(), body.end()));
}

}  // namespace tessivar::layer
