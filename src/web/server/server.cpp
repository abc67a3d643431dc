#include "web/server/server.hpp"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "core/base/ascii.hpp"
#include "core/trace/trace.hpp"
#include "core/mlog/mlog.hpp"
#include "records/task/task.hpp"
#include "web/server/connection.hpp"
#include "web/server/context_internal.hpp"
#include "web/server/cron.hpp"
#include "web/server/http_error.hpp"
#include "web/server/tcp.hpp"

namespace tessivar::server {

namespace {

const char* const kAnyPath = R"([\s\S]*)";

// Only SO_REUSEADDR: the library's default socket options may set SO_REUSEPORT, which would
// let a second server share a port that is in use instead of failing.
void socketOptions(socket_t sock) { tcp::ReuseAddress(int(sock)); }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

uint64_t contentLength(const httplib::Request& req) {
  const std::string v = req.get_header_value("Content-Length");
  // Read as the library reads it, since that is the body it would wait for: a length past 64
  // bits or a negative one ("-1") is the largest length, over any limit.
  return std::strtoull(v.c_str(), nullptr, 10);
}

// The library's server with a way to close its listening socket whether or not it serves yet
// (its own stop does nothing before serving has begun, and its destructor leaves the socket
// open), and with our connection layer under its request parser.
class HttpServer : public httplib::Server {
 public:
  ~HttpServer() override { closeSocket(); }
  void closeSocket() {
    const socket_t s = svr_sock_.exchange(INVALID_SOCKET);
    if (s != INVALID_SOCKET) {
      tcp::ShutdownBoth(int(s));
      tcp::Close(int(s));
    }
    // Wake the connections that wait for a client, so that stopping does not wait for them.
    std::lock_guard lk(connMu_);
    for (int fd : conns_) tcp::ShutdownBoth(fd);
  }
  // The library listens with a backlog of five: a burst of browser connections would have its
  // connection attempts dropped and retried a second later.
  void widenBacklog() {
    const socket_t s = svr_sock_;
    if (s != INVALID_SOCKET) tcp::ListenWide(int(s));
  }
  ConnectionLimits limits;

 private:
  bool process_and_close_socket(socket_t sock) override {
    {
      std::lock_guard lk(connMu_);
      conns_.insert(sock);
    }
    ServeConnection(
        sock, limits, [this] { return svr_sock_ != INVALID_SOCKET; },
        [this](httplib::Stream& strm, bool closeAfter, bool& closed) {
          return process_request(strm, closeAfter, closed, nullptr);
        },
        [this](int fd) {
          std::lock_guard lk(connMu_);
          conns_.erase(fd);
        });
    return true;
  }
  std::mutex connMu_;
  std::set<int> conns_;
};

// A JSON error reply given before routing; the connection ends after it.
httplib::Server::HandlerResponse refuse(httplib::Response& res, int status) {
  json::Writer w;
  w.BeginObject().Key("message").String(StatusText(status)).EndObject();
  res.status = status;
  res.set_content(w.Take() + "\n", "application/json");
  res.set_header("Connection", "close");
  if (Exchange* ex = Exchange::Current()) ex->close = true;
  return httplib::Server::HandlerResponse::Handled;
}

}  // namespace

struct Server::Impl {
  Server* owner = nullptr;
  Router router;
  std::vector<std::string> crossSite;  // raw paths that other sites may read (GET, HEAD)
  std::chrono::milliseconds headerDeadline = kHeaderDeadline;
  std::unique_ptr<HttpServer> v4, v6;
  std::vector<std::thread> threads;
  ClientWatch watch;
  int port = 0;

