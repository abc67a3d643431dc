// The mapped file through a file mapping object; the view keeps the file and the mapping
// alive once their handles are closed, as the descriptor is closed on Linux.
#include <windows.h>

#include <utility>

#include "core/base/mapped.hpp"

namespace tessivar {
namespace {

Error lastError(const std::string& context) {
  return Error(context + "error " + std::to_string(::GetLastError()));
}

}  // namespace

Result<MappedFile> MappedFile::Open(const std::string& path) {
  const HANDLE f = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (f == INVALID_HANDLE_VALUE) return Fail(lastError("open " + path + ": "));
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(f, &size)) {
    Error e = lastError("stat " + path + ": ");
    ::CloseHandle(f);
    return Fail(e);
  }
  MappedFile m;
  if (size.QuadPart > 0) {
    const HANDLE map = ::CreateFileMappingA(f, nullptr, PAGE_READONLY, 0, 0, nullptr);
    void* p = map ? ::MapViewOfFile(map, FILE_MAP_READ, 0, 0, 0) : nullptr;
    if (!p) {
      Error e = lastError("mmap " + path + ": ");
      if (map) ::CloseHandle(map);
      ::CloseHandle(f);
      return Fail(e);
    }
    ::CloseHandle(map);
    m.p_ = p;
    m.n_ = size_t(size.QuadPart);
  }
  ::CloseHandle(f);
  return m;
}

MappedFile::~MappedFile() {
  if (p_) ::UnmapViewOfFile(p_);
}

MappedFile::MappedFile(MappedFile&& o) noexcept
    : p_(std::exchange(o.p_, nullptr)), n_(std::exchange(o.n_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& o) noexcept {
  if (this != &o) {
    if (p_) ::UnmapViewOfFile(p_);
    p_ = std::exchange(o.p_, nullptr);
    n_ = std::exchange(o.n_, 0);
  }
  return *this;
}

}  // namespace tessivar
