// The DevTools WebSocket over Boost.Beast. All socket work runs on one I/O thread (one
// implicit strand): a continuous read, a queue of whole-message writes and the close
// handshake, so reads and writes from the session's threads never touch the stream at once.
#include "web/devtools/websocket.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "web/devtools/process.hpp"

namespace tessivar::devtools {

// Dial splits the address, builds a socket whose constructor starts the I/O thread, and blocks in
// Connect while name lookup, TCP connect and WebSocket handshake run there as a chain of handlers.
// From then on a self-renewing read fills inbox_, which Read drains. Write and Close post their
// work to that thread and wait on a future for its result. The stream, opened_ and writes_ belong
// to the I/O thread, while mu_ guards inbox_, ended_, closing_ and reason_.
const Error kConnectionClosed = Error::Sentinel("connection closed").WithKind(ErrorKind::kUnavailable);

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Largest message taken from the browser; script results returned by value can be large.
constexpr size_t kMaxMessage = size_t(256) << 20;
constexpr auto kCloseGrace = std::chrono::seconds(2);

// A promise dropped by a stopped I/O thread reads as a closed connection.
beast::error_code take(std::future<beast::error_code>& f) {
  try {
    return f.get();
  } catch (const std::future_error&) {
    return websocket::error::closed;
  }
}

// After a successful parse the host has no IPv6 brackets, the port is not empty and the target
// begins with a slash.
struct Address {
  std::string host, port, target;
};

Result<Address> parseAddress(const std::string& url) {
  constexpr std::string_view scheme = "ws://";
  if (url.compare(0, scheme.size(), scheme) != 0) return Fail(Error("not a ws:// address: " + url));
  std::string rest = url.substr(scheme.size());
  const size_t slash = rest.find('/');
  Address a;
  a.target = slash == std::string::npos ? "/" : rest.substr(slash);
  std::string authority = rest.substr(0, slash);
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return Fail(Error("bad host in " + url));
    a.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') a.port = authority.substr(close + 2);
  } else {
    const size_t colon = authority.rfind(':');
    a.host = authority.substr(0, colon);
    if (colon != std::string::npos) a.port = authority.substr(colon + 1);
  }
  if (a.port.empty()) a.port = "80";
  if (a.host.empty()) return Fail(Error("no host in " + url));
  return a;
}

