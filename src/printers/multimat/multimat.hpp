// Multi-material slicing: several models, each with its own resin profile, sliced material by
// material into one job folder, each material's files under its own name suffix. Models that
// share a profile are merged and sliced as one. Runs in the caller's task.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/mesh/mesh.hpp"
#include "printers/agent/remote.hpp"
#include "records/machine/machine.hpp"
#include "records/profile/profile.hpp"

namespace tessivar::multimat {

// Limits of one request: materials, and triangles of all models together.
inline constexpr size_t kMaxMaterials = 64;
inline constexpr size_t kMaxTriangles = size_t(100) << 20;

// Merges every model into the first earlier one with the same ProfileID (removing it from
// both lists), then sorts each model's triangles by height. The models' triangle sets are
// changed in place.
void mergeMeshWDuplicateProfile(std::vector<mesh::Mesh>& meshes, std::vector<profile::Struct>& profiles);

// The interactive form: material 1 has no suffix, material k has "-" + (k - 1).
Result<agent::SliceReply> Slice(const std::string& taskID, const machine::Configuration& cfg,
                                uint32_t count, std::vector<mesh::Mesh> meshes,
                                std::vector<profile::Struct> profiles);
// The stored form: material k has "-" + k, the export form is the machine's, and the folder
// also gets "machine.json" and "description.txt".
Result<agent::SliceReply> SliceStatic(const std::string& taskID, const machine::Configuration& cfg,
                                      uint32_t count, std::vector<mesh::Mesh> meshes,
                                      std::vector<profile::Struct> profiles);

// Extends the description to n lines and appends "title - " to each line whose layer has an
// image of this material (a file named layer + suffix + "." + anything) in folder.
void layerText(std::vector<std::string>& lines, int64_t n, const std::string& title,
               const std::string& folder, const std::string& suffix);

}  // namespace tessivar::multimat
