// Reading zip archives (plate archives, the 3MF text fallback) through libzip: members by
// position, their permission bits, and their bytes read in bounded pieces.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"

struct zip;

namespace tessivar::unzip {

struct Member {
  std::string Name;
  uint64_t Size = 0;   // uncompressed size as the archive states it
  uint32_t Mode = 0;   // permission bits recorded for the member (0 when none)
  uint64_t Index = 0;
};

class Archive {
 public:
  // Opens a zip file; "cannot open zip archive <path>: <reason>".
  static Result<Archive> Open(const std::string& path);
  // Opens zip data in memory that outlives the archive.
  static Result<Archive> FromBytes(std::string_view data);

  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) noexcept;
  ~Archive();

  // The members in archive order.
  const std::vector<Member>& Members() const { return members_; }
  // Passes the member's bytes to sink in pieces of at most bufSize bytes; a sink error or a
  // damaged member (bad CRC, short data) stops the copy and is returned. More than limit
  // bytes is an error too.
  Status Copy(const Member& m, const std::function<Status(const char*, size_t)>& sink,
              size_t bufSize = 65536, uint64_t limit = UINT64_MAX) const;
  // The whole member, at most limit bytes.
  Result<std::string> ReadAll(const Member& m, uint64_t limit) const;

 private:
  Archive() = default;
  Status list();
  ::zip* z_ = nullptr;
  std::vector<Member> members_;
};

}  // namespace tessivar::unzip