  std::unique_ptr<HttpServer> make();
  void dispatch(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* rd);
  httplib::Server::HandlerResponse admit(const httplib::Request& req, httplib::Response& res);
  void stop();
};

std::unique_ptr<HttpServer> Server::Impl::make() {
  auto s = std::make_unique<HttpServer>();
  s->new_task_queue = [] { return new ElasticQueue(kServerThreads); };
  s->set_read_timeout(kTimeoutSeconds, 0);
  s->set_write_timeout(kTimeoutSeconds, 0);
  s->set_payload_max_length(size_t(kMaxRequestBody));
  s->set_socket_options(socketOptions);
  s->limits.headerDeadline = headerDeadline;
  s->limits.readTimeout = s->limits.writeTimeout = std::chrono::seconds(kTimeoutSeconds);
  s->limits.maxBody = kMaxRequestBody;
  // Before any body is read: a refused request is answered at once and its connection closed.
  s->set_pre_routing_handler([this](const httplib::Request& rq, httplib::Response& rs) { return admit(rq, rs); });
  auto plain = [this](const httplib::Request& rq, httplib::Response& rs) { dispatch(rq, rs, nullptr); };
  auto reading = [this](const httplib::Request& rq, httplib::Response& rs, const httplib::ContentReader& rd) {
    dispatch(rq, rs, &rd);
  };
  s->Get(kAnyPath, plain);
  s->Options(kAnyPath, plain);
  s->Post(kAnyPath, httplib::Server::HandlerWithContentReader(reading));
  s->Put(kAnyPath, httplib::Server::HandlerWithContentReader(reading));
  s->Patch(kAnyPath, httplib::Server::HandlerWithContentReader(reading));
  s->Delete(kAnyPath, httplib::Server::HandlerWithContentReader(reading));
  s->Post(kAnyPath, httplib::Server::Handler(plain));
  s->Put(kAnyPath, httplib::Server::Handler(plain));
  s->Patch(kAnyPath, httplib::Server::Handler(plain));
  s->Delete(kAnyPath, httplib::Server::Handler(plain));
  // Failures the library answers itself (a malformed request line, a body over the limit)
  // get the same JSON error body as ours.
  s->set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& rs) {
    if (!rs.body.empty() || rs.content_provider_) return httplib::Server::HandlerResponse::Unhandled;
    const char* text = StatusText(rs.status);
    json::Writer w;
    w.BeginObject().Key("message").String(*text ? text : "Error").EndObject();
    rs.set_content(w.Take() + "\n", "application/json");
    return httplib::Server::HandlerResponse::Handled;
  }));
  return s;
}

void Server::Impl::dispatch(const httplib::Request& req, httplib::Response& res,
                            const httplib::ContentReader* rd) {
  // A request without Content-Length or chunked coding has no body; the library's reader would
  // wait for the connection to close instead.
  // Coding names are matched without regard to case, as everywhere else here (the pre-routing
  // check refuses every coding other than chunked alone).
  const bool chunked = EqualsIgnoringCase(trimmed(req.get_header_value("Transfer-Encoding")), "chunked");
  if (!req.has_header("Content-Length") && !chunked) rd = nullptr;
  ContextImpl ci(req, res, rd);
  ci.watch = &watch;
  if (Exchange* ex = Exchange::Current()) ci.fd = ex->fd;
  ci.acceptEncoding = req.get_header_value("Accept-Encoding");
  ci.range = req.get_header_value("Range");
  // Encodings and ranges are handled here, per reply kind. The library would otherwise compress
  // JSON and text replies on its own and cut ranges out of every reply; the request is a
  // non-const object of the library's connection loop, so taking the two out is sound.
  auto& mutableReq = const_cast<httplib::Request&>(req);
  mutableReq.headers.erase("Accept-Encoding");
  mutableReq.ranges.clear();

  const std::string& target = req.target;
  const size_t q = target.find('?');
  ci.rawPath = target.substr(0, q);
  if (q != std::string::npos) {
    ci.rawQuery = target.substr(q + 1);
    ParseQuery(ci.rawQuery, ci.query);
  }
  Context c(ci);

  {
    const trace::Span span("request", req.method, ci.rawPath);
    Router::Match m = router.Find(req.method, SplitPath(ci.rawPath));
    if (m.status != 200) {
      c.ReplyError(HTTPError(m.status, StatusText(m.status)));
    } else {
      ci.params = std::move(m.params);
      try {
        const Status st = (*m.handler)(c);
        if (!st) c.ReplyError(st.error());
      } catch (const std::exception& e) {
        mlog::Add("web", mlog::kError, "Request handler failed", ci.rawPath, e.what());
        c.ReplyError(Error(e.what()));
      } catch (...) {
        mlog::Add("web", mlog::kError, "Request handler failed", ci.rawPath);
        c.ReplyError(Error("unknown failure"));
      }
    }
  }
  if (!c.Replied()) (void)c.NoContent(200);
  if (!ci.bodyFailed) ci.drain();  // an unread body would be taken for the next request
  Exchange* ex = Exchange::Current();
  if (ex && ex->fault != StreamFault::None) {
    // The body's framing was refused while it was read: that, not the handler's view of the
    // failed read, is the answer.
    res = httplib::Response();
    (void)refuse(res, FaultStatus(ex->fault));
  } else if (ci.bodyFailed) {
    res.set_header("Connection", "close");
    if (ex) ex->close = true;
  }
}

