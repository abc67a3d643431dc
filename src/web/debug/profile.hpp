// The profiler switch of "/debug/performance/:type": one profile at a time, started by one
// request and stopped by the next.
#pragma once

#include <string>
#include <string_view>

namespace tessivar::debug {

// Stops the running profile ("Profiling stopped"), or starts the one the type names: "trace",
// "memory", anything else the processor profile. Returns the message that was logged.
std::string ToggleProfile(std::string_view type);
// Whether a profile is running.
bool ProfileRunning();

}  // namespace tessivar::debug
