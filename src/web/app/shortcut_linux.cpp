/*
 * Finds the running executable through the kernel's /proc/self/exe link, whatever name or folder
 * it was started from.
 */
#include <unistd.h>

#include <cerrno>

#include "web/app/shortcut_posix.hpp"

namespace tessivar::app {

Result<std::filesystem::path> ExecutablePath() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return Fail("cannot find executable path");
  return p;
}

}  // namespace tessivar::app
