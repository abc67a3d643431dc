// Raw DEFLATE (RFC 1951, no zlib or gzip wrapper) for the mesh pack.
#pragma once

#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace tessivar::tri::detail {

Result<std::string> Deflate(std::string_view data, int level);
Result<std::string> Inflate(std::string_view data);

}  // namespace tessivar::tri::detail
