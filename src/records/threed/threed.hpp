// Opening a model file and reading it with the reader its type word names.
#pragma once

#include <string>

#include "core/base/error.hpp"
#include "core/mesh/mesh.hpp"

namespace tessivar::threed {

// Reads path as type "stl", "3mf" or "obj" (exact, lower case). Errors: "error reading
// file: %w" when the file cannot be opened or its reader refuses it, "empty <type> mesh
// structure" when no vertex was read (also for any other type word).
Result<mesh::Mesh> LoadType(const std::string& path, const std::string& type);

}  // namespace tessivar::threed
