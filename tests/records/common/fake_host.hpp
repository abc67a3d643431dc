// A host whose answers tests choose.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "records/host/host.hpp"

namespace tessivar::testing {

class FakeHost final : public host::Info {
 public:
  std::string Build() override {
    std::lock_guard lk(mu);
    return build;
  }
  std::string DeviceID() override { return "device-1"; }
  std::string OutboundIP() override {
    ++probes;
    std::lock_guard lk(mu);
    return outbound;
  }
  std::vector<std::string> IPs() override { return {"192.168.1.9", "10.0.0.1"}; }
  std::string Hostname() override { return "bench"; }
  int LogicalCPUs() override { return cpus; }
  int64_t MemoryTotalMiB() override { return memory; }

  std::mutex mu;
  std::string build;
  std::string outbound;
  std::atomic<int> probes{0};
  int cpus = 6;
  int64_t memory = 0;
};

// Installs a fake host for one scope.
class ScopedHost {
 public:
  ScopedHost() : fake(std::make_shared<FakeHost>()) { host::Install(fake); }
  ~ScopedHost() { host::Install(nullptr); }
  std::shared_ptr<FakeHost> fake;
};

}  // namespace tessivar::testing
