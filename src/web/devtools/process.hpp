// A child process whose error output we read: the browser that a DevTools session drives.
// The platform files (process_linux.cpp, process_windows.cpp, process_macos.cpp) implement it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/task.hpp"

namespace tessivar::devtools {

// The read end of the child's error output.
class OutputReader {
 public:
  virtual ~OutputReader() = default;
  // Bytes read into buf; 0 at the end of the output; an error when nothing came before the
  // deadline (Is(kTimedOut)) or reading failed.
  virtual Result<size_t> Read(char* buf, size_t n, Clock::time_point deadline) = 0;
  virtual void Close() = 0;
};

// Returned (wrapped) by every wait of this package that ran out of time.
extern const Error kTimedOut;

class Process {
 public:
  virtual ~Process() = default;

  // Starts the executable with the arguments (not including the program name); standard input
  // is empty, standard output is inherited, standard error goes into a pipe (Stderr()).
  static Result<std::shared_ptr<Process>> Start(const std::string& executable,
                                                const std::vector<std::string>& args);

  virtual std::shared_ptr<OutputReader> Stderr() = 0;
  // Ends the process at once unless it has already ended. Never touches a process that is
  // not ours: the id stays reserved until the exit has been seen.
  virtual Status Kill() = 0;
  // Blocks until the process has ended; any number of callers.
  virtual void Wait() = 0;
  // False when the time ran out first.
  virtual bool WaitFor(Duration d) = 0;
  virtual bool Exited() = 0;
  virtual long Pid() const = 0;
};

// The exit state that a platform's watcher thread sets once, for the waits. The watcher marks
// the exit under mu_, and Kill holds mu_ from its check to its signal, so the id cannot be
// released between the two.
class WatchedProcess : public Process {
 public:
  void Wait() final {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return exited_; });
  }
  bool WaitFor(Duration d) final {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, d, [&] { return exited_; });
  }
  bool Exited() final {
    std::lock_guard lk(mu_);
    return exited_;
  }

 protected:
  // With mu_ held.
  void markExitedLocked() {
    exited_ = true;
    cv_.notify_all();
  }

  std::mutex mu_;
  bool exited_ = false;

 private:
  std::condition_variable cv_;
};

}  // namespace tessivar::devtools
