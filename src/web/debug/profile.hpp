// The profiler switch of "/debug/performance/:type": one profile at a time, started by one
// request and stopped by the next. Each profile is written into a new folder
// "tessivar-profile-XXXXXX" of the temporary folder: "cpu.pprof" (gperftools' processor
// profile), "mem.NNNN.heap" (gperftools' heap profile, the last one written at the stop) or
// "trace.json" (Trace Event JSON, written at the stop). Its start and end are printed on the
// standard log output. Once a profile has been started, an interrupt stops the running one,
// prints "profile: caught interrupt, stopping profiles" and ends the process with status 0.
#pragma once

#include <string>
#include <string_view>

namespace tessivar::debug {

// Stops the running profile ("Profiling stopped"), or starts the one the type names: "trace",
// "memory", anything else the processor profile. Returns the message that was logged.
std::string ToggleProfile(std::string_view type);
// Whether a profile is running.
bool ProfileRunning();
// The folder of the running or the last profile; empty before the first.
std::string ProfileFolder();

}  // namespace tessivar::debug
