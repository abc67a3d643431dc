#include "web/debug/profile.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "core/base/file.hpp"
#include "core/os/os.hpp"
#include "core/os/threads.hpp"
#include "core/trace/trace.hpp"
#include "core/mlog/mlog.hpp"

#if defined(TESSIVAR_HAVE_PROFILER)
#include <gperftools/profiler.h>
#endif
#if defined(TESSIVAR_HAVE_HEAP_PROFILER)
#include <gperftools/heap-profiler.h>
#endif

namespace tessivar::debug {

namespace {
enum class Kind { kNone, kProcessor, kMemory, kTrace };
std::mutex mu;
Kind running = Kind::kNone;
std::string folder;  // of the running or the last profile
std::string file;    // the running profile's file (the memory profile's name prefix)

// A new folder in the temporary folder for one profile.
std::string profileFolder() {
  auto made = os::MakeTempFolder((std::filesystem::temp_directory_path() / "tessivar-profile-XXXXXX").string());
  return made ? *made : std::string();
}

// Stops the running profile and writes out what it holds; false when that could not be written.
bool stopLocked() {
  bool written = true;
  switch (running) {
    case Kind::kNone:
      return true;
    case Kind::kProcessor:
#if defined(TESSIVAR_HAVE_PROFILER)
      ProfilerStop();
#endif
      mlog::PrintLine("profile: cpu profiling disabled, " + file);
      break;
    case Kind::kMemory:
#if defined(TESSIVAR_HAVE_HEAP_PROFILER)
      HeapProfilerDump("stop");
      HeapProfilerStop();
#endif
      mlog::PrintLine("profile: memory profiling disabled, " + file + ".*.heap");
      break;
    case Kind::kTrace: {
      const Status st = WriteFileAtomic(file, trace::Stop());
      if (!st) {
        mlog::Add("debug", mlog::kError, "Trace not written", file, st);
        written = false;
      }
      mlog::PrintLine("profile: trace disabled, " + file);
      break;
    }
  }
  running = Kind::kNone;
  file.clear();
  return written;
}

// Once a profile has been started, an interrupt stops it, flushes it and ends the process
// with success, rather than leaving an empty profile behind a process killed by the signal.
void interrupted() {
  std::lock_guard lk(mu);
  mlog::PrintLine("profile: caught interrupt, stopping profiles");
  stopLocked();
  std::fflush(nullptr);
  std::_Exit(0);
}

// Starts the profile of the kind in a new folder; the message to log, empty on success.
std::string startLocked(Kind kind) {
#if !defined(TESSIVAR_HAVE_PROFILER)
  if (kind == Kind::kProcessor) return "CPU profiling is not available in this build";
#endif
#if !defined(TESSIVAR_HAVE_HEAP_PROFILER)
  if (kind == Kind::kMemory) return "Memory profiling is not available in this build";
#endif
  const std::string dir = profileFolder();
  if (dir.empty()) return "Profile folder could not be made";
  switch (kind) {
    case Kind::kProcessor:
      file = dir + "/cpu.pprof";
#if defined(TESSIVAR_HAVE_PROFILER)
      if (!ProfilerStart(file.c_str())) {
        file.clear();
        return "CPU profiling could not start";
      }
#endif
      mlog::PrintLine("profile: cpu profiling enabled, " + file);
      break;
    case Kind::kMemory:
      // gperftools' heap profile: "mem.0001.heap" and on, the last one written at the stop.
      file = dir + "/mem";
#if defined(TESSIVAR_HAVE_HEAP_PROFILER)
      HeapProfilerStart(file.c_str());
#endif
      mlog::PrintLine("profile: memory profiling enabled, " + file + ".*.heap");
      break;
    case Kind::kTrace:
      file = dir + "/trace.json";
      trace::Start();
      mlog::PrintLine("profile: trace enabled, " + file);
      break;
    case Kind::kNone:
      return "";
  }
  running = kind;
  folder = dir;
  mlog::Add("debug", mlog::kNotice, "Profile written to", dir);
  if (const Status st = os::CatchInterrupt(interrupted); !st)
    mlog::Add("debug", mlog::kError, "Interrupt not caught", st);
  return "";
}
}  // namespace

bool ProfileRunning() {
  std::lock_guard lk(mu);
  return running != Kind::kNone;
}

std::string ProfileFolder() {
  std::lock_guard lk(mu);
  return folder;
}

std::string ToggleProfile(std::string_view type) {
  std::lock_guard lk(mu);  // the check and the start or stop are one step
  std::string msg;
  if (running != Kind::kNone) {
    msg = stopLocked() ? "Profiling stopped" : "Profiling stopped; the trace could not be written";
  } else if (type == "trace") {
    msg = startLocked(Kind::kTrace);
    if (msg.empty()) msg = "Tracing started";
  } else if (type == "memory") {
    msg = startLocked(Kind::kMemory);
    if (msg.empty()) msg = "Memory profiling started";
  } else {
    msg = startLocked(Kind::kProcessor);
    if (msg.empty()) msg = "CPU profiling started";
  }
  mlog::Add("debug", mlog::kWarning, msg);
  return msg;
}

}  // namespace tessivar::debug
