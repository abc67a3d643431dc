#include "core/reader/reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace tessivar::reader {

Result<OpenedFile> FileReader(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::Wrap("error opening file for reader ", SysError("open " + path + ": ", errno));
  OpenedFile out;
  out.file = std::make_shared<File>(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    out.file.reset();  // closed again
    return Error::Wrap("error reading file stat on reader ", SysError("stat " + path + ": ", err));
  }
  out.size = static_cast<int64_t>(st.st_size);
  out.reader = std::make_shared<BufReader>(fd, 4096);
  return out;
}

}  // namespace tessivar::reader
