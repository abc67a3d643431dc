// The Windows variant of the file, folder and process calls, over the C runtime's descriptors
// (which keep files as ints, as the interface does) and Win32 where the runtime has no call.
#include "core/base/os.hpp"

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <locale.h>
#include <process.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <iomanip>
#include <locale>
#include <sstream>
#include <random>

namespace tessivar::os {
namespace {

// The context stays empty because the path is not known here; callers add it through Named. Call
// it before anything else can change errno.
Error fail() { return SysError("", errno); }

// A Win32 failure as the nearest errno, so callers test the same numbers on every system.
Error failWin32() {
  switch (::GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return SysError("", ENOENT);
    case ERROR_ACCESS_DENIED: return SysError("", EACCES);
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return SysError("", EEXIST);
    default: return SysError("", EIO);
  }
}

// An entry that is neither a regular file nor a folder keeps the default kind of Info.
Info infoOf(const struct _stat64& st) {
  Info i;
  if (st.st_mode & _S_IFREG) i.kind = Kind::kFile;
  else if (st.st_mode & _S_IFDIR) i.kind = Kind::kFolder;
  i.size = uint64_t(st.st_size);
  i.mtime = int64_t(st.st_mtime);
  i.mode = unsigned(st.st_mode);
  return i;
}

}  // namespace

File::~File() {
  if (fd_ >= 0) ::_close(fd_);
}

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::_close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

Status File::Close() {
  if (fd_ < 0) return Ok();
  // The descriptor is given up before the close, so the destructor does not close it again after a
  // failure, and a second Close succeeds without doing anything.
  const int fd = std::exchange(fd_, -1);
  if (::_close(fd) != 0) return SysError("close: ", errno);
  return Ok();
}

Result<File> OpenFile(const std::string& path, Open how, unsigned mode) {
  // Binary mode stops the runtime from translating line ends; the no-inherit flag keeps the
  // descriptor out of child processes.
  int f = _O_BINARY | _O_NOINHERIT;
  if (Has(how, Open::kReadWrite)) f |= _O_RDWR;
  else if (Has(how, Open::kWrite)) f |= _O_WRONLY;
  else f |= _O_RDONLY;
  if (Has(how, Open::kCreate)) f |= _O_CREAT;
  if (Has(how, Open::kTruncate)) f |= _O_TRUNC;
  if (Has(how, Open::kExclusive)) f |= _O_EXCL;
  if (Has(how, Open::kNoFollow)) {
    // A reparse point at path is refused with ELOOP. A path without attributes, such as a missing
    // one, goes on to the open, so kCreate can still make it.
    const DWORD a = ::GetFileAttributesA(path.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT)) return SysError("", ELOOP);
  }
  // Only the owner's write bit counts: 0666 and 0600 both give a writable file, 0444 a read-only
  // one.
  const int pmode = (mode & 0200) ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
  int fd = -1;
  if (::_sopen_s(&fd, path.c_str(), f, _SH_DENYNO, pmode) != 0) return fail();
  return File(fd);
}

Result<size_t> Read(int fd, char* buf, size_t n) {
  // The runtime returns the count as an int, so one call is capped at 2^31-1 bytes; callers loop
  // for the rest.
  const int r = ::_read(fd, buf, unsigned(n > 0x7fffffff ? 0x7fffffff : n));
  if (r < 0) return fail();
  return size_t(r);
}

Result<size_t> ReadAt(int fd, uint64_t offset, char* buf, size_t n) {
  // An overlapped read names its own offset, so concurrent readers of one file do not race on
  // the descriptor's position.
  OVERLAPPED o{};
  // The 64-bit offset is split into halves: 0x100000005 becomes Offset 5 and OffsetHigh 1.
  o.Offset = DWORD(offset);
  o.OffsetHigh = DWORD(offset >> 32);
  DWORD got = 0;
  const HANDLE h = HANDLE(::_get_osfhandle(fd));
  if (!::ReadFile(h, buf, DWORD(n > 0x7fffffff ? 0x7fffffff : n), &got, &o)) {
    // A read starting at or past the end is reported by Win32 as a failure; it becomes 0 bytes,
    // which ReadFileAt takes as the end of the file.
    if (::GetLastError() == ERROR_HANDLE_EOF) return size_t(0);
    return failWin32();
  }
  return size_t(got);
}

Result<size_t> Write(int fd, const char* buf, size_t n) {
  const int r = ::_write(fd, buf, unsigned(n > 0x7fffffff ? 0x7fffffff : n));
  if (r < 0) return fail();
  return size_t(r);
}

Status Seek(int fd, uint64_t offset) {
  if (::_lseeki64(fd, int64_t(offset), SEEK_SET) < 0) return fail();
  return Ok();
}

Result<uint64_t> SeekEnd(int fd) {
  // This also leaves the descriptor's position at the end, so a caller that goes on reading must
  // Seek first.
  const int64_t end = ::_lseeki64(fd, 0, SEEK_END);
  if (end < 0) return fail();
  return uint64_t(end);
}

Status Sync(int fd) {
  if (::_commit(fd) != 0) return fail();
  return Ok();
}

// Windows makes a rename durable with the file; there is no folder to flush.
void SyncFolder(const std::string&) {}

Result<Info> Stat(const std::string& path) {
  struct _stat64 st {};
  if (::_stat64(path.c_str(), &st) != 0) return fail();
  return infoOf(st);
}

Result<Info> LinkStat(const std::string& path) {
  auto i = Stat(path);
  if (!i) return i;
  const DWORD a = ::GetFileAttributesA(path.c_str());
  // Only the kind is changed; size, time and mode stay as Stat gave them. Every reparse point
  // counts as a link here, junctions included.
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT)) i->kind = Kind::kLink;
  return i;
}

