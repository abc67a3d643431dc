// The build name of this installation and what it implies, and the device identifier.
#pragma once

#include <string>
#include <utility>

namespace tessivar::distro {

// The trimmed content of the "build" file next to the program ("" when none).
std::string Build();
// 2 (layer images as BMP) when Build is exactly "QRVX", else 0 (PNG).
int ExportType();
int ExportTypeOf(const std::string& build);
// (the override when not empty, else Build; the device identifier).
std::pair<std::string, std::string> Check(const std::string& override);

}  // namespace tessivar::distro
