#include "core/base/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

namespace tessivar {
namespace {

// A link is replaced through its target, as writing in place would.
std::string resolveTarget(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  std::error_code ec;
  auto real = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : real.string();
}

}  // namespace

Status WriteAll(int fd, const char* data, size_t n, const std::string& path) {
  while (n > 0) {
    const ssize_t k = ::write(fd, data, n);
    if (k < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError("write " + path + ": ", errno));
    }
    data += k;
    n -= static_cast<size_t>(k);
  }
  return Ok();
}

Result<size_t> ReadFileAt(int fd, uint64_t offset, char* buf, size_t n, std::string_view name) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, buf + got, n - got, off_t(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError("read " + std::string(name) + ": ", errno));
    }
    if (r == 0) break;
    got += size_t(r);
  }
  return got;
}

Result<std::string> ReadFileAt(int fd, uint64_t offset, size_t n, std::string_view name) {
  std::string out(n, '\0');
  auto got = ReadFileAt(fd, offset, out.data(), n, name);
  if (!got) return got.error();
  out.resize(*got);
  return out;
}

Result<std::string> ReadFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(SysError("open " + path + ": ", errno));
  std::string out;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t k = ::read(fd, buf, sizeof buf);
    if (k < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return Fail(SysError("read " + path + ": ", err));
    }
    if (k == 0) break;
    out.append(buf, static_cast<size_t>(k));
  }
  ::close(fd);
  return out;
}

Status WriteFileAtomic(const std::string& path, std::string_view data) {
  static std::atomic<unsigned> counter{0};
  const std::string target = resolveTarget(path);
  const std::filesystem::path tp(target);
  // Hidden, and unique among the threads and processes that may replace the same file at once.
  std::string name = tp.filename().string();
  name.insert(0, 1, '.');
  name.append(".tmp").append(std::to_string(::getpid())).append("_");
  name.append(std::to_string(counter++));
  const std::string tmp = (tp.parent_path() / name).string();
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return Fail(SysError("open " + tmp + ": ", errno));
  Status s = WriteAll(fd, data.data(), data.size(), tmp);
  struct stat old{};
  if (s && ::stat(target.c_str(), &old) == 0 && ::fchmod(fd, old.st_mode & 07777) != 0)
    s = Fail(SysError("chmod " + tmp + ": ", errno));
  if (s && ::fsync(fd) != 0) s = Fail(SysError("sync " + tmp + ": ", errno));
  if (::close(fd) != 0 && s) s = Fail(SysError("close " + tmp + ": ", errno));
  if (s && ::rename(tmp.c_str(), target.c_str()) != 0)
    s = Fail(SysError("rename " + tmp + " " + target + ": ", errno));
  if (!s) {
    ::unlink(tmp.c_str());
    return s;
  }
  // Make the rename itself durable.
  const std::string dir = tp.parent_path().empty() ? "." : tp.parent_path().string();
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Ok();
}

}  // namespace tessivar
