// The layer drawer: the contour loops of one sliced layer become the layer's image in the
// printer's pixel layout, corrected, saved, with its area statistics in the job's table.
//
// One LayerDrawer exists per layer and job. The render engine makes it, passes SegmentRaster
// to the plane slicer as the loop callback, and then calls Render. The model tools' cup
// detection collects loops in millimetres with the drawer's loop collection alone (Vector,
// made from a cut sizes, SegmentVector), without a job.
//
// Render runs the whole pipeline at once and may wait in the cross-layer anti-alias hand-over
// for layer n + 1. An engine that must keep layers moving on few threads can run it in two
// halves instead: Draw (loops to pixels, hand-over offer) and Finish (ramps, the other
// corrections, saving, statistics), calling Finish once HandOverReady says it will not wait.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/compress/compress.hpp"
#include "core/point/point.hpp"
#include "records/area/area.hpp"
#include "slicing/corrections/smoothing/smoothing.hpp"
#include "slicing/corrections/distortion/distortion.hpp"
#include "slicing/raster/canvas/canvas.hpp"
#include "slicing/raster/context/graphic_context.hpp"
#include "slicing/raster/image/image.hpp"
#include "slicing/cut/poly/poly.hpp"
#include "slicing/cut/slice/slice.hpp"
#include "slicing/job/description/description.hpp"

namespace tessivar::layer {

// Where the drawers of one job leave what is not pixels: the area table, the slice archive
// (for the archive export) and the files that could not be written. Shared by the job's
// drawers, written from their tasks.
struct Sink {
  std::shared_ptr<area::AreaStruct> Area;
  std::shared_ptr<compress::Storage> Archive;
  // Told the cause of every file of the job that could not be written.
  std::function<void(const std::string& cause)> WriteFailed;
};

// Orientation accumulator of a loop's points.
struct angelCount {
  float sum = 0;
  float prevX = 0, prevY = 0;
  int counter = 0;
  void AddPoint(float x, float y);
  // Accumulates the point, answers, then resets.
  bool IsClockwise(float x, float y);
  void reset() {
    sum = 0;
    counter = 0;
  }
};

// The loops of one layer as the cut hands them over, with their areas and their box.
struct Vector {
  int AreaCount = 0;   // counted outer loops
  float PxToML = 0;    // mm² of one pixel
  float TotalSolidArea = 0, SmallestArea = 0, LargestArea = 0;  // px² while drawing
  std::vector<poly::Polygon> Polygons;
  angelCount Angel;
  float MinX = 0, MinY = 0, MaxX = 0, MaxY = 0;

  Vector() = default;
  explicit Vector(const slice::CutSpec& s) : PxToML(float(s.x_pixel_mm * s.y_pixel_mm)) {}

  // Loop callback of a cut in millimetres: the loop's points as they are.
  void SegmentVector(const point::Points& loop, bool filled, bool faulty);
  void AddPolygon(poly::Polygon p, bool filled, bool faulty);
  // The box of all points; inverted (±largest float32) without points.
  void CalcBoundary();
};

struct Raster {
  std::string Filename;  // without extension
  // The layer's image (RGBA model for the RGBA and three-pixels layouts, grey for the packed
  // 3-bit layout). The engine hands in a pooled image cleared to zero, or none, in which case
  // the drawer makes one; the engine may take it back afterwards.
  std::shared_ptr<image::Image> Dest;
};

// A graphic context of the layer's canvas and the canvas mode.
struct GraphicContext {
  std::unique_ptr<context::GraphicContext> canvas;
  canvas::CanvasMode mode{};
  void BeginPath() { canvas->BeginPath(); }
  void MoveTo(double x, double y) { canvas->MoveTo(x, y); }
  void LineTo(double x, double y) { canvas->LineTo(x, y); }
  void Close() { canvas->Close(); }
  void Fill() { canvas->Fill(); }
  void FillStroke() { canvas->FillStroke(); }
  void SetLineWidth(double w) { canvas->SetLineWidth(w); }
};

class LayerDrawer : public Vector, public Raster {
 public:
  int LayerID = 0;  // from 1
  bool Debug = false;
  int SkipAreas = 0;  // holes skipped because the pixel under them was already blank
  // The job's description and where its results go, shared by every drawer of the job. A
  // drawer without a description only collects loops (SegmentVector).
  std::shared_ptr<const description::JobSpec> Description;
  std::shared_ptr<Sink> Out;
  // The job's barrel correction map; when unset, it is computed from the description.
  std::shared_ptr<const distortion::Map> Distortion;

