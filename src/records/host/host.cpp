#include "records/host/host.hpp"

#include "records/host/system.hpp"

#include <mutex>

#include "core/base/parallel.hpp"

namespace tessivar::host {
namespace {

class MinimalInfo final : public Info {
 public:
  std::string Build() override { return Trim(ReadFile("build")); }
  std::string DeviceID() override { return ""; }
  std::string OutboundIP() override { return ""; }
  std::vector<std::string> IPs() override { return {}; }
  std::string Hostname() override { return PlatformHostname(); }
  int LogicalCPUs() override { return ProcessorCount(); }
  int64_t MemoryTotalMiB() override { return 0; }
};

std::mutex mu;
std::shared_ptr<Info>& slot() {
  static std::shared_ptr<Info> s = System();
  return s;
}

}  // namespace

std::shared_ptr<Info> Minimal() { return std::make_shared<MinimalInfo>(); }

std::shared_ptr<Info> Current() {
  std::lock_guard lk(mu);
  return slot();
}

void Install(std::shared_ptr<Info> impl) {
  std::lock_guard lk(mu);
  slot() = impl ? std::move(impl) : System();
}

}  // namespace tessivar::host
