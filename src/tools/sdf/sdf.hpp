// The adapter between our meshes and the signed-distance-field library: a mesh's triangles are
// streamed into the library's mesh import through a small queue, fields are offset and
// intersected with a gyroid, and the zero surface of a field is rendered by uniform marching
// cubes back into a mesh. Distances are in millimetres, negative inside the solid.
//
// Every long step takes the caller's control: a cancel stops it (inside the library's own
// conversions too) and it returns ErrCancelled(), keeping nothing it computed. The import
// reports the library's progress as (percent, 100).
//
// The library's types stay inside sdf.cpp: it is the one source that includes it, because it
// compiles slowly.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/control.hpp"
#include "core/base/error.hpp"
#include "core/base/task.hpp"
#include "core/mesh/mesh.hpp"

namespace tessivar::sdf {

using Point3 = std::array<double, 3>;

struct Triangle {
  Point3 A, B, C;
};
using TriangleBatch = std::vector<Triangle>;

// Room of the import queue, in triangles.
inline constexpr size_t kQueueTriangles = 128;

// A producer task that walks a mesh's facets in order and sends every facet of positive
// finite area, corners in facet order and widened to double, through a queue of 128
// triangles; after the last facet it closes the queue. Destroying the feed closes the queue
// and joins the task, so the task never outlives the mesh it reads.
class TriangleQueue {
 public:
  explicit TriangleQueue(const mesh::Mesh& m);
  ~TriangleQueue();
  TriangleQueue(const TriangleQueue&) = delete;
  TriangleQueue& operator=(const TriangleQueue&) = delete;

  // The next triangles, or nothing once the queue is closed and drained.
  std::optional<TriangleBatch> Next() { return q_.Recv(); }
  // Once Next gave nothing: whether the producer read the whole mesh (a mesh that names a
  // vertex it does not have ends the feed early with an error).
  Status Failure() const;

 private:
  void produce(const mesh::Mesh& m);

  Channel<TriangleBatch> q_{1};
  std::optional<Error> failure_;  // written by the producer before it closes the queue
  std::thread producer_;
};

// The import queue of a mesh (the producer already running).
std::unique_ptr<TriangleQueue> Tris(const mesh::Mesh& m);

// An axis-aligned box of a field.
struct FieldBox {
  Point3 Min{}, Max{};
  double Longest() const;
  // False when a side is not positive (an offset ate the whole box) or not finite.
  bool Valid() const;
};

struct Gyroid {
  double Kx = 0, Ky = 0, Kz = 0;  // wave numbers, radians per millimetre
  // sin(kx x) cos(ky y) + sin(ky y) cos(kz z) + sin(kz z) cos(kx x)
  double Value(double x, double y, double z) const;
};

// A sampled scalar field: the distance grid of an import, a constant offset and optionally
// its intersection with a gyroid. Copies share the sampled grid, which is never changed.
class Field {
 public:
  // Reads the queue until it is closed and samples the distance to the nearest triangle on a
  // grid of `voxel` millimetres. Distances are exact within `interiorBand` millimetres inside
  // the surface (0: the whole interior) and three voxels outside; beyond that they keep the
  // sign and the band's limit. The box is the triangles' box. No triangle gives an empty
  // field (no box).
  static Result<Field> Import(TriangleQueue& q, double voxel, double interiorBand, const Control& ctl);

  // The field minus c: c = -t moves the surface t inward and shrinks the box by t a side.
  Field Offset(double c) const;
  // The larger of this field and the gyroid at every sample: the solid of the gyroid's
  // negative side within this field's solid. The box stays this field's.
  Result<Field> Intersect(const Gyroid& g, const Control& ctl) const;

  const FieldBox& Box() const { return box_; }
  bool Empty() const { return !impl_; }
  double Voxel() const { return voxel_; }
  // Samples held (memory grows with it).
  uint64_t ActiveSamples() const;
  // The value at a point (tests).
  double ValueAt(double x, double y, double z) const;

  struct Impl;

 private:
  friend class Renderer;
  std::shared_ptr<const Impl> impl_;
  double shift_ = 0;  // added to every sampled value
  double voxel_ = 0;
  FieldBox box_;
};

// Uniform marching cubes over a field's samples with `cells` cells along the longest side of
// its box (the field is sampled at that spacing when it is imported).
class Renderer {
 public:
  Renderer(Field f, int cells) : f_(std::move(f)), cells_(cells) {}
  std::string Info() const;
  // Sends the triangles of the field's zero surface, in batches, into out, then closes it.
  // Every triangle's right-hand normal points to the positive side (out of the solid). The
  // library's surface extraction itself cannot be stopped: the control is asked before and
  // after it and between batches.
  Status Render(Channel<TriangleBatch>& out, const Control& ctl) const;

 private:
  Field f_;
  int cells_;
};

// The mesh of the rendered triangles (module "manipulate" notes the renderer's text).
Result<mesh::Mesh> Mesh(const Field& f, const Renderer& r, const Control& ctl);

}  // namespace tessivar::sdf
