#include "web/debug/profile.hpp"

#include <filesystem>
#include <mutex>

#include "core/base/os.hpp"
#include "core/mlog/mlog.hpp"

#if defined(TESSIVAR_HAVE_PROFILER)
#include <gperftools/profiler.h>
#endif

namespace tessivar::debug {

namespace {
enum class Kind { None, Processor };
std::mutex mu;
Kind running = Kind::None;

// A new folder in the temporary folder for one profile.
std::string profileFolder() {
  auto made = os::MakeTempFolder((std::filesystem::temp_directory_path() / "tessivar-profile-XXXXXX").string());
  return made ? *made : std::string();
}
}  // namespace

bool ProfileRunning() {
  std::lock_guard lk(mu);
  return running != Kind::None;
}

std::string ToggleProfile(std::string_view type) {
  std::lock_guard lk(mu);  // the check and the start or stop are one step
  std::string msg;
  if (running != Kind::None) {
#if defined(TESSIVAR_HAVE_PROFILER)
    ProfilerStop();
#endif
    running = Kind::None;
    msg = "Profiling stopped";
  } else if (type == "trace") {
    msg = "Execution tracing is not available in this build";
  } else if (type == "memory") {
    msg = "Memory profiling is not available in this build";
  } else {
#if defined(TESSIVAR_HAVE_PROFILER)
    const std::string dir = profileFolder();
    if (!dir.empty() && ProfilerStart((dir + "/cpu.pprof").c_str())) {
      running = Kind::Processor;
      msg = "CPU profiling started";
      mlog::Add("debug", mlog::kNotice, "Profile written to", dir + "/cpu.pprof");
    } else {
      msg = "CPU profiling could not start";
    }
#else
    msg = "CPU profiling is not available in this build";
#endif
  }
  mlog::Add("debug", mlog::kWarning, msg);
  return msg;
}

}  // namespace tessivar::debug
