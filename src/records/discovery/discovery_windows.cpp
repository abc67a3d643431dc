// Interface listing and the outbound address through the IP helper API and Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <vector>

#include "records/discovery/discovery.hpp"

namespace tessivar::discovery {

std::string IPv6Text(const uint8_t* bytes) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET6, bytes, buf, sizeof buf)) return buf;
  return "";
}

std::vector<IP> FindNetIP() {
  std::vector<IP> out;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buf(size);
  auto* list = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data());
  // A call that finds the buffer too small stores the needed size, so the buffer can grow to fit.
  if (GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, list, &size) == ERROR_BUFFER_OVERFLOW) {
    buf.resize(size);
    // Growing may move the storage, so the pointer has to be taken again.
    list = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data());
  }
  // Runs in both cases: it fills the grown buffer or repeats a listing that already fitted. A
  // failure now gives an empty result.
  if (GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, list, &size) != NO_ERROR) return out;
  // The adapters and their address lists all lie inside buf, so nothing is freed separately, and
  // buf must live until the loops end.
  for (auto* a = list; a; a = a->Next)
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      const sockaddr* sa = u->Address.lpSockaddr;
      IP ip;
      if (sa->sa_family == AF_INET) {
        const auto* b = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
        ip.Bytes.assign(b, b + 4);
      } else if (sa->sa_family == AF_INET6) {
        const auto* b = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr);
        ip.Bytes.assign(b, b + 16);
      } else {
        continue;
      }
      // One adapter can hold several unicast addresses, and each is judged on its own.
      if (Keep(ip)) out.push_back(std::move(ip));
    }
  return out;
}

std::string GetOutboundIPVia(const std::string& address, int port) {
  sockaddr_in s{};
  s.sin_family = AF_INET;
  s.sin_port = htons(u_short(port));
  if (inet_pton(AF_INET, address.c_str(), &s.sin_addr) != 1) return "";
  SOCKET fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd == INVALID_SOCKET) return "";
  std::string out;
  sockaddr_in local{};
  int llen = sizeof local;
  // Connecting a datagram socket only fixes its peer and local address; getsockname reads the
  // latter. The text stays "" if either step fails.
  if (connect(fd, reinterpret_cast<sockaddr*>(&s), sizeof s) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &llen) == 0) {
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &local.sin_addr, buf, sizeof buf);
    out = buf;
  }
  closesocket(fd);
  return out;
}

}  // namespace tessivar::discovery