class BeastSocket final : public WebSocket {
 public:
  // The work guard keeps run() from returning while nothing is queued yet. The thread starts in
  // the body, when every member its handlers use has been built.
  BeastSocket() : ws_(ioc_), resolver_(ioc_), guard_(net::make_work_guard(ioc_)) {
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~BeastSocket() override { (void)Close(); }

  // Each path through the chain ends in one set_value: at the first step that fails, or after the
  // handshake. The promise is shared with the handlers, so one that finishes after the wait below
  // gave up still has a live promise to set.
  Status Connect(const Address& a, const std::string& origin, Duration timeout) {
    auto done = std::make_shared<std::promise<beast::error_code>>();
    auto fut = done->get_future();
    host_ = a.host;
    ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      req.set(beast::http::field::origin, origin);
    }));
    ws_.read_message_max(kMaxMessage);
    net::post(ioc_, [this, a, done, timeout] {
      // The deadline counts from before the lookup, so a slow lookup leaves less time for the TCP
      // connect.
      beast::get_lowest_layer(ws_).expires_after(timeout);
      resolver_.async_resolve(a.host, a.port, [this, a, done](beast::error_code ec,
                                                              tcp::resolver::results_type results) {
        if (ec) return done->set_value(ec);
        beast::get_lowest_layer(ws_).async_connect(
            results, [this, a, done](beast::error_code connectError, const tcp::endpoint& ep) {
              if (connectError) return done->set_value(connectError);
              // The WebSocket layer brings its own time-outs from here on; the connect deadline
              // left in place would cut off later reads.
              beast::get_lowest_layer(ws_).expires_never();
              ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
              // The brackets that parseAddress removed go back on: "::1" and 9222 give
              // "[::1]:9222".
              const std::string host = a.host.find(':') != std::string::npos
                                           ? "[" + a.host + "]:" + std::to_string(ep.port())
                                           : a.host + ":" + std::to_string(ep.port());
              ws_.async_handshake(host, a.target, [this, done](beast::error_code handshakeError) {
                if (!handshakeError) {
                  opened_ = true;
                  ws_.text(true);
                  // Reading starts before the caller is told, so messages the browser sends right
                  // after the handshake are collected.
                  readNext();
                }
                done->set_value(handshakeError);
              });
            });
      });
    });
    // The extra second lets a connect that hits the stream's deadline report its own error first.
    // This wait also bounds the lookup, which that deadline does not cancel.
    if (fut.wait_for(timeout + std::chrono::seconds(1)) != std::future_status::ready)
      return Fail(Error::Wrap("websocket connect: ", kTimedOut));
    const beast::error_code ec = take(fut);
    if (ec) return Fail(Error(ErrorKind::kUnavailable, "websocket connect: " + ec.message()));
    return Ok();
  }

  // Running out of time does not withdraw the message: it stays queued and may still be sent.
  Status Write(std::string text, Duration timeout) override {
    {
      std::lock_guard lk(mu_);
      if (ended_) return Fail(closedError());
      if (closing_) return Fail(Error::Wrap("", kConnectionClosed, ": closed by us"));
    }
    auto out = std::make_shared<Outgoing>();
    out->text = std::move(text);
    auto fut = out->done.get_future();
    net::post(ioc_, [this, out] {
      writes_.push_back(out);
      // The message being sent stays at the front until its handler runs, so a size of 1 means
      // that no write is under way. With A in flight, pushing B makes 2 and starts nothing; A's
      // handler then starts B.
      if (writes_.size() == 1) writeNext();
    });
    if (fut.wait_for(timeout) != std::future_status::ready)
      return Fail(Error::Wrap("websocket write: ", kTimedOut));
    const beast::error_code ec = take(fut);
    if (ec) return Fail(Error::Wrap("", kConnectionClosed, ": " + ec.message()));
    return Ok();
  }

  Result<std::string> Read(Duration timeout) override {
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, timeout, [&] { return ended_ || !inbox_.empty(); }))
      return Fail(Error::Wrap("websocket read: ", kTimedOut));
    return popLocked();
  }

  Result<std::string> Read() override {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return ended_ || !inbox_.empty(); });
    return popLocked();
  }

  // The first caller does the work; a later one returns at once, even while the first is still
  // waiting.
  Status Close() override {
    {
      std::lock_guard lk(mu_);
      if (closing_) return Ok();
      closing_ = true;
    }
    auto done = std::make_shared<std::promise<beast::error_code>>();
    auto fut = done->get_future();
    net::post(ioc_, [this, done] {
      // A socket whose Dial failed before the handshake ends here when it is destroyed; the closed
      // code counts as success below.
      if (!opened_ || !ws_.is_open()) return done->set_value(websocket::error::closed);
      ws_.async_close(websocket::close_code::normal, [done](beast::error_code ec) { done->set_value(ec); });
    });
    std::optional<beast::error_code> closeErr;
    // When the browser does not answer within kCloseGrace, closeErr stays empty and no error is
    // reported for it.
    if (fut.wait_for(kCloseGrace) == std::future_status::ready) closeErr = take(fut);
    net::post(ioc_, [this] {
      beast::error_code ignored;
      beast::get_lowest_layer(ws_).socket().close(ignored);
    });
    guard_.reset();
    ioc_.stop();
    // After the join no handler runs any more, so ended_ cannot change behind the code below.
    if (thread_.joinable()) thread_.join();
    bool wasOpen;
    {
      std::lock_guard lk(mu_);
      // The pending read often fails during the close handshake and has then set ended_ and its
      // own reason, which is kept. Otherwise they are set here, so that Reads blocked without a
      // time-out wake up.
      wasOpen = !ended_;
      if (!ended_) {
        ended_ = true;
        reason_ = "closed by us";
      }
      cv_.notify_all();
    }
    // A connection that had already ended (the browser is gone) has nothing left to close.
    if (wasOpen && closeErr && *closeErr && *closeErr != websocket::error::closed)
      return Fail(Error("close websocket: " + closeErr->message()));
    return Ok();
  }

 private:
  struct Outgoing {
    std::string text;
    std::promise<beast::error_code> done;
  };

  // Reads reason_, so mu_ must be held.
  Error closedError() const { return Error::Wrap("", kConnectionClosed, ": " + reason_); }

  // Messages that arrived before the connection ended are still handed out; the error comes only
  // once inbox_ is empty.
  Result<std::string> popLocked() {
    if (!inbox_.empty()) {
      std::string m = std::move(inbox_.front());
      inbox_.pop_front();
      return m;
    }
    return Fail(closedError());
  }

  // I/O thread only.
  void readNext() {
    ws_.async_read(rbuf_, [this](beast::error_code ec, size_t) {
      std::lock_guard lk(mu_);
      if (ec) {
        if (!ended_) reason_ = ec.message();
        ended_ = true;
      } else {
        inbox_.push_back(beast::buffers_to_string(rbuf_.data()));
        // Without this the next message would be appended to this one in the buffer.
        rbuf_.consume(rbuf_.size());
      }
      cv_.notify_all();
      // Posted, so the next read starts after this handler has released mu_. After an error
      // reading is not renewed.
      if (!ec) net::post(ioc_, [this] { readNext(); });
    });
  }

  // I/O thread only.
  void writeNext() {
    // The buffer only points at the text, which the queue's front entry keeps alive until the
    // handler runs. A failed write does not stop the queue: each later message is tried and gets
    // its own result.
    ws_.async_write(net::buffer(writes_.front()->text), [this](beast::error_code ec, size_t) {
      auto front = std::move(writes_.front());
      writes_.pop_front();
      front->done.set_value(ec);
      if (!writes_.empty()) writeNext();
    });
  }

  // Declared first and so destroyed last, as the stream, resolver and guard refer to it.
  net::io_context ioc_;
  websocket::stream<beast::tcp_stream> ws_;
  tcp::resolver resolver_;
  beast::flat_buffer rbuf_;
  net::executor_work_guard<net::io_context::executor_type> guard_;
  std::thread thread_;
  std::string host_;
  bool opened_ = false;                              // I/O thread only
  std::deque<std::shared_ptr<Outgoing>> writes_;     // I/O thread only

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> inbox_;
  bool ended_ = false;
  // Set as soon as Close begins, to refuse new writes; ended_ means that no further message will
  // arrive.
  bool closing_ = false;
  std::string reason_;
};

}  // namespace

Result<std::unique_ptr<WebSocket>> WebSocket::Dial(const std::string& url, const std::string& origin,
                                                   Duration timeout) {
  auto a = parseAddress(url);
  if (!a) return Fail(a.error());
  auto s = std::make_unique<BeastSocket>();
  // On failure the socket's destructor runs Close, which stops and joins the I/O thread before
  // Dial returns.
  if (auto st = s->Connect(*a, origin, timeout); !st) return Fail(st.error());
  return std::unique_ptr<WebSocket>(std::move(s));
}

}  // namespace tessivar::devtools
