/*
 * Turns paths into painted pixels on one canvas. Each path is flattened into line segments,
 * transformed to canvas coordinates and handed to a line builder, which converts them to fixed
 * point and adds them as edges to a rasteriser. Painting then sweeps those edges into coverage
 * spans, which the painter writes into the caller's buffer. Fill and stroke collect edges in
 * separate rasterisers, so one pass over the paths can feed both. The colour, fill rule, transform
 * and line settings come from the current graphics state, whose path is emptied by painting.
 */
#include "slicing/raster/context/graphic_context.hpp"

#include <algorithm>
#include <cmath>

#include "core/base/num.hpp"
#include "slicing/raster/coverage/painters.hpp"

namespace tessivar::context {

// For example 1.5 becomes 96, while 200,000 would be 12,800,000 and is held at 8,388,608.
int32_t ToFix(double v) {
  constexpr int32_t kLimit = 1 << 23;
  return std::clamp(SaturatingCast<int32_t>(v * 64), -kLimit, kLimit);
}

void FtLineBuilder::MoveTo(double x, double y) {
  closeIfDropped();
  if (!std::isfinite(x) || !std::isfinite(y)) {
    // The contour starts at its first finite point instead.
    open_ = false;
    // With dropped_ set, the contour is still closed once a later LineTo has given it a start.
    pendingStart_ = true;
    dropped_ = true;
    return;
  }
  first_ = last_ = {ToFix(x), ToFix(y)};
  r_.Start(first_);
  open_ = true;
  pendingStart_ = false;
  dropped_ = false;
}

void FtLineBuilder::LineTo(double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) {
    dropped_ = true;
    return;
  }
  // Compared and stored in fixed point, so ends that differ by less than a unit can count as the
  // same point.
  const coverage::Point26 p{ToFix(x), ToFix(y)};
  if (!open_) {
    // A line without a kept start begins the contour.
    first_ = last_ = p;
    r_.Start(p);
    open_ = true;
    pendingStart_ = false;
    return;
  }
  r_.Add1(p);
  last_ = p;
}

// Runs before a new contour starts and at the end of the path. Only a contour that lost a point
// gets the closing edge, and none is added when it already ends on its start.
void FtLineBuilder::closeIfDropped() {
  if (open_ && dropped_ && (last_.X != first_.X || last_.Y != first_.Y)) {
    r_.Add1(first_);
    last_ = first_;
  }
  dropped_ = false;
}

GraphicContext::GraphicContext(image::Rectangle bounds, std::unique_ptr<coverage::Painter> painter)
    : bounds_(bounds.Canon()), painter_(std::move(painter)) {
  // The rasterisers get only the size, from the canonical rectangle.
  fillRasterizer_.SetBounds(bounds_.Dx(), bounds_.Dy());
  strokeRasterizer_.SetBounds(bounds_.Dx(), bounds_.Dy());
}

std::unique_ptr<GraphicContext> NewGraphicContextWithPainter(image::Rectangle bounds,
                                                             std::unique_ptr<coverage::Painter> painter) {
  return std::make_unique<GraphicContext>(bounds, std::move(painter));
}

// Colour and configuration must be set before Rasterize, which calls the painter as it goes.
// Rasterize keeps its edges, so without Clear the next call would paint this shape again.
void GraphicContext::paint(coverage::Rasterizer& r, paths::Color c, paths::Config cfg) {
  painter_->SetColor(c);
  painter_->SetConfig(cfg);
  r.Rasterize(*painter_);
  r.Clear();
  Current.Path.Clear();
}

void GraphicContext::Fill(std::span<const paths::Path* const> extra) {
  // Both flags are written on each call because the rasteriser keeps them from the last one.
  fillRasterizer_.UseNonZeroWinding = Current.FillRule == paths::FillRuleWinding;
  fillRasterizer_.PositiveWinding = Current.FillRule == paths::FillRulePositive;
  FtLineBuilder builder(fillRasterizer_);
  flatten::Transformer tr(Current.Tr, builder);
  const double scale = Current.Tr.GetScale();
  for (const paths::Path* p : extra)
    if (p) flatten::Flatten(*p, tr, scale);
  flatten::Flatten(Current.Path, tr, scale);
  paint(fillRasterizer_, Current.FillColor, Current.Config);
}

