// Host information on Windows: GetSystemInfo, GlobalMemoryStatusEx and the machine GUID of
// the registry.
#include <windows.h>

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

std::string machineGuid() {
  char buf[128] = {};
  DWORD size = sizeof buf;
  if (RegGetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid",
                   RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, buf, &size) != ERROR_SUCCESS)
    return "";
  return buf;
}

class WindowsInfo final : public Info {
 public:
  explicit WindowsInfo(std::string folder) : folder_(std::move(folder)) {}
  std::string Build() override {
    std::lock_guard lk(mu_);
    if (build_.empty()) build_ = Trim(readFile(folder_.empty() ? "build" : folder_ + "\\build"));
    return build_;
  }
  std::string DeviceID() override {
    std::call_once(idOnce_, [this] { id_ = AppSpecificID(Trim(machineGuid())); });
    return id_;
  }
  std::string OutboundIP() override { return discovery::GetOutboundIP(); }
  std::vector<std::string> IPs() override { return discovery::FindIPs(); }
  std::string Hostname() override {
    char buf[256] = {};
    DWORD n = sizeof buf;
    return GetComputerNameA(buf, &n) ? std::string(buf, n) : "";
  }
  int LogicalCPUs() override {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    return si.dwNumberOfProcessors > 0 ? int(si.dwNumberOfProcessors) : 1;
  }
  int64_t MemoryTotalMiB() override {
    MEMORYSTATUSEX ms{};
    ms.dwLength = sizeof ms;
    if (!GlobalMemoryStatusEx(&ms)) return 0;
    return int64_t(ms.ullTotalPhys / (1024 * 1024));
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
  return std::make_shared<WindowsInfo>(folder);
}

}  // namespace tessivar::host
