// The full host information of this platform (host_linux.cpp here; host_windows.cpp and
// host_macos.cpp on the other builds) and the helpers it is made of.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "records/host/host.hpp"

namespace tessivar::host {

// The platform's implementation; folder is where the "build" file is looked for ("" for the
// working directory).
std::shared_ptr<Info> System(const std::string& folder = "");

// The first match group of "Serial.*?:.*?([a-z0-9]+)" in cpuinfo text (a Raspberry Pi's
// serial number), "" when none.
std::string CPUInfoSerial(std::string_view cpuinfo);
// The identifier of this application on a machine: HMAC-SHA256 keyed with the machine
// identifier over the fixed application name, in lower-case hex; "" for an empty identifier.
std::string AppSpecificID(std::string_view machineID);
// Leading and trailing white space removed.
std::string Trim(std::string_view s);

}  // namespace tessivar::host
