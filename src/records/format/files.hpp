// Small file helpers of the job records.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/base/error.hpp"

namespace tessivar::format {

// Size in bytes, 0 when the file cannot be examined.
int64_t FileSize(const std::string& path);
// (size, true) when the path can be examined, else (0, false).
std::pair<int64_t, bool> FileExists(const std::string& path);
// Copies source to destination (created or emptied, mode 0666 before the umask).
Status CopyFile(const std::string& source, const std::string& destination);

}  // namespace tessivar::format
