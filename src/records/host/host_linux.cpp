// Host information on Linux: the kernel's own sources (/proc/cpuinfo, sysconf, the scheduler's
// CPU set) and the machine identifier of systemd ("/etc/machine-id").
#include <sched.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "records/discovery/discovery.hpp"
#include "records/host/system.hpp"

namespace tessivar::host {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class LinuxInfo final : public Info {
 public:
  explicit LinuxInfo(std::string folder) : folder_(std::move(folder)) {}

  std::string Build() override {
    std::lock_guard lk(mu_);
    // An empty name is read again on the next call: the file may appear later.
    if (build_.empty()) build_ = Trim(readFile(folder_.empty() ? "build" : folder_ + "/build"));
    return build_;
  }

  std::string DeviceID() override {
    std::call_once(idOnce_, [this] {
      id_ = CPUInfoSerial(readFile("/proc/cpuinfo"));
      if (!id_.empty()) return;
      std::string machine = Trim(readFile("/etc/machine-id"));
      if (machine.empty()) machine = Trim(readFile("/var/lib/dbus/machine-id"));
      id_ = AppSpecificID(machine);
    });
    return id_;
  }

  std::string OutboundIP() override { return discovery::GetOutboundIP(); }
  std::vector<std::string> IPs() override { return discovery::FindIPs(); }

  std::string Hostname() override {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) return "";
    return buf;
  }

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

  int64_t MemoryTotalMiB() override {
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0) return 0;
    return int64_t(pages) * int64_t(page) / (1024 * 1024);
  }

 private:
  std::string folder_;
  std::mutex mu_;
  std::string build_;
  std::once_flag idOnce_;
  std::string id_;
};

}  // namespace

std::shared_ptr<Info> System(const std::string& folder) {
  return std::make_shared<LinuxInfo>(folder);
}

}  // namespace tessivar::host
