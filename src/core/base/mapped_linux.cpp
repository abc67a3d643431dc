/*
 * Maps a whole file with mmap and hands the mapping to a move-only owner. Open measures the file,
 * maps it and closes the descriptor; the destructor and move assignment unmap what the object
 * holds.
 */
#include "core/base/mapped.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tessivar {

Result<MappedFile> MappedFile::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(SysError("open " + path + ": ", errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first, since close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return Fail(SysError("stat " + path + ": ", err));
  }
  MappedFile m;
  // mmap refuses a length of zero, so an empty file leaves a null pointer and no bytes, which the
  // destructor skips.
  if (st.st_size > 0) {
    void* p = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
      const int err = errno;
      ::close(fd);
      return Fail(SysError("mmap " + path + ": ", err));
    }
    // Parsers read the bytes front to back.
    (void)::madvise(p, size_t(st.st_size), MADV_SEQUENTIAL);
    m.p_ = p;
    m.n_ = size_t(st.st_size);
  }
  ::close(fd);  // the mapping keeps the file
  return m;
}

MappedFile::~MappedFile() {
  if (p_) ::munmap(p_, n_);
}

MappedFile::MappedFile(MappedFile&& o) noexcept
    : p_(std::exchange(o.p_, nullptr)), n_(std::exchange(o.n_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& o) noexcept {
  if (this != &o) {
    if (p_) ::munmap(p_, n_);
    p_ = std::exchange(o.p_, nullptr);
    n_ = std::exchange(o.n_, 0);
  }
  return *this;
}

}  // namespace tessivar
