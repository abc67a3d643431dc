// The build name of this installation and what it implies, and the device identifier.
#pragma once

#include <string>
#include <utility>

#include "records/machine/machine.hpp"

namespace tessivar::distro {

// The trimmed content of the "build" file next to the program ("" when none).
std::string Build();
// BMP layer images when Build is exactly "QRVX", else PNG: the one place of this rule.
machine::LayerExport ExportType();
machine::LayerExport ExportTypeOf(const std::string& build);
// (the override when not empty, else Build; the device identifier).
std::pair<std::string, std::string> Check(const std::string& override);

}  // namespace tessivar::distro
