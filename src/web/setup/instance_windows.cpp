/*
 * Builds the instance calls on Win32 handles and a lock on a file's first byte. CreateHeld takes
 * that lock exclusively and passes the handle to HeldFile, which closes it; IsHeld tries a shared
 * lock on the same byte, so both must use one range. BornAt and ProcessRuns leave nothing open.
 */
#include <windows.h>

#include "web/setup/instance.hpp"

namespace tessivar::setup {

namespace {
HANDLE handleOf(intptr_t h) { return reinterpret_cast<HANDLE>(h); }
}  // namespace

HeldFile::~HeldFile() {
  if (h_ != -1) CloseHandle(handleOf(h_));
}

Result<HeldFile> CreateHeld(const std::filesystem::path& path) {
  // Others may open it (to try the lock) but not delete it while it is held.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail("open " + path.string() + ": cannot create the file");
  OVERLAPPED ov{};
  // The locked byte may lie past the end of the file, so a new, empty file can be locked.
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
    // Closed before the delete: this handle does not share deletion, so DeleteFileW would fail
    // while it is open.
    CloseHandle(h);
    DeleteFileW(path.c_str());
    return Fail("lock " + path.string() + ": cannot lock the file");
  }
  return HeldFile(reinterpret_cast<intptr_t>(h));
}

bool IsHeld(const std::filesystem::path& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  OVERLAPPED ov{};
  const bool got = LockFileEx(h, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov);
  if (got) UnlockFileEx(h, 0, 1, 0, &ov);
  CloseHandle(h);
  return !got;
}

std::optional<int64_t> BornAt(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &d)) return std::nullopt;
  // A count of 116444736010000000 leaves 10000000 steps after the subtraction: 1000000000 ns, one
  // second into 1970.
  ULARGE_INTEGER t;
  t.LowPart = d.ftCreationTime.dwLowDateTime;
  t.HighPart = d.ftCreationTime.dwHighDateTime;
  // 100 ns steps since 1601.
  return (int64_t(t.QuadPart) - 116444736000000000LL) * 100;
}

bool ProcessRuns(int pid) {
  if (pid <= 0) return false;
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
  if (!h) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  // An ended process can still be opened while another handle to it exists, so the exit code
  // decides.
  const bool running = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  CloseHandle(h);
  return running;
}

}  // namespace tessivar::setup
