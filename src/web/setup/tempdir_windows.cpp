#include "web/setup/tempfiles.hpp"

namespace tessivar::setup {

// The folder GetTempPath names, without its trailing separator: some of MinGW's filesystem
// calls (std::filesystem::equivalent among them) do not find a folder named with one.
std::filesystem::path TempDir() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::temp_directory_path(ec);
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

}  // namespace tessivar::setup
