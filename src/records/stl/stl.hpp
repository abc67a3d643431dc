// Reader of binary and ASCII STL files into a Mesh. Files come from anywhere: the triangle
// count of a binary file is checked against the data before anything is allocated, and a
// file that cannot be read whole is an error rather than a mesh with made-up facets.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/base/error.hpp"
#include "core/mesh/mesh.hpp"
#include "core/reader/reader.hpp"

namespace tessivar::stl {

// Binary STL files with more triangles than this are refused.
inline constexpr uint32_t kMaxTriangles = 1'000'000'000;

// The reader record: the mesh read, and the file reader state (only R is set here).
struct STL : mesh::Mesh, reader::Reader {};

// Reads one STL file from r. size is the length of the data when the caller knows it (it
// lets a binary file's count be refused before any allocation, and a binary file whose
// header begins with "solid" be told from text); 0 or less when unknown. The file is ASCII
// when, after any blanks, it begins with "solid" in any letter case and the bytes examined
// by IsBinary are plain ASCII; its keywords are read in any letter case too.
// Errors: "Too many triangles", a truncated header or data ("binary STL is truncated: ..."),
// a non-finite coordinate, a read failure.
Result<STL> Parse(std::shared_ptr<reader::BufReader> r, int64_t size);

// Whether the data is binary: first5 is its first 5 bytes after any leading blanks, ahead
// up to 5,000 bytes after them. Text begins with "solid" (any letter case); of a longer
// look-ahead the first 1,000 bytes are not examined (a model name may hold any byte).
bool IsBinary(std::string_view first5, std::string_view ahead);

}  // namespace tessivar::stl
