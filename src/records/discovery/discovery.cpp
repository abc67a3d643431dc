/*
 * Decides which interface addresses count as usable IPv4 and turns them into text; the platform
 * code lists the interfaces and calls back into Keep for each candidate. An IPv4 address may come
 * as 4 bytes or mapped into 16.
 */
#include "records/discovery/discovery.hpp"

namespace tessivar::discovery {
namespace {

// A documentation address (TEST-NET-1): routed like any internet address, never answered.
constexpr const char* kPublic = "192.0.2.1";

bool isV4(const IP& ip) {
  if (ip.Bytes.size() == 4) return true;
  if (ip.Bytes.size() != 16) return false;
  for (int i = 0; i < 10; ++i)
    if (ip.Bytes[i] != 0) return false;
  return ip.Bytes[10] == 0xFF && ip.Bytes[11] == 0xFF;
}

// Call only after isV4 has returned true.
const uint8_t* v4(const IP& ip) { return ip.Bytes.data() + (ip.Bytes.size() == 16 ? 12 : 0); }

}  // namespace

std::string IP::String() const {
  if (isV4(*this)) {
    const uint8_t* b = v4(*this);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
  }
  if (Bytes.size() == 16) return IPv6Text(Bytes.data());
  return "";
}

bool Keep(const IP& ip) {
  if (!isV4(ip)) return false;
  if (v4(ip)[0] == 127) return false;  // loopback
  const std::string s = ip.String();
  return s != "0.0.0.0" && s != "127.0.0.1";
}

std::vector<std::string> FindIPs() {
  std::vector<std::string> out;
  for (const auto& ip : FindNetIP()) out.push_back(ip.String());
  return out;
}

std::string GetOutboundIP() { return GetOutboundIPVia(kPublic, 80); }

}  // namespace tessivar::discovery
