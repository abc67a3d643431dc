// A UDP socket of IPv4 for the discovery clients: one question out, answers in until a
// deadline. RAII: the socket is closed with the value. The socket calls are in udp_linux.cpp
// (and udp_windows.cpp).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace tessivar::udp {

// An IPv4 address and port; the zero value is 0.0.0.0 port 0 (any address, an ephemeral port).
struct Addr {
  std::array<uint8_t, 4> IP{};  // in network order: {127, 0, 0, 1}
  uint16_t Port = 0;
};

// "a.b.c.d:port" with a decimal port (0 allowed only where allowZeroPort).
Result<Addr> ParseAddr(std::string_view text, bool allowZeroPort = false);

class Socket {
 public:
  // An unbound IPv4 datagram socket with SO_REUSEADDR.
  static Result<Socket> Open();
  Socket(Socket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Socket& operator=(Socket&&) = delete;
  Socket(const Socket&) = delete;
  ~Socket();

  Status Bind(const Addr& local);
  // Multicast hop limit and loop-back of our own sends (ignored for unicast targets).
  void SetMulticast(int ttl);
  Status SendTo(std::span<const uint8_t> data, const Addr& to);
  // Hands each datagram that arrives before the deadline to fn (data, sender); stops early
  // when fn returns false. Fails only when receiving fails.
  Status ReceiveUntil(std::chrono::steady_clock::time_point deadline,
                      const std::function<bool(std::span<const uint8_t>, const Addr&)>& fn);

 private:
  explicit Socket(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace tessivar::udp
