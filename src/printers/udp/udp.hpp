// A UDP socket of IPv4 for the discovery clients: one question out, answers in until a
// deadline. RAII: the socket is closed with the value.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace tessivar::udp {

// "a.b.c.d:port" with a decimal port (0 allowed only where allowZeroPort).
Result<sockaddr_in> ParseAddr(std::string_view text, bool allowZeroPort = false);

class Socket {
 public:
  // An unbound IPv4 datagram socket with SO_REUSEADDR.
  static Result<Socket> Open();
  Socket(Socket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Socket& operator=(Socket&&) = delete;
  Socket(const Socket&) = delete;
  ~Socket();

  Status Bind(const sockaddr_in& local);
  // Multicast hop limit and loop-back of our own sends (ignored for unicast targets).
  void SetMulticast(int ttl);
  Status SendTo(std::span<const uint8_t> data, const sockaddr_in& to);
  // Hands each datagram that arrives before the deadline to fn (data, sender); stops early
  // when fn returns false. Fails only when receiving fails.
  Status ReceiveUntil(std::chrono::steady_clock::time_point deadline,
                      const std::function<bool(std::span<const uint8_t>, const sockaddr_in&)>& fn);

 private:
  explicit Socket(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace tessivar::udp
