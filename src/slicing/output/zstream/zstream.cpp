#include "slicing/output/zstream/zstream.hpp"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <cstring>

namespace tessivar::zstream {

Status BufferedSink::Write(const uint8_t* p, size_t n) {
  if (!err_) return err_;
  while (n > 0) {
    if (buf_.empty() && n >= cap_) {
      err_ = out_.Write(p, n);
      return err_;
    }
    const size_t take = std::min(n, cap_ - buf_.size());
    buf_.insert(buf_.end(), p, p + take);
    p += take;
    n -= take;
    if (buf_.size() == cap_) {
      err_ = Flush();
      if (!err_) return err_;
    }
  }
  return Ok();
}

Status BufferedSink::Flush() {
  if (!err_) return err_;
  if (buf_.empty()) return Ok();
  err_ = out_.Write(buf_.data(), buf_.size());
  buf_.clear();
  return err_;
}

uint32_t Crc32(uint32_t crc, const uint8_t* p, size_t n) {
  // igzip's reflected CRC-32 is the PNG and gzip CRC, several times faster than zlib's.
  while (n > 0) {
    const uint64_t take = std::min<size_t>(n, 1u << 30);
    crc = crc32_gzip_refl(crc, p, take);
    p += take;
    n -= take;
  }
  return crc;
}

namespace {

constexpr size_t kOut = 64 * 1024;

class ZlibDeflate final : public ZlibWriter {
 public:
  explicit ZlibDeflate(int level) {
    level_ = level;
    std::memset(&z_, 0, sizeof z_);
  }
  ~ZlibDeflate() override {
    if (open_) deflateEnd(&z_);
  }
  Status init() {
    if (deflateInit(&z_, level_) != Z_OK) return Fail("zlib: cannot start a stream at level " + std::to_string(level_));
    open_ = true;
    return Ok();
  }
  Status Reset(Sink& out) override {
    out_ = &out;
    if (deflateReset(&z_) != Z_OK) return Fail("zlib: cannot reset the stream");
    return Ok();
  }
  Status Write(const uint8_t* p, size_t n) override { return run(p, n, Z_NO_FLUSH); }
  Status Close() override { return run(nullptr, 0, Z_FINISH); }

 private:
  Status run(const uint8_t* p, size_t n, int flush) {
    if (!out_) return Fail("zlib: stream has no output");
    do {
      const size_t take = std::min<size_t>(n, 1u << 30);
      z_.next_in = const_cast<Bytef*>(p);
      z_.avail_in = static_cast<uInt>(take);
      const int f = take == n ? flush : Z_NO_FLUSH;
      int rc;
      do {
        z_.next_out = out_buf_;
        z_.avail_out = kOut;
        rc = deflate(&z_, f);
        if (rc == Z_STREAM_ERROR) return Fail("zlib: deflate failed");
        const size_t have = kOut - z_.avail_out;
        if (have) TESSIVAR_TRY(out_->Write(out_buf_, have));
      } while (z_.avail_out == 0 || (f == Z_FINISH && rc != Z_STREAM_END));
      p += take;
      n -= take;
    } while (n > 0);
    return Ok();
  }
  z_stream z_;
  bool open_ = false;
  Sink* out_ = nullptr;
  uint8_t out_buf_[kOut];
};

class IsalDeflate final : public ZlibWriter {
 public:
  IsalDeflate() {
    level_ = 1;
    levelBuf_.resize(ISAL_DEF_LVL1_DEFAULT);
    z_ = std::make_unique<isal_zstream>();
    out_buf_.resize(kOut);
  }
  Status Reset(Sink& out) override {
    out_ = &out;
    isal_deflate_init(z_.get());
    z_->level = 1;
    z_->level_buf = levelBuf_.data();
    z_->level_buf_size = static_cast<uint32_t>(levelBuf_.size());
    z_->gzip_flag = IGZIP_ZLIB;
    z_->flush = NO_FLUSH;
    z_->end_of_stream = 0;
    return Ok();
  }
  Status Write(const uint8_t* p, size_t n) override { return run(p, n, false); }
  Status Close() override { return run(nullptr, 0, true); }

 private:
  Status run(const uint8_t* p, size_t n, bool last) {
    if (!out_) return Fail("igzip: stream has no output");
    do {
      const size_t take = std::min<size_t>(n, 1u << 30);
      z_->next_in = const_cast<uint8_t*>(p);
      z_->avail_in = static_cast<uint32_t>(take);
      z_->end_of_stream = (last && take == n) ? 1 : 0;
      do {
        z_->next_out = out_buf_.data();
        z_->avail_out = kOut;
        const int rc = isal_deflate(z_.get());
        if (rc != COMP_OK) return Fail("igzip: deflate failed (" + std::to_string(rc) + ")");
        const size_t have = kOut - z_->avail_out;
        if (have) TESSIVAR_TRY(out_->Write(out_buf_.data(), have));
      } while (z_->avail_out == 0 || z_->avail_in > 0 ||
               (z_->end_of_stream && z_->internal_state.state != ZSTATE_END));
      p += take;
      n -= take;
    } while (n > 0);
    return Ok();
  }
  std::unique_ptr<isal_zstream> z_;
  std::vector<uint8_t> levelBuf_, out_buf_;
  Sink* out_ = nullptr;
};

}  // namespace

Result<std::unique_ptr<ZlibWriter>> NewWriter(int level, Backend backend) {
  if (level < -1 || level > 9) return Fail("zlib: invalid compression level " + std::to_string(level));
  if (backend == Backend::Isal || (backend == Backend::Auto && level == 1)) {
    if (level != 1) return Fail("igzip: only level 1 is served");
    return std::unique_ptr<ZlibWriter>(std::make_unique<IsalDeflate>());
  }
  auto w = std::make_unique<ZlibDeflate>(level);
  TESSIVAR_TRY(w->init());
  return std::unique_ptr<ZlibWriter>(std::move(w));
}

Result<std::vector<uint8_t>> Compress(std::span<const uint8_t> data, int level, Backend backend) {
  auto w = NewWriter(level, backend);
  if (!w) return w.error();
  BufferSink out;
  TESSIVAR_TRY((*w)->Reset(out));
  TESSIVAR_TRY((*w)->Write(data.data(), data.size()));
  TESSIVAR_TRY((*w)->Close());
  return std::move(out.Bytes);
}

Result<std::vector<uint8_t>> Inflate(std::span<const uint8_t> in) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return Fail("zlib: cannot start inflating");
  std::vector<uint8_t> out;
  uint8_t buf[64 * 1024];
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  int rc;
  do {
    z.next_out = buf;
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&z);
      return Fail("zlib: invalid stream");
    }
    out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
  } while (rc != Z_STREAM_END && (z.avail_in > 0 || z.avail_out == 0));
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return Fail("zlib: truncated stream");
  return out;
}

}  // namespace tessivar::zstream