httplib::Server::HandlerResponse Server::Impl::admit(const httplib::Request& req, httplib::Response& res) {
  const std::string& target = req.target;
  // A NUL cannot name a file: the part after it would be dropped by the system.
  if (target.find('\0') != std::string::npos) return refuse(res, 400);
  for (size_t at = target.find('%'); at != std::string::npos; at = target.find('%', at + 1))
    if (target.compare(at, 3, "%00") == 0) return refuse(res, 400);
  const std::string host = req.get_header_value("Host");
  if (!owner->HostAllowed(host)) {
    mlog::Add("web", mlog::kWarning, "Refused request for host", host);
    return refuse(res, 403);
  }
  // Another web site the user visits may send requests here (a form post, an image); the
  // browser names the sender in Origin and Sec-Fetch-Site. Our own page is same-origin.
  const bool readOnly = req.method == "GET" || req.method == "HEAD";
  const std::string path = target.substr(0, target.find('?'));
  const bool openToAll =
      readOnly && std::find(crossSite.begin(), crossSite.end(), path) != crossSite.end();
  if (!openToAll) {
    const std::string origin = req.get_header_value("Origin");
    const bool foreignOrigin =
        req.has_header("Origin") &&
        !(origin.size() > 7 && EqualsIgnoringCase(std::string_view(origin).substr(0, 7), "http://") &&
          owner->HostAllowed(std::string_view(origin).substr(7)));
    if (foreignOrigin || EqualsIgnoringCase(req.get_header_value("Sec-Fetch-Site"), "cross-site")) {
      mlog::Add("web", mlog::kWarning, "Refused cross-site request", origin, path);
      return refuse(res, 403);
    }
  }
  // Only plain chunked coding has an end the parser can find; any other is read to the close.
  // Two Transfer-Encoding lines are one list of codings, which the parser would not see whole.
  if (req.get_header_value_count("Transfer-Encoding") > 1) return refuse(res, 400);
  if (req.has_header("Transfer-Encoding") &&
      !EqualsIgnoringCase(trimmed(req.get_header_value("Transfer-Encoding")), "chunked"))
    return refuse(res, 400);
  if (contentLength(req) > kMaxRequestBody) return refuse(res, StatusOf(ErrorKind::kTooLarge));
  return httplib::Server::HandlerResponse::Unhandled;
}

void Server::Impl::stop() {
  if (v4) v4->closeSocket();
  if (v6) v6->closeSocket();
  for (auto& t : threads)
    if (t.joinable()) t.join();
  threads.clear();
}

Server::Server() : i_(std::make_unique<Impl>()) { i_->owner = this; }
Server::~Server() { Stop(); }

Router& Server::Routes() { return i_->router; }
Group Server::Root() { return Group(i_->router, ""); }
Group Server::NewGroup(std::string prefix, std::vector<Middleware> mw) {
  return Group(i_->router, std::move(prefix), std::move(mw));
}
int Server::Port() const { return i_->port; }

Result<int> Server::Listen(int port) {
  if (port < 0 || port > 65535)
    return Fail(ErrorKind::kBadInput, "cannot listen on port " + std::to_string(port) + ": no such port");
  i_->stop();
  const bool v6 = tcp::HasIPv6Loopback();
  for (int attempt = 0; attempt < 16; ++attempt) {
    i_->v4 = i_->make();
    i_->v6.reset();
    int p = port;
    if (port == 0) {
      p = i_->v4->bind_to_any_port("127.0.0.1");
      if (p <= 0) return Fail(ErrorKind::kUnavailable, "cannot listen on 127.0.0.1: " + tcp::BindFailure(false, 0));
    } else if (!i_->v4->bind_to_port("127.0.0.1", port)) {
      return Fail(ErrorKind::kUnavailable,
                  "cannot listen on 127.0.0.1 port " + std::to_string(port) + ": " + tcp::BindFailure(false, port));
    }
    if (v6) {
      i_->v6 = i_->make();
      if (!i_->v6->bind_to_port("::1", p)) {
        if (port == 0) continue;  // the port the system gave for IPv4 is taken on ::1: pick again
        const std::string why = tcp::BindFailure(true, port);
        i_->v4.reset();
        i_->v6.reset();
        return Fail(ErrorKind::kUnavailable, "cannot listen on [::1] port " + std::to_string(port) + ": " + why);
      }
    }
    i_->v4->widenBacklog();
    if (i_->v6) i_->v6->widenBacklog();
    i_->port = p;
    return p;
  }
  return Fail(std::string("cannot listen on 127.0.0.1 and [::1]: no port is free on both"));
}

