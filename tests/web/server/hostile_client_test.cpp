// The server under slow, oversized and cross-site clients, over real loopback sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "../../common/wait_until.hpp"
#include "../web_test_util.hpp"
#include "web/server/connection.hpp"
#include "web/server/context.hpp"

namespace tessivar::server {
namespace {

using testing::LiveServer;

int connectTo(int port) { return testing::ConnectLoopback(port); }

// Loops because send() may take only part of the data; the view is advanced past what was taken.
// MSG_NOSIGNAL turns a write to a connection the server has closed into an error return, where
// SIGPIPE would end the whole test program.
void sendAll(int s, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(s, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;  // the server may close early on purpose
    data.remove_prefix(size_t(n));
  }
}

// Holds the raw bytes of the connection, which can be several pipelined replies in a row. status()
// and body() look at the first head only, so body() also contains whatever replies follow it.
struct Reply {
  std::string text;
  bool closed = false;  // the server ended the connection (end of stream seen)
  // Without a line end, find() gives npos and the whole text is returned, so an empty reply has an
  // empty status and fails the comparisons.
  std::string status() const { return text.substr(0, text.find("\r\n")); }
  std::string body() const {
    const size_t at = text.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : text.substr(at + 4);
  }
};

// Reads until the server closes, `until` is seen, or the time is up.
Reply readReply(int s, std::chrono::milliseconds limit, std::string_view until = {}) {
  Reply r;
  // The end time is fixed once, so a server that trickles bytes cannot stretch the wait beyond the
  // limit.
  const auto end = std::chrono::steady_clock::now() + limit;
  char buf[8192];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{s, POLLIN, 0};
    // The socket is blocking, so recv() runs only after poll() has reported something to read. A
    // timeout or a poll error leaves `closed` false, which keeps "still open" apart from "ended by
    // the server".
    if (::poll(&p, 1, int(left.count())) <= 0) break;
    const ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) {
      r.closed = true;  // an orderly close or a reset both end the connection
      break;
    }
    r.text.append(buf, size_t(n));
    // Searches the whole text and not just the newest piece, since the awaited string may be split
    // between two reads.
    if (!until.empty() && r.text.find(until) != std::string::npos) break;
  }
  return r;
}

// Passes no `until`, so it returns when the server closes or the limit is over. Requests that are
// served normally therefore send "Connection: close"; a kept-alive connection would cost the full
// five seconds. A failed connect gives an empty Reply with `closed` false.
Reply roundTrip(int port, const std::string& request, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const int s = connectTo(port);
  if (s < 0) return {};
  sendAll(s, request);
  Reply r = readReply(s, limit);
  ::close(s);
  return r;
}

// GoogleTest builds a new fixture for each test, so each one has its own server. "pong" and "open"
// serve as markers: finding one in the raw text shows that the request for that path was answered.
struct HostileServer : ::testing::Test {
  LiveServer ls;
  std::string host;
  void SetUp() override {
    ls.s.Root().GET("/ping", [](Context& c) { return c.String(200, "pong"); });
    ls.s.Root().GET("/open", [](Context& c) { return c.String(200, "open"); });
    ls.s.Root().POST("/echo", [](Context& c) -> Status {
      Result<std::string> b = c.Body();
      if (!b) return Fail(b.error());
      return c.String(200, *b);
    });
    ls.s.Root().POST("/state", [](Context& c) { return c.String(200, "changed"); });
    // /open alone is registered for cross-site use; /state and /ping stay closed, which
    // CrossSiteRequestsAreRefused relies on.
    ls.s.AllowCrossSite("/open");
    // Short against the five seconds readReply is given, so a late head is answered well before
    // the reader gives up.
    ls.s.SetHeaderDeadline(std::chrono::milliseconds(400));
    ls.start();
    // The port belongs in the Host line: a bare host name is refused with 403, and these tests
    // would then see that reply instead of their own.
    host = "Host: 127.0.0.1:" + std::to_string(ls.port) + "\r\n";
  }
};

TEST_F(HostileServer, SlowClientsDoNotKeepOthersWaiting) {
  // More silent and trickling connections than the old fixed pool had threads.
  std::vector<int> slow;
  // Of the 60 connections, the 30 with even k send nothing and the 30 with odd k stop in the
  // middle of the request line. They stay open until the end of the test, so the client below has
  // to be served beside them.
  for (int k = 0; k < 60; ++k) {
    const int s = connectTo(ls.port);
    ASSERT_GE(s, 0);
    if (k % 2) sendAll(s, "GET /pi");  // a request line that never ends
    slow.push_back(s);
  }
  auto c = ls.client();
  c->set_read_timeout(3, 0);
  auto r = c->Get("/ping");
  // A read timeout gives a result without a response, so this check fails if the ping has to wait
  // longer than three seconds.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "pong");

  // A head that does not arrive within the deadline is answered 408 and closed.
  const int s = connectTo(ls.port);
  // The request line is complete, but the blank line that ends the head never comes.
  sendAll(s, "GET /ping HTTP/1.1\r\n");
  Reply late = readReply(s, std::chrono::seconds(5));
  EXPECT_EQ(late.status(), "HTTP/1.1 408 Request Timeout");
  EXPECT_TRUE(late.closed);
  ::close(s);
  for (int f : slow) ::close(f);
}

