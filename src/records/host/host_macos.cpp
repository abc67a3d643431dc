// Host information on macOS: sysctl for processors and memory, the platform UUID of IOKit.
#include <IOKit/IOKitLib.h>
#include <sys/sysctl.h>
#include <unistd.h>

#include "records/host/system.hpp"

namespace tessivar::host {
namespace {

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

class MacInfo final : public PlatformInfo {
 public:
  using PlatformInfo::PlatformInfo;
  std::string Hostname() override { return PlatformHostname(); }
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

 protected:
  std::string ReadDeviceID() override { return AppSpecificID(Trim(platformUUID())); }
};

}  // namespace

std::string PlatformHostname() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

std::shared_ptr<Info> System(const std::string& folder) {
  return std::make_shared<MacInfo>(folder);
}

}  // namespace tessivar::host
