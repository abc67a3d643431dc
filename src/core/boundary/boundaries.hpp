// Axis-aligned boxes of meshes, plates and holes (Boundaries) and the horizontal footprint of
// one triangle (Boundary2D). Plain float32 values; an empty box is made by New() and grown
// point by point, with no separate emptiness flag.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

#include "core/json/json.hpp"
#include "core/tri/vertex.hpp"

namespace tessivar::boundary {

using tri::Vertex;

inline constexpr float kMaxFloat32 = std::numeric_limits<float>::max();

// Where the slicer places a plate's box on the layer image (the plate's and the job's
// AutoCenter): the box centred on the image; the plate's origin at the image centre, so models
// keep their places on the plate; or the origin at the image's corner. Any other value centres
// the box, as kCentreBox does.
enum class Placement : uint8_t { kCentreBox = 0, kOriginAtCentre = 1, kOriginAtCorner = 2 };

struct Boundaries {
  float XMin = 0, XMax = 0, YMin = 0, YMax = 0, ZMin = 0, ZMax = 0;

  // The two tests are independent, so the first point of an empty box becomes min and max.
  void Update(float x, float y, float z) {
    if (x < XMin) XMin = x;
    if (x > XMax) XMax = x;
    if (y < YMin) YMin = y;
    if (y > YMax) YMax = y;
    if (z < ZMin) ZMin = z;
    if (z > ZMax) ZMax = z;
  }
  void Update(Vertex v) { Update(v.X, v.Y, v.Z); }
  // Each text read as a float32 decimal; text that does not parse counts as 0, a value beyond
  // the float32 range as an infinity of its sign. Nothing is reported.
  void UpdateFromString(std::string_view x, std::string_view y, std::string_view z);
  void Merge(const Boundaries& o) {
    if (o.XMin < XMin) XMin = o.XMin;
    if (o.XMax > XMax) XMax = o.XMax;
    if (o.YMin < YMin) YMin = o.YMin;
    if (o.YMax > YMax) YMax = o.YMax;
    if (o.ZMin < ZMin) ZMin = o.ZMin;
    if (o.ZMax > ZMax) ZMax = o.ZMax;
  }
  Boundaries& Enlarge(float d) {
    XMin -= d;
    YMin -= d;
    ZMin -= d;
    XMax += d;
    YMax += d;
    ZMax += d;
    return *this;
  }
  void Move(Vertex v) {
    XMin += v.X;
    XMax += v.X;
    YMin += v.Y;
    YMax += v.Y;
    ZMin += v.Z;
    ZMax += v.Z;
  }
  Boundaries Clone() const { return *this; }
  Vertex Size() const { return {XMax - XMin, YMax - YMin, ZMax - ZMin}; }
  std::pair<float, float> Size2D() const { return {XMax - XMin, YMax - YMin}; }
  float LengthX() const { return XMax - XMin; }
  float LengthY() const { return YMax - YMin; }
  float LengthZ() const { return ZMax - ZMin; }
  float Volume() const { return (XMax - XMin) * (YMax - YMin) * (ZMax - ZMin); }
  float LongestAxis() const { return std::max(LengthX(), std::max(LengthY(), LengthZ())); }
  float ShortestAxis() const { return std::min(LengthX(), std::min(LengthY(), LengthZ())); }
  Vertex Center() const {
    return {(XMin + XMax) * 0.5f, (YMin + YMax) * 0.5f, (ZMin + ZMax) * 0.5f};
  }
  bool IsInBox(float x, float y, float z) const {
    return x >= XMin && x <= XMax && y >= YMin && y <= YMax && z >= ZMin && z <= ZMax;
  }
  bool IsVertexInside(Vertex v) const { return IsInBox(v.X, v.Y, v.Z); }
  bool IsVertexInside2D(Vertex v) const {
    return v.X >= XMin && v.X <= XMax && v.Y >= YMin && v.Y <= YMax;
  }
  // The receiver lies inside o on X and Y.
  bool IsIn2DBox(const Boundaries& o) const {
    return o.XMin <= XMin && o.XMax >= XMax && o.YMin <= YMin && o.YMax >= YMax;
  }
  // Touching boxes intersect.
  bool HasIntersect(const Boundaries& o) const { return IsBox2DIntersect(o) && IsBox1DIntersect(o); }
  bool IsBox2DIntersect(const Boundaries& o) const {
    return !(XMin > o.XMax || o.XMin > XMax || YMin > o.YMax || o.YMin > YMax);
  }
  bool IsBox1DIntersect(const Boundaries& o) const { return !(ZMin > o.ZMax || o.ZMin > ZMax); }
  // The boxes come within d of each other on every axis.
  bool IsCloserThan(const Boundaries& o, float d) const {
    return !(XMin > o.XMax + d || o.XMin > XMax + d || YMin > o.YMax + d || o.YMin > YMax + d ||
             ZMin > o.ZMax + d || o.ZMin > ZMax + d);
  }
  // Pixel offsets (x, y) at which the slicer places this box on a width x height image.
  std::pair<float, float> OffsetCalc3D(Placement mode, double xPixelSize, double yPixelSize,
                                       int height, int width, uint8_t rotate) const;
  // The flat variant, same arguments.
  std::pair<float, float> OffsetCalc(Placement mode, double xPixelSize, double yPixelSize,
                                     int height, int width, uint8_t rotate) const;

  // JSON form: the six field names as keys, in field order (written into an open object so
  // that records embedding a box put its keys at their own top level).
  void WriteJSONFields(json::Writer& w) const;
  static Boundaries FromJSON(const json::Json& j);

  friend bool operator==(const Boundaries& a, const Boundaries& b) = default;
};

// A new empty box: every minimum at the largest float32, every maximum at its negative.
constexpr Boundaries New() {
  return {kMaxFloat32, -kMaxFloat32, kMaxFloat32, -kMaxFloat32, kMaxFloat32, -kMaxFloat32};
}

struct Boundary2D {
  float XMin = 0, XMax = 0, YMin = 0, YMax = 0;

  void Update(float x, float y) {
    if (x < XMin) XMin = x;
    if (x > XMax) XMax = x;
    if (y < YMin) YMin = y;
    if (y > YMax) YMax = y;
  }
  bool HasIntersect(const Boundary2D& o) const {
    return !(XMin > o.XMax || o.XMin > XMax || YMin > o.YMax || o.YMin > YMax);
  }
  friend bool operator==(const Boundary2D& a, const Boundary2D& b) = default;
};

}  // namespace tessivar::boundary