void GraphicContext::FillStroke(std::span<const paths::Path* const> extra) {
  fillRasterizer_.UseNonZeroWinding = Current.FillRule == paths::FillRuleWinding;
  fillRasterizer_.PositiveWinding = Current.FillRule == paths::FillRulePositive;
  // A stroke outline can overlap itself, and non-zero winding keeps such overlaps filled.
  strokeRasterizer_.UseNonZeroWinding = true;
  FtLineBuilder fillBuilder(fillRasterizer_);
  flatten::Transformer fillTr(Current.Tr, fillBuilder);
  FtLineBuilder strokeBuilder(strokeRasterizer_);
  flatten::Transformer strokeTr(Current.Tr, strokeBuilder);
  flatten::LineStroker stroker(strokeTr, Current.LineWidth / 2, Current.Cap, Current.Join);
  // Declared outside the branch because strokeChain only borrows it until flattening is done.
  std::unique_ptr<flatten::DashVertexConverter> dasher;
  flatten::Flattener* strokeChain = &stroker;
  if (!Current.Dash.empty()) {
    dasher = std::make_unique<flatten::DashVertexConverter>(stroker, Current.DashOffset, Current.Dash);
    strokeChain = dasher.get();
  }
  flatten::DemuxFlattener demux({&fillTr, strokeChain});
  const double scale = Current.Tr.GetScale();
  for (const paths::Path* p : extra)
    if (p) flatten::Flatten(*p, demux, scale);
  flatten::Flatten(Current.Path, demux, scale);
  const paths::Color stroke = Current.StrokeColor;
  const paths::Config cfg = Current.Config;
  // Both rasterisers already hold their edges, so the path cleared here is no longer needed for
  // the stroke.
  paint(fillRasterizer_, Current.FillColor, cfg);
  paint(strokeRasterizer_, stroke, cfg);
}

namespace {
image::Rectangle rectOf(image::Point min, image::Point max) { return image::Rectangle{min, max}.Canon(); }
}  // namespace

std::unique_ptr<GraphicContext> NewGraphicContext8bit(std::span<uint8_t> pix, image::Point min,
                                                      image::Point max, int stride) {
  const auto r = rectOf(min, max);
  return NewGraphicContextWithPainter(r, std::make_unique<coverage::Painter8bit>(pix, r, stride));
}
std::unique_ptr<GraphicContext> NewGraphicContextRGBA(std::span<uint8_t> pix, image::Point min,
                                                      image::Point max, int stride) {
  const auto r = rectOf(min, max);
  // The painter logs an error while painting if stride is not four times the width.
  return NewGraphicContextWithPainter(r, std::make_unique<coverage::RGBAPainter>(pix, r, stride));
}
std::unique_ptr<GraphicContext> NewGraphicContext3bit(std::span<uint8_t> pix, image::Point min,
                                                      image::Point max) {
  const auto r = rectOf(min, max);
  // Rows follow each other without padding: on a canvas 10 pixels wide, row 1 starts at pixel 10,
  // which is bit 6 of byte 3.
  return NewGraphicContextWithPainter(r, std::make_unique<coverage::Painter3bit>(pix, r));
}
std::unique_ptr<GraphicContext> NewGraphicContext3bitAlpha(std::span<uint8_t> pix, image::Point min,
                                                           image::Point max) {
  const auto r = rectOf(min, max);
  return NewGraphicContextWithPainter(r, std::make_unique<coverage::Painter3bitAlpha>(pix, r));
}
std::unique_ptr<GraphicContext> NewGraphicContextPPPA(std::span<uint8_t> pix, image::Point min,
                                                      image::Point max) {
  const auto r = rectOf(min, max);
  return NewGraphicContextWithPainter(r, std::make_unique<coverage::PainterPPPA>(pix, r));
}

}  // namespace tessivar::context