void Server::Serve() {
  if (!i_->v4) return;
  if (i_->v6) i_->threads.emplace_back([s = i_->v6.get()] { s->listen_after_bind(); });
  i_->v4->listen_after_bind();
}

void Server::Start() {
  if (i_->v4) i_->threads.emplace_back([s = i_->v4.get()] { s->listen_after_bind(); });
  if (i_->v6) i_->threads.emplace_back([s = i_->v6.get()] { s->listen_after_bind(); });
}

void Server::Stop() {
  i_->stop();
  i_->watch.Stop();  // after the requests that it watched have ended
}

void Server::AllowCrossSite(std::string rawPath) { i_->crossSite.push_back(std::move(rawPath)); }

void Server::SetHeaderDeadline(std::chrono::milliseconds d) { i_->headerDeadline = d; }

bool Server::HostAllowed(std::string_view host) const {
  const std::string h = LowerAscii(host);
  std::string_view name = h, port;
  if (!h.empty() && h.front() == '[') {
    const size_t close = h.find(']');
    if (close == std::string::npos) return false;
    name = std::string_view(h).substr(0, close + 1);
    std::string_view rest = std::string_view(h).substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
    }
  } else if (const size_t colon = h.rfind(':'); colon != std::string::npos) {
    name = std::string_view(h).substr(0, colon);
    port = std::string_view(h).substr(colon + 1);
  }
  if (name != "localhost" && name != "127.0.0.1" && name != "[::1]") return false;
  if (port.empty()) return i_->port == 80;
  return port == std::to_string(i_->port);
}

PortChoice portSelection(const std::vector<std::string>& args) {
  if (!args.empty()) {
    const std::string& a = args.front();
    long long v = 0;
    auto [p, ec] = std::from_chars(a.data(), a.data() + a.size(), v);
    if (ec == std::errc() && p == a.data() + a.size() && v > 0) return {a, true};
  }
  return {"0", false};
}

void EditorCron() {
  static std::once_flag once;
  std::call_once(once, [] {
    static Scheduler* cron = new Scheduler();  // stopped with the process's tasks, never destroyed
    OnProcessStop([] { cron->Stop(); });
    auto job = cron->Every(std::chrono::seconds(60), "Monitoring", [] { task::Cleanup(); });
    reportErr({"Monitoring"}, job ? Status() : Status(job.error()));
    if (!cron->Running()) cron->Start();
  });
}

Result<std::string> WebServer(const FileSet& files, const std::vector<Installer>& installers,
                              const std::vector<std::string>& args) {
  EditorCron();
  const PortChoice choice = portSelection(args);
  // The server lives as long as the process: stopped (its requests finished, its threads
  // joined) with the process's tasks, never destroyed.
  Server* s = new Server();
  OnProcessStop([s] { s->Stop(); });
  for (const auto& install : installers) install(*s);
  std::error_code ec;
  if (std::filesystem::exists("dev", ec)) {
    s->Root().GET("/public/*", FolderServer(std::filesystem::path("embedded") / "assets"));
  } else {
    Result<FileSet> app = files.Sub("assets");
    if (!app) {
      std::printf("Could not embed front %s\n", app.error().what());
      return Fail(Error::Wrap("could not embed front: ", app.error()));
    }
    s->Root().GET("/public/*", FileServer(std::move(*app)));
  }
  int wanted = 0;
  if (choice.fromCommandLine) std::from_chars(choice.port.data(), choice.port.data() + choice.port.size(), wanted);
  if (choice.fromCommandLine && (wanted <= 0 || wanted > 65535))
    return Fail(ErrorKind::kBadInput, "cannot listen on port " + choice.port + ": no such port");
  Result<int> port = s->Listen(wanted);
  if (!port) return Fail(port.error());
  if (choice.fromCommandLine) {
    std::printf("tessivar serves http://localhost:%d/public/index.html\n", *port);
    std::fflush(stdout);
    s->Serve();
    // Serving ended (listening failed): a second attempt in the background, as without a port.
    port = s->Listen(wanted);
    if (!port) return Fail(port.error());
  }
  s->Start();
  return choice.fromCommandLine ? choice.port : std::to_string(*port);
}

}  // namespace tessivar::server
