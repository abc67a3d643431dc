/*
 * Wraps a libzip handle that is open for reading and owned by exactly one Archive. Open and
 * FromBytes create the handle and then call list, which records the members once; Copy later
 * streams a member by its stored position, and ReadAll is Copy with a sink that appends to a
 * string. Failures come back as errors carrying libzip's own text.
 */
#include "records/unzip/unzip.hpp"

#include <zip.h>

namespace tessivar::unzip {
namespace {

std::string zipErrorText(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  // The text belongs to the error object, so it is copied before zip_error_fini releases it.
  std::string s = zip_error_strerror(&e);
  zip_error_fini(&e);
  return s;
}

}  // namespace

// The source gives up its handle, otherwise both destructors would discard the same one.
Archive::Archive(Archive&& o) noexcept : z_(o.z_), members_(std::move(o.members_)) { o.z_ = nullptr; }

Archive& Archive::operator=(Archive&& o) noexcept {
  if (this != &o) {
    if (z_) zip_discard(z_);
    z_ = o.z_;
    o.z_ = nullptr;
    members_ = std::move(o.members_);
  }
  return *this;
}

Archive::~Archive() {
  // zip_discard closes the archive without writing anything back.
  if (z_) zip_discard(z_);
}

Result<Archive> Archive::Open(const std::string& path) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!z)
    return Error(code == ZIP_ER_NOENT ? ErrorKind::kNotFound : ErrorKind::kBadInput,
                 "cannot open zip archive " + path + ": " + zipErrorText(code));
  Archive a;
  // The handle is stored before list runs, so if listing fails the destructor of a closes it.
  a.z_ = z;
  TESSIVAR_TRY(a.list());
  return a;
}

Result<Archive> Archive::FromBytes(std::string_view data) {
  zip_error_t err;
  zip_error_init(&err);
  // The 0 tells libzip not to free the buffer, which stays the caller's.
  zip_source_t* src = zip_source_buffer_create(data.data(), data.size(), 0, &err);
  if (!src) {
    std::string s = zip_error_strerror(&err);
    zip_error_fini(&err);
    return Error(ErrorKind::kBadInput, "cannot open zip data: " + s);
  }
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!z) {
    std::string s = zip_error_strerror(&err);
    zip_error_fini(&err);
    // The source is freed by hand only when opening fails; after a successful open it belongs to
    // z.
    zip_source_free(src);
    return Error(ErrorKind::kBadInput, "cannot open zip data: " + s);
  }
  zip_error_fini(&err);
  Archive a;
  a.z_ = z;
  TESSIVAR_TRY(a.list());
  return a;
}

Status Archive::list() {
  const zip_int64_t n = zip_get_num_entries(z_, 0);
  if (n < 0) return Error(ErrorKind::kBadInput, "cannot list zip archive");
  members_.reserve(size_t(n));
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    // Entries without a readable name are left out, so a place in members_ can differ from the
    // place in the archive. If entry 1 of 3 is skipped, the members have Index 0 and 2.
    if (zip_stat_index(z_, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) continue;
    Member m;
    m.Name = st.name;
    m.Size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    m.Index = zip_uint64_t(i);
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (zip_file_get_external_attributes(z_, zip_uint64_t(i), 0, &opsys, &attr) == 0) {
      if (opsys == ZIP_OPSYS_UNIX) {
        // Unix modes sit in the upper 16 bits, and the mask drops the file type: 0x81A40000 gives
        // 0100644, then 0644.
        m.Mode = (attr >> 16) & 0777;
      } else if (opsys == ZIP_OPSYS_DOS) {
        m.Mode = (attr & 0x01) ? 0444 : 0666;  // the read-only attribute
      }
    }
    members_.push_back(std::move(m));
  }
  return Ok();
}

Status Archive::Copy(const Member& m, const std::function<Status(const char*, size_t)>& sink,
                     size_t bufSize, uint64_t limit) const {
  zip_file_t* f = zip_fopen_index(z_, m.Index, 0);
  if (!f) return Error(ErrorKind::kBadInput, "cannot open member " + m.Name + ": " + zip_strerror(z_));
  std::vector<char> buf(bufSize);
  uint64_t total = 0;
  Status st;
  for (;;) {
    const zip_int64_t r = zip_fread(f, buf.data(), buf.size());
    if (r < 0) {
      st = Error(ErrorKind::kBadInput, "cannot read member " + m.Name + ": " + zip_file_strerror(f));
      break;
    }
    if (r == 0) break;
    total += uint64_t(r);
    // The bytes really unpacked are counted, not the stated size, and before the sink sees them.
    // With a limit of 100000 and two full pieces of 65536, the second makes 131072 and is refused,
    // so the sink has received only the first.
    if (total > limit) {
      st = Error(ErrorKind::kTooLarge, "member " + m.Name + " is larger than " + std::to_string(limit) + " bytes");
      break;
    }
    st = sink(buf.data(), size_t(r));
    if (!st) break;
  }
  // Errors in the loop are kept in st and break out, so the member is closed on every path.
  zip_fclose(f);
  return st;
}

Result<std::string> Archive::ReadAll(const Member& m, uint64_t limit) const {
  std::string out;
  TESSIVAR_TRY(Copy(
      m,
      [&](const char* p, size_t n) {
        out.append(p, n);
        return Ok();
      },
      65536, limit));
  return out;
}

}  // namespace tessivar::unzip
