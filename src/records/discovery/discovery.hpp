// The host's own network addresses: its IPv4 interface addresses and the address of the
// interface it would use to reach the internet.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tessivar::discovery {

// One interface address as the system lists it: 4 bytes, or 16 for IPv6 forms.
struct IP {
  std::vector<uint8_t> Bytes;
  std::string String() const;  // dotted form for IPv4 and IPv4-mapped addresses
};

// The IPv4 addresses of the host's interfaces in listing order, loopback, "0.0.0.0" and
// "127.0.0.1" left out; none when listing fails.
std::vector<IP> FindNetIP();
// The dotted forms of FindNetIP.
std::vector<std::string> FindIPs();
// The local address of a UDP socket connected to a public address (no packet is sent: the
// kernel only picks the route); "" on failure.
std::string GetOutboundIP();
// The same towards the given IPv4 or IPv6 address and port.
std::string GetOutboundIPVia(const std::string& address, int port);

// Whether the address of an interface is kept by FindNetIP.
bool Keep(const IP& ip);

// The system's text form of a 16-byte IPv6 address; "" when it has none.
std::string IPv6Text(const uint8_t* bytes);

}  // namespace tessivar::discovery
