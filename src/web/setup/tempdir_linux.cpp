/*
 * Reads TMPDIR on every call, treating unset and empty alike as "/tmp".
 */
#include <cstdlib>

#include "web/setup/tempfiles.hpp"

namespace tessivar::setup {

std::filesystem::path TempDir() {
  const char* t = std::getenv("TMPDIR");
  return (t && *t) ? std::filesystem::path(t) : std::filesystem::path("/tmp");
}

}  // namespace tessivar::setup
