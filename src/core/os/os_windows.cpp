// The Windows variant of the file, folder and process calls, over the C runtime's descriptors
// (which keep files as ints, as the interface does) and Win32 where the runtime has no call.
// Paths are UTF-8 and go to the wide (W) calls; a long one is given in its "\\?\" form, so that
// paths past the old 260-character limit work. The names that Windows keeps for devices
// ("CON", "NUL", "COM1.txt"...) are refused where a file or folder would be made under them,
// as they would open the device instead.
#include "core/os/os.hpp"
#include "core/os/os_windows.hpp"

#include <fcntl.h>
#include <io.h>
#include <locale.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cwctype>
#include <iomanip>
#include <locale>
#include <random>
#include <sstream>

namespace tessivar::os {
namespace {

Error fail() { return SysError("", errno); }

// A Win32 error as the nearest errno, so callers test the same numbers on every system.
int errnoOf(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: return EACCES;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return EEXIST;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    default: return EIO;
  }
}

Error failWin32() { return SysError("", errnoOf(::GetLastError())); }

// The wide form of a UTF-8 path for the W calls; "" when it is not UTF-8. Past 247 characters
// (the limit of a folder's name under the old rules) the absolute "\\?\" form is used.
std::wstring widePath(const std::string& path) {
  if (path.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), int(path.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(size_t(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), int(path.size()), w.data(), n);
  if (w.size() < 248 || w.rfind(L"\\\\?\\", 0) == 0) return w;
  const DWORD len = ::GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (len == 0) return w;
  std::wstring full(len, L'\0');
  const DWORD got = ::GetFullPathNameW(w.c_str(), len, full.data(), nullptr);
  if (got == 0 || got >= len) return w;
  full.resize(got);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share
  return L"\\\\?\\" + full;
}

}  // namespace

std::wstring windows::WidePath(const std::string& path) { return widePath(path); }
int windows::ErrnoOf(unsigned long error) { return errnoOf(DWORD(error)); }

namespace {

std::string narrow(std::wstring_view w) {
  if (w.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// Whether the last part of path is a name Windows keeps for a device: CON, PRN, AUX, NUL,
// COM1-9 or LPT1-9 in any case, alone or before an extension, trailing blanks and dots aside.
bool deviceName(std::wstring_view path) {
  const size_t slash = path.find_last_of(L"\\/");
  std::wstring_view name = slash == std::wstring_view::npos ? path : path.substr(slash + 1);
  name = name.substr(0, name.find(L'.'));
  while (!name.empty() && name.back() == L' ') name.remove_suffix(1);
  std::wstring up;
  for (wchar_t c : name) up += wchar_t(std::towupper(c));
  if (up == L"CON" || up == L"PRN" || up == L"AUX" || up == L"NUL") return true;
  return up.size() == 4 && (up.rfind(L"COM", 0) == 0 || up.rfind(L"LPT", 0) == 0) && up[3] >= L'1' && up[3] <= L'9';
}

// The wide path of a name to be made; EINVAL for a device name or a path that is not UTF-8.
Result<std::wstring> newName(const std::string& path) {
  std::wstring w = widePath(path);
  if (w.empty() || deviceName(w)) return SysError("", EINVAL);
  return w;
}

Result<std::wstring> existing(const std::string& path) {
  std::wstring w = widePath(path);
  if (w.empty()) return SysError("", path.empty() ? ENOENT : EINVAL);
  return w;
}

// Seconds since 1970 of a file time (100 ns steps since 1601).
int64_t unixTime(const FILETIME& t) {
  const uint64_t v = (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  return int64_t(v / 10000000) - 11644473600LL;
}

// What the C runtime's stat gives for the attributes: the owner's bits copied to group and
// others, write bits unless read-only, execute bits for folders.
Info infoOf(const BY_HANDLE_FILE_INFORMATION& d, bool link) {
  Info i;
  const bool folder = d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
  i.kind = link ? Kind::kLink : folder ? Kind::kFolder : Kind::kFile;
  i.size = folder ? 0 : (uint64_t(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
  i.mtime = unixTime(d.ftLastWriteTime);
  unsigned perm = 0444;
  if (!(d.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) perm |= 0222;
  if (folder) perm |= 0111;
  i.mode = (folder ? unsigned(_S_IFDIR) : unsigned(_S_IFREG)) | perm;
  return i;
}

Result<Info> statPath(const std::string& path, bool followLinks) {
  auto w = existing(path);
  if (!w) return w.error();
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;  // folders open too
  if (!followLinks) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  const HANDLE h = ::CreateFileW(w->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return failWin32();
  BY_HANDLE_FILE_INFORMATION d{};
  const bool ok = ::GetFileInformationByHandle(h, &d);
  const DWORD err = ::GetLastError();
  ::CloseHandle(h);
  if (!ok) return SysError("", errnoOf(err));
  return infoOf(d, !followLinks && (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT));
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
  const int fd = std::exchange(fd_, -1);
  if (::_close(fd) != 0) return SysError("close: ", errno);
  return Ok();
}

// Through CreateFileW rather than the runtime's open: the file is shared for deleting and
// renaming as well, so that a file another reader holds open can still be replaced by a
// rename, as on Linux.
Result<File> OpenFile(const std::string& path, Open how, unsigned mode) {
  auto w = Has(how, Open::kCreate) ? newName(path) : existing(path);
  if (!w) return w.error();
  if (Has(how, Open::kNoFollow)) {
    const DWORD a = ::GetFileAttributesW(w->c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT)) return SysError("", ELOOP);
  }
  DWORD access = GENERIC_READ;
  int crt = _O_RDONLY;
  if (Has(how, Open::kReadWrite)) access = GENERIC_READ | GENERIC_WRITE, crt = 0;
  else if (Has(how, Open::kWrite)) access = GENERIC_WRITE, crt = 0;
  DWORD disposition = OPEN_EXISTING;
  if (Has(how, Open::kCreate) && Has(how, Open::kExclusive)) disposition = CREATE_NEW;
  else if (Has(how, Open::kCreate) && Has(how, Open::kTruncate)) disposition = CREATE_ALWAYS;
  else if (Has(how, Open::kCreate)) disposition = OPEN_ALWAYS;
  else if (Has(how, Open::kTruncate)) disposition = TRUNCATE_EXISTING;
  const DWORD attributes = (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  const HANDLE h = ::CreateFileW(w->c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, disposition, attributes, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    // A folder cannot be opened as a file: say so as Linux would when it is read.
    if (err == ERROR_ACCESS_DENIED) {
      const DWORD a = ::GetFileAttributesW(w->c_str());
      if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) return SysError("", EISDIR);
    }
    return SysError("", errnoOf(err));
  }
  const int fd = ::_open_osfhandle(intptr_t(h), crt);
  if (fd < 0) {
    const int e = errno;
    ::CloseHandle(h);
    return SysError("", e ? e : EMFILE);
  }
  return File(fd);
}

Result<size_t> Read(int fd, char* buf, size_t n) {
  const int r = ::_read(fd, buf, unsigned(n > 0x7fffffff ? 0x7fffffff : n));
  if (r < 0) return fail();
  return size_t(r);
}

Result<size_t> ReadAt(int fd, uint64_t offset, char* buf, size_t n) {
  const HANDLE h = HANDLE(::_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) return SysError("", EBADF);
  // A read with its own offset; on a handle opened for plain reads it still moves the file
  // position, which is put back, as callers that read at offsets never use it.
  LARGE_INTEGER zero{}, was{};
  const bool kept = ::SetFilePointerEx(h, zero, &was, FILE_CURRENT);
  OVERLAPPED o{};
  o.Offset = DWORD(offset);
  o.OffsetHigh = DWORD(offset >> 32);
  DWORD got = 0;
  const BOOL ok = ::ReadFile(h, buf, DWORD(n > 0x7fffffff ? 0x7fffffff : n), &got, &o);
  const DWORD err = ::GetLastError();
  if (kept) ::SetFilePointerEx(h, was, nullptr, FILE_BEGIN);
  if (!ok) {
    if (err == ERROR_HANDLE_EOF) return size_t(0);
    return SysError("", errnoOf(err));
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

Result<Info> Stat(const std::string& path) { return statPath(path, true); }

Result<Info> LinkStat(const std::string& path) { return statPath(path, false); }

Result<Info> StatOf(int fd) {
  const HANDLE h = HANDLE(::_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) return SysError("", EBADF);
  BY_HANDLE_FILE_INFORMATION d{};
  if (!::GetFileInformationByHandle(h, &d)) return failWin32();
  return infoOf(d, false);
}

// Windows keeps only the read-only bit, and an open file keeps the attributes it was made with.
Status SetMode(int, unsigned) { return Ok(); }

Status SetMode(const std::string& path, unsigned mode) {
  auto w = existing(path);
  if (!w) return w.error();
  const DWORD a = ::GetFileAttributesW(w->c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return failWin32();
  const DWORD b = (mode & 0200) ? (a & ~DWORD(FILE_ATTRIBUTE_READONLY)) : (a | FILE_ATTRIBUTE_READONLY);
  if (b != a && !::SetFileAttributesW(w->c_str(), b)) return failWin32();
  return Ok();
}

Status Rename(const std::string& from, const std::string& to) {
  auto f = existing(from);
  if (!f) return f.error();
  auto t = newName(to);
  if (!t) return t.error();
  // With POSIX semantics the name is replaced even while another reader holds the old file
  // open, as on Linux (Windows 10 and NTFS); elsewhere the plain move, which then refuses.
  const HANDLE h = ::CreateFileW(f->c_str(), DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    std::vector<char> buf(sizeof(FILE_RENAME_INFO) + (t->size() + 1) * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
    info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    info->RootDirectory = nullptr;
    info->FileNameLength = DWORD(t->size() * sizeof(wchar_t));
    std::copy(t->begin(), t->end(), info->FileName);
    // FileRenameInfoEx, which MinGW's headers declare only for a level no toolchain sets.
    constexpr auto kRenameInfoEx = FILE_INFO_BY_HANDLE_CLASS(22);
    const bool renamed = ::SetFileInformationByHandle(h, kRenameInfoEx, info, DWORD(buf.size()));
    ::CloseHandle(h);
    if (renamed) return Ok();
  }
  if (!::MoveFileExW(f->c_str(), t->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return failWin32();
  return Ok();
}

Status Remove(const std::string& path) {
  auto w = existing(path);
  if (!w) return w.error();
  if (!::DeleteFileW(w->c_str())) return failWin32();
  return Ok();
}

Status MakeFolder(const std::string& path, unsigned) {
  auto w = newName(path);
  if (!w) return w.error();
  if (!::CreateDirectoryW(w->c_str(), nullptr)) return failWin32();
  return Ok();
}

Result<std::vector<std::string>> ListFolder(const std::string& path) {
  const std::wstring w = widePath(path + "\\*");
  WIN32_FIND_DATAW d;
  const HANDLE h = w.empty() ? INVALID_HANDLE_VALUE : ::FindFirstFileW(w.c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) {
    if (w.empty()) return Named("open " + path + ": ", SysError("", EINVAL));
    return Named("open " + path + ": ", failWin32());
  }
  std::vector<std::string> names;
  do {
    const std::wstring_view n = d.cFileName;
    if (n != L"." && n != L"..") names.push_back(narrow(n));
  } while (::FindNextFileW(h, &d));
  const bool done = ::GetLastError() == ERROR_NO_MORE_FILES;
  ::FindClose(h);
  if (!done) return Named("readdir " + path + ": ", failWin32());
  return names;
}

namespace {
// Replaces the six X's that end at end with random letters and digits.
void fillRandom(std::string& s, size_t end) {
  static thread_local std::mt19937 rng{std::random_device{}()};
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (size_t i = end - 6; i < end; ++i) s[i] = kChars[rng() % 36];
}
}  // namespace

Result<std::string> MakeTempFolder(std::string pattern) {
  if (pattern.size() < 6) return SysError("", EINVAL);
  for (int attempt = 0; attempt < 100; ++attempt) {
    fillRandom(pattern, pattern.size());
    const Status made = MakeFolder(pattern, 0700);
    if (made) return pattern;
    if (made.error().Code() != EEXIST) return made.error();
  }
  return SysError("", EEXIST);
}

Result<std::pair<File, std::string>> MakeTempFile(std::string pattern, size_t suffixLength) {
  if (pattern.size() < 6 + suffixLength) return SysError("", EINVAL);
  for (int attempt = 0; attempt < 100; ++attempt) {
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
  in.imbue(std::locale::classic());
  in >> std::get_time(&out, format);
  return !in.fail() && in.peek() == std::char_traits<char>::eof();
}

double ParseDoubleC(const char* text) {
  static const _locale_t c = ::_create_locale(LC_ALL, "C");
  return ::_strtod_l(text, nullptr, c);
}

int AffinityProcessors() {
  DWORD_PTR process = 0, system = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) return 0;
  int n = 0;
  for (; process; process &= process - 1) ++n;
  return n;
}

// A job object's CPU rate limit is not read: no quota is known here.
int CpuQuotaProcessors() { return 0; }

// Frame addresses only: naming them needs the debug help library and the program's symbols.
std::vector<std::string> StackFrames(size_t max) {
  std::vector<void*> frames(max);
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

void ReleaseFreeMemory() { ::_heapmin(); }

void BoundHeapArenas(int) {}

uint64_t PhysicalMemory() {
  MEMORYSTATUSEX m{};
  m.dwLength = sizeof m;
  return GlobalMemoryStatusEx(&m) ? uint64_t(m.ullTotalPhys) : 0;
}

unsigned EffectiveUser() { return 0; }

}  // namespace tessivar::os
