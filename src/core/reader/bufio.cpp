/*
 * Moves bytes through fixed-size buffers and steps through lists of shared blocks. In BufReader
 * the unread bytes lie between pos_ and end_; Read, Peek and ReadLine call fill when they need
 * more, and fill uses rawRead, which hides whether the source is memory or a descriptor. BufWriter
 * works the other way and needs a final Flush to send what is left.
 */
#include "core/reader/bufio.hpp"

#include "core/base/file.hpp"

#include <algorithm>
#include <cstring>

namespace tessivar::reader {

Result<size_t> BufReader::rawRead(char* dst, size_t n) {
  if (isMem_) {
    // At the end of the block k is 0, which the callers take as the end of the input.
    const size_t k = std::min(n, memLen_ - memPos_);
    if (k > 0) std::memcpy(dst, mem_ + memPos_, k);
    memPos_ += k;
    return k;
  }
  auto r = os::Read(fd_, dst, n);
  if (!r) return os::Named("read: ", r.error());
  return r;
}

// Moves the unread bytes to the front to make room, which invalidates a view handed out by Peek. A
// full buffer causes no read.
Status BufReader::fill() {
  if (pos_ > 0 && pos_ < end_) std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
  end_ -= pos_;
  pos_ = 0;
  if (!eof_ && end_ < buf_.size()) {
    // One read per fill, like a plain buffered reader.
    auto r = rawRead(buf_.data() + end_, buf_.size() - end_);
    if (!r) return r.error();
    if (*r == 0) eof_ = true;
    end_ += *r;
  }
  return Ok();
}

Result<size_t> BufReader::Read(char* dst, size_t n) {
  if (n == 0) return size_t(0);
  if (pos_ == end_) {
    // Large reads bypass the buffer.
    if (n >= buf_.size()) {
      // Goes straight to dst only while the buffer is empty, so no buffered bytes are overtaken.
      auto r = rawRead(dst, n);
      if (r && *r == 0) eof_ = true;
      return r;
    }
    TESSIVAR_TRY(fill());
    if (pos_ == end_) return size_t(0);
  }
  const size_t k = std::min(n, end_ - pos_);
  std::memcpy(dst, buf_.data() + pos_, k);
  pos_ += k;
  return k;
}

Status BufReader::ReadFull(char* dst, size_t n) {
  size_t got = 0;
  while (got < n) {
    auto r = Read(dst + got, n - got);
    if (!r) return r.error();
    if (*r == 0) return Error("unexpected EOF");
    got += *r;
  }
  return Ok();
}

Result<std::string_view> BufReader::Peek(size_t n) {
  n = std::min(n, buf_.size());
  while (end_ - pos_ < n && !eof_) {
    const size_t before = end_ - pos_;
    TESSIVAR_TRY(fill());
    if (end_ - pos_ == before && eof_) break;
  }
  return std::string_view(buf_.data() + pos_, std::min(n, end_ - pos_));
}

Result<bool> BufReader::ReadLine(std::string& line) {
  line.clear();
  bool any = false;
  for (;;) {
    if (pos_ == end_) {
      TESSIVAR_TRY(fill());
      if (pos_ == end_) break;
    }
    // Lets a last line without "\n" count: "a\r\nb" gives "a", then "b", then false.
    any = true;
    const char* start = buf_.data() + pos_;
    const void* nl = std::memchr(start, '\n', end_ - pos_);
    if (nl) {
      const size_t k = size_t(static_cast<const char*>(nl) - start);
      line.append(start, k);
      pos_ += k + 1;
      // Checked on the joined line, because "\r" and "\n" may arrive in different fills.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    line.append(start, end_ - pos_);
    pos_ = end_;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

BufWriter BufWriter::ToFd(int fd, size_t size) {
  return BufWriter([fd](const char* p, size_t n) { return tessivar::WriteAll(fd, p, n, "file"); }, size);
}

BufWriter BufWriter::ToString(std::string& out, size_t size) {
  return BufWriter(
      [&out](const char* p, size_t n) {
        out.append(p, n);
        return Ok();
      },
      size);
}

void BufWriter::Write(const void* data, size_t n) {
  if (!err_) return;
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    // Large writes skip the buffer only when it is empty, which keeps the order. With 100 of 4096
    // bytes held, a write of 5000 adds 3996, sends the full buffer and keeps 1004.
    if (n_ == 0 && n >= buf_.size()) {
      err_ = sink_(p, n);
      return;
    }
    const size_t k = std::min(n, buf_.size() - n_);
    std::memcpy(buf_.data() + n_, p, k);
    n_ += k;
    p += k;
    n -= k;
    if (n_ == buf_.size()) {
      err_ = sink_(buf_.data(), n_);
      n_ = 0;
      if (!err_) return;
    }
  }
}

Status BufWriter::Flush() {
  if (!err_) return err_;
  if (n_ > 0) {
    err_ = sink_(buf_.data(), n_);
    n_ = 0;
  }
  return err_;
}

PartsReader::PartsReader(std::vector<std::shared_ptr<const std::string>> parts)
    : parts_(std::move(parts)) {
  for (const auto& p : parts_) size_ += p->size();
}

Result<size_t> PartsReader::Read(char* dst, size_t n) {
  size_t got = 0;
  while (got < n && part_ < parts_.size()) {
    const std::string& p = *parts_[part_];
    const size_t k = std::min(n - got, p.size() - off_);
    std::memcpy(dst + got, p.data() + off_, k);
    got += k;
    off_ += k;
    // An empty block gives k = 0 and is stepped over here, so it does not look like the end.
    if (off_ == p.size()) {
      ++part_;
      off_ = 0;
    }
  }
  return got;
}

Result<std::string> PartsReader::ReadAll() {
  std::string out;
  // off_ skips what Read already took from the current block and is zero for the later ones.
  for (; part_ < parts_.size(); ++part_, off_ = 0) out.append(*parts_[part_], off_);
  return out;
}

}  // namespace tessivar::reader
