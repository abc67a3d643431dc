// Fake discovery responders on 127.0.0.1: a UDP socket that takes each question and answers
// the sender by unicast with the datagrams a test gives, as a printer's mDNS or SSDP
// responder would. Nothing here multicasts.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tessivar::printertest {

// A DNS message under construction, with helpers for compressed names.
struct DNS {
  std::vector<uint8_t> b;
  DNS& u8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  DNS& u16(uint16_t v) { return u8(uint8_t(v >> 8)).u8(uint8_t(v)); }
  DNS& u32(uint32_t v) { return u16(uint16_t(v >> 16)).u16(uint16_t(v)); }
  // Labels, then either the end or a pointer; returns the offset of the first label.
  size_t name(std::string_view labels, int pointer = -1) {
    const size_t at = b.size();
    size_t start = 0;
    while (start < labels.size()) {
      size_t dot = labels.find('.', start);
      if (dot == std::string_view::npos) dot = labels.size();
      u8(uint8_t(dot - start));
      b.insert(b.end(), labels.begin() + long(start), labels.begin() + long(dot));
      start = dot + 1;
    }
    if (pointer >= 0) u16(uint16_t(0xC000 | pointer));
    else u8(0);
    return at;
  }
  // A response header: id, counts.
  static DNS Response(uint16_t id, uint16_t an, uint16_t ar) {
    DNS d;
    d.u16(id).u16(0x8400).u16(0).u16(an).u16(0).u16(ar);
    return d;
  }
  // Record head (owner already written): type, class, ttl, and a length to patch.
  size_t head(uint16_t type) {
    u16(type).u16(0x8001).u32(120);
    const size_t len = b.size();
    u16(0);
    return len;
  }
  void patch(size_t len) {
    const size_t n = b.size() - len - 2;
    b[len] = uint8_t(n >> 8);
    b[len + 1] = uint8_t(n);
  }
};

// The answer of one printer: PTR, SRV, TXT and A records, every name after the first
// compressed. With split, the A record comes in a second message.
inline std::vector<std::vector<uint8_t>> PrinterAnswer(uint16_t id, const std::string& instance,
                                                      const std::string& host, std::array<uint8_t, 4> ip,
                                                      uint16_t port, bool split = false) {
  DNS d = DNS::Response(id, 1, split ? 2 : 3);
  const size_t service = d.name("_obrelux._tcp.local");
  const size_t local = service + 14;  // the "local" label of the service name
  size_t len = d.head(12);
  const size_t inst = d.name(instance, int(service));
  d.patch(len);
  d.u16(uint16_t(0xC000 | inst));
  len = d.head(33);
  d.u16(0).u16(0).u16(port);
  const size_t target = d.name(host, int(local));
  d.patch(len);
  d.u16(uint16_t(0xC000 | inst));
  len = d.head(16);
  d.u8(4).b.insert(d.b.end(), {'v', '=', '1', '0'});
  d.patch(len);
  std::vector<std::vector<uint8_t>> out;
  DNS a = split ? DNS::Response(id, 0, 1) : d;
  if (split) {
    a.name(host + ".local");
  } else {
    a.u16(uint16_t(0xC000 | target));
  }
  len = a.head(1);
  a.b.insert(a.b.end(), ip.begin(), ip.end());
  a.patch(len);
  if (split) out.push_back(d.b);
  out.push_back(a.b);
  return out;
}

class Responder {
 public:
  // answer(question) gives the datagrams sent back to the asker.
  using AnswerFn = std::function<std::vector<std::vector<uint8_t>>(const std::vector<uint8_t>&)>;

  explicit Responder(AnswerFn answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~Responder() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  int Questions() {
    std::lock_guard lk(mu_);
    return int(questions_.size());
  }
  std::vector<std::vector<uint8_t>> QuestionList() {
    std::lock_guard lk(mu_);
    return questions_;
  }

 private:
  void run() {
    std::vector<uint8_t> buf(65536);
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) continue;
      std::vector<uint8_t> q(buf.begin(), buf.begin() + n);
      {
        std::lock_guard lk(mu_);
        questions_.push_back(q);
      }
      for (const auto& d : answer_(q))
        ::sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
    }
  }

  AnswerFn answer_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::vector<uint8_t>> questions_;
};

inline std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace tessivar::printertest
