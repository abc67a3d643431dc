// Reading an editor API request's multipart form: a form file as bytes or as a JSON document,
// and a form value as a number. The error texts are the ones the web application shows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/json/json.hpp"
#include "core/mesh/mesh.hpp"
#include "web/server/context.hpp"

namespace tessivar::upload {

// The bytes of the form file. Errors "reading upload as bytes: %w" (no such part, or no
// multipart form) and "open upload as bytes: %w"; a failed copy returns its error (the bytes
// read until then are dropped: callers treat any error as a failure).
Result<std::string> AsBytes(server::Context& c, std::string_view name);

// The form file as a mesh in the mesh buffer form: the first mesh of the buffer, sorted and
// with its box, as the mesh parser gives it. The form is parsed with no memory for file parts
// (every non-empty part goes to a temporary file), and the part is parsed from that file
// mapped into memory, never read into a copy. An empty part is an empty mesh. Failures
// are HTTP errors (500) carrying the text of the bytes' error or of the parser's.
Result<mesh::Mesh> AsMeshBuffer(server::Context& c, std::string_view name);

// The form file read as an STL model (binary or ASCII); kind is not used. The part is read
// where the form keeps it (memory or its temporary file), never copied whole. A file the STL
// reader cannot read whole is an error, not a mesh of made-up facets.
// Errors "reading upload as bytes: %w", "open upload as bytes: %w" and the reader's own.
Result<mesh::Mesh> STLAsMesh(server::Context& c, std::string_view name, std::string_view kind = "stl");

// The largest JSON part decoded (support points, holes, settings): larger ones fail with
// ErrBodyTooLarge ("parsing json file error: request body too large") before they are read.
inline constexpr uint64_t kMaxJSONPart = uint64_t(64) << 20;

// The form file decoded as JSON by the record's own reader (which matches keys exactly first,
// then without regard to case, ignores unknown keys and leaves missing ones as they were).
// Errors "parsing json file error: %w" and "unmarshal json file error: %w".
Status AsJSONFile(server::Context& c, std::string_view name,
                  const std::function<Status(const json::Json&)>& decode);
// The form file as a JSON value.
Result<json::Json> AsJSON(server::Context& c, std::string_view name);

// Form values as numbers. An empty or absent value is logged (module "web", level Error) and
// fails with "expected parameter is not set: <name>" (Float32: followed by " : " and the value).
Result<uint32_t> Uint32(server::Context& c, std::string_view name);  // "parsing uint32 failed: %w, value: %s"
Result<int32_t> Int(server::Context& c, std::string_view name);
// Non-finite values ("NaN", "Inf") are refused like any text that is no number.
Result<float> Float32(server::Context& c, std::string_view name);

// The number parsers on their own (base 10; "+" allowed for signed and float numbers).
Result<uint32_t> ParseUint32(std::string_view s);
Result<int32_t> ParseInt32(std::string_view s);
Result<float> ParseFloat32(std::string_view s);

}  // namespace tessivar::upload
