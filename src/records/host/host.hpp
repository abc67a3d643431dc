// What the records need to know about the machine they run on: the build name, the device
// identifier, the host's addresses and name, processor count and memory. The records read it
// through this interface; the host-information package installs the full implementation and
// tests install fakes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tessivar::host {

class Info {
 public:
  virtual ~Info() = default;
  // Trimmed content of the "build" file next to the program, "" when none.
  virtual std::string Build() = 0;
  // Stable identifier of this machine, "" when unknown.
  virtual std::string DeviceID() = 0;
  // Address of the outbound interface, "" on failure.
  virtual std::string OutboundIP() = 0;
  // The host's IPv4 addresses in dotted form, loopback excluded.
  virtual std::vector<std::string> IPs() = 0;
  virtual std::string Hostname() = 0;
  // Logical processors available to the process, at least 1.
  virtual int LogicalCPUs() = 0;
  // Total memory in MiB, 0 when unknown.
  virtual int64_t MemoryTotalMiB() = 0;
};

// The installed implementation (the platform's own, System of system.hpp, until another is
// installed).
std::shared_ptr<Info> Current();
// Installs impl; nullptr restores the platform's own.
void Install(std::shared_ptr<Info> impl);

// The minimal implementation: reads "build", the host name and the processor count; knows
// no identifier, no addresses and no memory total.
std::shared_ptr<Info> Minimal();

}  // namespace tessivar::host
