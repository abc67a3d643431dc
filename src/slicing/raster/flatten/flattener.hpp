// Path flattening and the stages a flattened path passes through on its way to the
// rasteriser: the matrix transformer, a fan-out to several stages, the line stroker and the
// dash converter.
#pragma once

#include <vector>

#include "slicing/raster/paths/paths.hpp"

namespace tessivar::flatten {

class Flattener {
 public:
  virtual ~Flattener() = default;
  virtual void Close() = 0;
  virtual void End() = 0;
  virtual void LineJoin() = 0;
  virtual void LineTo(double x, double y) = 0;
  virtual void MoveTo(double x, double y) = 0;
};

// Replays the path into the flattener: a close becomes a line back to the contour's start,
// and every contour ends with End. The scale is for curves, which paths never hold.
void Flatten(const paths::Path& path, Flattener& f, double scale);

class Transformer final : public Flattener {
 public:
  Transformer(paths::Matrix tr, Flattener& next) : Tr(tr), next_(next) {}
  void Close() override { next_.Close(); }
  void End() override { next_.End(); }
  void LineJoin() override { next_.LineJoin(); }
  void LineTo(double x, double y) override {
    Tr.Transform(x, y);
    next_.LineTo(x, y);
  }
  void MoveTo(double x, double y) override {
    Tr.Transform(x, y);
    next_.MoveTo(x, y);
  }
  paths::Matrix Tr;

 private:
  Flattener& next_;
};

class DemuxFlattener final : public Flattener {
 public:
  explicit DemuxFlattener(std::vector<Flattener*> fs) : Flatteners(std::move(fs)) {}
  void Close() override {
    for (auto* f : Flatteners) f->Close();
  }
  void End() override {
    for (auto* f : Flatteners) f->End();
  }
  void LineJoin() override {
    for (auto* f : Flatteners) f->LineJoin();
  }
  void LineTo(double x, double y) override {
    for (auto* f : Flatteners) f->LineTo(x, y);
  }
  void MoveTo(double x, double y) override {
    for (auto* f : Flatteners) f->MoveTo(x, y);
  }
  std::vector<Flattener*> Flatteners;
};

// Strokes each contour as one closed outline: the left offsets of every segment forward, the
// right offsets backward. No joins and no caps are drawn.
class LineStroker final : public Flattener {
 public:
  LineStroker(Flattener& next, double halfLineWidth, paths::LineCap cap, paths::LineJoin join)
      : HalfLineWidth(halfLineWidth), Cap(cap), Join(join), next_(next) {}
  void Close() override;
  void End() override;
  void LineJoin() override {}
  void LineTo(double x, double y) override;
  void MoveTo(double x, double y) override {
    x_ = x;
    y_ = y;
  }

  double HalfLineWidth;
  paths::LineCap Cap;
  paths::LineJoin Join;

 private:
  Flattener& next_;
  std::vector<double> vertices_, rewind_;
  double x_ = 0, y_ = 0, nx_ = 0, ny_ = 0;
};

// Cuts contours into dashes: lengths alternate between drawn and skipped.
class DashVertexConverter final : public Flattener {
 public:
  DashVertexConverter(Flattener& next, double dashOffset, std::vector<double> dash);
  void Close() override { next_.Close(); }
  void End() override { next_.End(); }
  void LineJoin() override { next_.LineJoin(); }
  void LineTo(double x, double y) override;
  void MoveTo(double x, double y) override;

 private:
  Flattener& next_;
  double x_ = 0, y_ = 0, distance_ = 0;
  std::vector<double> dash_;
  size_t currentDash_ = 0;
  double dashOffset_ = 0;
};

}  // namespace tessivar::flatten
