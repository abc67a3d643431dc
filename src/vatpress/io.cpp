/*
 * Moves bytes between format code and its source or sink. Reads carry explicit offsets, and
 * ReadAll repeats them until a whole file is in one string. FileOutput shares one sticky status
 * between Write and Flush, and a writer must end with Flush, since the destructor writes nothing
 * out.
 */
#include "vatpress/io.hpp"

#include <cerrno>
#include <cstring>

#include "core/base/file.hpp"

namespace tessivar::vatpress {

Result<size_t> MemoryInput::ReadAt(char* buf, size_t n, uint64_t offset) const {
  if (offset >= data_.size()) return size_t(0);
  const size_t k = std::min<uint64_t>(n, data_.size() - offset);
  std::memcpy(buf, data_.data() + offset, k);
  return k;
}

Result<size_t> FileInput::ReadAt(char* buf, size_t n, uint64_t offset) const {
  return ReadFileAt(fd_, offset, buf, n, path_);
}

Result<std::string> ReadAll(const Input& in, int64_t size, uint64_t cap) {
  if (size < 0) return Fail(ErrorKind::kBadInput, "input size " + std::to_string(size) + " is negative");
  if (uint64_t(size) > cap) {
    return Fail(ErrorKind::kTooLarge, "input of " + std::to_string(size) + " bytes is larger than the " +
                std::to_string(cap) + " bytes a printer file may have");
  }
  std::string data(size_t(size), '\0');
  size_t at = 0;
  // A read may return fewer bytes than asked, so the loop goes on from at; zero bytes before size
  // is reached means the input is shorter than declared.
  while (at < data.size()) {
    auto r = in.ReadAt(data.data() + at, data.size() - at, at);
    if (!r) return r.error();
    if (*r == 0) {
      return Fail(ErrorKind::kBadInput, "unexpected end of input: " + std::to_string(at) + " of " + std::to_string(size) +
                  " bytes");
    }
    at += *r;
  }
  return data;
}

FileOutput::FileOutput(int fd, std::string path, size_t bufferSize)
    : fd_(fd), path_(std::move(path)), buf_(std::max<size_t>(bufferSize, 4096)) {}

Status FileOutput::Write(const char* data, size_t n) {
  if (!err_) return err_;
  // A large write (a layer's runs) goes straight to the system behind what is buffered, not
  // through a copy: a file of hundreds of MB is mostly such writes.
  if (n >= buf_.size() / 8) {
    TESSIVAR_TRY(Flush());
    err_ = WriteAll(fd_, data, n, path_);
    return err_;
  }
  // n is under an eighth of the buffer here, so it fits once Flush has emptied it.
  if (used_ + n > buf_.size()) TESSIVAR_TRY(Flush());
  std::memcpy(buf_.data() + used_, data, n);
  used_ += n;
  return Ok();
}

Status FileOutput::Flush() {
  if (!err_) return err_;
  if (used_ == 0) return Ok();
  err_ = WriteAll(fd_, buf_.data(), used_, path_);
  // Emptied even on failure: err_ then stops later calls, so these bytes are not sent twice.
  used_ = 0;
  return err_;
}

}  // namespace tessivar::vatpress
