// Shell splitting: cuts a mesh into its shells (triangle sets connected across shared edges)
// and groups meshes whose footprints on the build plate overlap.
#pragma once

#include <vector>

#include "core/base/error.hpp"
#include "core/mesh/mesh.hpp"

namespace tessivar::split {

using mesh::Mesh;

// "input and output are the same": the mesh has one shell (or, for the base plate, too many);
// the list then holds the input mesh itself, so callers may carry on with it.
const Error& ErrSameMesh();

// The meshes, and the error that may come with them (see ErrSameMesh).
struct Shells {
  std::vector<Mesh> Meshes;
  Status Err;
};

// Above this many shells the base-plate variant keeps the mesh whole.
inline constexpr size_t kMaxBaseplateShells = 50;

// One mesh per shell of more than 3 triangles, in the order of each shell's lowest triangle.
Shells Split(const Mesh& m);
// One mesh per shell whatever its size; the input itself for one shell or more than 50.
Shells SplitForBaseplate(const Mesh& m);

// Whether the boxes overlap in X and Y, boxes that only touch included.
bool Overlap2D(const boundary::Boundaries& a, const boundary::Boundaries& b);

// New meshes, one for each group of meshes whose XY boxes overlap directly or through a chain
// of overlapping meshes; members appended in input order, vertices not merged. Groups come in
// the order of their first member. The inputs are not changed.
std::vector<Mesh> Merge2DIntersections(const std::vector<Mesh>& meshes);

// The groups of Merge2DIntersections as lists of input positions.
std::vector<std::vector<size_t>> OverlapGroups(const std::vector<boundary::Boundaries>& boxes);

}  // namespace tessivar::split
