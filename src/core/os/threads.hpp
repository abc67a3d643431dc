// This process's threads as the system knows them: their ids and names, the stacks of all of
// them at once, and the interrupt signal. threads_linux.cpp implements it for this build;
// threads_windows.cpp is the Windows variant of the same calls.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"

namespace tessivar::os {

// The system's id of the calling thread (what a process listing shows).
int ThreadId();
// Names the calling thread for the system's tools; the system may keep only the first 15 bytes.
void NameThread(std::string_view name);
// The calling thread's name as the system has it; empty where it has none.
std::string ThreadName();

struct ThreadStack {
  int id = 0;
  std::string name;
  // Named frames, the innermost first.
  std::vector<std::string> frames;
  // False when the thread did not give its stack in time (it blocks the signal that asks, or
  // it ended meanwhile); frames is then empty.
  bool answered = true;
};

// The stack of every thread of the process, the calling thread's first, at most maxFrames
// frames each. Each other thread is asked in turn and records its own frames; they are named
// afterwards. One capture runs at a time.
std::vector<ThreadStack> AllThreadStacks(size_t maxFrames);

// From the first call on, an interrupt (Ctrl+C) no longer ends the process by itself: it runs
// fn on a thread of its own instead (a later call replaces fn). That thread is one of the
// process's tasks and is joined by StopProcessTasks. A failure leaves the interrupt as it was.
Status CatchInterrupt(std::function<void()> fn);

}  // namespace tessivar::os
