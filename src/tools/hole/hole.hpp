// Drain-hole drilling: each hole's cylinder is subtracted from only the triangles near it. Those
// triangles are cut out of the mesh, turned into a polygon solid, the cylinder is subtracted,
// and the result is appended to the rest of the mesh, which the boolean operation never touches.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/error.hpp"
#include "core/mesh/mesh.hpp"
#include "records/field/field.hpp"
#include "tools/csg/bsp.hpp"

namespace tessivar::hole {

// One hole to drill, as the web application places it (millimetres).
struct Hole {
  float Radius = 0;
  float StartX = 0, StartY = 0, StartZ = 0;
  float EndX = 0, EndY = 0, EndZ = 0;

  static const field::Table<Hole>& Fields();
  friend bool operator==(const Hole&, const Hole&) = default;
};

// A hole whose neighbourhood holds no polygon.
extern const Error kErrNotIntersecting;  // "hole is not intersecting the 3D model, hole is not valid"

// The state of one drilling call: one entry per hole in every list, in the holes' order.
struct driller {
  mesh::Mesh m;  // the caller's mesh (shares its triangles), changed in place
  std::vector<Hole> holes;
  std::vector<csg::Solid> clndrs;
  std::vector<mesh::Mesh> nbrs;
  std::vector<csg::Solid> nbrsPolys;
  std::vector<csg::Solid> nbrsOuts;

  // Cuts each hole's neighbourhood out of m, hole by hole: a triangle goes to the first hole
  // that selects it.
  void Neighbors();
};

// Drills every hole and returns the same mesh; the mesh is changed in place even on an error.
Result<mesh::Mesh> HoleMesh(mesh::Mesh m, const std::vector<Hole>& holes);

Result<driller> newDriller(mesh::Mesh m, const std::vector<Hole>& holes);

// Cuts out of m the triangles near the (already enlarged) hole and returns them as a new mesh:
// those with a corner in its cylinder, and those whose part between the end planes comes
// within its radius of its axis (large triangles the hole crosses with no corner nearby).
mesh::Mesh neighbor(mesh::Mesh& m, const Hole& enlarged);

// The selection hole: radius × 1.25 and the axis extended by 1.5 mm at both ends.
Hole Enlarged(const Hole& h);

// The distance between the segment p0-p1 and the triangle (a, b, c), in double.
double SegmentTriangleDistance(csg::Vec3 p0, csg::Vec3 p1, csg::Vec3 a, csg::Vec3 b, csg::Vec3 c);

}  // namespace tessivar::hole
