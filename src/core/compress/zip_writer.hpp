// A streaming zip writer: members go out one after another through a sink, never seeking back
// (sizes and CRC follow each member in a data descriptor), so the same writer serves files on
// disk and pipes. Zip64 records are added when sizes, offsets or the member count need them.
// One writer at a time: callers serialise access.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"

namespace tessivar::compress {

struct ZipMember {
  std::string name;          // "/" separated; a name ending in "/" is a folder (stored, empty)
  bool hasTime = false;      // with a time: DOS date and time plus an extended-timestamp field
  std::time_t mtime = 0;     // seconds since the epoch, shown in local time
  bool hasMode = false;      // with a mode: Unix file mode in the external attributes
  uint32_t mode = 0;         // st_mode bits (type and permissions)
};

// A member's data deflated ahead of time, so that many tasks can compress members at once and
// one writer adds them afterwards (AddDeflated).
struct DeflatedData {
  std::string raw;    // the raw DEFLATE stream
  uint32_t crc = 0;   // CRC-32 of the uncompressed data
  uint64_t size = 0;  // uncompressed bytes
};

// Deflates data as a ZipWriter of the same level would (1: the vectorised deflater).
Result<DeflatedData> DeflateForZip(std::string_view data, int level);

class ZipWriter {
 public:
  using Sink = std::function<Status(const char* data, size_t n)>;

  // level: the DEFLATE level of file members, 1 fastest to 9 best. Level 1 uses the
  // vectorised deflater (several times faster than zlib's level 1 on image data, and no
  // larger); the others use zlib.
  ZipWriter(Sink sink, int level, size_t bufferSize);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Starts a member; the previous one is ended first.
  Status Begin(const ZipMember& m);
  Status Write(const char* data, size_t n);
  // Ends the open member (its compressed data and data descriptor).
  Status End();
  // Adds a whole file member whose data was deflated ahead of time; the previous member is
  // ended first. The archive is the same as if the data had gone through Begin and Write.
  Status AddDeflated(const ZipMember& m, const DeflatedData& d);
  // Ends the open member, writes the central directory and flushes. The writer is done.
  Status Finish();
  // The first error met; once set, every call returns it.
  const Status& State() const { return err_; }

 private:
  struct Entry {
    std::string name;
    uint16_t creator, flags, method, time, date;
    uint32_t crc, externalAttrs;
    uint64_t csize, usize, offset;
    std::string extra;
  };
  Status header(const ZipMember& m);
  Status descriptor();
  Status put(const char* data, size_t n);
  Status put(const std::string& s) { return put(s.data(), s.size()); }
  Status flush();
  Status fail(Status s);
  Status deflateChunk(const char* data, size_t n, bool finish);

  Sink sink_;
  int level_;
  std::vector<char> buf_;
  size_t used_ = 0;
  uint64_t offset_ = 0;  // bytes handed to put() so far
  std::vector<Entry> entries_;
  bool open_ = false;
  bool finished_ = false;
  std::unique_ptr<class RawDeflater> deflater_;
  Status err_;
};

}  // namespace tessivar::compress
