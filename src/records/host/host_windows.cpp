// Host information on Windows: the processors this process may use, GlobalMemoryStatusEx and
// the machine GUID of the registry.
#include <windows.h>

#include "core/os/os.hpp"
#include "core/base/parallel.hpp"
#include "records/host/system.hpp"

namespace tessivar::host {
namespace {

std::string machineGuid() {
  char buf[128] = {};
  DWORD size = sizeof buf;
  if (RegGetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid",
                   RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, buf, &size) != ERROR_SUCCESS)
    return "";
  return buf;
}

class WindowsInfo final : public PlatformInfo {
 public:
  explicit WindowsInfo(std::string folder) : PlatformInfo(std::move(folder), '\\') {}
  std::string Hostname() override { return PlatformHostname(); }
  int LogicalCPUs() override { return ProcessorCount(); }
  int64_t MemoryTotalMiB() override { return int64_t(os::PhysicalMemory() / (1024 * 1024)); }

 protected:
  std::string ReadDeviceID() override { return AppSpecificID(Trim(machineGuid())); }
};

}  // namespace

std::string PlatformHostname() {
  char buf[256] = {};
  DWORD n = sizeof buf;
  return GetComputerNameA(buf, &n) ? std::string(buf, n) : "";
}

std::shared_ptr<Info> System(const std::string& folder) {
  return std::make_shared<WindowsInfo>(folder);
}

}  // namespace tessivar::host
