// Reader of Wavefront OBJ text into a Mesh: "v" lines give vertices, "f" lines faces, each
// polygon cut into triangles that cover it; every other line is ignored.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/base/error.hpp"
#include "core/mesh/mesh.hpp"
#include "core/reader/reader.hpp"

namespace tessivar::obj {

// The reader record: the mesh read, and the file reader state (only R is set here).
struct OBJ : mesh::Mesh, reader::Reader {};

// Reads OBJ text from r (size is not needed). A negative reference counts back from the
// last vertex read (-1 is that vertex). A face that names a vertex not read before it (past
// the end, 0, too far back), a reference that is not a number, a "v" line with fewer than
// three numbers, an "f" line with fewer than three references, a non-finite coordinate and
// text that is not ASCII or UTF-8 (UTF-16) are errors naming the line: such a file is
// damaged or unreadable, and a mesh with holes would pass for a good one.
Result<OBJ> Parse(std::shared_ptr<reader::BufReader> r, int64_t size);

// Cuts the polygon with the corners poly (in order) into triangles of corner indices that
// cover it, each wound as the polygon: ear clipping in the polygon's best-fit plane, and a
// fan from the first corner left where no ear is found (a degenerate or self-crossing
// polygon). n corners give n - 2 triangles.
void Triangulate(const std::vector<tri::Vertex>& poly, std::vector<std::array<uint32_t, 3>>& out);

}  // namespace tessivar::obj
