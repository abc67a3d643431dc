// The Windows variant of the thread calls. Other threads' stacks are not captured here (that
// needs each thread suspended and the debug help library): the list holds the calling thread's.
#include "core/os/threads.hpp"

#include <windows.h>

#include <mutex>

#include "core/os/os.hpp"

namespace tessivar::os {
namespace {

std::mutex interruptMu;
std::function<void()> interruptFn;
bool interruptInstalled = false;

// The system calls this on a thread of its own for Ctrl+C and Ctrl+Break.
BOOL WINAPI onConsoleControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  std::function<void()> fn;
  {
    std::lock_guard lk(interruptMu);
    fn = interruptFn;
  }
  if (fn) fn();
  return TRUE;
}

}  // namespace

int ThreadId() { return int(::GetCurrentThreadId()); }

void NameThread(std::string_view) {}

std::string ThreadName() { return {}; }

std::vector<ThreadStack> AllThreadStacks(size_t maxFrames) {
  ThreadStack self;
  self.id = ThreadId();
  self.frames = StackFrames(maxFrames);
  return {std::move(self)};
}

Status CatchInterrupt(std::function<void()> fn) {
  std::lock_guard lk(interruptMu);
  interruptFn = std::move(fn);
  if (interruptInstalled) return Ok();
  if (!::SetConsoleCtrlHandler(onConsoleControl, TRUE)) return Fail(Error("console control handler not installed"));
  interruptInstalled = true;
  return Ok();
}

}  // namespace tessivar::os
