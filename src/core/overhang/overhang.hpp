// Overhang detection: the triangles that face down steeply enough to need support.
#pragma once

#include <cstdint>
#include <vector>

#include "core/mesh/mesh.hpp"

namespace tessivar::overhang {

// The triangles whose normal lies within angle degrees of straight down, ascending.
// Degenerate triangles (zero normal) are reported only for angles above 90 degrees.
std::vector<uint32_t> Detect(const mesh::Mesh& m, float angle);

}  // namespace tessivar::overhang
