// The Winsock glue on loopback: the HTTP server's stream socket calls, the discovery clients'
// UDP socket and the host's addresses.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "printers/udp/udp.hpp"
#include "records/discovery/discovery.hpp"
#include "web/server/tcp.hpp"

namespace tessivar {
namespace {

using namespace std::chrono_literals;

// A socket closed at the end of the test.
struct Sock {
  SOCKET s = INVALID_SOCKET;
  explicit Sock(SOCKET v) : s(v) {}
  ~Sock() {
    // Closes only a handle still held. A test that closes the socket itself first sets s to
    // INVALID_SOCKET, as a second close could hit a socket that has since been given the same
    // number. A failed ASSERT returns early and still comes through here.
    if (s != INVALID_SOCKET) closesocket(s);
  }
  // The server::tcp calls take an int, while SOCKET is unsigned and pointer-sized. INVALID_SOCKET,
  // all bits set, becomes -1.
  int fd() const { return int(s); }
};

// Port 0 leaves the choice of a free port to the system, so no test depends on a fixed number.
// Address and port are both stored in network byte order.
sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// The port the system really gave, in host byte order. The socket must be bound or connected by
// now; if getsockname fails, the zeroed address gives 0.
uint16_t portOf(SOCKET s) {
  sockaddr_in a{};
  int len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

TEST(WindowsTcp, ServerAndClientOnLoopback) {
  Sock listener(socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_NE(listener.s, INVALID_SOCKET);
  // Has to come before bind, which is where the option takes effect.
  server::tcp::ReuseAddress(listener.fd());
  const sockaddr_in any = loopback(0);
  ASSERT_EQ(bind(listener.s, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
  server::tcp::ListenWide(listener.fd());
  const uint16_t port = portOf(listener.s);

  // The port is taken: another bind fails with the system's reason, not "cannot be bound".
  const std::string busy = server::tcp::BindFailure(false, port);
  // rfind with position 0 looks only at the start, so a result of 0 means "begins with". The rest
  // of the message is the system's and is left open.
  EXPECT_EQ(busy.rfind("bind error ", 0), 0u) << busy;

  Sock client(socket(AF_INET, SOCK_STREAM, 0));
  const sockaddr_in to = loopback(port);
  // Returns although nobody has called accept yet: the system completes the connection in the
  // listener's queue, so one thread can play both sides.
  ASSERT_EQ(connect(client.s, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  ASSERT_TRUE(server::tcp::WaitReadable(listener.fd(), 30s));  // the connection is there
  Sock conn(accept(listener.s, nullptr, nullptr));
  ASSERT_NE(conn.s, INVALID_SOCKET);
  server::tcp::NoDelay(conn.fd());

  std::string ip;
  int peerPort = 0, ownPort = 0;
  ASSERT_TRUE(server::tcp::Address(conn.fd(), true, ip, peerPort));
  EXPECT_EQ(ip, "127.0.0.1");
  // The client was never bound; connect gave it a port, which the accepted socket must see as its
  // peer's.
  EXPECT_EQ(peerPort, portOf(client.s));
  ASSERT_TRUE(server::tcp::Address(conn.fd(), false, ip, ownPort));
  // An accepted socket keeps the listener's local port.
  EXPECT_EQ(ownPort, port);
  EXPECT_FALSE(server::tcp::Address(listener.fd(), true, ip, peerPort));  // no peer

  EXPECT_TRUE(server::tcp::WaitWritable(client.fd(), 30s));
  EXPECT_FALSE(server::tcp::WaitReadable(conn.fd(), 0ms));  // nothing sent yet
  ASSERT_EQ(server::tcp::Send(client.fd(), "ping", 4), 4);
  ASSERT_TRUE(server::tcp::WaitReadable(conn.fd(), 30s));
  char buf[16];
  ASSERT_EQ(server::tcp::Receive(conn.fd(), buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "ping");

  // The end of the client's sending side reads as the end of the stream.
  server::tcp::ShutdownWrite(client.fd());
  ASSERT_TRUE(server::tcp::WaitReadable(conn.fd(), 30s));
  EXPECT_EQ(server::tcp::Receive(conn.fd(), buf, sizeof buf), 0);
  ASSERT_EQ(server::tcp::Send(conn.fd(), "pong", 4), 4);  // the other way still works
  ASSERT_TRUE(server::tcp::WaitReadable(client.fd(), 30s));
  EXPECT_EQ(server::tcp::Receive(client.fd(), buf, sizeof buf), 4);

  server::tcp::ShutdownBoth(conn.fd());
  server::tcp::Close(conn.s);
  // Keeps the destructor from closing the handle again.
  conn.s = INVALID_SOCKET;
  // Failure is negative, distinct from the 0 that marks the end of the stream.
  EXPECT_LT(server::tcp::Receive(int(INVALID_SOCKET), buf, 1), 0);
}

TEST(WindowsTcp, BindFailureOfAFreePortAndIPv6Loopback) {
  Sock probe(socket(AF_INET, SOCK_STREAM, 0));
  const sockaddr_in any = loopback(0);
  ASSERT_EQ(bind(probe.s, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
  const uint16_t port = portOf(probe.s);
  closesocket(probe.s);
  probe.s = INVALID_SOCKET;
  // The probe's port is free again, so a new bind succeeds and there is no system error to report;
  // the general text is what remains.
  EXPECT_EQ(server::tcp::BindFailure(false, port), "the address cannot be bound");
  if (!server::tcp::HasIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
  EXPECT_EQ(server::tcp::BindFailure(true, 0), "the address cannot be bound");
}

TEST(WindowsUdp, DatagramsOnLoopback) {
  // A peer of plain Winsock answers whatever it gets, back to its sender.
  Sock peer(socket(AF_INET, SOCK_DGRAM, 0));
  const sockaddr_in any = loopback(0);
  // Bound before the question is sent, so the system queues the datagram until recvfrom asks for
  // it.
  ASSERT_EQ(bind(peer.s, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
  const uint16_t peerPort = portOf(peer.s);

  auto sock = udp::Socket::Open();
  ASSERT_TRUE(sock) << sock.error().Message();
  ASSERT_TRUE(sock->Bind(udp::Addr{{127, 0, 0, 1}, 0}));
  sock->SetMulticast(2);
  const std::vector<uint8_t> question{'M', '-', 'S', 'E', 'A', 'R', 'C', 'H'};
  ASSERT_TRUE(sock->SendTo(question, udp::Addr{{127, 0, 0, 1}, peerPort}));

  char buf[64];
  sockaddr_in from{};
  int len = sizeof from;
  // Fills in the sender's address, which is where both answers go; the port chosen for sock need
  // not be known here.
  const int n = recvfrom(peer.s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
  ASSERT_EQ(n, int(question.size()));
  for (const char* answer : {"one", "two"})
    sendto(peer.s, answer, int(std::strlen(answer)), 0, reinterpret_cast<const sockaddr*>(&from), len);

  std::vector<std::string> got;
  udp::Addr sender;
  // The callback's result decides whether to go on: after "one" 1 < 2 is true, after "two" 2 < 2
  // is false, and the call succeeds without using up the 30 seconds.
  ASSERT_TRUE(sock->ReceiveUntil(std::chrono::steady_clock::now() + 30s,
                                 [&](std::span<const uint8_t> data, const udp::Addr& a) {
                                   got.emplace_back(data.begin(), data.end());
                                   sender = a;
                                   return got.size() < 2;  // stop after the second
                                 }));
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(sender.IP, (std::array<uint8_t, 4>{127, 0, 0, 1}));
  EXPECT_EQ(sender.Port, peerPort);
  // A deadline that has passed ends the wait without looking.
  int calls = 0;
  // The comma expression counts the call and returns true. Running out of time counts as success,
  // not as an error.
  EXPECT_TRUE(sock->ReceiveUntil(std::chrono::steady_clock::now() - 1s, [&](auto, auto&) { return ++calls, true; }));
  EXPECT_EQ(calls, 0);

  // A port held for exclusive use cannot be bound, and the error names it.
  Sock held(socket(AF_INET, SOCK_DGRAM, 0));
  const BOOL yes = TRUE;
  // Must be set before bind. On Windows a plain bound port can still be shared by a socket with
  // SO_REUSEADDR; exclusive use rules that out.
  setsockopt(held.s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
  ASSERT_EQ(bind(held.s, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
  const uint16_t heldPort = portOf(held.s);
  auto other = udp::Socket::Open();
  ASSERT_TRUE(other);
  const Status bound = other->Bind(udp::Addr{{127, 0, 0, 1}, heldPort});
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error().Message().rfind("listen udp 127.0.0.1:" + std::to_string(heldPort) + ": ", 0), 0u)
      << bound.error().Message();
}

TEST(WindowsUdp, ParseAddr) {
  struct Case {
    const char* text;
    bool zeroOk;
    bool ok;
    // Compared only where ok is true; the failing rows leave it empty.
    udp::Addr want;
  } cases[] = {
      {"127.0.0.1:1900", false, true, {{127, 0, 0, 1}, 1900}},
      {"224.0.0.251:5353", false, true, {{224, 0, 0, 251}, 5353}},
      {"0.0.0.0:0", true, true, {}},
      {"0.0.0.0:0", false, false, {}},
      {"1.2.3.4:65536", false, false, {}},
      {"1.2.3.4:", false, false, {}},
      {"1.2.3:80", false, false, {}},
      {"host:80", false, false, {}},
      {"1.2.3.4:8x", false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto a = udp::ParseAddr(c.text, c.zeroOk);
    // Stops the test on a mismatch, since the lines below read either the value or the error.
    ASSERT_EQ(bool(a), c.ok);
    if (c.ok) {
      EXPECT_EQ(a->IP, c.want.IP);
      EXPECT_EQ(a->Port, c.want.Port);
    } else {
      // One message for every kind of mistake, quoting the whole input.
      EXPECT_EQ(a.error().Message(), "bad IPv4 address \"" + std::string(c.text) + "\"");
    }
  }
}

}  // namespace
}  // namespace tessivar
