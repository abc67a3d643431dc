// The operating system's file, folder and process calls behind one small interface, so that
// portable code includes no platform header. os_linux.cpp implements it for this build;
// os_windows.cpp is the Windows variant of the same calls.
//
// Every call retries when a signal interrupts it. A failure is the system's own error: its
// text is the reason alone ("No such file or directory") and Code() is the system error
// number, so callers branch on the number and put their context in front with Named().
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"

namespace tessivar::os {

// e, a failure of these calls, with context in front: "<context><reason>", the number kept.
inline Error Named(std::string_view context, const Error& e) { return SysError(context, e.Code()); }

// How OpenFile opens; combine with |. Files are never inherited by child processes.
enum class Open : unsigned {
  kRead = 0,         // read only
  kWrite = 1,        // write only
  kReadWrite = 2,    // read and write
  kCreate = 4,       // make the file when it is missing
  kTruncate = 8,     // cut an existing file to nothing
  kExclusive = 16,   // with kCreate: fail (EEXIST) when the file exists
  kNoFollow = 32,    // fail when the last part of the path is a link
};
constexpr Open operator|(Open a, Open b) { return Open(unsigned(a) | unsigned(b)); }
constexpr bool Has(Open set, Open flag) { return (unsigned(set) & unsigned(flag)) != 0; }

// An open file, closed when the value goes away.
class File {
 public:
  File() = default;
  // Takes ownership of an open descriptor (negative: none).
  explicit File(int fd) : fd_(fd) {}
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  File& operator=(File&& o) noexcept;

  int Fd() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  // Closes now and reports the close's error as "close: <reason>" (a write-back failure shows
  // up here). The file is closed afterwards even when this fails.
  Status Close();

 private:
  int fd_ = -1;
};

// Opens path; mode gives a new file's permission bits (less the umask).
Result<File> OpenFile(const std::string& path, Open how, unsigned mode = 0666);

// One read into buf of at most n bytes; 0 only at the end of the file.
Result<size_t> Read(int fd, char* buf, size_t n);
// One read of at most n bytes from offset on, leaving the file position alone.
Result<size_t> ReadAt(int fd, uint64_t offset, char* buf, size_t n);
// One write of at most n bytes; returns how many went out.
Result<size_t> Write(int fd, const char* buf, size_t n);
// Moves the file position to offset from the start.
Status Seek(int fd, uint64_t offset);
// Moves the file position to the end and returns it (the file's size).
Result<uint64_t> SeekEnd(int fd);
// Flushes the file's data and metadata to the disk.
Status Sync(int fd);
// Flushes a folder's entries to the disk (after a rename into it); failures are ignored, as
// some file systems cannot do it.
void SyncFolder(const std::string& path);

enum class Kind : uint8_t { kFile, kFolder, kLink, kOther };

// What a stat tells about a file.
struct Info {
  Kind kind = Kind::kOther;
  uint64_t size = 0;
  int64_t mtime = 0;   // seconds since 1970
  unsigned mode = 0;   // type and permission bits, as the system gives them (st_mode)
  unsigned owner = 0;  // the owning user's id (0 where the system has none)
};

// About path, following links.
Result<Info> Stat(const std::string& path);
// About path itself: a link is reported as kLink.
Result<Info> LinkStat(const std::string& path);
// About an open file.
Result<Info> StatOf(int fd);

// Sets the permission bits (07777) of an open file or a path.
Status SetMode(int fd, unsigned mode);
Status SetMode(const std::string& path, unsigned mode);

// Renames from to to, replacing a file at to.
Status Rename(const std::string& from, const std::string& to);
// Removes a file (not a folder).
Status Remove(const std::string& path);
// Makes one folder; EEXIST when something has that name.
Status MakeFolder(const std::string& path, unsigned mode);
// The names in a folder other than "." and "..", in the system's order. Errors name their step
// and the folder: "open <path>: <reason>" or "readdir <path>: <reason>".
Result<std::vector<std::string>> ListFolder(const std::string& path);

// Makes a new folder from pattern, whose last six characters are "XXXXXX" (replaced by
// random ones), with 0700; returns its path.
Result<std::string> MakeTempFolder(std::string pattern);
// Makes and opens (read and write, 0600) a new file from pattern, in which the six characters
// before the last suffixLength ones are "XXXXXX"; returns it with its path.
Result<std::pair<File, std::string>> MakeTempFile(std::string pattern, size_t suffixLength);

// The calendar fields of t in UTC and in the local time zone (safe from any thread).
std::tm UtcCalendar(std::time_t t);
std::tm LocalCalendar(std::time_t t);
// The time of UTC calendar fields (the inverse of UtcCalendar; fields out of range carry over).
std::time_t FromUtcCalendar(std::tm tm);

// Reads text whole as calendar fields in a strptime format; false when it does not match or
// text goes on after the match.
bool ParseCalendar(const std::string& text, const char* format, std::tm& out);

// The number text starts with as strtod reads it in the "C" locale, whatever the process's
// locale is: infinite on overflow, zero or a subnormal on underflow.
double ParseDoubleC(const char* text);

// The processors this process may run on; 0 when the system does not say.
int AffinityProcessors();
// The processors the system's CPU quota for this process allows (a cgroup's on Linux), read
// once; 0 when none is set or the system does not say.
int CpuQuotaProcessors();

// The calling thread's stack as the system names its frames, the caller's own frame first, at
// most max frames; none where the system cannot tell.
std::vector<std::string> StackFrames(size_t max);

// This process's id.
int ProcessId();

// Hands the heap memory that the C library keeps after it was freed back to the system, so
// that a process at rest holds what it uses, not what its biggest job once needed. Nothing
// where the library cannot.
void ReleaseFreeMemory();
// Bounds the C library's heap arenas (by default up to eight a processor, each keeping its own
// freed memory) to n, so that many worker threads do not multiply what a process holds.
// Nothing where the library has no such setting.
void BoundHeapArenas(int n);
// The arenas of the program: with more, the memory that slicing jobs' workers freed stays
// with the process at rest (measured by bench/memory_at_rest_bench); with two, jobs run as fast.
inline constexpr int kHeapArenas = 2;
// The machine's physical memory in bytes; 0 when the system does not say.
uint64_t PhysicalMemory();
// The user this process acts as (compare with Info::owner; 0 where the system has none).
unsigned EffectiveUser();

}  // namespace tessivar::os