Result<Info> StatOf(int fd) {
  struct _stat64 st {};
  if (::_fstat64(fd, &st) != 0) return fail();
  return infoOf(st);
}

// Windows keeps only the read-only bit.
Status SetMode(int, unsigned) { return Ok(); }

Status SetMode(const std::string& path, unsigned mode) {
  if (::_chmod(path.c_str(), (mode & 0200) ? (_S_IREAD | _S_IWRITE) : _S_IREAD) != 0) return fail();
  return Ok();
}

Status Rename(const std::string& from, const std::string& to) {
  // Without the replace flag the move would fail on an existing target, which ReplaceFileAtomic
  // relies on overwriting. Write-through makes the call return only once the move is on disk.
  if (!::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return failWin32();
  return Ok();
}

Status Remove(const std::string& path) {
  if (::_unlink(path.c_str()) != 0) return fail();
  return Ok();
}

Status MakeFolder(const std::string& path, unsigned) {
  if (::_mkdir(path.c_str()) != 0) return fail();
  return Ok();
}

Result<std::vector<std::string>> ListFolder(const std::string& path) {
  WIN32_FIND_DATAA d;
  const HANDLE h = ::FindFirstFileA((path + "\\*").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return Named("open " + path + ": ", failWin32());
  std::vector<std::string> names;
  // FindFirstFileA has already filled d with the first entry, so the body runs before the first
  // FindNextFileA.
  do {
    const std::string_view n = d.cFileName;
    if (n != "." && n != "..") names.emplace_back(n);
  } while (::FindNextFileA(h, &d));
  // FindNextFileA returns false both at the end and on failure; the last error tells them apart
  // and is read before FindClose can change it.
  const bool done = ::GetLastError() == ERROR_NO_MORE_FILES;
  ::FindClose(h);
  if (!done) return Named("readdir " + path + ": ", failWin32());
  return names;
}

namespace {
// Replaces the six X's that end at end with random letters and digits.
void fillRandom(std::string& s, size_t end) {
  // One generator per thread needs no lock, and each is seeded separately.
  static thread_local std::mt19937 rng{std::random_device{}()};
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // The 36 leaves out the terminating zero of kChars. end must be at least 6, which both callers
  // check first.
  for (size_t i = end - 6; i < end; ++i) s[i] = kChars[rng() % 36];
}
}  // namespace

Result<std::string> MakeTempFolder(std::string pattern) {
  if (pattern.size() < 6) return SysError("", EINVAL);
  for (int attempt = 0; attempt < 100; ++attempt) {
    fillRandom(pattern, pattern.size());
    // Creating the folder is itself the test for a free name, so no other process can slip in
    // between. Only EEXIST draws new letters; other errors end the loop at once.
    if (::_mkdir(pattern.c_str()) == 0) return pattern;
    if (errno != EEXIST) return fail();
  }
  return SysError("", EEXIST);
}

Result<std::pair<File, std::string>> MakeTempFile(std::string pattern, size_t suffixLength) {
  if (pattern.size() < 6 + suffixLength) return SysError("", EINVAL);
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The suffix stays as given: for upXXXXXX.stl with suffixLength 4, end is 8 and positions 2 to
    // 7 are replaced.
    fillRandom(pattern, pattern.size() - suffixLength);
    auto f = OpenFile(pattern, Open::kReadWrite | Open::kCreate | Open::kExclusive, 0600);
    if (f) return std::pair{std::move(*f), pattern};
    if (f.error().Code() != EEXIST) return f.error();
  }
  return SysError("", EEXIST);
}

std::tm UtcCalendar(std::time_t t) {
  std::tm tm{};
  ::gmtime_s(&tm, &t);
  return tm;
}

std::tm LocalCalendar(std::time_t t) {
  std::tm tm{};
  ::localtime_s(&tm, &t);
  return tm;
}

std::time_t FromUtcCalendar(std::tm tm) { return ::_mkgmtime(&tm); }

bool ParseCalendar(const std::string& text, const char* format, std::tm& out) {
  std::istringstream in(text);
  // Keeps month and day names independent of the program's global locale.
  in.imbue(std::locale::classic());
  in >> std::get_time(&out, format);
  // The whole text must be used up, so 2024-01-02x is refused for %Y-%m-%d. fail is asked before
  // peek, because peeking at the end may itself set the fail bit.
  return !in.fail() && in.peek() == std::char_traits<char>::eof();
}

double ParseDoubleC(const char* text) {
  // Created once and kept for the life of the process; with it the decimal point is a dot whatever
  // locale is set.
  static const _locale_t c = ::_create_locale(LC_ALL, "C");
  return ::_strtod_l(text, nullptr, c);
}

int AffinityProcessors() {
  DWORD_PTR process = 0, system = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) return 0;
  int n = 0;
  // Each round clears the lowest set bit: 1011 goes to 1010, 1000 and 0, giving 3. A result of 0
  // means the mask could not be read.
  for (; process; process &= process - 1) ++n;
  return n;
}

// Frame addresses only: naming them needs the debug help library and the program's symbols.
std::vector<std::string> StackFrames(size_t max) {
  std::vector<void*> frames(max);
  // Skips one frame, this function's own, and may fill fewer than max entries, so only the first n
  // are formatted.
  const USHORT n = ::CaptureStackBackTrace(1, DWORD(max), frames.data(), nullptr);
  std::vector<std::string> out;
  char buf[32];
  for (USHORT i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%p", frames[i]);
    out.emplace_back(buf);
  }
  return out;
}

int ProcessId() { return ::_getpid(); }

unsigned EffectiveUser() { return 0; }

}  // namespace tessivar::os
