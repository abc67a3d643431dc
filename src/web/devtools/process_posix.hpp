// The POSIX browser process, shared by the Linux and macOS glue: posix_spawn with the error
// output in a pipe, and one watcher thread per process that notices the exit without reaping
// it first, so that Kill can never hit a recycled process id. The process record owns the
// watcher: its destructor ends the browser if it still runs and joins the watcher. The including file defines
// openPipe (a pipe whose ends close on exec) and awaitExit (blocks until the child has ended,
// leaving it unreaped) before including this header.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "web/devtools/process.hpp"

extern char** environ;

namespace tessivar::devtools {
namespace {

class PipeReader final : public OutputReader {
 public:
  explicit PipeReader(int fd) : fd_(fd) {
    if (!openPipe(wake_)) wake_[0] = wake_[1] = -1;
  }
  ~PipeReader() override {
    Close();
    for (int fd : wake_)
      if (fd >= 0) ::close(fd);
  }

  Result<size_t> Read(char* buf, size_t n, Clock::time_point deadline) override {
    std::lock_guard lk(mu_);
    if (fd_ < 0) return Fail(Error("read of a closed pipe"));
    for (;;) {
      int waitMs = -1;
      if (deadline != Clock::time_point::max()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return Fail(kTimedOut);
        waitMs = left.count() > 60000 ? 60000 : int(left.count()) + 1;
      }
      // The second entry is Close's wake-up (poll skips it when it could not be made).
      pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      const int r = ::poll(p, 2, waitMs);
      if (r < 0) {
        if (errno == EINTR) continue;
        return Fail(SysError("poll: ", errno));
      }
      if (p[1].revents != 0) return Fail(Error("read of a closed pipe"));
      if (r == 0) continue;  // the deadline check above decides
      const ssize_t got = ::read(fd_, buf, n);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return Fail(SysError("read: ", errno));
      }
      return size_t(got);
    }
  }

  // Ends a read waiting in poll (which holds the lock) first, then closes the pipe.
  void Close() override {
    if (wake_[1] >= 0 && !woken_.exchange(true)) {
      const char b = 1;
      while (::write(wake_[1], &b, 1) < 0 && errno == EINTR) {
      }
    }
    std::lock_guard lk(mu_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  std::mutex mu_;
  int fd_;
  int wake_[2];
  std::atomic<bool> woken_{false};
};

class PosixProcess final : public WatchedProcess {
 public:
  PosixProcess(pid_t pid, int errFd) : pid_(pid), err_(std::make_shared<PipeReader>(errFd)) {}
  // Nobody could wait for or end the browser once its record is gone: it is ended here, and
  // the watcher, which sees that, joined.
  ~PosixProcess() override {
    (void)Kill();
    if (watcher_.joinable()) watcher_.join();
  }

  void Watch() { watcher_ = std::thread([this] { watch(); }); }

  std::shared_ptr<OutputReader> Stderr() override { return err_; }

  Status Kill() override {
    std::lock_guard lk(mu_);
    if (exited_) return Ok();
    if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) return Fail(SysError("kill browser: ", errno));
    return Ok();
  }

  long Pid() const override { return pid_; }

 private:
  void watch() {
    // The process stays a zombie until reaped below, so its id cannot be reused before
    // exited_ is set.
    awaitExit(pid_);
    std::lock_guard lk(mu_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    markExitedLocked();
  }

  const pid_t pid_;
  std::shared_ptr<PipeReader> err_;
  std::thread watcher_;
};

}  // namespace

Result<std::shared_ptr<Process>> Process::Start(const std::string& executable,
                                                const std::vector<std::string>& args) {
  if (executable.empty()) return Fail(Error("no browser executable"));
  int fds[2];
  if (!openPipe(fds)) return Fail(SysError("pipe: ", errno));

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, executable.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return Fail(SysError("fork/exec " + executable + ": ", rc));
  }
  auto p = std::make_shared<PosixProcess>(pid, fds[0]);
  p->Watch();
  return std::shared_ptr<Process>(p);
}

}  // namespace tessivar::devtools
