/*
 * Turns members into zip bytes in one forward pass: header() writes a local header and records an
 * Entry, file data runs through a RawDeflater whose output goes to put(), and put() gathers bytes
 * in buf_ until flush() hands them to the sink. The CRC and sizes build up in the last Entry, and
 * descriptor() writes them after the data. Finish() then builds the central directory from the
 * recorded entries and offsets, and also pushes out what is still buffered. The first failure
 * stays in err_ and stops later calls.
 */
#include "core/compress/zip_writer.hpp"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "core/os/os.hpp"

namespace tessivar::compress {
namespace {

// Zip numbers are little-endian, so le32 puts 0x04034b50 out as the bytes 50 4b 03 04, which begin
// with "PK".
constexpr uint32_t kLocalSig = 0x04034b50, kDescriptorSig = 0x08074b50,
                   kCentralSig = 0x02014b50, kEndSig = 0x06054b50, kEnd64Sig = 0x06064b50,
                   kEnd64LocatorSig = 0x07064b50;
constexpr uint16_t kVersion20 = 20, kVersion45 = 45;
constexpr uint16_t kCreatorUnix = 3;
constexpr uint16_t kFlagDescriptor = 0x8, kFlagUtf8 = 0x800;
constexpr uint16_t kStore = 0, kDeflate = 8;
// The largest 32-bit and 16-bit values double as markers that the real number is in a zip64
// record, so a value equal to the marker already needs zip64. This is why the tests below use >=.
constexpr uint32_t kMax32 = 0xffffffffu;
constexpr uint16_t kMax16 = 0xffff;

void le16(std::string& b, uint16_t v) {
  b += static_cast<char>(v & 0xff);
  b += static_cast<char>(v >> 8);
}
void le32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xff);
}
void le64(std::string& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b += static_cast<char>((v >> (8 * i)) & 0xff);
}

// Names with bytes beyond ASCII that form valid UTF-8 are marked as UTF-8.
bool needsUtf8Flag(std::string_view s) {
  bool high = false;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    high = true;
    // The lead byte gives the sequence length, and a stray continuation byte gives 0. For "é" (c3
    // a9) n is 2, and a9 & c0 == 80 passes the check below.
    size_t n = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 0;
    if (n == 0 || c > 0xf4 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    i += n;
  }
  return high;
}

void dosTime(std::time_t t, uint16_t& date, uint16_t& time) {
  std::tm tm = os::LocalCalendar(t);
  int year = tm.tm_year + 1900;
  if (year < 1980) {  // the earliest a DOS date can hold
    year = 1980;
    tm.tm_mon = 0;
    tm.tm_mday = 1;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  }
  // Seven bits hold the years since 1980, so 1980 + 127 = 2107 is the last one that fits.
  if (year > 2107) year = 2107;
  // Day in bits 0-4, month in 5-8, year in 9-15: 15 March 2024 is 15 + (3 << 5) + (44 << 9) =
  // 22639.
  date = static_cast<uint16_t>(tm.tm_mday + ((tm.tm_mon + 1) << 5) + ((year - 1980) << 9));
  // Seconds are halved to fit five bits, so an odd second is rounded down.
  time = static_cast<uint16_t>(tm.tm_sec / 2 + (tm.tm_min << 5) + (tm.tm_hour << 11));
}

}  // namespace

// One raw DEFLATE stream at a time, restarted for each member.
class RawDeflater {
 public:
  using Emit = std::function<Status(const char*, size_t)>;
  // Virtual because the deflaters are deleted through unique_ptr<RawDeflater>; zlib's state is
  // released in the derived destructor.
  virtual ~RawDeflater() = default;
  virtual Status Reset() = 0;
  // Compresses the data; with finish, also ends the stream. Output goes to emit in chunks.
  virtual Status Run(const char* data, size_t n, bool finish, const Emit& emit) = 0;
};

