/*
 * Answers questions about the build from the current host, asking again at each call.
 */
#include "records/distro/distro.hpp"

#include "records/host/host.hpp"

namespace tessivar::distro {

std::string Build() { return host::Current()->Build(); }

machine::LayerExport ExportTypeOf(const std::string& build) {
  return build == "QRVX" ? machine::LayerExport::kBMP : machine::LayerExport::kPNG;
}

machine::LayerExport ExportType() { return ExportTypeOf(Build()); }

std::pair<std::string, std::string> Check(const std::string& override) {
  // One handle serves both reads, so the pair describes a single host.
  auto h = host::Current();
  return {override.empty() ? h->Build() : override, h->DeviceID()};
}

}  // namespace tessivar::distro
