// A small software renderer for the model preview: shaded triangles into an 8-bit straight
// RGBA image with a depth buffer, recording the world height of the visible surface under
// every drawn pixel.
//
// DrawTriangles spreads the triangles over four workers and returns only once all of them have
// ended. Pixels are shared between the workers: each depth test and update of a pixel runs
// under one of 256 lock stripes chosen by (x + y) mod 256. A drawing stops at its next
// triangle once its own stop token is cancelled; the token belongs to one drawing, so stopping
// one preview never stops another.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/base/task.hpp"
#include "core/tri/matrix.hpp"
#include "core/tri/tris.hpp"
#include "core/tri/vertex.hpp"
#include "slicing/raster/image/image.hpp"
#include "slicing/preview/gl/color.hpp"
#include "slicing/preview/gl/pixelgrid/pixelgrid.hpp"

namespace tessivar::gl {

using tri::Vertex;
using tri::VectorW;

// Pixels tested (inside a triangle) and updated (written).
struct RasterizeInfo {
  uint64_t TotalPixels = 0, UpdatedPixels = 0;
  RasterizeInfo& operator+=(RasterizeInfo o) {
    TotalPixels += o.TotalPixels;
    UpdatedPixels += o.UpdatedPixels;
    return *this;
  }
};

// Which winding faces the camera, and which faces are dropped. CW and Front each reverse the
// sign of the culling test; None draws both sides.
enum class Face : int { CW = 1, CCW = 2 };
enum class Cull : int { None = 1, Front = 2, Back = 3 };

class Shader {
 public:
  virtual ~Shader() = default;
  // The colour of the surface at world position p with unit normal n; kDiscard draws nothing.
  // Called from several workers at once.
  virtual Color Fragment(tri::Vertex p, tri::Vertex n) const = 0;
  // The clip-space position of a world vertex.
  virtual VectorW Vertex(tri::Vertex v) const = 0;
};

class PhongShader : public Shader {
 public:
  tri::Matrix Matrix;           // projection times view
  tri::Vertex LightDirection;   // unit, towards the light
  tri::Vertex CameraPosition;
  Color ObjectColor, AmbientColor, DiffuseColor, SpecularColor;
  float SpecularPower = 0;

  Color Fragment(tri::Vertex p, tri::Vertex n) const override;
  VectorW Vertex(tri::Vertex v) const override { return Matrix.MulPositionW(v); }
};

// (a * wa + b * wb + c * wc) * k.
inline tri::Vertex InterpolateVectors(tri::Vertex a, tri::Vertex b, tri::Vertex c, float wa,
                                      float wb, float wc, float k) {
  return a.MulScalar(wa).Add(b.MulScalar(wb)).Add(c.MulScalar(wc)).MulScalar(k);
}

class Context {
 public:
  int Width = 0, Height = 0;
  image::Image ColorBuffer;         // NRGBA, Width x Height, fully transparent at start
  std::vector<float> DepthBuffer;   // row-major, the largest float32 at start
  int64_t BufferLen = 0;            // Width * Height
  Color ClearColor;
  std::shared_ptr<const gl::Shader> Shader;
  bool ReadDepth = true, WriteDepth = true, WriteColor = true, AlphaBlend = true;
  gl::Face FrontFace = gl::Face::CCW;
  gl::Cull Cull = gl::Cull::Back;
  float LineWidth = 2, DepthBias = 0;
  tri::Matrix ScreenMatrix;         // clip x, y in -1..1 to pixels 0..Width, Height..0
  pixelgrid::PixAttr PixElev;       // ElevMax is brought up to date when a draw call returns
  CancelToken Stop;                 // this drawing's stop

  Context(int width, int height, CancelToken stop);
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Every triangle, spread over four workers by index modulo 4. Returns once every worker
  // has ended; an exception in a worker is rethrown here after the others ended.
  RasterizeInfo DrawTriangles(const tri::Tris& tris);
  // One triangle (world positions). A triangle reaching outside the clip volume is dropped
  // whole, as are culled and degenerate ones.
  RasterizeInfo DrawTriangle(tri::Vertex a, tri::Vertex b, tri::Vertex c);

 private:
  RasterizeInfo drawTriangle(tri::Vertex a, tri::Vertex b, tri::Vertex c);
  RasterizeInfo drawClippedTriangle(const tri::Vertex world[3], const VectorW clip[3]);
  RasterizeInfo rasterize(const tri::Vertex world[3], const VectorW clip[3],
                          const tri::Vertex screen[3], tri::Vertex normal);
  void updatePixel(int64_t index, int x, int y, float z, tri::Vertex position, Color color);
  void raiseElevMax(float z);

  std::array<std::mutex, 256> locks_;
  std::atomic<float> elevMax_;
};

// A context of width x height pixels with the default settings (depth test and write, colour
// write and alpha blending on, counter-clockwise front faces, back faces culled).
std::unique_ptr<Context> NewContext(int width, int height, CancelToken stop = {});

}  // namespace tessivar::gl
