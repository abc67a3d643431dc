// The full host information of this platform (host_linux.cpp here; host_windows.cpp and
// host_macos.cpp on the other builds) and the helpers it is made of.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "records/host/host.hpp"

namespace tessivar::host {

// The platform's implementation; folder is where the "build" file is looked for ("" for the
// working directory).
std::shared_ptr<Info> System(const std::string& folder = "");
// This machine's network name from the platform, "" when it cannot be read.
std::string PlatformHostname();

// The first match group of "Serial.*?:.*?([a-z0-9]+)" in cpuinfo text (a Raspberry Pi's
// serial number), "" when none.
std::string CPUInfoSerial(std::string_view cpuinfo);
// The identifier of this application on a machine: HMAC-SHA256 keyed with the machine
// identifier over the fixed application name, in lower-case hex; "" for an empty identifier.
std::string AppSpecificID(std::string_view machineID);
// Leading and trailing white space removed.
std::string Trim(std::string_view s);
// The whole content of a file, "" when it cannot be read.
std::string ReadFile(const std::string& path);

// What every platform's implementation shares: the cached "build" name, the device identifier
// read once, and the addresses of the discovery package. A platform adds its own identifier
// source, host name, processor count and memory total.
class PlatformInfo : public Info {
 public:
  // folder holds the "build" file ("" for the working directory); sep joins the two.
  explicit PlatformInfo(std::string folder, char sep = '/');

  std::string Build() final;
  std::string DeviceID() final;
  std::string OutboundIP() final;
  std::vector<std::string> IPs() final;

 protected:
  // This machine's identifier as DeviceID reports it, "" when unknown; called once.
  virtual std::string ReadDeviceID() = 0;

 private:
  std::string buildPath_;
  std::mutex mu_;
  std::string build_;
  std::once_flag idOnce_;
  std::string id_;
};

}  // namespace tessivar::host
