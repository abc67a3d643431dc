// The UDP socket over Winsock (started by the program before any socket is made).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "printers/udp/udp.hpp"

namespace tessivar::udp {
namespace {

sockaddr_in toSockaddr(const Addr& a) {
  sockaddr_in s{};
  s.sin_family = AF_INET;
  // Address bytes are kept in network order on both sides, so a plain copy is right; the port is
  // swapped by htons.
  std::memcpy(&s.sin_addr, a.IP.data(), 4);
  s.sin_port = htons(a.Port);
  return s;
}

Addr fromSockaddr(const sockaddr_in& s) {
  Addr a;
  std::memcpy(a.IP.data(), &s.sin_addr, 4);
  a.Port = ntohs(s.sin_port);
  return a;
}

// Must run before another Winsock call replaces the thread's last error. The context brings its
// own separator, giving text such as "udp send: error 10054".
Error wsaError(std::string_view context) { return Error(std::string(context) + "error " + std::to_string(::WSAGetLastError())); }

}  // namespace

Result<Addr> ParseAddr(std::string_view text, bool allowZeroPort) {
  const auto bad = [&] { return Error("bad IPv4 address \"" + std::string(text) + "\""); };
  // Splits at the last colon; the part before it must be a dotted IPv4 address, as inet_pton
  // resolves no host names.
  const size_t colon = text.rfind(':');
  // At most five digits may follow the colon, so the port sum stays at or below 99999 and the
  // range check after the loop sees the true value.
  if (colon == std::string_view::npos || colon + 1 == text.size() || text.size() - colon > 6) return bad();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (inet_pton(AF_INET, std::string(text.substr(0, colon)).c_str(), &a.sin_addr) != 1) return bad();
  long port = 0;
  for (char c : text.substr(colon + 1)) {
    if (c < '0' || c > '9') return bad();
    port = port * 10 + (c - '0');
  }
  // Port 0 asks the system to choose a port when binding, so it passes only if the caller allows
  // it.
  if (port > 65535 || (port == 0 && !allowZeroPort)) return bad();
  a.sin_port = htons(uint16_t(port));
  return fromSockaddr(a);
}

Result<Socket> Socket::Open() {
  // The flag keeps child processes from inheriting the handle.
  const SOCKET s = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return wsaError("udp socket: ");
  const BOOL one = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
  // The Socket owns the handle from here on. It is kept as an int, hence the cast back to SOCKET
  // in the other methods.
  return Socket(int(s));
}

Socket::~Socket() {
  if (fd_ >= 0) ::closesocket(SOCKET(fd_));
}

Status Socket::Bind(const Addr& addr) {
  const sockaddr_in local = toSockaddr(addr);
  if (::bind(SOCKET(fd_), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &local.sin_addr, buf, sizeof buf);
    return wsaError("listen udp " + std::string(buf) + ":" + std::to_string(addr.Port) + ": ");
  }
  return Ok();
}

void Socket::SetMulticast(int ttl) {
  // Winsock takes these options as DWORD values. Loop 1 lets listeners on this same host receive
  // the multicasts it sends.
  const DWORD t = DWORD(ttl), loop = 1;
  ::setsockopt(SOCKET(fd_), IPPROTO_IP, IP_MULTICAST_TTL, reinterpret_cast<const char*>(&t), sizeof t);
  ::setsockopt(SOCKET(fd_), IPPROTO_IP, IP_MULTICAST_LOOP, reinterpret_cast<const char*>(&loop), sizeof loop);
}

Status Socket::SendTo(std::span<const uint8_t> data, const Addr& addr) {
  const sockaddr_in to = toSockaddr(addr);
  if (::sendto(SOCKET(fd_), reinterpret_cast<const char*>(data.data()), int(data.size()), 0,
               reinterpret_cast<const sockaddr*>(&to), sizeof to) == SOCKET_ERROR)
    return wsaError("udp send: ");
  return Ok();
}

Status Socket::ReceiveUntil(std::chrono::steady_clock::time_point deadline,
                            const std::function<bool(std::span<const uint8_t>, const Addr&)>& fn) {
  // One buffer serves the whole call and holds the largest UDP payload, so a datagram is never
  // truncated.
  std::vector<uint8_t> buf(65536);
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Ok();
    WSAPOLLFD p{SOCKET(fd_), POLLRDNORM, 0};
    // Waits at most a minute at a time, so the count fits an int; a timeout just goes round to
    // measure the remaining time again.
    const int r = ::WSAPoll(&p, 1, int(std::min<long long>(left.count(), 1000 * 60)));
    if (r == SOCKET_ERROR) return wsaError("udp poll: ");
    if (r == 0) continue;
    sockaddr_in from{};
    int len = sizeof from;
    const int n = ::recvfrom(SOCKET(fd_), reinterpret_cast<char*>(buf.data()), int(buf.size()), 0,
                             reinterpret_cast<sockaddr*>(&from), &len);
    if (n == SOCKET_ERROR) {
      // An ICMP "port unreachable" from an earlier send shows up here: not a reason to stop.
      const int e = ::WSAGetLastError();
      // The error was read into e first; these two codes mean that no datagram was delivered, so
      // waiting goes on until the same deadline.
      if (e == WSAECONNRESET || e == WSAEWOULDBLOCK) continue;
      return wsaError("udp receive: ");
    }
    // A false result from the callback ends the wait early, with the same Ok as a passed deadline.
    // The bytes are valid only during the call.
    if (!fn(std::span<const uint8_t>(buf.data(), size_t(n)), fromSockaddr(from))) return Ok();
  }
}

}  // namespace tessivar::udp
