/*
 * Turns the polygons of one layer into an image file or an archive entry and records the layer's
 * areas. Loops come in through SegmentRaster() or SegmentVector() and gather in Polygons. Draw()
 * sorts, rotates, mirrors and offsets them, then paints them on a canvas over Dest; Finish()
 * corrects the pixels, saves the image or its multi-cure copies and writes the area record. The
 * two are apart because 3D anti-aliasing works with the neighbouring layers: Draw() reports its
 * layer to aa::AntiAlias as offered or absent, and Finish() waits for an offered one to be ready.
 * Failures to save or record are logged, not returned.
 */
#include "slicing/layer/layer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/base/num.hpp"
#include "core/compress/compress.hpp"
#include "core/gob/gob.hpp"
#include "core/mlog/mlog.hpp"
#include "records/field/field.hpp"
#include "slicing/canvas/canvas.hpp"
#include "slicing/dimming/dimming.hpp"
#include "slicing/elephant/elephant.hpp"
#include "slicing/img/img.hpp"
#include "slicing/mask/mask.hpp"

namespace tessivar::layer {
namespace {

constexpr float kFloatMax = std::numeric_limits<float>::max();

draw2d::Color colorOf(const profile::RGBA& c) { return {c.R, c.G, c.B, c.A}; }

// A box value as the area table keeps it: truncated, and the smallest 64-bit integer when it
// does not fit (the inverted box of a layer without loops).
int64_t boxValue(float v) {
  constexpr float lim = 9223372036854775808.0f;  // 2^63
  // Converting NaN or a float outside the int64 range is undefined in C++, so those are caught
  // first. 2^63 itself is already one too large, while -2^63 still fits.
  if (std::isnan(v) || v >= lim || v < -lim) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

}  // namespace

// Sums (x - prevX) * (prevY + y) over the edges, twice the signed area under the path. A point
// equal to the one before it adds no edge and is dropped.
void angelCount::AddPoint(float x, float y) {
  if (counter > 0 && x == prevX && y == prevY) return;
  if (counter > 0) sum += (x - prevX) * (prevY + y);
  prevX = x;
  prevY = y;
  ++counter;
}

// Takes the loop's last point, gives the direction with Y pointing up, and resets the sum for the
// next loop. The square (0,0), (0,1), (1,1), (1,0), (0,0) sums to 2 and is clockwise; walked the
// other way it sums to -2 and is not. A loop without area sums to 0 and counts as clockwise.
bool angelCount::IsClockwise(float x, float y) {
  AddPoint(x, y);
  const bool cw = sum > -1;
  reset();
  return cw;
}

// A null o is accepted here, but the drawing methods read Options without a test, so it must be
// set before they run.
LayerDrawer::LayerDrawer(int layer, format::Options* o) : LayerID(layer), Options(o) {
  if (o) {
    Debug = o->Debug;
    // The area of one pixel: areaProcess() multiplies pixel areas by it, and erode() takes its
    // square root as a pixel's side length.
    PxToML = float(o->XPixelSize * o->YPixelSize);
  }
}

// Converts plate lengths to pixels and turns Y over, as image rows count downwards. With a pixel
// size of 0.05 and both offsets 100, the point (1, 1) becomes (120, 80). Both ends of each segment
// are added, so joints appear twice. Loops of fewer than two segments are dropped.
void LayerDrawer::SegmentRaster(const point::Points& loop, bool filled, bool faulty) {
  if (loop.size() < 2) return;
  const float xs = float(Options->XPixelSize), ys = float(Options->YPixelSize);
  const float xo = Options->XOffset, yo = Options->YOffset;
  poly::Polygon p;
  p.Points.reserve(2 * loop.size());
  for (const point::Point& s : loop) {
    p.AddPoint(s.X1 / xs + xo, yo - s.Y1 / ys);
    p.AddPoint(s.X2 / xs + xo, yo - s.Y2 / ys);
  }
  AddPolygon(std::move(p), filled, faulty);
}

// Like SegmentRaster(), but the coordinates stay as they come, neither scaled nor flipped.
void LayerDrawer::SegmentVector(const point::Points& loop, bool filled, bool faulty) {
  if (loop.size() < 2) return;
  poly::Polygon p;
  p.Points.reserve(2 * loop.size());
  for (const point::Point& s : loop) {
    p.AddPoint(s.X1, s.Y1);
    p.AddPoint(s.X2, s.Y2);
  }
  AddPolygon(std::move(p), filled, faulty);
}

void LayerDrawer::AddPolygon(poly::Polygon p, bool filled, bool faulty) {
  p.Filled = filled;
  p.Faulty = faulty;
  // Taken on entry because transform() sorts by the area and renderPolygons() sums it.
  p.Area = poly::AreaCalc(p.Points);
  Polygons.push_back(std::move(p));
}

// Covers the polygons as they stand at the call; a later transform() does not update the box.
// Without points it stays inverted, which boxValue() maps to the smallest integer.
void LayerDrawer::CalcBoundary() {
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

std::string MidExposureSuffix(const format::Options& o) {
  // The first material of a multi-material job has no suffix of its own, and the second one's
  // is "-1": its layer N would overwrite this copy of layer N, so the copy takes another name.
  return o.MultiMaterial && o.Suffix.empty() ? "-mid" : "-1";
}

// True for layers up to and including SupportLayerNumber when the option is on. Finish() then
// saves a second, narrower image, and corrections() leaves out the distortion.
bool LayerDrawer::IsMidExposure() const {
  return Options->ElephantMidExposure != 0 && LayerID <= Options->SupportLayerNumber;
}

// The span is empty when there is no image or its model is not one of the three handled here.
std::span<uint8_t> LayerDrawer::Pix() {
  if (!Dest) return {};
  const image::Model m = Dest->ColorModel();
  if (m != image::Model::RGBA && m != image::Model::Gray && m != image::Model::NRGBA) {
    mlog::Add("Renderer", mlog::kError, "layer image of an unexpected kind:", image::ModelName(m));
    return {};
  }
  return Dest->Pix();
}

// 1 mirrors X, 2 mirrors Y, 3 both; other values change nothing. At a width of 100, x = 30 moves
// to 70.
void LayerDrawer::mirrorArea(float w, float h) {
  const uint8_t m = Options->ImageMirror;
  const bool mx = m == 1 || m == 3, my = m == 2 || m == 3;
  if (!mx && !my) return;
  for (poly::Polygon& p : Polygons)
    for (poly::Point& q : p.Points) {
      if (mx) q.X = w - q.X;
      if (my) q.Y = h - q.Y;
    }
}

// Offsets are lengths and polygons are in pixels, hence the division by the pixel's side: 0.1 at a
// pixel area of 0.0025 gives 0.1 / 0.05 = 2 pixels. Layers up to SupportLayerNumber take
// SupportOffset alone; Offset is not applied to them even when SupportOffset is 0.
void LayerDrawer::erode() {
  const double scale = std::sqrt(double(PxToML));
  if (LayerID <= Options->SupportLayerNumber) {
    if (Options->SupportOffset != 0) Polygons = poly::OffsetPolygons(Polygons, Options->SupportOffset / scale);
    return;
  }
  if (Options->Offset != 0) Polygons = poly::OffsetPolygons(Polygons, Options->Offset / scale);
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
    // Counts is what splits the flat point list again: polygons of 4 and 3 points give 14 floats
    // and the counts 4, 3.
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
  Status st = Options->DFile ? Options->DFile->AddStruct(std::to_string(LayerID), s)
                             : Status(Fail("no archive open"));
  if (!st) mlog::Add("Render", mlog::kError, "Cannot render layer", st.error());
}

void LayerDrawer::transform() {
  // Larger areas come first because renderPolygons() paints in list order: a hole must land on top
  // of the solid around it, and an island on top of that hole. The stable sort keeps equal areas
  // in their order of arrival.
  std::stable_sort(Polygons.begin(), Polygons.end(),
                   [](const poly::Polygon& a, const poly::Polygon& b) { return a.Area > b.Area; });
  if (Options->ImageRotate != 0)
    for (poly::Polygon& p : Polygons)
      for (poly::Point& q : p.Points) q = {-q.Y, q.X};
  // Mirroring follows the rotation, so it acts on the turned coordinates.
  mirrorArea(float(Options->PWidth), float(Options->PHeight));
  erode();
}

void LayerDrawer::Render(aa::AntiAlias& a) {
  if (Draw(a)) Finish(a);
}

// Returns true when a canvas is waiting for Finish(). Each way out of the first call reports the
// layer to a, by Offer or Absent, so that its neighbours learn what to expect; a new early return
// must do the same.
bool LayerDrawer::Draw(aa::AntiAlias& a) {
  // The polygons are changed in place, so a second pass would rotate, mirror and offset them
  // again.
  if (rendered_) return false;
  rendered_ = true;
  if (Options->SkipEmpty == 1 && Polygons.empty()) {
    // No image: the neighbours take this layer as dark.
    a.Absent(LayerID);
    return false;
  }
  transform();
  if (Options->ExportType == img::ExportArchive) {
    exportLayer();
    a.Absent(LayerID);
    return false;
  }
  return rasterizeDraw(a);
}

// Draws the polygons as they are: no transform(), no skipping of empty layers, no archive export.
// Setting rendered_ turns a later Draw() into a no-op.
void LayerDrawer::Rasterize(aa::AntiAlias& a) {
  rendered_ = true;
  if (rasterizeDraw(a)) Finish(a);
}

bool LayerDrawer::prepareCanvas(GraphicContext& gc, int mode) {
  const int w = SaturatingCast<int>(double(Options->PWidth)), h = SaturatingCast<int>(double(Options->PHeight));
  Status st;
  // An image already in Dest is drawn on as it is; otherwise a new one is made for the mode.
  if (!Dest) {
    auto img = canvas::DisplayDriverImg(mode, 0, 0, w, h);
    if (!img) st = Fail(img.error().Message());
    else Dest = std::make_shared<image::Image>(std::move(*img));
  }
  if (st) {
    // The canvas works on Dest's own pixels, so what it paints is what Pix() and save() see.
    auto c = canvas::NewCanvas(mode, 0, 0, w, h, Dest->Pix());
    if (!c) st = Fail(c.error().Message());
    else gc.canvas = std::move(*c);
  }
  if (!st) {
    mlog::Add("Renderer", mlog::kError,
              Error::Wrap("prepare " + std::to_string(mode) + " canvas: ", st.error()));
    return false;
  }
  gc.mode = mode;
  gc.SetLineWidth(0);
  draw2d::Config cfg;
  cfg.PppaMode = Options->MonoMode() == "BGRA8888" ? draw2d::Config::BGRA8888 : draw2d::Config::RGBA8888;
  cfg.AntiAlias = (Options->AntiAlias == 1 || Options->DisplayController == 3) ? draw2d::Config::Thresholded
                                                                                : draw2d::Config::Blended;
  cfg.Scale3bit = false;
  gc.canvas->SetConfig(cfg);
  return true;
}

void LayerDrawer::renderPolygons(GraphicContext& gc, int w) {
  // The statistics and hole skips belong to the layer's drawing, not to the outline pass of
  // the mid-exposure image, which would count every loop twice.
  const bool count = w <= 0;
  const profile::RGBA fill = Options->FillColorRGB, blank = Options->BlankColorRGB;
  gc.canvas->SetStrokeColor(colorOf(blank));
  gc.SetLineWidth(2.0 * w);
  const bool rgba = gc.mode == canvas::RGBA;
  const int pw = Dest ? Dest->Bounds().Dx() : 0, ph = Dest ? Dest->Bounds().Dy() : 0;
  for (const poly::Polygon& p : Polygons) {
    // A hole whose first point already lies on a blank pixel has nothing to cut out and is
    // skipped, before its area can be subtracted. A first point outside the image is compared as
    // black.
    if (rgba && !p.Filled && !p.Points.empty()) {
      const poly::Point f = p.FirstPoint();
      const int64_t x = SaturatingCast<int64_t>(f.X), y = SaturatingCast<int64_t>(f.Y);
      uint8_t r = 0, g = 0, b = 0;
      if (x >= 0 && y >= 0 && x < pw && y < ph) {
        const uint8_t* q = Dest->Pix().data() + size_t(y) * size_t(Dest->Stride()) + size_t(x) * 4;
        r = q[0], g = q[1], b = q[2];
      }
      if (r == blank.R && g == blank.G && b == blank.B) {
        if (count) ++SkipAreas;
        continue;
      }
    }
    // Smaller polygons are still painted but left out of the statistics. A solid of 400 with a
    // hole of 100 gives a total of 300, one area, and 400 as both largest and smallest.
    if (count && p.Area >= 0.01f) {
      if (p.Filled) {
        TotalSolidArea += p.Area;
        ++AreaCount;
        if (p.Area > LargestArea) LargestArea = p.Area;
        // 0 stands for no smallest area yet.
        if (p.Area < SmallestArea || SmallestArea == 0) SmallestArea = p.Area;
      } else {
        TotalSolidArea -= p.Area;
      }
    }
    gc.canvas->SetFillColor(colorOf(p.Filled ? fill : blank));
    gc.BeginPath();
    if (!p.Points.empty()) {
      gc.MoveTo(p.Points[0].X, p.Points[0].Y);
      for (size_t i = 1; i < p.Points.size(); ++i) gc.LineTo(p.Points[i].X, p.Points[i].Y);
      gc.Close();
    }
    if (w <= 0) gc.Fill();
    else gc.FillStroke();
  }
}

bool LayerDrawer::rasterizeDraw(aa::AntiAlias& a) {
  mode_ = canvas::ModeForDisplayController(Options->DisplayController);
  if (!prepareCanvas(gc_, mode_)) {
    a.Absent(LayerID);
    return false;
  }
  renderPolygons(gc_, 0);
  if (mode_ == canvas::RGBA && Options->AntiAlias3D != 0) {
    // Offered before the corrections in Finish(), which threshold, dim and distort the pixels.
    a.Offer(LayerID, Pix());
    offered_ = true;
  } else {
    a.Absent(LayerID);
  }
  return true;
}

// Tells a caller whether Finish() can go ahead without waiting for the hand-over; a layer that was
// not offered is ready at once.
bool LayerDrawer::HandOverReady(aa::AntiAlias& a) { return !offered_ || a.Ready(LayerID); }

// Needs a canvas from Draw() or Rasterize() and releases it at the end, so a further call does
// nothing. Corrections come before saving, and areaProcess() uses the sums that renderPolygons()
// gathered.
void LayerDrawer::Finish(aa::AntiAlias& a) {
  if (!gc_.canvas) return;
  if (mode_ == canvas::RGBA) pixelApplyRGBA(a);
  else if (mode_ == canvas::PPPA) pixelApplyGray();
  if (!multipleObjects()) {
    save(Filename);
    if (IsMidExposure()) {
      // Paints over the image just saved, so it must follow the first save. The 10-pixel blank
      // stroke takes 5 pixels off the solids' edges.
      renderPolygons(gc_, 5);
      save(Filename + MidExposureSuffix(*Options));
    }
  }
  areaProcess();
  gc_.canvas.reset();
}

void LayerDrawer::save(const std::string& name) {
  Status st = img::TransferAndSaveLayer(Options->ExportType, name, Dest->View(), Options->NetworkSave);
  if (!st) mlog::Add("Renderer", mlog::kError, "PNG save failed", st.error());
}

void LayerDrawer::pixelApplyRGBA(aa::AntiAlias& a) {
  if (offered_) {
    // The hour is no time limit: the loop goes on until the layer is ready.
    while (!a.WaitReady(LayerID, std::chrono::hours(1))) {
    }
    a.Finish(LayerID, Pix());
  }
  const int w = SaturatingCast<int>(double(Options->PWidth));
  corrections(w, SaturatingCast<int>(double(Options->PHeight)));
}

void LayerDrawer::pixelApplyGray() {
  const int pw = SaturatingCast<int>(double(Options->PWidth));
  // In mono mode three screen columns share one 4-byte pixel, so a screen 3840 wide has rows of
  // 1280 pixels.
  const int w = Options->IsMono() ? pw / 3 : pw;
  corrections(w, SaturatingCast<int>(double(Options->PHeight)));
}

void LayerDrawer::corrections(int w, int h) {
  const format::Options& o = *Options;
  std::span<uint8_t> pix = Pix();
  if ((o.AntiAlias3D != 0 || o.AntiAlias == 0) && o.AntiAliasThreshold > 0)
    aa::AntiAlias::Threshold(o.FillColorRGB, o.BlankColorRGB, float(o.AntiAliasThreshold), pix);
  // Hatching ends the corrections here: dimming, elephant foot, distortion and mask are all left
  // out.
  if (o.HatchingType != 0) return;
  const float xps = float(o.XPixelSize);
  const int dimBorder = SaturatingCast<int>(o.DimBorder / xps);
  // DimAmount is a percentage turned into a brightness: 0 gives 255, 50 about 127, 100 gives 0.
  const uint8_t amount = uint8_t(SaturatingCast<int>(255 - 2.55 * o.DimAmount));
  dimming::Dimming(w, h, LayerID, dimBorder, o.DimSkip, o.PixelDiming, amount, o.FillColorRGB, pix);
  const int efBorder = SaturatingCast<int>(o.ElephantBorder / xps);
  const int efLayers = SaturatingCast<int>(o.ElephantThickness / float(o.Thickness / 1000));
  elephant::Dimming(w, h, LayerID, efBorder, efLayers, o.ElephantType, pix, float(o.ElephantAmount));
  // The second image of a mid-exposure layer is painted over this one from the polygons' own
  // coordinates, which no distortion map has moved. On other layers a map already in Distortion
  // goes before one calculated from the barrel options.
  if (o.ElephantMidExposure == 0 || LayerID > o.SupportLayerNumber) {
    std::shared_ptr<const distortion::Map> m = Distortion;
    if (!m && o.BarrelFactor != 0)
      m = distortion::Calc(SaturatingCast<int>(double(o.PWidth)), SaturatingCast<int>(double(o.PHeight)),
                           o.BarrelX, o.BarrelY, o.BarrelFactor);
    if (m) {
      if (mode_ == canvas::PPPA) m->CorrectPPPA(pix, o.MonoMode() == "BGRA8888");
      else m->Correct(pix);
    }
  }
  if (!o.Mask.empty()) {
    mask::Layout l;
    // The layout takes the full screen width, even in mono mode where w is a third of it.
    l.Width = SaturatingCast<int>(double(o.PWidth));
    l.Height = h;
    l.PPPA = mode_ == canvas::PPPA;
    l.BGRA = o.MonoMode() == "BGRA8888";
    mask::Apply(pix, o.Mask, l);
  }
}

// Returns false when the layer is to be saved as a single image by Finish(), true when this method
// has done the saving. The copies build up in one image: with three positions, "-2" holds one
// object, "-1" two, and the plain name all three.
bool LayerDrawer::multipleObjects() {
  const format::Options& o = *Options;
  const format::MultiCure& mc = o.MC;
  if (mc.Count < 2 || o.DisplayController == 3 || o.MultiMaterial) return false;
  std::span<uint8_t> pix = Pix();
  const bool grey = o.IsMono();
  // Taken wide: a model far off the plate saturates the layout's positions to the int64
  // limits, and the clipping sums below would overflow. A screen beyond the int range has
  // no canvas to match it.
  if (o.PWidth > INT32_MAX || o.PHeight > INT32_MAX) return false;
  using Wide = __int128;
  const Wide P = o.PWidth, PH = o.PHeight;
  const Wide size = Wide(pix.size());
  Wide sx = mc.StartX, sy = mc.StartY;
  const int64_t count = std::min<int64_t>(mc.Count, int64_t(std::min(mc.X.size(), mc.Y.size())));
  bool clipped = false;
  for (int64_t i = count - 1; i >= 0; --i) {
    const Wide tx = mc.X[size_t(i)], ty = mc.Y[size_t(i)];
    // Columns and rows that lie inside the screen both at the source and at the target.
    Wide c0 = 0, c1 = mc.Width, r0 = 0, r1 = mc.Height;
    // With a screen 100 wide, an object 30 wide, a source at 10 and a target at 80, c1 is min(30,
    // 90, 20) = 20 columns. A target at -5 raises c0 to 5.
    c0 = std::max({c0, -sx, -tx});
    c1 = std::min({c1, P - sx, P - tx});
    r0 = std::max({r0, -sy, -ty});
    r1 = std::min({r1, PH - sy, PH - ty});
    if (c0 != 0 || c1 != mc.Width || r0 != 0 || r1 != mc.Height) clipped = true;
    const Wide W = c1 - c0;
    for (Wide j = r0; W > 0 && j < r1; ++j) {
      const Wide s = sx + c0 + P * (sy + j), t = tx + c0 + P * (ty + j);
      Wide s0, s1, t0, t1;
      if (!grey) {
        // The end stops short of the last pixel's fourth byte: two pixels give 7 bytes, which
        // still hold all their colours.
        s0 = s * 4, s1 = (s + W) * 4 - 1;
        t0 = t * 4, t1 = (t + W - 1) * 4 + 3;
      } else {
        s0 = (s / 3) * 4, s1 = ((s + W - 1) / 3) * 4;
        t0 = (t / 3) * 4, t1 = ((t + W - 1) / 3) * 4;
      }
      // In mono mode the division by 3 can make the two ranges differ in length, so the shorter
      // one counts, cut to what the buffer holds.
      Wide n = std::min(s1 - s0, t1 - t0);
      n = std::min({n, size - s0, size - t0});
      // Source and target lie in the same buffer and may overlap, which memcpy does not allow.
      if (n > 0 && s0 >= 0 && t0 >= 0) std::memmove(pix.data() + size_t(t0), pix.data() + size_t(s0), size_t(n));
    }
    if (i == count - 1) {
      // The object leaves its first place: the whole source on the screen, however much of
      // it the copy could place.
      const Wide a0 = std::max<Wide>(0, -sx), a1 = std::min<Wide>(mc.Width, P - sx);
      const Wide b0 = std::max<Wide>(0, -sy), b1 = std::min<Wide>(mc.Height, PH - sy);
      for (Wide j = b0; a1 > a0 && j < b1; ++j) {
        const Wide s = sx + a0 + P * (sy + j), W = a1 - a0;
        const Wide s0 = grey ? (s / 3) * 4 : s * 4, s1 = grey ? ((s + W - 1) / 3) * 4 : (s + W) * 4 - 1;
        // Clears three colour bytes per pixel and keeps the fourth; the bound size - 3 keeps the
        // whole pixel inside the buffer.
        for (Wide q = s0; q < std::min(s1, size - 3); q += 4)
          if (q >= 0) pix[size_t(q)] = pix[size_t(q) + 1] = pix[size_t(q) + 2] = 0;
      }
    }
    // The starting place is now cleared, so the remaining copies are taken from the first one
    // placed.
    if (i == count - 1) sx = tx, sy = ty;
    save(i > 0 ? Filename + "-" + std::to_string(i) : Filename);
  }
  if (clipped) mlog::Add("Renderer", mlog::kWarning, "Multi-cure copy reaches beyond the screen, clipped on layer", LayerID);
  return true;
}

void LayerDrawer::areaProcess() {
  const format::Options& o = *Options;
  if (TotalSolidArea < 0) {
    mlog::Add("Render", mlog::kError, "Total solid area is negative", LayerID);
    TotalSolidArea = 0;
  }
  // Total and count grow with the copies, while the largest and smallest area stay those of one
  // object: 3 copies of 2 areas totalling 300 give 900 and 6.
  if (o.MC.Count > 1) {
    TotalSolidArea *= float(o.MC.Count);
    AreaCount *= int(o.MC.Count);
  }
  if (!o.Area) return;
  auto r = o.Area->Add(LayerID, TotalSolidArea * PxToML, LargestArea * PxToML, SmallestArea * PxToML, AreaCount,
                       boxValue(MinX), boxValue(MinY), boxValue(MaxX), boxValue(MaxY));
  if (!r) {
    mlog::Add("Render", mlog::kError, "Cannot record area data", r.error());
    return;
  }
  saveArea(*r);
}

// Posts the record as JSON under the layer's number, and does nothing when no network target is
// set.
void LayerDrawer::saveArea(const area::LayerInfo& info) {
  if (Options->NetworkSave.empty()) return;
  std::string body = field::ToJson(info);
  img::PostFile(Options->NetworkSave + "/area/" + std::to_string(LayerID),
                std::vector<uint8_t>(body.begin(), body.end()));
}

}  // namespace tessivar::layer
