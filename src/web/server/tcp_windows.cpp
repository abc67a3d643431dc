// The stream socket calls over Winsock (started by the HTTP library before any socket is made).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>

#include "web/server/tcp.hpp"

namespace tessivar::server::tcp {
namespace {

bool waitFor(int fd, short events, std::chrono::milliseconds timeout) {
  WSAPOLLFD p{SOCKET(fd), events, 0};
  // WSAPoll waits without limit on a negative time-out, so -1 becomes 0 and only checks; values
  // above INT32_MAX are cut to it before the cast to int.
  const int ms = int(std::clamp<int64_t>(timeout.count(), 0, INT32_MAX));
  // A time-out (0) and SOCKET_ERROR (-1) both give false, so the caller cannot tell them apart
  // here.
  return ::WSAPoll(&p, 1, ms) > 0;
}

}  // namespace

bool WaitReadable(int fd, std::chrono::milliseconds timeout) { return waitFor(fd, POLLRDNORM, timeout); }
bool WaitWritable(int fd, std::chrono::milliseconds timeout) { return waitFor(fd, POLLWRNORM, timeout); }

// Winsock's poll has no flag for a peer's end of stream: a readable socket whose peeked read
// finds nothing (or fails) is one whose peer has gone.
std::vector<int> PeersGone(std::span<const int> fds, std::chrono::milliseconds timeout) {
  std::vector<WSAPOLLFD> ps;
  for (int fd : fds) ps.push_back(WSAPOLLFD{SOCKET(fd), POLLRDNORM, 0});
  std::vector<int> gone;
  const int ms = int(std::clamp<int64_t>(timeout.count(), 0, INT32_MAX));
  // WSAPoll rejects an empty array, so an empty list returns at once without waiting. A time-out
  // or a failed poll also reports no peer as gone.
  if (ps.empty() || WSAPoll(ps.data(), ULONG(ps.size()), ms) <= 0) return gone;
  for (const WSAPOLLFD& p : ps) {
    // WSAPoll sets these two without being asked, and they settle the matter without a read.
    if (p.revents & (POLLHUP | POLLERR)) {
      gone.push_back(int(p.fd));
    } else if (p.revents & POLLRDNORM) {
      char c;
      // MSG_PEEK leaves the byte in the queue for the real reader. A result of 1 means data is
      // waiting and the peer is not reported; 0 is the end of the stream, and a negative result is
      // a failed connection.
      if (::recv(p.fd, &c, 1, MSG_PEEK) <= 0) gone.push_back(int(p.fd));
    }
  }
  return gone;
}

int64_t Receive(int fd, char* buf, size_t n) {
  // Winsock takes the length as an int: a request for 3000000000 bytes asks for 2147483647 instead
  // of turning negative. The caller gets the count actually read, which may be smaller than n in
  // any case.
  const int r = ::recv(SOCKET(fd), buf, int(std::min<size_t>(n, INT32_MAX)), 0);
  return r == SOCKET_ERROR ? -1 : int64_t(r);
}

// Winsock raises no signal on a closed peer.
int64_t Send(int fd, const char* buf, size_t n) {
  // The same cut applies to the length here, so a large buffer may need several calls; the return
  // value says how far this one got.
  const int r = ::send(SOCKET(fd), buf, int(std::min<size_t>(n, INT32_MAX)), 0);
  return r == SOCKET_ERROR ? -1 : int64_t(r);
}

void ShutdownWrite(int fd) { ::shutdown(SOCKET(fd), SD_SEND); }
void ShutdownBoth(int fd) { ::shutdown(SOCKET(fd), SD_BOTH); }
// A SOCKET is not a C runtime file descriptor, so it has to be released with closesocket, not
// close.
void Close(int fd) { ::closesocket(SOCKET(fd)); }

void NoDelay(int fd) {
  const BOOL yes = TRUE;
  ::setsockopt(SOCKET(fd), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
}

// Windows' SO_REUSEADDR lets a second listener take a live port; exclusive use is the
// behaviour the server wants there.
void ReuseAddress(int fd) {
  const BOOL yes = TRUE;
  ::setsockopt(SOCKET(fd), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
}

void ListenWide(int fd) { ::listen(SOCKET(fd), SOMAXCONN); }

bool Address(int fd, bool remote, std::string& ip, int& port) {
  sockaddr_storage a{};
  int len = sizeof a;
  const int rc = remote ? ::getpeername(SOCKET(fd), reinterpret_cast<sockaddr*>(&a), &len)
                        : ::getsockname(SOCKET(fd), reinterpret_cast<sockaddr*>(&a), &len);
  // Returns before ip and port are touched, so after a failure both keep the caller's values.
  if (rc != 0) return false;
  char text[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    // Ports are stored in network byte order: 8080 is the bytes 1F 90, which a little-endian
    // machine would read as 36895 without ntohs.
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
  const SOCKET s = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  // Creating the socket does not prove that ::1 exists, so the bind is the real test. Port 0 lets
  // the system pick a free port.
  const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::closesocket(s);
  return ok;
}

std::string BindFailure(bool v6, int port) {
  const SOCKET s = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return "socket error " + std::to_string(::WSAGetLastError());
  // Sets the same option as the server's listeners, so that this bind is judged by the same rules
  // as the one that failed.
  ReuseAddress(int(s));
  int rc;
  if (v6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(u_short(port));
    rc = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(u_short(port));
    rc = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // Read before closesocket, which may replace the thread's last error.
  const int err = ::WSAGetLastError();
  ::closesocket(s);
  // The code is given as a number, for example "bind error 10048" when the address is in use.
  return rc == 0 ? "the address cannot be bound" : "bind error " + std::to_string(err);
}

}  // namespace tessivar::server::tcp
