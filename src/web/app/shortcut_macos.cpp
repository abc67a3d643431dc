#include <mach-o/dyld.h>
#include <unistd.h>

#include <vector>

#include "web/app/shortcut_posix.hpp"

namespace tessivar::app {

Result<std::filesystem::path> ExecutablePath() {
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buf(size + 1, '\0');
  if (size == 0 || _NSGetExecutablePath(buf.data(), &size) != 0) return Fail("cannot find executable path");
  std::filesystem::path p(buf.data());
  // A path given relative at start is taken from the folder the process was started in.
  std::error_code ec;
  if (p.is_relative()) p = std::filesystem::absolute(p, ec);
  if (ec) return Fail("cannot find executable path");
  return p;
}

}  // namespace tessivar::app
