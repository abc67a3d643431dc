// Host information on macOS: sysctl for processors and memory, the platform UUID of IOKit.
#include <IOKit/IOKitLib.h>
#include <sys/sysctl.h>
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

std::string platformUUID() {
  io_service_t dev = IOServiceGetMatchingService(kIOMainPortDefault,
                                                 IOServiceMatching("IOPlatformExpertDevice"));
  if (!dev) return "";
  std::string out;
  CFTypeRef v = IORegistryEntryCreateCFProperty(dev, CFSTR("IOPlatformUUID"), kCFAllocatorDefault, 0);
  if (v) {
    char buf[128] = {};
    if (CFStringGetCString(static_cast<CFStringRef>(v), buf, sizeof buf, kCFStringEncodingUTF8))
      out = buf;
    CFRelease(v);
  }
  IOObjectRelease(dev);
  return out;
}

class MacInfo final : public Info {
 public:
  explicit MacInfo(std::string folder) : folder_(std::move(folder)) {}
  std::string Build() override {
    std::lock_guard lk(mu_);
    if (build_.empty()) build_ = Trim(readFile(folder_.empty() ? "build" : folder_ + "/build"));
    return build_;
  }
  std::string DeviceID() override {
    std::call_once(idOnce_, [this] { id_ = AppSpecificID(Trim(platformUUID())); });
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
    int n = 0;
    size_t len = sizeof n;
    if (sysctlbyname("hw.logicalcpu", &n, &len, nullptr, 0) != 0 || n < 1) return 1;
    return n;
  }
  int64_t MemoryTotalMiB() override {
    int64_t bytes = 0;
    size_t len = sizeof bytes;
    if (sysctlbyname("hw.memsize", &bytes, &len, nullptr, 0) != 0 || bytes <= 0) return 0;
    return bytes / (1024 * 1024);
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
  return std::make_shared<MacInfo>(folder);
}

}  // namespace tessivar::host