TEST_F(HostileServer, RefusalsAnswerAtOnceAndClose) {
  struct Case {
    const char* name;
    // Sizes in the chunked cases are hexadecimal: ffffffffff is 2^40 - 1, and 1 followed by twenty
    // zeros is 2^80, which no 64-bit number holds. In the adding-up case 3 bytes arrive and
    // 7fffffff more are announced, 2147483650 in total.
    std::string request;
    std::string status;
  } cases[] = {
      // The declared body is never sent: the reply must not wait for it.
      {"body over the limit", "POST /echo HTTP/1.1\r\n" + host + "Content-Length: " +
                                  std::to_string(kMaxRequestBody + 1) + "\r\n\r\nabc",
       "HTTP/1.1 413"},
      {"foreign host with a body", "POST /echo HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 100000\r\n\r\n",
       "HTTP/1.1 403"},
      {"foreign host, chunked", "POST /echo HTTP/1.1\r\nHost: evil.example\r\nTransfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.1 403"},
      {"coding other than chunked", "POST /echo HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip\r\n\r\nabc",
       "HTTP/1.1 400"},
      {"chunked, then more", "POST /echo HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked, gzip\r\n\r\n",
       "HTTP/1.1 400"},
      {"negative chunk", "POST /echo HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n-1\r\n",
       "HTTP/1.1 400"},
      {"chunk with a sign", "POST /echo HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n+5\r\nhello",
       "HTTP/1.1 400"},
      {"chunk over the limit", "POST /echo HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\nffffffffff\r\n",
       "HTTP/1.1 413"},
      {"chunk size past 64 bits",
       "POST /echo HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n1" + std::string(20, '0') + "\r\n",
       "HTTP/1.1 413"},
      {"chunks adding up past the limit",
       "POST /echo HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n7fffffff\r\n",
       "HTTP/1.1 413"},
      {"NUL in the path", "GET /public/index.html%00.png HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 400"},
      {"two coding lines", "POST /echo HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n",
       "HTTP/1.1 400"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // None of these requests asks for "Connection: close", so the end of the stream seen here is
    // the server's decision.
    Reply r = roundTrip(ls.port, k.request);
    // Twelve characters cover the version and the code, as in "HTTP/1.1 413", and leave the reason
    // phrase out.
    EXPECT_EQ(r.status().substr(0, 12), k.status);
    EXPECT_TRUE(r.closed);
    EXPECT_NE(r.text.find("Connection: close"), std::string::npos);
    // The first twelve characters of the JSON error body, up to the opening quote of the message
    // text.
    EXPECT_EQ(r.body().substr(0, 12), "{\"message\":\"");
  }
}

TEST_F(HostileServer, AnUnreadBodyIsNeverTakenForTheNextRequest) {
  // Over the limit: the bytes after the head must not be parsed as a second request.
  const std::string smuggled = "GET /ping HTTP/1.1\r\n" + host + "\r\n";
  // The second request stands exactly where the declared body would begin. If the server answered
  // 413 and went on reading requests, it would find a valid GET there.
  Reply r = roundTrip(ls.port, "POST /echo HTTP/1.1\r\n" + host + "Content-Length: " +
                                  std::to_string(kMaxRequestBody + 1) + "\r\n\r\n" + smuggled);
  EXPECT_EQ(r.status().substr(0, 12), "HTTP/1.1 413");
  // The reply was read up to the close or the time limit, so a second answer arriving later than
  // the 413 would be in the text as well.
  EXPECT_EQ(r.text.find("pong"), std::string::npos);
}

TEST_F(HostileServer, ChunkedIsMatchedInAnyCaseAndNothingInsideABodyIsParsed) {
  // The body holds a whole request of its own: it must arrive as data, never be answered.
  const std::string inner = "GET /ping HTTP/1.1\r\n" + host + "\r\n";
  char size[16];
  // The chunk size must be the exact byte count in hex. With a five-digit port the inner request
  // has 45 bytes, so the size line is "2d"; a wrong size would make the server look for the
  // chunk's end in the wrong place.
  std::snprintf(size, sizeof size, "%zx", inner.size());
  // No blank is added after the colon below, so the first three values directly follow it, and the
  // last one has a blank on either side.
  for (const char* coding : {"chunked", "Chunked", "CHUNKED", " chunked "}) {
    SCOPED_TRACE(coding);
    const int s = connectTo(ls.port);
    ASSERT_GE(s, 0);
    // Both requests go out together: the POST ends with the zero-size chunk and its blank line,
    // and GET /open begins at the very next byte. The server must stop reading the body exactly
    // there.
    sendAll(s, "POST /echo HTTP/1.1\r\n" + host + "Transfer-Encoding:" + coding + "\r\n\r\n" + size + "\r\n" +
                   inner + "\r\n0\r\n\r\n" + "GET /open HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
    Reply r = readReply(s, std::chrono::seconds(5));
    ::close(s);
    EXPECT_EQ(r.status(), "HTTP/1.1 200 OK");
    EXPECT_NE(r.text.find("\r\n\r\n" + inner), std::string::npos) << r.text;  // the echo: the body whole
    EXPECT_EQ(r.text.find("pong"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("open"), std::string::npos) << r.text;  // the request after the body is served
    EXPECT_TRUE(r.closed);
  }
}

TEST_F(HostileServer, KeptAliveConnectionsServePipelinedAndChunkedRequests) {
  const int s = connectTo(ls.port);
  // Four requests in one write. The chunks of 5 and 6 bytes join to "hello world", and the
  // extension ";name=x" after the first size must not reach the body. Only the last request asks
  // for the close that ends readReply.
  sendAll(s, "GET /ping HTTP/1.1\r\n" + host + "\r\n" +                                           //
                 "POST /echo HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n" +        //
                 "5;name=x\r\nhello\r\n6\r\n world\r\n0\r\n\r\n" +               //
                 "POST /echo HTTP/1.1\r\n" + host + "Content-Length: 3\r\n\r\nabc" +              //
                 "GET /ping HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
  Reply r = readReply(s, std::chrono::seconds(5));
  ::close(s);
  EXPECT_TRUE(r.closed);
  const std::string& t = r.text;
  // find() gives the first "pong" and rfind() the last. If the final ping went unanswered, both
  // would be the same position, d would equal a, and the check that c comes before d would fail.
  const size_t a = t.find("pong"), b = t.find("hello world"), c = t.find("abc"), d = t.rfind("pong");
  ASSERT_NE(a, std::string::npos) << t;
  ASSERT_NE(b, std::string::npos) << t;
  ASSERT_NE(c, std::string::npos) << t;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_LT(c, d);
}

TEST_F(HostileServer, HeaderBlocksAreCapped) {
  std::string many = "GET /ping HTTP/1.1\r\n" + host;
  while (many.size() < (size_t(1) << 20)) many += "X-Filler: " + std::string(90, 'a') + "\r\n";
  // The blank line completes the head, so the refusal is about its size and not about a head that
  // is still unfinished.
  many += "\r\n";
  Reply r = roundTrip(ls.port, many);
  EXPECT_EQ(r.status(), "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_TRUE(r.closed);

  // A block just under the cap is still served.
  std::string fits = "GET /ping HTTP/1.1\r\n" + host;
  while (fits.size() < kMaxHeaderBlock - 200) fits += "X-Filler: " + std::string(90, 'a') + "\r\n";
  // A filler line has 102 bytes, so the loop stops at most 99 bytes short of the cap. These 21
  // bytes bring the block to no more than kMaxHeaderBlock - 78.
  fits += "Connection: close\r\n\r\n";
  Reply ok = roundTrip(ls.port, fits);
  EXPECT_EQ(ok.status(), "HTTP/1.1 200 OK");
  EXPECT_EQ(ok.body(), "pong");
}

TEST_F(HostileServer, CrossSiteRequestsAreRefused) {
  // The origin a browser would send for a page of this server: scheme, host and port, all of which
  // count in the cases below.
  const std::string own = "http://127.0.0.1:" + std::to_string(ls.port);
  struct Case {
    const char* method;
    const char* path;
    std::string headers;
    // An empty header block passes, and so does an origin of localhost although the Host line says
    // 127.0.0.1. A foreign origin passes only with GET on /open; POST on the same path is refused.
    int status;
  } cases[] = {
      {"POST", "/state", "Origin: http://evil.example\r\n", 403},
      {"POST", "/state", "Origin: null\r\n", 403},
      {"POST", "/state", "Origin: " + own + "1\r\n", 403},  // another port is another origin
      {"POST", "/state", "Origin: https://127.0.0.1:" + std::to_string(ls.port) + "\r\n", 403},
      {"POST", "/state", "Sec-Fetch-Site: cross-site\r\n", 403},
      {"GET", "/ping", "Sec-Fetch-Site: cross-site\r\n", 403},  // an image or link from another site
      {"POST", "/state", "Origin: " + own + "\r\nSec-Fetch-Site: same-origin\r\n", 200},
      {"POST", "/state", "Origin: http://localhost:" + std::to_string(ls.port) + "\r\n", 200},
      {"POST", "/state", "Sec-Fetch-Site: none\r\n", 200},  // typed into the address bar
      {"POST", "/state", "", 200},                           // not a browser
      {"GET", "/open", "Origin: http://evil.example\r\nSec-Fetch-Site: cross-site\r\n", 200},
      {"POST", "/open", "Origin: http://evil.example\r\n", 403},  // only reading is open to all
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.method) + " " + k.path + " " + k.headers);
    Reply r = roundTrip(ls.port, std::string(k.method) + " " + k.path + " HTTP/1.1\r\n" + host + k.headers +
                                    "Content-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(r.status().substr(0, 12), "HTTP/1.1 " + std::to_string(k.status));
  }
}

TEST(Connection, RepliesAreNotHeldBackForAcknowledgements) {
  // A plain accepted socket served by the connection layer has TCP_NODELAY set.
  const int l = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, so the kernel picks a free one; getsockname() then
  // writes the chosen port back into `a`.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(l, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
  // The kernel completes the connection through the listen backlog, so connecting before accept()
  // does not block this single thread.
  const int c = connectTo(ntohs(a.sin_port));
  const int fd = ::accept(l, nullptr, nullptr);
  ASSERT_GE(fd, 0);
  // Stays at -1 if the callback never runs, so the check at the end cannot pass by accident.
  int nodelay = -1;
  ConnectionLimits limits;
  limits.keepAliveIdle = std::chrono::milliseconds(2000);
  // ServeConnection runs in its own thread so that this one can send the line the callback reads.
  // The lambdas refer to locals of the test, so join() has to come before these go away.
  std::thread t([&] {
    ServeConnection(
        fd, limits, [] { return true; },
        [&](httplib::Stream& s, bool, bool& closed) {
          socklen_t n = sizeof nodelay;
          ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &n);
          char ch;
          while (s.read(&ch, 1) == 1 && ch != '\n') {
          }
          closed = true;
          return true;
        });
  });
  sendAll(c, "x\n");
  // Also makes the write to `nodelay`, a plain int, visible to this thread before it is checked.
  t.join();
  EXPECT_EQ(nodelay, 1);
  ::close(c);
  ::close(l);
}

}  // namespace
}  // namespace tessivar::server

namespace tessivar::server {
namespace {

TEST(ElasticQueue, ThreadsAboveTheKeptNumberEndWhenIdleAndComeBackOnDemand) {
  // The second argument is the number of threads kept when idle, checked as Threads() <= 2 below;
  // the 20 milliseconds keep the wait for the others short.
  ElasticQueue q(64, 2, std::chrono::milliseconds(20));
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> started{0}, done{0};
  // Jobs count themselves as started and then block until `release` is set. None can finish early
  // and hand its thread to another, so `started` reaches 20 only with 20 threads running together.
  auto burst = [&](int n) {
    for (int i = 0; i < n; ++i)
      q.enqueue([&] {
        ++started;
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return release; });
        ++done;
      });
  };
  burst(20);
  // Every job of the burst runs at once: one thread each.
  ASSERT_TRUE(testing::WaitUntil([&] { return started == 20; }));
  EXPECT_EQ(q.Threads(), 20u);
  {
    // Changed under the mutex: otherwise a job could test the old value, miss the notification and
    // sleep on.
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(testing::WaitUntil([&] { return done == 20; }));
  // Idle, they end down to the kept number...
  EXPECT_TRUE(testing::WaitUntil([&] { return q.Threads() <= 2; }));
  // ...and the queue still serves, growing again.
  {
    std::lock_guard lk(mu);
    // Safe to reset only because `done` has reached 20; a job of the first burst still waiting
    // would block again.
    release = false;
  }
  started = 0;
  burst(5);
  ASSERT_TRUE(testing::WaitUntil([&] { return started == 5; }));
  EXPECT_GE(q.Threads(), 5u);
  {
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  // Nothing waits for the second burst here, so the counts below show that shutdown() lets running
  // jobs finish and ends their threads. `done` was not reset: 20 + 5 = 25. The jobs use `mu` and
  // `cv`, which are destroyed before `q`, so they must be over by then.
  q.shutdown();
  EXPECT_EQ(done, 25);
  EXPECT_EQ(q.Threads(), 0u);
}

}  // namespace
}  // namespace tessivar::server
