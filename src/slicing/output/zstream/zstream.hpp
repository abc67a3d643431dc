// Byte sinks and zlib stream writers (RFC 1950 around DEFLATE). Level 1, the level every layer
// image is written at, goes through ISA-L's igzip, many times faster than zlib's level 1 and
// as small on layer images; the other levels go through zlib. Any conforming stream serves:
// what readers depend on is the inflated bytes. igzip's bytes are not even fixed for fixed
// input: now and then it picks another, equally valid match depending on where in memory its
// stream state lies, so the same image can give a file a byte longer or shorter in another
// process. Compare decoded data, never compressed bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/base/error.hpp"

namespace tessivar::zstream {

// Where encoded bytes go. A write either takes all the bytes or fails.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual Status Write(const uint8_t* p, size_t n) = 0;
  Status Write(std::span<const uint8_t> b) { return Write(b.data(), b.size()); }
};

// Collects everything in memory.
class BufferSink final : public Sink {
 public:
  Status Write(const uint8_t* p, size_t n) override {
    Bytes.insert(Bytes.end(), p, p + n);
    return Ok();
  }
  std::vector<uint8_t> Bytes;
};

// A buffered writer in front of another sink: small writes are gathered; a write larger than
// the buffer that finds it empty goes straight through.
class BufferedSink final : public Sink {
 public:
  BufferedSink(Sink& out, size_t size) : out_(out) { buf_.reserve(size); cap_ = size; }
  Status Write(const uint8_t* p, size_t n) override;
  Status Flush();

 private:
  Sink& out_;
  std::vector<uint8_t> buf_;
  size_t cap_;
  Status err_;
};

// Which compressor serves a level.
enum class Backend { Auto, Zlib, Isal };

class ZlibWriter {
 public:
  virtual ~ZlibWriter() = default;
  // Starts a new stream into out.
  virtual Status Reset(Sink& out) = 0;
  virtual Status Write(const uint8_t* p, size_t n) = 0;
  // Write for a caller that keeps the Adler-32 of every byte of the stream itself (Adler32 over
  // the same bytes in order; adler is the sum after these): a writer that sums skips its pass.
  virtual Status WriteSummed(const uint8_t* p, size_t n, uint32_t adler) {
    (void)adler;
    return Write(p, n);
  }
  // Ends the DEFLATE data and appends the Adler-32 checksum.
  virtual Status Close() = 0;
  int Level() const { return level_; }

 protected:
  int level_ = -1;
};

// A writer at a zlib level (-1 the compressor's default, 0 stored ... 9 smallest). Auto picks
// igzip for level 1 and zlib otherwise.
Result<std::unique_ptr<ZlibWriter>> NewWriter(int level, Backend backend = Backend::Auto);

// CRC-32 with the IEEE polynomial, continuing from crc (0 to start).
uint32_t Crc32(uint32_t crc, const uint8_t* p, size_t n);

// Adler-32 as zlib computes it, continuing from adler (1 to start). Runs of zero bytes, most of
// a layer image, are passed over without summing them byte by byte.
uint32_t Adler32(uint32_t adler, const uint8_t* p, size_t n);
// Adler32 continued over n zero bytes, without them.
uint32_t Adler32Zeros(uint32_t adler, uint64_t n);

// Whole-buffer helpers (tests, small data).
Result<std::vector<uint8_t>> Compress(std::span<const uint8_t> data, int level, Backend backend = Backend::Auto);
Result<std::vector<uint8_t>> Inflate(std::span<const uint8_t> zlibData);

}  // namespace tessivar::zstream
