/*
 * Forwards each operation to the matching POSIX socket call on the descriptor it is given and
 * keeps no state between calls. Waiting and moving bytes are separate steps. Failures come back as
 * return values, and the calls that return nothing drop them. The two bind probes at the end open
 * a socket of their own and close it before they return.
 */
#include "web/server/tcp.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tessivar::server::tcp {
namespace {

bool waitFor(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd p{fd, events, 0};
  for (;;) {
    // poll takes a negative time-out as no limit, so -5 becomes 0, a check without waiting;
    // 3000000000 ms is cut to 2147483647 instead of wrapping.
    const int ms = int(std::clamp<int64_t>(timeout.count(), 0, INT32_MAX));
    const int rc = ::poll(&p, 1, ms);
    // An error or hang-up also ends the wait with true, whatever events asks for; the next receive
    // or send reports it.
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace

bool WaitReadable(int fd, std::chrono::milliseconds timeout) { return waitFor(fd, POLLIN, timeout); }
bool WaitWritable(int fd, std::chrono::milliseconds timeout) { return waitFor(fd, POLLOUT, timeout); }

std::vector<int> PeersGone(std::span<const int> fds, std::chrono::milliseconds timeout) {
  std::vector<pollfd> ps;
  // Asking for POLLRDHUP alone keeps arriving data from ending the wait; poll reports POLLHUP and
  // POLLERR unasked.
  for (int fd : fds) ps.push_back(pollfd{fd, POLLRDHUP, 0});
  std::vector<int> gone;
  const int ms = int(std::clamp<int64_t>(timeout.count(), 0, INT32_MAX));
  if (::poll(ps.data(), ps.size(), ms) <= 0) return gone;
  for (const pollfd& p : ps)
    if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) gone.push_back(p.fd);
  return gone;
}

int64_t Receive(int fd, char* buf, size_t n) {
  ssize_t r;
  do {
    r = ::recv(fd, buf, n, 0);
  } while (r < 0 && errno == EINTR);
  return int64_t(r);
}

int64_t Send(int fd, const char* buf, size_t n) {
  ssize_t r;
  do {
    // May take fewer than n bytes; the caller has to send the rest.
    r = ::send(fd, buf, n, MSG_NOSIGNAL);
  } while (r < 0 && errno == EINTR);
  return int64_t(r);
}

void ShutdownWrite(int fd) { ::shutdown(fd, SHUT_WR); }
// Also wakes a thread blocked on the socket, which close alone does not do.
void ShutdownBoth(int fd) { ::shutdown(fd, SHUT_RDWR); }
void Close(int fd) { ::close(fd); }

void NoDelay(int fd) {
  int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

void ReuseAddress(int fd) {
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// On a socket that already listens, a second listen only changes the backlog.
void ListenWide(int fd) { ::listen(fd, SOMAXCONN); }

bool Address(int fd, bool remote, std::string& ip, int& port) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  const int rc = remote ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len)
                        : ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  if (rc != 0) return false;
  char text[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    port = ntohs(v4->sin_port);
  } else if (a.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    port = ntohs(v6->sin6_port);
  }
  ip = text;
  return true;
}

bool HasIPv6Loopback() {
  const int s = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (s < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  // The port is still 0, so the system picks a free one and a busy port cannot fail the probe.
  const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

std::string BindFailure(bool v6, int port) {
  const int s = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (s < 0) return std::strerror(errno);
  ReuseAddress(s);
  int rc;
  if (v6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(uint16_t(port));
    rc = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    rc = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // Saved first, since close may overwrite errno.
  const int err = errno;
  ::close(s);
  return rc == 0 ? "the address cannot be bound" : std::strerror(err);
}

}  // namespace tessivar::server::tcp
