// The graphic context that fills and strokes paths into one canvas through its span painter,
// and the constructors that bind a painter of each printer pixel layout to a canvas buffer.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>

#include "slicing/raster/flatten/flattener.hpp"
#include "slicing/raster/flatten/stack_gc.hpp"
#include "slicing/raster/image/image.hpp"
#include "slicing/raster/coverage/rasterizer.hpp"

namespace tessivar::context {

// Feeds flattened contours to the rasteriser in 26.6 fixed point. A point that is not finite
// is dropped, and a contour that lost a point is closed back to its first kept point, so the
// rasteriser never sees an open contour or an undefined conversion.
class FtLineBuilder final : public flatten::Flattener {
 public:
  explicit FtLineBuilder(coverage::Rasterizer& r) : r_(r) {}
  void Close() override {}
  void End() override { closeIfDropped(); }
  void LineJoin() override {}
  void LineTo(double x, double y) override;
  void MoveTo(double x, double y) override;

 private:
  void closeIfDropped();
  coverage::Rasterizer& r_;
  bool open_ = false, dropped_ = false, pendingStart_ = false;
  coverage::Point26 first_, last_;
};

// 26.6 coordinate of a canvas coordinate: truncated toward zero. Values are kept within
// ±2^23 units (±131,072 pixels, ten times the widest printer): inside that range no 32-bit
// product of the rasteriser can overflow, so far-away points give a clamped edge, never an
// undefined or wrapped one.
int32_t ToFix(double v);

class GraphicContext : public flatten::StackGraphicContext {
 public:
  GraphicContext(image::Rectangle bounds, std::unique_ptr<coverage::Painter> painter);

  // Fills the extra paths and the current path with FillColor, then clears the current path.
  void Fill(std::span<const paths::Path* const> extra = {});
  // Fills as Fill, then strokes the same paths with StrokeColor and LineWidth over the fill.
  void FillStroke(std::span<const paths::Path* const> extra = {});

  image::Rectangle Bounds() const { return bounds_; }
  coverage::Painter& GetPainter() { return *painter_; }

 private:
  void paint(coverage::Rasterizer& r, paths::Color c, paths::Config cfg);
  image::Rectangle bounds_;
  std::unique_ptr<coverage::Painter> painter_;
  coverage::Rasterizer fillRasterizer_, strokeRasterizer_;
};

std::unique_ptr<GraphicContext> NewGraphicContextWithPainter(image::Rectangle bounds,
                                                             std::unique_ptr<coverage::Painter> painter);

// Painters over caller-owned buffers, which must have the layout's size for the rectangle.
std::unique_ptr<GraphicContext> NewGraphicContext8bit(std::span<uint8_t> pix, image::Point min,
                                                      image::Point max, int stride);
std::unique_ptr<GraphicContext> NewGraphicContextRGBA(std::span<uint8_t> pix, image::Point min,
                                                      image::Point max, int stride);
std::unique_ptr<GraphicContext> NewGraphicContext3bit(std::span<uint8_t> pix, image::Point min,
                                                      image::Point max);
std::unique_ptr<GraphicContext> NewGraphicContext3bitAlpha(std::span<uint8_t> pix, image::Point min,
                                                           image::Point max);
std::unique_ptr<GraphicContext> NewGraphicContextPPPA(std::span<uint8_t> pix, image::Point min,
                                                      image::Point max);

}  // namespace tessivar::context
