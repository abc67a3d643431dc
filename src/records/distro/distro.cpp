#include "records/distro/distro.hpp"

#include "records/host/host.hpp"

namespace tessivar::distro {

std::string Build() { return host::Current()->Build(); }

int ExportTypeOf(const std::string& build) { return build == "QRVX" ? 2 : 0; }

int ExportType() { return ExportTypeOf(Build()); }

std::pair<std::string, std::string> Check(const std::string& override) {
  auto h = host::Current();
  return {override.empty() ? h->Build() : override, h->DeviceID()};
}

}  // namespace tessivar::distro
