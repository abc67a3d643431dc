// Host information on Linux: the kernel's own sources (/proc/cpuinfo, sysconf, the scheduler's
// CPU set) and the machine identifier of systemd ("/etc/machine-id").
#include <sched.h>
#include <unistd.h>

#include "core/base/os.hpp"
#include "records/host/system.hpp"

namespace tessivar::host {
namespace {

class LinuxInfo final : public PlatformInfo {
 public:
  using PlatformInfo::PlatformInfo;

  std::string Hostname() override { return PlatformHostname(); }

  int LogicalCPUs() override {
    // The CPUs this process may run on (a container or taskset limits them), else all online.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
      const int n = CPU_COUNT(&set);
      if (n > 0) return n;
    }
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? int(n) : 1;
  }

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
