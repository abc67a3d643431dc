// What format readers read from and writers write to.
// - Input: positioned reads of a file of known size (an open file, or bytes in memory for
//   tests and fuzzing). ReadAll reads the whole input, refusing one beyond a cap.
// - Output: a byte sink. FileOutput buffers and reports every write, flush and close failure,
//   so a full disk is never taken for success; StringOutput collects bytes in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"

namespace tessivar::vatpress {

class Input {
 public:
  virtual ~Input() = default;
  // Reads up to n bytes at offset; fewer only at the end of the input.
  virtual Result<size_t> ReadAt(char* buf, size_t n, uint64_t offset) const = 0;
};

class MemoryInput final : public Input {
 public:
  explicit MemoryInput(std::string_view data) : data_(data) {}
  Result<size_t> ReadAt(char* buf, size_t n, uint64_t offset) const override;

 private:
  std::string_view data_;
};

// Reads an open descriptor with pread; the descriptor stays the caller's.
class FileInput final : public Input {
 public:
  FileInput(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  Result<size_t> ReadAt(char* buf, size_t n, uint64_t offset) const override;

 private:
  int fd_;
  std::string path_;
};

// The largest input a reader takes whole into memory.
inline constexpr uint64_t kMaxInputBytes = uint64_t(16) << 30;

// All size bytes of the input; a size beyond cap, or an input shorter than size, is an error.
Result<std::string> ReadAll(const Input& in, int64_t size, uint64_t cap = kMaxInputBytes);

class Output {
 public:
  virtual ~Output() = default;
  virtual Status Write(const char* data, size_t n) = 0;
  Status Write(std::string_view s) { return Write(s.data(), s.size()); }
};

class StringOutput final : public Output {
 public:
  Status Write(const char* data, size_t n) override {
    Bytes.append(data, n);
    return Ok();
  }
  using Output::Write;
  std::string Bytes;
};

// A buffered writer on a descriptor it does not own: small writes are gathered, writes of an
// eighth of the buffer or more go straight through after what is buffered. Flush hands every
// buffered byte to the system; the first failure sticks and is returned by every later call.
class FileOutput final : public Output {
 public:
  FileOutput(int fd, std::string path, size_t bufferSize = 1 << 20);
  ~FileOutput() override = default;
  Status Write(const char* data, size_t n) override;
  using Output::Write;
  Status Flush();

 private:
  int fd_;
  std::string path_;
  std::vector<char> buf_;
  size_t used_ = 0;
  Status err_;
};

}  // namespace tessivar::vatpress
