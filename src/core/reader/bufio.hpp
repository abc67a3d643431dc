// Buffered byte input and output over files and memory, and a stream that yields a list of
// byte blocks one after another without joining them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/os/os.hpp"

namespace tessivar::reader {

// An open file descriptor, closed when the value goes away.
using File = os::File;

// Reads through a buffer from a file descriptor that it does not own.
class BufReader {
 public:
  explicit BufReader(int fd, size_t size = 4096) : fd_(fd), buf_(size) {}
  // Reads from bytes in memory that outlive the reader (uploaded data, fuzz input).
  static BufReader FromBytes(std::string_view data, size_t size = 4096) {
    BufReader r(-1, size);
    r.mem_ = data.data();
    r.memLen_ = data.size();
    r.isMem_ = true;
    return r;
  }
  // Bytes read into dst, at most n; 0 only at the end of the input.
  Result<size_t> Read(char* dst, size_t n);
  // Exactly n bytes; "unexpected EOF" when the input ends first.
  Status ReadFull(char* dst, size_t n);
  // Up to n bytes ahead without consuming them (n is limited to the buffer size).
  Result<std::string_view> Peek(size_t n);
  // One line without its "\n" (and "\r"); false at the end of the input.
  Result<bool> ReadLine(std::string& line);

 private:
  Status fill();
  // One read from the source: the descriptor or the memory block.
  Result<size_t> rawRead(char* dst, size_t n);
  int fd_;
  const char* mem_ = nullptr;
  size_t memLen_ = 0, memPos_ = 0;
  bool isMem_ = false;
  std::vector<char> buf_;
  size_t pos_ = 0, end_ = 0;
  bool eof_ = false;
};

// Collects small writes into a buffer and passes full buffers to a sink. The first error
// sticks: later writes are dropped and Flush returns it.
class BufWriter {
 public:
  using Sink = std::function<Status(const char*, size_t)>;
  explicit BufWriter(Sink sink, size_t size = 4096) : sink_(std::move(sink)), buf_(size) {}
  // A writer into a file descriptor that it does not own.
  static BufWriter ToFd(int fd, size_t size = 4096);
  // A writer that appends to a string that outlives it.
  static BufWriter ToString(std::string& out, size_t size = 4096);

  void Write(const void* data, size_t n);
  void Write(std::string_view s) { Write(s.data(), s.size()); }
  Status Flush();
  const Status& Err() const { return err_; }

 private:
  Sink sink_;
  std::vector<char> buf_;
  size_t n_ = 0;
  Status err_;
};

// A stream over blocks that are read one after another. The blocks are shared, so the
// stream stays valid however long it is kept.
class PartsReader {
 public:
  PartsReader() = default;
  explicit PartsReader(std::vector<std::shared_ptr<const std::string>> parts);

  // Bytes read; 0 at the end.
  Result<size_t> Read(char* dst, size_t n);
  // The rest joined into one string.
  Result<std::string> ReadAll();
  // Total bytes of all blocks.
  uint64_t Size() const { return size_; }
  // The blocks, for writers that send them without copying.
  const std::vector<std::shared_ptr<const std::string>>& Parts() const { return parts_; }

 private:
  std::vector<std::shared_ptr<const std::string>> parts_;
  size_t part_ = 0, off_ = 0;
  uint64_t size_ = 0;
};

}  // namespace tessivar::reader
