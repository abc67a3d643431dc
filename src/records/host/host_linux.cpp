// Host information on Linux: the kernel's own sources (/proc/cpuinfo, the processors this
// process may use) and the machine identifier of systemd ("/etc/machine-id").
#include <unistd.h>

#include "core/os/os.hpp"
#include "core/base/parallel.hpp"
#include "records/host/system.hpp"

namespace tessivar::host {
namespace {

class LinuxInfo final : public PlatformInfo {
 public:
  using PlatformInfo::PlatformInfo;

  std::string Hostname() override { return PlatformHostname(); }

  int LogicalCPUs() override { return ProcessorCount(); }

  int64_t MemoryTotalMiB() override { return int64_t(os::PhysicalMemory() / (1024 * 1024)); }

 protected:
  std::string ReadDeviceID() override {
    std::string serial = CPUInfoSerial(ReadFile("/proc/cpuinfo"));
    if (!serial.empty()) return serial;
    std::string machine = Trim(ReadFile("/etc/machine-id"));
    if (machine.empty()) machine = Trim(ReadFile("/var/lib/dbus/machine-id"));
    return AppSpecificID(machine);
  }
};

}  // namespace

std::string PlatformHostname() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

std::shared_ptr<Info> System(const std::string& folder) {
  return std::make_shared<LinuxInfo>(folder);
}

}  // namespace tessivar::host
