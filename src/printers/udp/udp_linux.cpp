/*
 * Carries IPv4 datagrams over one non-inherited socket, turning the program's byte-array addresses
 * into the kernel's form and back. Text goes through ParseAddr to an Addr, which Bind and SendTo
 * convert again for the system call. ReceiveUntil hands each datagram and its sender to a callback
 * until the callback declines, the deadline passes or an error ends the wait. The descriptor made
 * by Open belongs to the Socket, whose destructor closes it.
 */
#include "printers/udp/udp.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tessivar::udp {
namespace {

sockaddr_in toSockaddr(const Addr& a) {
  sockaddr_in s{};
  s.sin_family = AF_INET;
  // The four bytes are already in network order, so they are copied unswapped; only the port needs
  // htons.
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

}  // namespace

Result<Addr> ParseAddr(std::string_view text, bool allowZeroPort) {
  const auto bad = [&] { return Error("bad IPv4 address \"" + std::string(text) + "\""); };
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == text.size() || text.size() - colon > 6) return bad();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (inet_pton(AF_INET, std::string(text.substr(0, colon)).c_str(), &a.sin_addr) != 1) return bad();
  long port = 0;
  for (char c : text.substr(colon + 1)) {
    if (c < '0' || c > '9') return bad();
    port = port * 10 + (c - '0');
  }
  if (port > 65535 || (port == 0 && !allowZeroPort)) return bad();
  a.sin_port = htons(uint16_t(port));
  return fromSockaddr(a);
}

Result<Socket> Socket::Open() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return SysError("udp socket: ", errno);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  return Socket(fd);
}

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

Status Socket::Bind(const Addr& addr) {
  const sockaddr_in local = toSockaddr(addr);
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &local.sin_addr, buf, sizeof buf);
    return SysError("listen udp " + std::string(buf) + ":" + std::to_string(ntohs(local.sin_port)) + ": ",
                    errno);
  }
  return Ok();
}

void Socket::SetMulticast(int ttl) {
  const unsigned char t = (unsigned char)ttl, loop = 1;
  ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_TTL, &t, sizeof t);
  ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
}

Status Socket::SendTo(std::span<const uint8_t> data, const Addr& addr) {
  const sockaddr_in to = toSockaddr(addr);
  // A datagram goes out whole or not at all, so only a call interrupted by a signal is repeated.
  while (true) {
    const ssize_t n = ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                               sizeof to);
    if (n >= 0) return Ok();
    if (errno != EINTR) return SysError("udp send: ", errno);
  }
}

Status Socket::ReceiveUntil(std::chrono::steady_clock::time_point deadline,
                            const std::function<bool(std::span<const uint8_t>, const Addr&)>& fn) {
  // Larger than any IPv4 UDP payload (65507 bytes), so no datagram is cut short.
  std::vector<uint8_t> buf(65536);
  while (true) {
    // The cast drops fractions, so less than 1 ms left already counts as the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Ok();
    pollfd p{fd_, POLLIN, 0};
    // The cap keeps the wait within int: with 150 s left, the loop polls for 60, 60 and 30 s.
    const int r = ::poll(&p, 1, int(std::min<long long>(left.count(), 1000 * 60)));
    if (r < 0) {
      if (errno == EINTR) continue;
      return SysError("udp poll: ", errno);
    }
    if (r == 0) continue;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) {
      // An ICMP "port unreachable" from an earlier send shows up here: not a reason to stop.
      if (errno == EINTR || errno == ECONNREFUSED || errno == EAGAIN) continue;
      return SysError("udp receive: ", errno);
    }
    // The span points into buf, which the next datagram overwrites, so the callback must copy what
    // it keeps. An empty datagram arrives as an empty span.
    if (!fn(std::span<const uint8_t>(buf.data(), size_t(n)), fromSockaddr(from))) return Ok();
  }
}

}  // namespace tessivar::udp
