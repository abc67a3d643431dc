// Reader of Wavefront OBJ text into a Mesh: "v" lines give vertices, "f" lines triangles (the
// first three references of a face); every other line is ignored.
#pragma once

#include <cstdint>
#include <memory>

#include "core/base/error.hpp"
#include "core/mesh/mesh.hpp"
#include "core/reader/reader.hpp"

namespace tessivar::obj {

// The reader record: the mesh read, and the file reader state (only R is set here).
struct OBJ : mesh::Mesh, reader::Reader {};

// Reads OBJ text from r (size is not needed). A face that names a vertex not read before it
// (past the end, 0, negative), a reference that is not a number, a "v" line with fewer than
// three numbers, an "f" line with fewer than three references and a non-finite coordinate
// are errors naming the line: such a file is damaged, and a mesh with holes would pass for
// a good one.
Result<OBJ> Parse(std::shared_ptr<reader::BufReader> r, int64_t size);

}  // namespace tessivar::obj
