// A file's bytes mapped read-only into memory. The pages come from the page cache as they are
// touched and are never copied into the process's own memory, so a large spooled upload is
// parsed where it lies. The file must not shrink while it is mapped (reading past its new end
// is a fault): map only files this process owns.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace tessivar {

class MappedFile {
 public:
  // Errors "open <path>: <reason>" (as an open for reading gives them) and "mmap <path>:
  // <reason>". An empty file maps to no bytes.
  static Result<MappedFile> Open(const std::string& path);
  MappedFile() = default;
  ~MappedFile();
  MappedFile(MappedFile&& o) noexcept;
  MappedFile& operator=(MappedFile&& o) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::string_view Bytes() const { return {static_cast<const char*>(p_), n_}; }

 private:
  void* p_ = nullptr;
  size_t n_ = 0;
};

}  // namespace tessivar
