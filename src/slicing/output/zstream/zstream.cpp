#include "slicing/output/zstream/zstream.hpp"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

uint32_t Adler32Zeros(uint32_t adler, uint64_t n) {
  // Zeros leave the first sum as it is and add it to the second once per byte.
  constexpr uint64_t kMod = 65521;
  const uint64_t a = adler & 0xffff, b = adler >> 16;
  return uint32_t(((b + (n % kMod) * a) % kMod) << 16 | a);
}

uint32_t Adler32(uint32_t adler, const uint8_t* p, size_t n) {
  // Zero runs are found by windows of 256 bytes (one test each, so that dense data costs
  // little more than the sum) and widened by blocks of 64; a run of 512 bytes or more is always
  // found. Shorter runs are summed with their neighbours: a call per short piece would cost
  // more than the sums it saves.
  constexpr size_t kBlock = 64, kWindow = 4 * kBlock;
#if defined(__SSE2__)
  auto orOf = [](const uint8_t* q, size_t bytes) {
    const auto* v = reinterpret_cast<const __m128i*>(q);
    __m128i any = _mm_loadu_si128(v);
    for (size_t k = 1; k < bytes / 16; ++k) any = _mm_or_si128(any, _mm_loadu_si128(v + k));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF;
  };
#else
  auto orOf = [](const uint8_t* q, size_t bytes) {
    uint64_t any = 0;
    for (size_t k = 0; k < bytes; k += 8) {
      uint64_t w;
      std::memcpy(&w, q + k, 8);
      any |= w;
    }
    return any == 0;
  };
#endif
  auto zeroBlock = [&](const uint8_t* q) { return orOf(q, kBlock); };
  auto zeroWindow = [&](const uint8_t* q) { return orOf(q, kWindow); };
  auto sum = [&](const uint8_t* q, size_t len) {
    if (len > 0) adler = isal_adler32(adler, q, len);
  };
  size_t lit = 0, i = 0;  // [lit, i) still to sum
  while (i + kWindow <= n) {
    if (!zeroWindow(p + i)) {
      i += kWindow;
      continue;
    }
    size_t from = i, end = i + kWindow;
    while (from >= lit + kBlock && zeroBlock(p + from - kBlock)) from -= kBlock;
    while (end + kWindow <= n && zeroWindow(p + end)) end += kWindow;
    while (end + kBlock <= n && zeroBlock(p + end)) end += kBlock;
    sum(p + lit, from - lit);
    adler = Adler32Zeros(adler, end - from);
    lit = i = end;
  }
  sum(p + lit, n - lit);
  return adler;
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

// The zlib stream's header as igzip writes it at level 1 (32 KiB window, fastest).
constexpr uint8_t kZlibHeader[2] = {0x78, 0x01};

// igzip writes raw DEFLATE; the header and the Adler-32 trailer around it are ours, so that
// the checksum can pass over the long zero runs of a layer image without reading them twice.
// The bytes are those igzip writes in its zlib mode, in the same writes to the sink.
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
    z_->gzip_flag = IGZIP_DEFLATE;
    z_->flush = NO_FLUSH;
    z_->end_of_stream = 0;
    adler_ = 1;
    head_ = true;
    tail_ = 0;
    return Ok();
  }
  Status Write(const uint8_t* p, size_t n) override {
    adler_ = Adler32(adler_, p, n);
    return run(p, n, false);
  }
  Status WriteSummed(const uint8_t* p, size_t n, uint32_t adler) override {
    adler_ = adler;
    return run(p, n, false);
  }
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
        // The header goes with the first output, as igzip puts it.
        const size_t at = head_ ? sizeof kZlibHeader : 0;
        if (head_) std::memcpy(out_buf_.data(), kZlibHeader, sizeof kZlibHeader);
        size_t have = 0;
        if (!ended_()) {
          z_->next_out = out_buf_.data() + at;
          z_->avail_out = static_cast<uint32_t>(kOut - at);
          const int rc = isal_deflate(z_.get());
          if (rc != COMP_OK) return Fail("igzip: deflate failed (" + std::to_string(rc) + ")");
          if (kOut - z_->avail_out > at) {
            have = kOut - z_->avail_out;
            head_ = false;
          }
        }
        // The trailer follows the last block in the same buffer, what does not fit in the next.
        if (ended_())
          for (; tail_ < 4 && have < kOut; ++tail_) out_buf_[have++] = uint8_t(adler_ >> (24 - 8 * tail_));
        if (have) TESSIVAR_TRY(out_->Write(out_buf_.data(), have));
        if (have < kOut && z_->avail_in == 0 && (!z_->end_of_stream || tail_ == 4)) break;
      } while (true);
      p += take;
      n -= take;
    } while (n > 0);
    return Ok();
  }
  bool ended_() const { return z_->internal_state.state == ZSTATE_END; }
  std::unique_ptr<isal_zstream> z_;
  std::vector<uint8_t> levelBuf_, out_buf_;
  Sink* out_ = nullptr;
  uint32_t adler_ = 1;
  bool head_ = false;  // the header is still to write
  int tail_ = 0;     // trailer bytes written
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
