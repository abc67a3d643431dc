/*
 * Implements the portable system calls as thin wrappers over POSIX and glibc functions. A failing
 * wrapper turns errno into an error at once, mostly through fail(), while opening, reading and
 * writing start again after EINTR. Descriptors returned to callers in a File are closed on exec
 * and belong to that File until it closes them or is moved from. The rest covers calendar fields,
 * processor counts, stack frames and heap settings, where a plain value such as 0 or an empty list
 * stands for "unknown".
 */
#include "core/os/os.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <malloc.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "core/base/parallel.hpp"

#if __has_include(<execinfo.h>)
#include <execinfo.h>
#define TESSIVAR_HAVE_BACKTRACE 1
#endif

namespace tessivar::os {
namespace {

// Must run right after the failing call, before anything else can change errno. The empty context
// leaves room for Named() to add one.
Error fail() { return SysError("", errno); }

int openFlags(Open how) {
  int f = O_CLOEXEC;
  // The access mode is one choice, not a set of bits, so kReadWrite wins over kWrite and neither
  // means read only. For example, kWrite | kCreate gives O_CLOEXEC | O_WRONLY | O_CREAT.
  if (Has(how, Open::kReadWrite)) f |= O_RDWR;
  else if (Has(how, Open::kWrite)) f |= O_WRONLY;
  else f |= O_RDONLY;
  if (Has(how, Open::kCreate)) f |= O_CREAT;
  if (Has(how, Open::kTruncate)) f |= O_TRUNC;
  if (Has(how, Open::kExclusive)) f |= O_EXCL;
  if (Has(how, Open::kNoFollow)) f |= O_NOFOLLOW;
  return f;
}

// Pipes, sockets and devices keep the default kOther. A link shows up through LinkStat, since
// ::stat follows it.
Info infoOf(const struct stat& st) {
  Info i;
  if (S_ISREG(st.st_mode)) i.kind = Kind::kFile;
  else if (S_ISDIR(st.st_mode)) i.kind = Kind::kFolder;
  else if (S_ISLNK(st.st_mode)) i.kind = Kind::kLink;
  i.size = uint64_t(st.st_size);
  i.mtime = int64_t(st.st_mtime);
  i.mode = unsigned(st.st_mode);
  i.owner = unsigned(st.st_uid);
  return i;
}

}  // namespace

File::~File() {
  // An error from this close is lost; call Close() first where a failed write-back matters.
  if (fd_ >= 0) ::close(fd_);
}

File& File::operator=(File&& o) noexcept {
  // Without this test a self-move would close the descriptor and then keep its dead number.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

Status File::Close() {
  if (fd_ < 0) return Ok();
  // Cleared before closing, so the destructor cannot close the number again after another thread
  // has been given it. A second Close() finds -1 and returns Ok.
  const int fd = std::exchange(fd_, -1);
  // The descriptor is gone after close even when it fails (EINTR included on Linux).
  if (::close(fd) != 0) return SysError("close: ", errno);
  return Ok();
}

Result<File> OpenFile(const std::string& path, Open how, unsigned mode) {
  const int flags = openFlags(how);
  for (;;) {
    const int fd = ::open(path.c_str(), flags, mode_t(mode));
    if (fd >= 0) return File(fd);
    if (errno != EINTR) return fail();
  }
}

Result<size_t> Read(int fd, char* buf, size_t n) {
  for (;;) {
    const ssize_t r = ::read(fd, buf, n);
    // May be fewer bytes than asked for, so callers loop until 0, as CheckPanic does.
    if (r >= 0) return size_t(r);
    if (errno != EINTR) return fail();
  }
}

Result<size_t> ReadAt(int fd, uint64_t offset, char* buf, size_t n) {
  for (;;) {
    const ssize_t r = ::pread(fd, buf, n, off_t(offset));
    if (r >= 0) return size_t(r);
    if (errno != EINTR) return fail();
  }
}

Result<size_t> Write(int fd, const char* buf, size_t n) {
  for (;;) {
    const ssize_t r = ::write(fd, buf, n);
    // A short write is no error; the caller goes on from the returned count.
    if (r >= 0) return size_t(r);
    if (errno != EINTR) return fail();
  }
}

Status Seek(int fd, uint64_t offset) {
  if (::lseek(fd, off_t(offset), SEEK_SET) < 0) return fail();
  return Ok();
}

Result<uint64_t> SeekEnd(int fd) {
  const off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) return fail();
  return uint64_t(end);
}

Status Sync(int fd) {
  if (::fsync(fd) != 0) return fail();
  return Ok();
}

void SyncFolder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

Result<Info> Stat(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail();
  return infoOf(st);
}

Result<Info> LinkStat(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail();
  return infoOf(st);
}

Result<Info> StatOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail();
  return infoOf(st);
}

Status SetMode(int fd, unsigned mode) {
  // The mask drops the file type bits, so Info::mode can be passed straight in: 0100644 becomes
  // 0644.
  if (::fchmod(fd, mode_t(mode & 07777)) != 0) return fail();
  return Ok();
}

