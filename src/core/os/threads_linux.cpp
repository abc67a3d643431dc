#include "core/os/threads.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/os/os.hpp"
#include "core/base/task.hpp"

namespace tessivar::os {
namespace {

// ---- Every thread's stack -------------------------------------------------------------------
//
// One thread at a time is sent a real-time signal whose handler records the thread's return
// addresses into a buffer of static storage; the asking thread names them once they are in.
// The buffer's claim says whose turn it is: the id of the thread that is asked, kBusy while
// that thread writes, kDone when it has written, kIdle otherwise. A thread answers only when
// the claim holds its own id, so an answer that comes after the asker gave up on it writes
// nothing.

constexpr int kMaxCaptured = 256;
constexpr long kIdle = 0, kBusy = -1, kDone = -2;

struct Capture {
  std::atomic<long> claim{kIdle};
  int max = 0;
  int n = 0;
  void* frames[kMaxCaptured];
};
static_assert(std::atomic<long>::is_always_lock_free, "the signal handler needs a lock-free claim");

Capture capture;
std::mutex captureMu;  // one capture at a time
int stackSignal = 0;

void onStackSignal(int) {
  const int saved = errno;
  long me = long(::syscall(SYS_gettid));
  if (capture.claim.compare_exchange_strong(me, kBusy, std::memory_order_acquire)) {
    // The first call of backtrace loads the unwinder, which is not safe here; that call was
    // made by the asker before any signal was sent.
    capture.n = ::backtrace(capture.frames, capture.max);
    capture.claim.store(kDone, std::memory_order_release);
  }
  errno = saved;
}

// Installs the handler once and for all: a signal that arrives late must still find it.
bool installStackSignal() {
  static const bool ok = [] {
    void* warm[4];
    (void)::backtrace(warm, 4);
    struct sigaction sa {};
    sa.sa_handler = onStackSignal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    const int sig = SIGRTMIN + 4;
    if (sig > SIGRTMAX || ::sigaction(sig, &sa, nullptr) != 0) return false;
    stackSignal = sig;
    return true;
  }();
  return ok;
}

// "module(mangled+0x1f) [0x...]" with the name demangled where it is a C++ one.
std::string demangled(const char* symbol) {
  const std::string_view s(symbol);
  const size_t open = s.find('(');
  const size_t close = open == std::string_view::npos ? open : s.find(')', open);
  if (close == std::string_view::npos) return std::string(s);
  const size_t plus = s.find('+', open);
  const size_t end = std::min(plus, close);
  const std::string mangled(s.substr(open + 1, end - open - 1));
  if (mangled.empty()) return std::string(s);
  int status = 0;
  char* name = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  if (status != 0 || !name) return std::string(s);
  std::string out = std::string(s.substr(0, open + 1)) + name + std::string(s.substr(end));
  std::free(name);
  return out;
}

std::vector<std::string> named(void* const* frames, int n) {
  std::vector<std::string> out;
  if (n <= 0) return out;
  if (char** names = ::backtrace_symbols(frames, n)) {
    for (int i = 0; i < n; ++i) out.push_back(demangled(names[i]));
    std::free(names);
  }
  return out;
}

std::string readLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Whether the thread blocks the signal (its "SigBlk" mask in the system's status file): it
// would never answer.
bool blocks(int tid, int sig) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("SigBlk:", 0) != 0) continue;
    const unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
    return (mask >> (sig - 1)) & 1;
  }
  return false;
}

// Waits until the asked thread has written its frames, or the time is up.
bool awaitDone(std::chrono::steady_clock::duration limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (capture.claim.load(std::memory_order_acquire) != kDone) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return true;
}

// ---- The interrupt --------------------------------------------------------------------------

std::mutex interruptMu;
std::function<void()> interruptFn;
int interruptPipe[2] = {-1, -1};

void onInterrupt(int) {
  const int saved = errno;
  const char b = 'i';
  (void)!::write(interruptPipe[1], &b, 1);
  errno = saved;
}