  LayerDrawer() = default;
  LayerDrawer(int layer, std::shared_ptr<const description::JobSpec> s, std::shared_ptr<Sink> out = nullptr);

  // Loop callback of the render engine: the loop in pixels.
  void SegmentRaster(const point::Points& loop, bool filled, bool faulty);

  // The whole layer: order, transform, offset, then draw, correct, save, record (or store
  // the loops in the job's archive). Runs once per drawer.
  void Render(smoothing::AntiAlias& a);

  // Render in two halves. Draw returns false when the layer is done already (skipped,
  // archived, or its canvas failed); Finish must then not be called.
  bool Draw(smoothing::AntiAlias& a);
  bool HandOverReady(smoothing::AntiAlias& a);
  void Finish(smoothing::AntiAlias& a);

  // The pixel bytes of Dest (empty without an image).
  std::span<uint8_t> Pix();
  // A box of Dest's pixels outside which this drawer left every byte as it found it: what a
  // pooled canvas must clear (all of Dest when a correction may have written anywhere).
  image::Rectangle Drawn();
  bool IsMidExposure() const;

 private:
  bool prepareCanvas(GraphicContext& gc, canvas::CanvasMode mode);
  void renderPolygons(GraphicContext& gc, int w);
  void pixelApplyRGBA(smoothing::AntiAlias& a);
  void pixelApplyGray();
  void corrections(int w4, int h);
  bool multipleObjects();
  void areaProcess();
  void saveArea(const area::LayerInfo& info);
  void mirrorArea(float w, float h);
  void erode();
  void exportLayer();
  void save(const std::string& name);
  void writeFailed(const std::string& cause);
  void transform();
  bool rasterizeDraw(smoothing::AntiAlias& a);

  // The loops as drawn: each polygon's own points, or for a faulty loop the parts its
  // even-odd fill has; reverse turns the points to a positive shoelace sum; sign is the
  // winding the contour adds to the solid (+1 around solid, -1 around a hole), cover the
  // winding it adds to the area any loop paints.
  struct Contour {
    uint32_t poly;
    int32_t piece;  // index into pieces_, -1 for the polygon's own points
    bool reverse;
    int8_t sign, cover;
  };
  void planLoops(bool count, bool rgba);
  void groupLoops();
  // The path of the kept polygons in order[first, last) (all kept polygons without a range).
  void pathOf(GraphicContext& gc, bool cover, size_t first = 0, size_t last = SIZE_MAX);
  std::vector<Contour> contours_;
  std::vector<std::vector<poly::Point>> pieces_;
  std::vector<char> kept_;  // per polygon: drawn (0: a hole skipped over blank pixels)
  // Kept polygons grouped so that no two groups share a pixel, group after group, and where
  // each group begins in that list (with its end): groups are filled one by one.
  std::vector<uint32_t> order_, groupStart_;
  std::vector<char> groupNested_;  // per group: one shell's nesting
  // Fills polygon i alone, in the fill or the blank colour by its flag, stroked or not.
  void paintOne(GraphicContext& gc, size_t i, bool stroke);
  std::vector<uint32_t> firstContour_;  // per polygon: its first contour (and one past the end)
  bool planned_ = false;

  // Takes the painter's extent into drawn_, in Dest's pixels.
  void noteDrawn();
  image::Rectangle drawn_;
  bool drawnAll_ = false;

  GraphicContext gc_;
  canvas::CanvasMode mode_{};
  bool offered_ = false;
  bool rendered_ = false;
};

}  // namespace tessivar::layer
