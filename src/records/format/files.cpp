#include "records/format/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "records/format/multicure.hpp"

namespace tessivar::format {

const field::Table<MultiCure>& MultiCure::Fields() {
  using T = MultiCure;
  static const field::Table<T> t = field::Table<T>()
                                       .Add("StartX", &T::StartX)
                                       .Add("StartY", &T::StartY)
                                       .Add("Width", &T::Width)
                                       .Add("Height", &T::Height)
                                       .Add("X", &T::X)
                                       .Add("Y", &T::Y)
                                       .Add("MultiCureGap", &T::MultiCureGap)
                                       .Add("Count", &T::Count);
  return t;
}

std::pair<int64_t, bool> FileExists(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {0, false};
  return {int64_t(st.st_size), true};
}

int64_t FileSize(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  int64_t size = ::fstat(fd, &st) == 0 ? int64_t(st.st_size) : 0;
  ::close(fd);
  return size;
}

Status CopyFile(const std::string& source, const std::string& destination) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Error::Wrap("error opening src file ", SysError("open " + source + ": ", errno));
  int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return Error::Wrap("error creating dest ", SysError("open " + destination + ": ", e));
  }
  char buf[2048];
  Status result = Ok();
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = Error::Wrap("error copy src to dest ", SysError("read " + source + ": ", errno));
      break;
    }
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out, buf + off, size_t(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        result =
            Error::Wrap("error copy src to dest ", SysError("write " + destination + ": ", errno));
        break;
      }
      off += w;
    }
    if (!result) break;
  }
  ::close(in);
  if (::close(out) != 0 && result)
    result = Error::Wrap("error closing dest file ", SysError("close " + destination + ": ", errno));
  return result;
}

}  // namespace tessivar::format
