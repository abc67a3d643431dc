// Base plate (raft): a flat slab under a model and its supports. The model is cut into
// shells, shells whose footprints overlap are grouped, each support joins the group it stands
// under (or the nearest one), and every group gets a slab that follows the convex outline of
// its footprint, 0.2 mm wider on each side, extruded to the plate's height, with a top about
// 0.1 mm wider still. The slabs of all groups come back as one mesh.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/mesh/mesh.hpp"

namespace tessivar::baseplate {

using mesh::Mesh;
using tri::Vertex;

// Supports are joined to a group whose box, widened by this on every side, they overlap.
inline constexpr float kJoinMargin = 5.0f;
inline constexpr float kFootprintMargin = 0.2f;
inline constexpr float kTopMargin = 0.1f;

// The outline of a group cannot be made into a slab: it has fewer than three distinct
// corners or no area, or a face of the extrusion could not be triangulated.
const Error& ErrTriangulation();
// Supports were given but the object has no triangles to join them to.
const Error& ErrNoObject();

// A plate vertex quantised to a thousandth of a millimetre (low 32 bits of the truncated
// value; out-of-range coordinates saturate before the bits are taken).
struct PointInt {
  uint32_t X = 0, Y = 0;
  friend bool operator==(const PointInt&, const PointInt&) = default;
};
PointInt PointKey(Vertex v);

// The plate under an object and the support meshes grown for it; height in millimetres.
Result<Mesh> Generate(const Mesh& object, const std::vector<Mesh>& supports, float height);
// The plate under a list of meshes, each typed "object" or anything else (a support).
Result<Mesh> OldGenerate(const std::vector<Mesh>& meshes, const std::vector<std::string>& types,
                         float height);

// The steps, open for tests.
// Appends each support to a group (groups' boxes are widened and grown as they take them).
void mergeObjectsWithSupports(std::vector<Mesh>& groups, const std::vector<Mesh>& supports);
// One group's slab.
Result<Mesh> generate(Mesh& group, float height);
// The prism over a closed outline (Z ignored) from 0 to height, faces outward.
Result<Mesh> meshExtrude(const std::vector<Vertex>& outline, float height);
// Widens the top of a slab made by meshExtrude.
void bevel(Mesh& slab, float height);

// The mean of the X and Y factors that widen the box by margin on each side; an axis without
// extent is left out (both without: 1).
float WideningFactor(const boundary::Boundaries& box, float margin);

}  // namespace tessivar::baseplate
