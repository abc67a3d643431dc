// Reader of 3MF packages into a Mesh: through lib3mf in strict mode, and when lib3mf refuses
// the package, a plain reading of the vertex and triangle elements of its "3D/" model parts.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/base/error.hpp"
#include "core/mesh/mesh.hpp"
#include "core/reader/reader.hpp"

namespace tessivar::threemf {

// The reader record: the mesh read.
struct MF3 : mesh::Mesh {};

// Model parts larger than this are not read by the text fallback.
inline constexpr uint64_t kMaxModelPart = uint64_t(1) << 30;

// Reads a 3MF package from r; size is the length of the data (a hint for the buffer). Object
// coordinates are used as stored: build-item and component transforms are not applied. The
// reader logs what it cannot read and returns what it has; when nothing could be read
// because the package is damaged (a vertex value that is not a number, a triangle naming a
// vertex its mesh does not have, unreadable data), the error says what was wrong.
Result<MF3> Parse(std::shared_ptr<reader::BufReader> r, int64_t size);
// The same over bytes in memory.
Result<MF3> ParseBytes(std::string_view data);

}  // namespace tessivar::threemf
