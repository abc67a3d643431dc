// What the program knows about the platform it was built for and the machine it runs on.
#pragma once

#include <string>
#include <string_view>

namespace tessivar::info {

// The operating-system and processor-architecture names of this build ("linux", "windows",
// "darwin"; "amd64", "arm64", ...).
const std::string& OSName();
const std::string& ArchName();

// The load flag, read under the host-info lock (nothing sets it: false).
bool IsLoadHigh();
// Whether the host is a Raspberry Pi ("/proc/cpuinfo" names "BCM" or "Raspberry"); computed
// on first use, then kept.
bool IsRPi();
// The answer IsRPi gives for cpuinfo text.
bool IsRPiText(std::string_view cpuinfo);
bool IsARM();
bool IsLinux();
// Whether an entry named "dev" exists in folder (default: the working directory).
bool DevCheck(const std::string& folder = ".");

}  // namespace tessivar::info
