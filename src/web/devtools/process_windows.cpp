// Windows glue of the browser process: CreateProcessW with the error output in an anonymous
// pipe. The process handle keeps the id reserved, so TerminateProcess never hits another one.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "web/devtools/process.hpp"

namespace tessivar::devtools {
namespace {

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

// One argument quoted the way the C runtime splits a command line.
void appendQuoted(std::wstring& cmd, const std::wstring& arg) {
  if (!cmd.empty()) cmd += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    cmd += arg;
    return;
  }
  cmd += L'"';
  for (size_t i = 0;; ++i) {
    size_t slashes = 0;
    while (i < arg.size() && arg[i] == L'\\') ++i, ++slashes;
    if (i == arg.size()) {
      cmd.append(slashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      cmd.append(slashes * 2 + 1, L'\\');
    } else {
      cmd.append(slashes, L'\\');
    }
    cmd += arg[i];
  }
  cmd += L'"';
}

class HandleReader final : public OutputReader {
 public:
  explicit HandleReader(HANDLE h) : h_(h) {}
  ~HandleReader() override { Close(); }

  Result<size_t> Read(char* buf, size_t n, Clock::time_point deadline) override {
    std::lock_guard lk(mu_);
    if (!h_) return Fail(Error("read of a closed pipe"));
    for (;;) {
      DWORD avail = 0;
      if (!::PeekNamedPipe(h_, nullptr, 0, nullptr, &avail, nullptr)) {
        if (::GetLastError() == ERROR_BROKEN_PIPE) return size_t(0);
        return Fail(Error("read browser output: error " + std::to_string(::GetLastError())));
      }
      if (avail > 0) break;
      if (Clock::now() >= deadline) return Fail(kTimedOut);
      ::Sleep(10);
    }
    DWORD got = 0;
    if (!::ReadFile(h_, buf, DWORD(n > 65536 ? 65536 : n), &got, nullptr)) {
      if (::GetLastError() == ERROR_BROKEN_PIPE) return size_t(0);
      return Fail(Error("read browser output: error " + std::to_string(::GetLastError())));
    }
    return size_t(got);
  }

  void Close() override {
    std::lock_guard lk(mu_);
    if (h_) ::CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  std::mutex mu_;
  HANDLE h_;
};

class WinProcess final : public WatchedProcess {
 public:
  WinProcess(PROCESS_INFORMATION pi, HANDLE errRead)
      : pi_(pi), err_(std::make_shared<HandleReader>(errRead)) {}
  // Nobody could wait for or end the browser once its record is gone: it is ended here, and
  // the watcher, which sees that, joined before the handles close.
  ~WinProcess() override {
    (void)Kill();
    if (watcher_.joinable()) watcher_.join();
    ::CloseHandle(pi_.hThread);
    ::CloseHandle(pi_.hProcess);
  }

  void Watch() {
    watcher_ = std::thread([this] {
      ::WaitForSingleObject(pi_.hProcess, INFINITE);
      std::lock_guard lk(mu_);
      markExitedLocked();
    });
  }

  std::shared_ptr<OutputReader> Stderr() override { return err_; }
  Status Kill() override {
    std::lock_guard lk(mu_);
    if (exited_) return Ok();
    if (!::TerminateProcess(pi_.hProcess, 1))
      return Fail(Error("kill browser: error " + std::to_string(::GetLastError())));
    return Ok();
  }
  long Pid() const override { return long(pi_.dwProcessId); }

 private:
  PROCESS_INFORMATION pi_;
  std::shared_ptr<HandleReader> err_;
  std::thread watcher_;
};

// An inheritable copy of h for the child (none when h is not a handle); closed by the caller.
HANDLE inheritable(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE dup = nullptr;
  const HANDLE self = ::GetCurrentProcess();
  return ::DuplicateHandle(self, h, self, &dup, 0, TRUE, DUPLICATE_SAME_ACCESS) ? dup : nullptr;
}

}  // namespace

// The child inherits exactly its three standard handles (the attribute list): any other
// inheritable handle of this process, such as the pipe of a browser being started on another
// thread at the same moment, would otherwise go along and keep that pipe open.
Result<std::shared_ptr<Process>> Process::Start(const std::string& executable,
                                                const std::vector<std::string>& args) {
  if (executable.empty()) return Fail(Error("no browser executable"));
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE rd = nullptr, wr = nullptr;
  if (!::CreatePipe(&rd, &wr, &sa, 0)) return Fail(Error("pipe: error " + std::to_string(::GetLastError())));
  ::SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
  // Standard input is empty: the null device.
  const HANDLE in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
  const HANDLE out = inheritable(::GetStdHandle(STD_OUTPUT_HANDLE));
  std::vector<HANDLE> handles{wr};
  if (in != INVALID_HANDLE_VALUE) handles.push_back(in);
  if (out) handles.push_back(out);
  const auto closeHandles = [&] {
    ::CloseHandle(wr);
    if (in != INVALID_HANDLE_VALUE) ::CloseHandle(in);
    if (out) ::CloseHandle(out);
  };

  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attrs(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.data());
  if (!::InitializeProcThreadAttributeList(list, 1, 0, &size) ||
      !::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                   handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
    const DWORD err = ::GetLastError();
    closeHandles();
    ::CloseHandle(rd);
    return Fail(Error("process attributes: error " + std::to_string(err)));
  }

  std::wstring cmd;
  const std::wstring exe = widen(executable);
  appendQuoted(cmd, exe);
  for (const auto& a : args) appendQuoted(cmd, widen(a));

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in != INVALID_HANDLE_VALUE ? in : nullptr;
  si.StartupInfo.hStdOutput = out;
  si.StartupInfo.hStdError = wr;
  si.lpAttributeList = list;
  PROCESS_INFORMATION pi{};
  const BOOL ok = ::CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                                   CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                   &si.StartupInfo, &pi);
  const DWORD err = ::GetLastError();
  ::DeleteProcThreadAttributeList(list);
  closeHandles();
  if (!ok) {
    ::CloseHandle(rd);
    return Fail(Error("fork/exec " + executable + ": error " + std::to_string(err)));
  }
  auto p = std::make_shared<WinProcess>(pi, rd);
  p->Watch();
  return std::shared_ptr<Process>(p);
}

}  // namespace tessivar::devtools
