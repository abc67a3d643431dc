/*
 * Runs the HTTP helpers against real sockets on the loopback address. LocalServer answers on its
 * own threads with fixed routes for success, refusal, delay, redirect and damaged JSON, and
 * records the uploads it gets, so a test sends a request and then looks at what arrived.
 * closedURL() gives an address where connecting fails. Uploads in the background have no result to
 * return, so those tests wait for the server's record or for the log text. One test uses a bare
 * socket instead, because it needs a peer that takes a request and stays silent.
 */
#include "records/network/network.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "core/base/task.hpp"
#include "core/mlog/mlog.hpp"
#include "../../common/wait_until.hpp"

namespace tessivar {
namespace {

using namespace std::chrono_literals;

// A server on 127.0.0.1 with a few routes, stopped when the test ends.
class LocalServer {
 public:
  LocalServer() {
    svr_.Post("/upload", [this](const httplib::Request& req, httplib::Response& res) {
      // Handlers run on the server's threads while the test reads from its own, so both lists are
      // guarded. Body and type are added under one lock, which keeps the same index in both lists
      // for the same request.
      std::lock_guard lk(mu_);
      bodies_.push_back(req.body);
      types_.push_back(req.get_header_value("Content-Type"));
      cv_.notify_all();
      res.set_content("stored", "text/plain");
    });
    svr_.Post("/refuse", [](const httplib::Request&, httplib::Response& res) {
      res.status = 507;
      res.set_content("full", "text/plain");
    });
    svr_.Post("/slow", [](const httplib::Request&, httplib::Response& res) {
      // Longer than the time limit given by the test, so that the client's limit ends the exchange
      // and not this answer.
      std::this_thread::sleep_for(800ms);
      res.set_content("late", "text/plain");
    });
    svr_.Get("/json", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"name":"printer","layers":[1,2]})", "application/json");
    });
    svr_.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
      // The HTTP part is in order and only the JSON is cut short, so a failure here comes from
      // parsing.
      res.set_content("{\"name\":", "application/json");
    });
    svr_.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/json");
    });
    // This handler also runs for other error answers. The check on 404 leaves the 507 of "/refuse"
    // with its own text.
    svr_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      if (res.status == 404) res.set_content("no such page", "text/plain");
    });
    // Binding comes before the thread starts, so the port is known to URL() as soon as the
    // constructor is done. Listening blocks, hence the thread.
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    // Without this wait a short test could reach stop() before the server has begun to run, and
    // join() would then wait for a loop that nobody ends.
    EXPECT_TRUE(tessivar::testing::WaitUntil([this] { return svr_.is_running(); }));
  }
  ~LocalServer() {
    // The order matters: listen_after_bind returns only after stop, so joining first would hang.
    svr_.stop();
    thread_.join();
  }
  std::string URL(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Waits up to 5 s for the n-th upload.
  bool WaitUploads(size_t n) {
    std::unique_lock lk(mu_);
    // The predicate is tested before waiting as well, so an upload that arrived earlier is not
    // missed. False means that the time ran out.
    return cv_.wait_for(lk, 5s, [&] { return bodies_.size() >= n; });
  }
  std::vector<std::string> Bodies() {
    std::lock_guard lk(mu_);
    // Returns a copy made under the lock, so the caller can look at it while more uploads arrive.
    return bodies_;
  }
  std::vector<std::string> Types() {
    std::lock_guard lk(mu_);
    return types_;
  }

 private:
  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> bodies_, types_;
};

// A port nobody listens on (bound, then released).
std::string closedURL() {
  // The address is zeroed, so port 0 asks the system for a free one and getsockname reads back
  // which it was. The socket never listens, so a connection to that port is refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";
}

TEST(Network, UploadsCheckTheAnswer) {
  LocalServer srv;
  // The length is given because the text has a zero byte inside: 5 + 1 + 4 = 10. Without it the
  // string would end after "layer".
  std::string data("layer\0data", 10);
  ASSERT_TRUE(network::Upload(srv.URL("/upload"), data));
  ASSERT_EQ(srv.Bodies().size(), 1u);
  EXPECT_EQ(srv.Bodies()[0], data);
  EXPECT_EQ(srv.Types()[0], "application/octet-stream");

  auto st = network::Upload(srv.URL("/refuse"), data);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "HTTP request failed with status 507");
  st = network::Upload(srv.URL("/nowhere"), data);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "HTTP request failed with status 404");
  EXPECT_EQ(st.error().Kind(), ErrorKind::kUnavailable);

  const auto t0 = std::chrono::steady_clock::now();
  st = network::Upload(srv.URL("/slow"), data, 100ms);
  ASSERT_FALSE(st);
  // The bound lies between the 100 ms limit and the 800 ms the route sleeps: finishing within it
  // shows that the client gave up by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 700ms);
  EXPECT_NE(st.error().Message().find("timed out"), std::string::npos) << st.error().Message();
  EXPECT_EQ(st.error().Kind(), ErrorKind::kUnavailable);
  const Status refused = network::Upload(closedURL(), data);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Kind(), ErrorKind::kUnavailable);
}

