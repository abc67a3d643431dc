// Interface listing and the outbound address through getifaddrs and BSD sockets.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "records/discovery/discovery.hpp"

namespace tessivar::discovery {

std::string IPv6Text(const uint8_t* bytes) {
  char buf[INET6_ADDRSTRLEN] = {};
  // The buffer has room for the longest IPv6 text and its closing zero.
  if (inet_ntop(AF_INET6, bytes, buf, sizeof buf)) return buf;
  return "";
}

std::vector<IP> FindNetIP() {
  std::vector<IP> out;
  ifaddrs* list = nullptr;
  // On failure no list was allocated, so there is nothing to free.
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // An interface without an address is listed with a null pointer here.
    if (!a->ifa_addr) continue;
    IP ip;
    if (a->ifa_addr->sa_family == AF_INET) {
      const auto* s = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      const auto* b = reinterpret_cast<const uint8_t*>(&s->sin_addr);
      ip.Bytes.assign(b, b + 4);
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      const auto* s = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
      const auto* b = reinterpret_cast<const uint8_t*>(&s->sin6_addr);
      // All 16 bytes are taken, even for plain IPv6; Keep then drops what isn't IPv4-mapped.
      ip.Bytes.assign(b, b + 16);
    } else {
      continue;
    }
    if (Keep(ip)) out.push_back(std::move(ip));
  }
  // One call frees the whole list; the kept addresses are copies and outlive it.
  freeifaddrs(list);
  return out;
}

std::string GetOutboundIPVia(const std::string& address, int port) {
  sockaddr_storage ss{};
  socklen_t len = 0;
  auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
  // The text itself picks the family: IPv4 is tried first, then IPv6, and anything else, such as a
  // host name, gives "".
  if (inet_pton(AF_INET, address.c_str(), &s4->sin_addr) == 1) {
    s4->sin_family = AF_INET;
    s4->sin_port = htons(uint16_t(port));
    len = sizeof *s4;
  } else if (inet_pton(AF_INET6, address.c_str(), &s6->sin6_addr) == 1) {
    s6->sin6_family = AF_INET6;
    s6->sin6_port = htons(uint16_t(port));
    len = sizeof *s6;
  } else {
    return "";
  }
  // Uses the family filled in above, as connect needs a socket of the same family as its target.
  const int fd = socket(ss.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  std::string out;
  sockaddr_storage local{};
  socklen_t llen = sizeof local;
  // Connecting a UDP socket makes the kernel choose a route and with it a local address, which
  // getsockname then reads. If either call fails, out stays empty and the descriptor is still
  // closed.
  if (connect(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &llen) == 0) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (local.ss_family == AF_INET)
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&local)->sin_addr, buf, sizeof buf);
    else
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&local)->sin6_addr, buf, sizeof buf);
    out = buf;
  }
  ::close(fd);
  return out;
}
}  // namespace tessivar::discovery