Status SetMode(const std::string& path, unsigned mode) {
  if (::chmod(path.c_str(), mode_t(mode & 07777)) != 0) return fail();
  return Ok();
}

Status Rename(const std::string& from, const std::string& to) {
  // Works only within one file system; across two it fails with EXDEV.
  if (::rename(from.c_str(), to.c_str()) != 0) return fail();
  return Ok();
}

Status Remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return fail();
  return Ok();
}

Status MakeFolder(const std::string& path, unsigned mode) {
  if (::mkdir(path.c_str(), mode_t(mode)) != 0) return fail();
  return Ok();
}

Result<std::vector<std::string>> ListFolder(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return SysError("open " + path + ": ", errno);
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure, and only errno tells them apart, so it
  // has to be zero before each call.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
    // Storing a name may allocate and change errno, hence the reset on each round.
    errno = 0;
  }
  // Saved before closedir can overwrite it.
  const int err = errno;
  ::closedir(d);
  if (err) return SysError("readdir " + path + ": ", err);
  return names;
}

Result<std::string> MakeTempFolder(std::string pattern) {
  // Replaces the X characters in place; pattern is this function's own copy and so holds the final
  // path afterwards.
  if (!::mkdtemp(pattern.data())) return fail();
  return pattern;
}

Result<std::pair<File, std::string>> MakeTempFile(std::string pattern, size_t suffixLength) {
  // For "job-XXXXXX.tmp" suffixLength is 4.
  const int fd = ::mkostemps(pattern.data(), int(suffixLength), O_CLOEXEC);
  if (fd < 0) return fail();
  return std::pair{File(fd), std::move(pattern)};
}

std::tm UtcCalendar(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return tm;
}

std::tm LocalCalendar(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return tm;
}

// timegm normalises its argument, here a copy: 32 January becomes 1 February.
std::time_t FromUtcCalendar(std::tm tm) { return ::timegm(&tm); }

bool ParseCalendar(const std::string& text, const char* format, std::tm& out) {
  const char* end = ::strptime(text.c_str(), format, &out);
  // With "%Y-%m-%d", "2024-01-02x" stops at the "x" and gives false. Fields may already have been
  // written to out by then, and those the format does not name keep their old values.
  return end && !*end;
}

double ParseDoubleC(const char* text) {
  // Made once and kept for the life of the process. Plain strtod follows the current locale, and
  // one with a decimal comma would read "1.5" as 1.
  static const locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t(0));
  return ::strtod_l(text, nullptr, c);
}

int AffinityProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The fixed set covers 1024 processors; a kernel that needs a larger one refuses the call, which
  // also gives 0.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return CPU_COUNT(&set);
}

int CpuQuotaProcessors() {
  // Worked out on the first call, so a quota changed later is not noticed.
  static const int n = [] {
    std::ifstream in("/proc/self/cgroup");  // its size reads as 0: read to the end
    if (!in) return 0;
    std::ostringstream self;
    self << in.rdbuf();
    return detail::CgroupQuotaProcessors("/sys/fs/cgroup", self.str());
  }();
  return n;
}

std::vector<std::string> StackFrames(size_t max) {
  std::vector<std::string> out;
#ifdef TESSIVAR_HAVE_BACKTRACE
  // One slot more than max, because frame 0 is this function and gets skipped: max 5 captures 6
  // and returns at most 5.
  std::vector<void*> frames(max + 1);
  const int n = ::backtrace(frames.data(), int(frames.size()));
  // The names come in a single allocated block, so one free of the array releases them all.
  if (char** names = ::backtrace_symbols(frames.data(), n)) {
    for (int i = 1; i < n; ++i) out.emplace_back(names[i]);  // 0 is this function
    ::free(names);
  }
#else
  (void)max;
#endif
  return out;
}

int ProcessId() { return int(::getpid()); }

// Where the program runs on gperftools' allocator (linked by the web library for its heap
// profile), glibc's trim finds nothing to give back: that allocator has its own call, taken
// weakly so that core does not depend on it.
extern "C" void MallocExtension_ReleaseFreeMemory(void) __attribute__((weak));

void ReleaseFreeMemory() {
  // A weak symbol that nothing defines has a null address, so this tests whether that allocator is
  // linked in.
  if (MallocExtension_ReleaseFreeMemory) MallocExtension_ReleaseFreeMemory();
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

void BoundHeapArenas(int n) {
#ifdef __GLIBC__
  // Zero or a negative n leaves the setting alone.
  if (n > 0) ::mallopt(M_ARENA_MAX, n);
#else
  (void)n;
#endif
}

uint64_t PhysicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
  // sysconf gives -1 when it does not know. Both factors are widened first, as a 32-bit long would
  // overflow: 4194304 pages of 4096 bytes make 17179869184.
  return pages > 0 && size > 0 ? uint64_t(pages) * uint64_t(size) : 0;
}

unsigned EffectiveUser() { return unsigned(::geteuid()); }

}  // namespace tessivar::os
