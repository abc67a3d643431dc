// The instance calls of Linux and macOS. Included by exactly one platform file of a build, which
// adds only how a stat names the status change time.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "web/setup/instance.hpp"

namespace tessivar::setup {

int64_t ChangeTime(const struct stat& st);

HeldFile::~HeldFile() {
  if (h_ != -1) ::close(int(h_));
}

Result<HeldFile> CreateHeld(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return Fail(SysError("open " + path.string() + ": ", errno));
  HeldFile held{intptr_t(fd)};
  int r;
  do r = ::flock(fd, LOCK_EX | LOCK_NB);
  while (r != 0 && errno == EINTR);
  if (r != 0) {
    const int e = errno;
    ::unlink(path.c_str());
    return Fail(SysError("lock " + path.string() + ": ", e));
  }
  return held;
}

bool IsHeld(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  int r;
  do r = ::flock(fd, LOCK_SH | LOCK_NB);
  while (r != 0 && errno == EINTR);
  const bool held = r != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // drops the probe's own lock, if it got one
  return held;
}

std::optional<int64_t> BornAt(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return ChangeTime(st);
}

bool ProcessRuns(int pid) {
  if (pid <= 0) return false;
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace tessivar::setup
