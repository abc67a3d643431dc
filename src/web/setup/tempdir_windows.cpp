#include "web/setup/tempfiles.hpp"

namespace tessivar::setup {

std::filesystem::path TempDir() {
  std::error_code ec;
  return std::filesystem::temp_directory_path(ec);
}

}  // namespace tessivar::setup