TEST(Network, PostFileRunsInTheBackground) {
  LocalServer srv;
  mlog::ResetForTest();
  std::vector<uint8_t> data{1, 2, 3, 0, 255};
  ASSERT_TRUE(network::PostFile(srv.URL("/upload"), data));
  // PostFile returns before the data has been sent, so the body may be read only after this wait.
  ASSERT_TRUE(srv.WaitUploads(1));
  EXPECT_EQ(srv.Bodies()[0], std::string("\x01\x02\x03\x00\xff", 5));
  // A refusal is only logged.
  ASSERT_TRUE(network::PostFile(srv.URL("/refuse"), data));
  EXPECT_TRUE(tessivar::testing::WaitUntil([] {
    // The phrase stands twice because the log line has its own label in front of the error's
    // message.
    return mlog::Display().find("HTTP request failed HTTP request failed with status 507") !=
           std::string::npos;
  })) << mlog::Display();
}

// An upload still waiting for its answer when the process stops is ended, so that stopping
// does not wait for the printer's time-out.
TEST(Network, ProcessStopEndsAnUploadInFlight) {
  const int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The system completes connections for a listening socket by itself, so the client gets through
  // and sends its request even before accept is called.
  ASSERT_EQ(::listen(lfd, 1), 0);
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
  mlog::ResetForTest();
  ASSERT_TRUE(network::PostFile("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/", {1, 2, 3}));
  const int conn = ::accept(lfd, nullptr, nullptr);
  ASSERT_GE(conn, 0);
  char buf[256];
  // Once bytes have arrived the upload is past connecting and waits for an answer, which is the
  // moment the stop has to interrupt.
  EXPECT_GT(::recv(conn, buf, sizeof buf, 0), 0);  // the request came; no answer ever will
  std::atomic<bool> stopped{false};
  // Stopping runs on its own thread, so that a stop that hangs shows up as a failed wait here.
  std::thread stopper([&] {
    StopProcessTasks();
    stopped = true;
  });
  EXPECT_TRUE(tessivar::testing::WaitUntil([&] { return stopped.load(); }));
  // Once the process stops, an exchange ends at once as cancelled, not as a peer that is gone.
  const Status late = network::Upload("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/", "x");
  ASSERT_FALSE(late);
  // The listening socket is still open, so the peer can be reached: kCancelled comes from the
  // stop. A peer that is gone gives kUnavailable, as in the upload test.
  EXPECT_EQ(late.error().Kind(), ErrorKind::kCancelled) << late.error().Message();
  ::close(conn);  // ends the upload in any case, so that the test itself never hangs
  ::close(lfd);
  stopper.join();
  EXPECT_NE(mlog::Display().find("HTTP request failed"), std::string::npos) << mlog::Display();
}

TEST(Network, DownloadsAndJSON) {
  LocalServer srv;
  // Unlike Upload, which turns a 404 into an error, Download hands over the page of any answer it
  // gets.
  auto body = network::Download(srv.URL("/missing"));
  ASSERT_TRUE(body) << body.error().Message();  // any status: the body
  EXPECT_EQ(*body, "no such page");
  body = network::Download(srv.URL("/moved"));  // redirects are followed
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, R"({"name":"printer","layers":[1,2]})");
  EXPECT_FALSE(network::Download(closedURL()));
  // Only http and https: a printer's address must not read local files.
  body = network::Download("file:///etc/hostname");
  ASSERT_FALSE(body);

  json::Json j;
  ASSERT_TRUE(network::GetJSON(srv.URL("/json"), j));
  EXPECT_EQ(j["name"], "printer");
  EXPECT_FALSE(network::GetJSON(srv.URL("/broken"), j));
  EXPECT_FALSE(network::GetJSON(closedURL(), j));

  // An error page is still an answer, so the host counts as online. Only a failed exchange makes
  // it offline.
  EXPECT_TRUE(network::IsOnlineAt(srv.URL("/missing")));
  EXPECT_FALSE(network::IsOnlineAt(closedURL()));
}

TEST(Network, ServeAZipAttachment) {
  // Stands in for the web server's reply and keeps what Serve hands it, so that headers, status
  // and data can be checked without a connection.
  struct Collect : network::Reply {
    std::map<std::string, std::string> headers;
    int status = 0;
    std::string data;
    void Header(const std::string& k, const std::string& v) override { headers[k] = v; }
    Status Write(int s, std::string_view d) override {
      status = s;
      data = d;
      return Ok();
    }
  } reply;
  ASSERT_TRUE(network::Serve(reply, "job.zip", "PK\x03\x04"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.data, "PK\x03\x04");
  EXPECT_EQ(reply.headers["Content-Type"], "application/zip");
  EXPECT_EQ(reply.headers["Content-Disposition"], "attachment; filename=\"job.zip\"");
  EXPECT_EQ(reply.headers["Content-Transfer-Encoding"], "binary");
  // A name cannot end the header or the quoted string.
  EXPECT_EQ(network::ContentDisposition("a\r\nSet-Cookie: x=1\".zip"),
            "attachment; filename=\"aSet-Cookie: x=1\\\".zip\"");
  // The backslash is doubled, since a single one would escape the character after it inside the
  // quoted string.
  EXPECT_EQ(network::ContentDisposition("dir\\x.zip"), "attachment; filename=\"dir\\\\x.zip\"");
}

}  // namespace
}  // namespace tessivar
