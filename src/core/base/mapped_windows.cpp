// The mapped file through a file mapping object; the view keeps the file and the mapping
// alive once their handles are closed, as the descriptor is closed on Linux. The file is
// opened as every other file is (os.hpp), so the errors and the sharing are the same.
#include <io.h>
#include <windows.h>

#include <utility>

#include "core/base/mapped.hpp"
#include "core/os/os.hpp"
#include "core/os/os_windows.hpp"

namespace tessivar {

Result<MappedFile> MappedFile::Open(const std::string& path) {
  auto f = os::OpenFile(path, os::Open::kRead);
  if (!f) return Fail(os::Named("open " + path + ": ", f.error()));
  const HANDLE h = HANDLE(::_get_osfhandle(f->Fd()));
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(h, &size)) return Fail(SysError("stat " + path + ": ", os::windows::ErrnoOf(::GetLastError())));
  MappedFile m;
  if (size.QuadPart > 0) {
    const HANDLE map = ::CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
    void* p = map ? ::MapViewOfFile(map, FILE_MAP_READ, 0, 0, 0) : nullptr;
    const DWORD err = ::GetLastError();
    if (map) ::CloseHandle(map);
    if (!p) return Fail(SysError("mmap " + path + ": ", os::windows::ErrnoOf(err)));
    m.p_ = p;
    m.n_ = size_t(size.QuadPart);
  }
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
