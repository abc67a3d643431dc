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
// lets a binary file's count be refused before any allocation); 0 or less when unknown.
// Errors: "Too many triangles", a truncated header or data ("binary STL is truncated: ..."),
// a non-finite coordinate, a read failure.
Result<STL> Parse(std::shared_ptr<reader::BufReader> r, int64_t size);

// Whether the data that starts with head (its first 5 bytes already read: first5, then up
// to 5,000 more bytes in ahead) is binary.
bool IsBinary(std::string_view first5, std::string_view ahead);

}  // namespace tessivar::stl
