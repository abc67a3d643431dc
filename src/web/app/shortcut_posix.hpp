// The desktop entry of Linux and macOS. Included by exactly one platform file of a build (the
// Linux or the macOS one), which adds only the executable's path.
#pragma once

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "web/app/shortcut.hpp"

namespace tessivar::app {

Status WriteDesktopEntry(const std::filesystem::path& home, std::string_view name, const std::filesystem::path& exe) {
  const std::filesystem::path file = home / "Desktop" / (std::string(name) + ".desktop");
  // An existing entry is emptied here; the umask narrows 0666 for a new one, and the fchmod below
  // sets the final mode.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Fail(SysError("open " + file.string() + ": ", errno));
  const std::string text = DesktopEntry(name, exe);
  Status st;
  size_t at = 0;
  // One write may take fewer bytes than asked: if 120 of 200 are taken, the next round sends the
  // remaining 80 from offset 120.
  while (at < text.size()) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0) {
      if (errno == EINTR) continue;
      st = Fail(SysError("write " + file.string() + ": ", errno));
      break;
    }
    at += size_t(n);
  }
  // Runs only after the whole text is written; unlike the mode given to open, this one is not cut
  // by the umask.
  if (st && ::fchmod(fd, 0755) != 0) st = Fail(SysError("chmod " + file.string() + ": ", errno));
  // The descriptor is closed on the failure path too, but an earlier error is kept over one from
  // close.
  if (::close(fd) != 0 && st) st = Fail(SysError("close " + file.string() + ": ", errno));
  return st;
}

Result<std::filesystem::path> HomeFolder() {
  // An unset or empty HOME falls through to the user's entry in the password database.
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
    return std::filesystem::path(pw->pw_dir);
  return Fail("cannot find the home folder");
}

Status CreateShortcut(std::string_view name) {
  Result<std::filesystem::path> exe = ExecutablePath();
  if (!exe) return Fail(exe.error());
  Result<std::filesystem::path> home = HomeFolder();
  if (!home) return Fail(home.error());
  return WriteDesktopEntry(*home, name, *exe);
}

}  // namespace tessivar::app