namespace {

class ZlibDeflater final : public RawDeflater {
 public:
  explicit ZlibDeflater(int level) : level_(level) {}
  ~ZlibDeflater() override {
    if (ready_) deflateEnd(&zs_);
  }
  Status Reset() override {
    if (!ready_) {
      // Negative window bits ask zlib for a raw stream without its own header and trailer, as a
      // zip member needs; 15 is the 32 KiB window.
      if (deflateInit2(&zs_, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return Fail("zip: cannot start deflate");
      ready_ = true;
      return Ok();
    }
    if (deflateReset(&zs_) != Z_OK) return Fail("zip: cannot restart deflate");
    return Ok();
  }
  Status Run(const char* data, size_t n, bool finish, const Emit& emit) override {
    char out[16384];
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    // uInt is narrower than size_t, so callers pass at most 1 GiB at a time.
    zs_.avail_in = static_cast<uInt>(n);
    const int mode = finish ? Z_FINISH : Z_NO_FLUSH;
    // A full output buffer may mean that more output is waiting, so the loop goes round again with
    // an empty one. Without finish, it ends once the input is used up and room is left over. If
    // the last output filled the buffer exactly, the next call yields nothing and returns
    // Z_BUF_ERROR, which is harmless here.
    for (;;) {
      zs_.next_out = reinterpret_cast<Bytef*>(out);
      zs_.avail_out = sizeof out;
      const int rc = deflate(&zs_, mode);
      if (rc == Z_STREAM_ERROR) return Fail("zip: deflate failed");
      const size_t produced = sizeof out - zs_.avail_out;
      if (produced) TESSIVAR_TRY(emit(out, produced));
      if (finish) {
        // With finish, used-up input is not enough: the stream is complete only at Z_STREAM_END.
        if (rc == Z_STREAM_END) return Ok();
        if (rc != Z_OK && rc != Z_BUF_ERROR) return Fail("zip: deflate failed");
      } else if (zs_.avail_in == 0 && zs_.avail_out != 0) {
        return Ok();
      }
    }
  }

 private:
  int level_;
  z_stream zs_{};
  bool ready_ = false;
};

class IsalDeflater final : public RawDeflater {
 public:
  IsalDeflater() : levelBuf_(ISAL_DEF_LVL1_DEFAULT) { isal_deflate_init(&zs_); }
  Status Reset() override {
    // The level and its work buffer are set here and not in the constructor, so Reset must come
    // before the first Run as well as between members.
    isal_deflate_reset(&zs_);
    zs_.level = 1;
    // The stream keeps a raw pointer into levelBuf_, which must therefore not be resized while the
    // deflater is in use.
    zs_.level_buf = levelBuf_.data();
    zs_.level_buf_size = static_cast<uint32_t>(levelBuf_.size());
    zs_.gzip_flag = IGZIP_DEFLATE;
    zs_.flush = NO_FLUSH;
    zs_.end_of_stream = 0;
    return Ok();
  }
  Status Run(const char* data, size_t n, bool finish, const Emit& emit) override {
    uint8_t out[16384];
    zs_.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(data));
    zs_.avail_in = static_cast<uint32_t>(n);
    zs_.end_of_stream = finish ? 1 : 0;
    for (;;) {
      zs_.next_out = out;
      zs_.avail_out = sizeof out;
      const int rc = isal_deflate(&zs_);
      if (rc != COMP_OK) return Fail("zip: deflate failed (" + std::to_string(rc) + ")");
      const size_t produced = sizeof out - zs_.avail_out;
      if (produced) TESSIVAR_TRY(emit(reinterpret_cast<const char*>(out), produced));
      if (finish) {
        // isal_deflate returns COMP_OK whether or not the stream is complete, so the end is read
        // from its internal state.
        if (zs_.internal_state.state == ZSTATE_END) return Ok();
      } else if (zs_.avail_in == 0 && zs_.avail_out != 0) {
        return Ok();
      }
    }
  }

 private:
  isal_zstream zs_{};
  std::vector<uint8_t> levelBuf_;
};

}  // namespace

// The floor of 512 also keeps put() moving: with an empty buffer it would copy 0 bytes per round
// and never finish.
ZipWriter::ZipWriter(Sink sink, int level, size_t bufferSize)
    : sink_(std::move(sink)), level_(level), buf_(std::max<size_t>(bufferSize, 512)) {}

// Defined here, where RawDeflater is a complete type, since the header only declares it and
// unique_ptr needs the full type to delete it. Nothing is flushed: without Finish() the buffered
// bytes are lost.
ZipWriter::~ZipWriter() = default;

// Records s if it is the first failure and passes it on unchanged, so an error that goes through
// here twice on its way up does no harm.
Status ZipWriter::fail(Status s) {
  if (!s && err_) err_ = s;
  return s;
}

Status ZipWriter::flush() {
  if (used_ == 0) return Ok();
  Status s = sink_(buf_.data(), used_);
  // The buffer is emptied even if the sink failed; err_ then keeps the public calls from writing
  // more.
  used_ = 0;
  return fail(s);
}

Status ZipWriter::put(const char* data, size_t n) {
  // Counts bytes accepted, not bytes the sink has received, so offsets are right while data is
  // still buffered.
  offset_ += n;
  while (n > 0) {
    if (used_ == buf_.size()) TESSIVAR_TRY(flush());
    const size_t k = std::min(n, buf_.size() - used_);
    std::memcpy(buf_.data() + used_, data, k);
    used_ += k;
    data += k;
    n -= k;
  }
  return Ok();
}

Status ZipWriter::Begin(const ZipMember& m) {
  if (!err_) return err_;
  if (finished_) return fail(Fail("zip: write to a finished archive"));
  TESSIVAR_TRY(End());
  TESSIVAR_TRY(header(m));
  // A folder gets a header only. open_ stays false, so a later non-empty Write fails until a file
  // member begins.
  const bool dir = !m.name.empty() && m.name.back() == '/';
  if (!dir) {
    // Made for the first file member and reused for the later ones; Reset() starts each new
    // stream.
    if (!deflater_) {
      if (level_ == 1) deflater_ = std::make_unique<IsalDeflater>();
      else deflater_ = std::make_unique<ZlibDeflater>(level_);
    }
    TESSIVAR_TRY(fail(deflater_->Reset()));
    open_ = true;
  }
  return Ok();
}

Status ZipWriter::AddDeflated(const ZipMember& m, const DeflatedData& d) {
  if (!err_) return err_;
  if (finished_) return fail(Fail("zip: write to a finished archive"));
  if (!m.name.empty() && m.name.back() == '/') return fail(Fail("zip: deflated data for a folder: " + m.name));
  TESSIVAR_TRY(End());
  TESSIVAR_TRY(header(m));
  // header() has just appended this entry with zero CRC and sizes. They must be filled in before
  // descriptor() reads them. The values in d are taken as given, and open_ stays false because the
  // member is already complete.
  Entry& e = entries_.back();
  e.crc = d.crc;
  e.usize = d.size;
  e.csize = d.raw.size();
  TESSIVAR_TRY(put(d.raw));
  return descriptor();
}

Result<DeflatedData> DeflateForZip(std::string_view data, int level) {
  std::unique_ptr<RawDeflater> z;
  if (level == 1) z = std::make_unique<IsalDeflater>();
  else z = std::make_unique<ZlibDeflater>(level);
  TESSIVAR_TRY(z->Reset());
  DeflatedData d;
  d.size = data.size();
  const auto emit = [&d](const char* out, size_t k) {
    d.raw.append(out, k);
    return Ok();
  };
  // zlib and ISA-L take at most 4 GiB at a time.
  size_t at = 0;
  // The body runs once even for empty data, since an empty member still needs a finished DEFLATE
  // stream. 2.5 GiB goes in as 1, 1 and 0.5 GiB, with finish set on the third.
  do {
    const size_t k = std::min<size_t>(data.size() - at, 1u << 30);
    d.crc = static_cast<uint32_t>(crc32_z(d.crc, reinterpret_cast<const Bytef*>(data.data() + at), k));
    TESSIVAR_TRY(z->Run(data.data() + at, k, at + k == data.size(), emit));
    at += k;
  } while (at < data.size());
  return d;
}

Status ZipWriter::header(const ZipMember& m) {
  // The name length is a 16-bit field in both headers.
  if (m.name.size() > kMax16) return fail(Fail("zip: member name too long: " + m.name));
  Entry e{};
  e.name = m.name;
  const bool dir = !m.name.empty() && m.name.back() == '/';
  // The high byte names the host system whose attributes are used, the low byte the version: with
  // a mode this is (3 << 8) | 20 = 788.
  e.creator = static_cast<uint16_t>((m.hasMode ? kCreatorUnix << 8 : 0) | kVersion20);
  e.flags = needsUtf8Flag(m.name) ? kFlagUtf8 : 0;
  e.method = dir ? kStore : kDeflate;
  if (!dir) e.flags |= kFlagDescriptor;
  e.time = e.date = 0;
  if (m.hasTime) {
    dosTime(m.mtime, e.date, e.time);
    // Extended timestamp: flags "modification time present", then the Unix time.
    le16(e.extra, 0x5455);
    // Five bytes follow: one of flags and four of time.
    le16(e.extra, 5);
    e.extra += static_cast<char>(1);
    le32(e.extra, static_cast<uint32_t>(m.mtime));
  }
  e.externalAttrs = 0;
  if (m.hasMode) {
    // The Unix mode sits in the upper half: 0100444 is 0x8124, which gives 0x81240001 with the
    // read-only bit.
    e.externalAttrs = m.mode << 16;
    if (dir) e.externalAttrs |= 0x10;                // MS-DOS folder
    if ((m.mode & 0200) == 0) e.externalAttrs |= 0x01;  // MS-DOS read-only
  }
  e.crc = 0;
  e.csize = e.usize = 0;
  // Taken before put() advances offset_, so it points at this member's local header, where the
  // central directory must lead.
  e.offset = offset_;

  std::string h;
  le32(h, kLocalSig);
  le16(h, kVersion20);
  le16(h, e.flags);
  le16(h, e.method);
  le16(h, e.time);
  le16(h, e.date);
  le32(h, 0);  // CRC and sizes: in the data descriptor (folders: zero and known)
  le32(h, 0);
  le32(h, 0);
  le16(h, static_cast<uint16_t>(e.name.size()));
  le16(h, static_cast<uint16_t>(e.extra.size()));
  h += e.name;
  h += e.extra;
  TESSIVAR_TRY(put(h));
  // Appended only once the header is accepted. From here entries_.back() is the current member for
  // deflateChunk() and descriptor().
  entries_.push_back(std::move(e));
  return Ok();
}

Status ZipWriter::deflateChunk(const char* data, size_t n, bool finish) {
  return fail(deflater_->Run(data, n, finish, [this](const char* out, size_t k) {
    // Compressed size is counted as output appears, which may be well after the input that caused
    // it.
    entries_.back().csize += k;
    return put(out, k);
  }));
}

Status ZipWriter::Write(const char* data, size_t n) {
  if (!err_) return err_;
  if (!open_) return n == 0 ? Ok() : fail(Fail("zip: write outside a file member"));
  // The reference holds through the loop because nothing is appended to entries_ until the next
  // header.
  Entry& e = entries_.back();
  e.usize += n;
  // zlib takes at most 4 GiB at a time.
  while (n > 0) {
    const size_t k = std::min<size_t>(n, 1u << 30);
    e.crc = static_cast<uint32_t>(crc32_z(e.crc, reinterpret_cast<const Bytef*>(data), k));
    TESSIVAR_TRY(deflateChunk(data, k, false));
    data += k;
    n -= k;
  }
  return Ok();
}

Status ZipWriter::End() {
  if (!err_) return err_;
  if (!open_) return Ok();
  open_ = false;
  // No new input: this drains what the deflater still holds and ends the stream, so csize is final
  // before the descriptor is written.
  TESSIVAR_TRY(deflateChunk(nullptr, 0, true));
  return descriptor();
}

Status ZipWriter::descriptor() {
  const Entry& e = entries_.back();
  std::string d;
  le32(d, kDescriptorSig);
  le32(d, e.crc);
  // If either size needs 64 bits, both are written that way, making the descriptor 24 bytes long
  // and not 16.
  if (e.csize >= kMax32 || e.usize >= kMax32) {
    le64(d, e.csize);
    le64(d, e.usize);
  } else {
    le32(d, static_cast<uint32_t>(e.csize));
    le32(d, static_cast<uint32_t>(e.usize));
  }
  return put(d);
}

Status ZipWriter::Finish() {
  if (!err_) return err_;
  if (finished_) return Ok();
  // Must come before cdStart is taken, as ending a member still adds bytes to the archive.
  TESSIVAR_TRY(End());
  finished_ = true;
  const uint64_t cdStart = offset_;
  for (const Entry& e : entries_) {
    const bool zip64 = e.csize >= kMax32 || e.usize >= kMax32 || e.offset >= kMax32;
    std::string extra = e.extra;
    if (zip64) {
      le16(extra, 0x0001);
      // Three 8-byte values. Here the uncompressed size comes first, the reverse of the order in
      // the header below.
      le16(extra, 24);
      le64(extra, e.usize);
      le64(extra, e.csize);
      le64(extra, e.offset);
    }
    std::string h;
    le32(h, kCentralSig);
    le16(h, e.creator);
    le16(h, zip64 ? kVersion45 : kVersion20);
    le16(h, e.flags);
    le16(h, e.method);
    le16(h, e.time);
    le16(h, e.date);
    le32(h, e.crc);
    le32(h, zip64 ? kMax32 : static_cast<uint32_t>(e.csize));
    le32(h, zip64 ? kMax32 : static_cast<uint32_t>(e.usize));
    le16(h, static_cast<uint16_t>(e.name.size()));
    le16(h, static_cast<uint16_t>(extra.size()));
    le16(h, 0);  // comment
    le16(h, 0);  // disk
    le16(h, 0);  // internal attributes
    le32(h, e.externalAttrs);
    le32(h, static_cast<uint32_t>(std::min<uint64_t>(e.offset, kMax32)));
    h += e.name;
    h += extra;
    TESSIVAR_TRY(put(h));
  }
  const uint64_t cdEnd = offset_;
  const uint64_t count = entries_.size(), size = cdEnd - cdStart;
  std::string t;
  if (count >= kMax16 || size >= kMax32 || cdStart >= kMax32) {
    le32(t, kEnd64Sig);
    // The size of this record after the size field itself: 2 + 2 + 4 + 4 + 4 * 8 = 44.
    le64(t, 44);
    le16(t, kVersion45);
    le16(t, kVersion45);
    le32(t, 0);
    le32(t, 0);
    le64(t, count);
    le64(t, count);
    le64(t, size);
    le64(t, cdStart);
    le32(t, kEnd64LocatorSig);
    le32(t, 0);
    // The zip64 end record starts right where the central directory stopped, so cdEnd is its
    // offset.
    le64(t, cdEnd);
    le32(t, 1);
  }
  le32(t, kEndSig);
  le16(t, 0);
  le16(t, 0);
  // Clamped to the marker: with 70000 members this holds 65535 and the true count is in the zip64
  // record above.
  le16(t, static_cast<uint16_t>(std::min<uint64_t>(count, kMax16)));
  le16(t, static_cast<uint16_t>(std::min<uint64_t>(count, kMax16)));
  le32(t, static_cast<uint32_t>(std::min<uint64_t>(size, kMax32)));
  le32(t, static_cast<uint32_t>(std::min<uint64_t>(cdStart, kMax32)));
  le16(t, 0);
  TESSIVAR_TRY(put(t));
  return flush();
}

}  // namespace tessivar::compress
