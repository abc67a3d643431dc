// Finding printer hosts: the host list file "network.json" of the working folder when it
// names any, else one mDNS query and one SSDP search on the local network.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "printers/agent/settings.hpp"
#include "printers/ssdp/ssdp.hpp"

namespace tessivar::agent {

inline constexpr const char* kNetworkFile = "network.json";
inline constexpr const char* kService = "_obrelux._tcp";
inline constexpr const char* kInstanceMark = "Obrelux";  // in an mDNS instance name
inline constexpr const char* kServerMark = "obrelux";    // in a lower-cased SSDP Server header

// Hosts ("address:port") and the failure of the SSDP search, if any; the printer list asks
// the hosts for details only when there is none.
std::pair<std::vector<std::string>, Status> discoverPrinters(const Settings& s);
std::pair<std::vector<std::string>, Status> SearchObrelux(const Settings& s);
std::pair<std::vector<std::string>, Status> SearchMDNS(const Settings& s);
std::pair<std::vector<std::string>, Status> SearchSSDP(const Settings& s, std::vector<std::string> hosts);

// The SSDP filter and host rule: a Server header with the host's product name, and the
// third "/"-separated part of its Location once a trailing "device.xml" is cut off.
std::optional<std::string> SSDPHost(const ssdp::Service& answer);

}  // namespace tessivar::agent