void watchInterrupts(int fd) {
  for (;;) {
    char b = 0;
    const ssize_t n = ::read(fd, &b, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || b == 'q') return;
    std::function<void()> fn;
    {
      std::lock_guard lk(interruptMu);
      fn = interruptFn;
    }
    if (fn) fn();
  }
}

}  // namespace

int ThreadId() { return int(::syscall(SYS_gettid)); }

void NameThread(std::string_view name) {
  char buf[16] = {};
  name.copy(buf, sizeof buf - 1);
  (void)::prctl(PR_SET_NAME, buf, 0, 0, 0);
}

std::string ThreadName() {
  char buf[17] = {};
  if (::prctl(PR_GET_NAME, buf, 0, 0, 0) != 0) return {};
  return buf;
}

std::vector<ThreadStack> AllThreadStacks(size_t maxFrames) {
  std::lock_guard lk(captureMu);
  const int frames = int(std::min<size_t>(maxFrames, kMaxCaptured - 2));
  std::vector<ThreadStack> out;
  ThreadStack self;
  self.id = ThreadId();
  self.name = ThreadName();
  {
    void* own[kMaxCaptured];
    const int n = ::backtrace(own, frames + 1);
    self.frames = named(own + 1, n - 1);  // 0 is this function
  }
  out.push_back(std::move(self));
  if (!installStackSignal()) return out;

  Result<std::vector<std::string>> tasks = ListFolder("/proc/self/task");
  if (!tasks) return out;
  std::vector<int> ids;
  for (const std::string& t : *tasks)
    if (const int id = std::atoi(t.c_str()); id > 0 && id != out[0].id) ids.push_back(id);
  std::sort(ids.begin(), ids.end());

  const pid_t pid = ::getpid();
  for (const int id : ids) {
    ThreadStack t;
    t.id = id;
    t.name = readLine("/proc/self/task/" + std::to_string(id) + "/comm");
    if (blocks(id, stackSignal)) {
      t.answered = false;
      out.push_back(std::move(t));
      continue;
    }
    // The thread's own frames start under the handler and the system's signal return.
    capture.max = frames + 2;
    capture.n = 0;
    capture.claim.store(id, std::memory_order_release);
    if (::syscall(SYS_tgkill, pid, id, stackSignal) != 0) {
      capture.claim.store(kIdle, std::memory_order_relaxed);
      continue;  // ended since the listing
    }
    if (!awaitDone(std::chrono::milliseconds(500))) {
      long asked = id;
      if (capture.claim.compare_exchange_strong(asked, kIdle)) {
        t.answered = false;
        out.push_back(std::move(t));
        continue;
      }
      // It has begun to write: the buffer is not free until it is done.
      if (!awaitDone(std::chrono::seconds(5))) {
        t.answered = false;
        out.push_back(std::move(t));
        return out;
      }
    }
    const int n = capture.n;
    t.frames = n > 2 ? named(capture.frames + 2, n - 2) : std::vector<std::string>();
    capture.claim.store(kIdle, std::memory_order_relaxed);
    out.push_back(std::move(t));
  }
  return out;
}

Status CatchInterrupt(std::function<void()> fn) {
  std::lock_guard lk(interruptMu);
  interruptFn = std::move(fn);
  if (interruptPipe[0] >= 0) return Ok();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(SysError("interrupt pipe: ", errno));
  interruptPipe[0] = fds[0];
  interruptPipe[1] = fds[1];
  Go([fd = fds[0]] { watchInterrupts(fd); }, "interrupt");
  OnProcessStop([fd = fds[1]] {
    const char b = 'q';
    (void)!::write(fd, &b, 1);
  });
  struct sigaction sa {};
  sa.sa_handler = onInterrupt;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  if (::sigaction(SIGINT, &sa, nullptr) != 0) return Fail(SysError("interrupt handler: ", errno));
  return Ok();
}

}  // namespace tessivar::os
