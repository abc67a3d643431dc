/*
 * Runs the server on a loopback port and checks its replies through an HTTP client, or through a
 * raw socket where the request itself must be malformed. Most tests follow one order: register
 * routes on LiveServer, start it, then take a client or the port from it. Embedded files, files
 * from disk, host checks, error replies and body limits are covered this way. The error kinds and
 * the choice of port are checked by plain calls without a server.
 */
#include "web/server/server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "../../common/temp_dir.hpp"
#include "../web_test_util.hpp"
#include "web/server/http_error.hpp"

namespace tessivar::server {
namespace {

using testing::LiveServer;

// For JSON error replies only: a body that is not JSON or has no "message" throws and fails the
// test. The caller must have checked that a response arrived.
std::string message(const httplib::Result& r) { return nlohmann::json::parse(r->body).at("message").get<std::string>(); }

// Every module the page loads, and every module those import by relative path (three.js from
// the packaged files included), is in the embedded set.
TEST(FileServer, EmbeddedModulesResolveTheirImports) {
  Result<FileSet> app = EmbeddedAssets().Sub("assets");
  ASSERT_TRUE(app) << app.error().Message();
  auto page = app->Read("index.html");
  ASSERT_TRUE(page);
  std::match_results<std::string_view::const_iterator> main;
  // The raw string needs the delimiter "re" because the pattern itself contains a closing
  // parenthesis followed by a quote, which would end a plain one.
  ASSERT_TRUE(std::regex_search(page->begin(), page->end(), main, std::regex(R"re(src="(assets/[^"]+\.js)")re")));
  std::vector<std::string> todo{main[1].str()}, seen;
  // Follows only paths that begin with "./" or "../", after either `import` or `from`. Bare
  // package names are passed over.
  const std::regex import(R"((?:import|from)\s*['"](\.{1,2}/[^'"]+)['"])");
  while (!todo.empty()) {
    const std::string path = todo.back();
    todo.pop_back();
    if (std::find(seen.begin(), seen.end(), path) != seen.end()) continue;
    seen.push_back(path);
    auto text = app->Read(path);
    ASSERT_TRUE(text) << path << " is not embedded";
    const std::string body(*text);
    // Keeps the final slash. For a path without a folder, rfind() gives npos, adding 1 wraps to 0,
    // and the folder is empty.
    const std::string dir = path.substr(0, path.rfind('/') + 1);
    // Imports are relative to the importing module. From "assets/", the path
    // "../vendor/three/build/three.module.js" joins to
    // "assets/../vendor/three/build/three.module.js"; cleaning removes the "..", and substr(1)
    // drops the leading slash that CleanPath puts in front.
    for (std::sregex_iterator m(body.begin(), body.end(), import), end; m != end; ++m)
      todo.push_back(CleanPath(dir + (*m)[1].str()).substr(1));
  }
  // Named outright, so that a pattern that stopped finding imports could not let the test pass
  // after one file.
  for (const char* want : {"vendor/three/build/three.module.js", "vendor/three/examples/jsm/controls/OrbitControls.js",
                           "assets/meshbuf.js", "assets/api.js", "assets/supports.js", "assets/view.js"})
    EXPECT_NE(std::find(seen.begin(), seen.end(), want), seen.end()) << want;
  EXPECT_EQ(app->Stat("images/3d.svg"), FileSet::Kind::kFile);
}

TEST(FileServer, AnswersTheEmbeddedApplication) {
  LiveServer ls;
  // The handler serves from inside this folder, so "/public/index.html" reads "assets/index.html"
  // of the embedded files.
  Result<FileSet> app = EmbeddedAssets().Sub("assets");
  ASSERT_TRUE(app) << app.error().Message();
  ls.s.Root().GET("/public/*", FileServer(*app));
  ls.start();
  auto c = ls.client();

  auto page = c->Get("/public/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->body.find("<title>Tessivar</title>"), std::string::npos);
  // The page loads the application's script and style sheet from "assets/" by content-hashed
  // names, the same hash for both.
  std::smatch js, css;
  // The matches point into page->body, so `page` has to stay alive and unchanged as long as `js`
  // and `css` are used. Group 1 is the path to request, group 2 the eight hex digits of the hash.
  ASSERT_TRUE(std::regex_search(page->body, js, std::regex(R"re(src="(assets/app-([0-9a-f]{8})\.js)")re"))) << page->body;
  ASSERT_TRUE(std::regex_search(page->body, css, std::regex(R"re(href="(assets/app-([0-9a-f]{8})\.css)")re"))) << page->body;
  EXPECT_EQ(js[2], css[2]);
  auto script = c->Get("/public/" + js[1].str());
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");  // modules need it
  auto sheet = c->Get("/public/" + css[1].str());
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->status, 200);
  EXPECT_EQ(c->Get("/public/assets/app.js")->status, 404);  // only by its hashed name

  auto app_json = c->Get("/public/app/app.json");
  ASSERT_TRUE(app_json);
  EXPECT_EQ(app_json->status, 200);
  const auto record = nlohmann::json::parse(app_json->body);
  EXPECT_EQ(record.at("name"), "Tessivar");
  EXPECT_EQ(record.at("build"), "Tessivar");
  EXPECT_EQ(record.at("version"), "3.8.1");
  for (const char* key : {"release_date", "logo", "discription"}) EXPECT_TRUE(record.contains(key)) << key;
  for (const char* path : {"/public/app/logo.png", "/public/app/favicon.ico"}) {
    auto r = c->Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << path;
    EXPECT_FALSE(r->body.empty()) << path;
  }

  // Folders, missing files and a trailing "/" are all the plain-text 404.
  for (const char* path : {"/public/", "/public/app", "/public/app/", "/public/nothing.js", "/public/../index.html",
                           "/public/%2e%2e/%2e%2e/etc/passwd"}) {
    auto r = c->Get(path);
    ASSERT_TRUE(r) << path;
    if (std::string(path) == "/public/../index.html") continue;  // cleaned to the page itself
    EXPECT_EQ(r->status, 404) << path;
    // Plain text, unlike the JSON 404 for a path without a route: here the route matched and the
    // file handler itself found nothing to serve.
    EXPECT_EQ(r->body, "404 page not found\n") << path;
  }

  // No precompressed variant exists: a client that accepts gzip gets the plain page.
  auto gz = c->Get("/public/index.html", {{"Accept-Encoding", "gzip, deflate, br"}});
  ASSERT_TRUE(gz);
  EXPECT_EQ(gz->status, 200);
  EXPECT_FALSE(gz->has_header("Content-Encoding"));
  EXPECT_EQ(gz->body, page->body);

  auto head = c->Head("/public/index.html");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  // HEAD must announce the length that GET would send although no body follows.
  EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(page->body.size()));
}

TEST(FileServer, PrefersPrecompressedVariantsAndServesRanges) {
  // Sixteen bytes, each the hex digit of its own offset, so the range results below can be read
  // off directly: offset 10 is "a" and the last offset, 15, is "f".
  static const std::string plain = "0123456789abcdef";
  FileSet files({{"a.js", plain}, {"a.js.gz", "GZ"}, {"a.js.br", "BR"}, {"b.css", "body{}"}, {"b.css.gz", "GZB"},
                 {"e.txt", ""}});
  LiveServer ls;
  ls.s.Root().GET("/public/*", FileServer(files));
  ls.start();
  auto c = ls.client();
  c->set_decompress(false);  // the variants are stand-ins, not real compressed data
  struct Case {
    // With both codings accepted, br wins even when gzip is named first, and "*" also selects it.
    // "br;q=0" rules br out, so gzip is left. b.css has no br variant and falls back to gzip;
    // "identity" gets the plain file.
    std::string path, accept, body, encoding;
  } cases[] = {
      {"/public/a.js", "", plain, ""},
      {"/public/a.js", "gzip", "GZ", "gzip"},
      {"/public/a.js", "gzip, br", "BR", "br"},
      {"/public/a.js", "br;q=0, gzip", "GZ", "gzip"},
      {"/public/a.js", "*", "BR", "br"},
      {"/public/b.css", "br, gzip", "GZB", "gzip"},
      {"/public/b.css", "identity", "body{}", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path + " / " + k.accept);
    httplib::Headers h;
    if (!k.accept.empty()) h.emplace("Accept-Encoding", k.accept);
    auto r = c->Get(k.path, h);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, k.body);
    // A missing header reads as an empty string, so the cases with an empty encoding require that
    // none was sent.
    EXPECT_EQ(r->get_header_value("Content-Encoding"), k.encoding);
    // The type comes from the name that was asked for, not from the ".gz" or ".br" file whose
    // bytes are sent.
    EXPECT_EQ(r->get_header_value("Content-Type"), k.path.ends_with(".js") ? "text/javascript; charset=utf-8"
                                                                            : "text/css; charset=utf-8");
  }
  struct RangeCase {
    // Both ends count: 2-5 is four bytes, "2345". "12-" runs to the end, "-3" is the last three
    // bytes, and 10-99 is cut at offset 15. "16-" starts just past the last byte and cannot be
    // met. Two ranges in one header are answered with the whole file and 200.
    std::string range;
    int status;
    std::string body;
  } ranges[] = {
      {"bytes=2-5", 206, "2345"}, {"bytes=12-", 206, "cdef"}, {"bytes=-3", 206, "def"},
      {"bytes=10-99", 206, "abcdef"}, {"bytes=16-", 416, ""}, {"bytes=0-1,4-5", 200, plain},
  };
  for (const auto& k : ranges) {
    SCOPED_TRACE(k.range);
    auto r = c->Get("/public/a.js", {{"Range", k.range}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status);
    // The body of a 416 reply is left open; only its status is fixed here.
    if (k.status != 416) {
      EXPECT_EQ(r->body, k.body);
    }
  }
  // An empty file has no byte that any range could name.
  for (const char* range : {"bytes=-3", "bytes=0-", "bytes=0-0"}) {
    SCOPED_TRACE(range);
    auto r = c->Get("/public/e.txt", {{"Range", range}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 416);
    EXPECT_EQ(r->get_header_value("Content-Range"), "bytes */0");
  }
}

TEST(Server, FileRepliesFromDisk) {
  const testing::TempFolder folder;
  const auto dir = folder.path();
  // A folder inside the served one, asked for below: it exists on disk but must be answered like a
  // missing file.
  std::filesystem::create_directories(dir / "folder");
  { std::ofstream(dir / "1.png", std::ios::binary) << "PNGDATA"; }
  LiveServer ls;
  ls.s.Root().GET("/layer/:name", [dir](Context& c) { return c.File(dir / c.Param("name")); });
  ls.start();
  auto c = ls.client();
  auto r = c->Get("/layer/1.png");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(r->body, "PNGDATA");
  const std::string modified = r->get_header_value("Last-Modified");
  ASSERT_FALSE(modified.empty());
  // Sends back the date exactly as received. HTTP dates have whole seconds while file times can be
  // finer, so a 304 depends on comparing both at the precision of the date.
  auto again = c->Get("/layer/1.png", {{"If-Modified-Since", modified}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 304);
  EXPECT_TRUE(again->body.empty());
  // Skips the three bytes "PNG" and gets the rest.
  auto part = c->Get("/layer/1.png", {{"Range", "bytes=3-"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, "DATA");
  for (const char* missing : {"/layer/2.png", "/layer/folder"}) {
    auto m = c->Get(missing);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->status, 404) << missing;
    // c.File reports a missing file as the JSON error, where FileServer answers in plain text.
    EXPECT_EQ(m->body, "{\"message\":\"Not Found\"}\n");
  }
}

TEST(Server, RefusesRequestsForOtherHosts) {
  LiveServer ls;
  ls.s.Root().GET("/ping", [](Context& c) { return c.String(200, "pong"); });
  ls.start();
  const std::string p = std::to_string(ls.port);
  struct Case {
    std::string host;
    int status;
  } cases[] = {
      {"localhost:" + p, 200},       {"127.0.0.1:" + p, 200},         {"[::1]:" + p, 200},
      {"LOCALHOST:" + p, 200},       {"evil.example:" + p, 403},      {"localhost.evil.example:" + p, 403},
      {"localhost:1" + p, 403},      {"localhost", 403},              {"127.0.0.2:" + p, 403},
      {"[::2]:" + p, 403},           {"", 403},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.host);
    auto c = ls.client();
    // A Host header given here takes the place of the one the client would fill in by itself.
    auto r = c->Get("/ping", {{"Host", k.host}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status);
    if (k.status == 403) {
      EXPECT_EQ(message(r), "Forbidden");
    } else {
      EXPECT_EQ(r->body, "pong");
    }
  }
}

TEST(Server, ListensOnBothLoopbackAddressesOnly) {
  LiveServer ls;
  ls.s.Root().GET("/ping", [](Context& c) { return c.String(200, "pong"); });
  ls.start();
  httplib::Client v6("::1", ls.port);
  auto r = v6.Get("/ping");
  // Without IPv6 the request gives no response, and the check is skipped instead of failing.
  if (r) {
    EXPECT_EQ(r->body, "pong");  // machines without IPv6 serve 127.0.0.1 alone
  }

  // The port is bound on loopback only: a second server cannot take it, and its error says so.
  Server other;
  // `ls` still holds the port, so this must fail with the kind for something unavailable, not with
  // the one for a bad argument.
  Result<int> again = other.Listen(ls.port);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().Message().find("in use"), std::string::npos) << again.error().Message();
  EXPECT_EQ(again.error().Kind(), ErrorKind::kUnavailable);
  // One past 65535, the highest port there is, so this is bad input whatever ports are free.
  Result<int> none = other.Listen(65536);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Kind(), ErrorKind::kBadInput);
}

// Each kind stands for one status, and an error reply of that status carries the kind back;
// 500 stands for several kinds and so gives none back.
TEST(HTTPErrors, KindsAndTheirStatuses) {
  struct Case {
    ErrorKind kind;
    int status;
    // Differs from `kind` in the rows for kCancelled and kInternal: both become 500, and 500 leads
    // back to kUnspecified.
    ErrorKind back;  // the kind of an HTTP error of that status
  } cases[] = {
      {ErrorKind::kNotFound, 404, ErrorKind::kNotFound},
      {ErrorKind::kBadInput, 400, ErrorKind::kBadInput},
      {ErrorKind::kTooLarge, 413, ErrorKind::kTooLarge},
      {ErrorKind::kUnavailable, 503, ErrorKind::kUnavailable},
      {ErrorKind::kCancelled, 500, ErrorKind::kUnspecified},
      {ErrorKind::kInternal, 500, ErrorKind::kUnspecified},
      {ErrorKind::kUnspecified, 500, ErrorKind::kUnspecified},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(KindName(k.kind)));
    EXPECT_EQ(StatusOf(k.kind), k.status);
    EXPECT_EQ(KindOfStatus(k.status), k.back);
    EXPECT_EQ(HTTPError(k.status, "x").Kind(), k.back);
    // The reply of a failure by its kind: that status, the failure's text, its kind kept.
    const Error e = KindHTTPError(Error::Wrap("load: ", Error(k.kind, "no such model")));
    const auto info = AsHTTPError(e);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->status, k.status);
    EXPECT_EQ(info->message, "load: no such model");
    EXPECT_EQ(e.Kind(), k.kind);
  }
  // Statuses that no kind stands for, successes and redirects among them.
  for (int status : {200, 302, 405, 409, 416, 431})
    EXPECT_EQ(KindOfStatus(status), ErrorKind::kUnspecified) << status;
}

TEST(Server, ErrorRepliesAndStatusCodes) {
  LiveServer ls;
  Group g = ls.s.NewGroup("/api/editor/v1");
  // The text of an HTTPError goes to the client. The plain failure and the exception below answer
  // only "Internal Server Error", so their details stay out of the reply.
  g.GET("/http", [](Context&) -> Status { return Fail(HTTPError(500, "could not send sliced file")); });
  g.GET("/plain", [](Context&) -> Status { return Fail("dial tcp: connection refused"); });
  g.GET("/wrapped", [](Context&) -> Status {
    const Error inner = HTTPError(500, "reading upload as bytes: http: no such file");
    // Message() of an HTTP error includes its code, so wrapping it again yields "code=500,
    // message=reading upload as bytes: ..." as the new message, and the client sees that prefix.
    return Fail(HTTPError(500, inner.Message()));
  });
  g.GET("/throws", [](Context&) -> Status { throw std::runtime_error("boom"); });
  // The keys are given out of order and the last value holds the three characters to be escaped,
  // so the replies below show both the sorting and the escaping.
  g.GET("/json", [](Context& c) { return c.JSON(200, nlohmann::json{{"b", 1}, {"a", {1, 2}}, {"c", "<&>"}}); });
  g.POST("/hollowing", [](Context& c) { return c.String(200, "ok"); });
  ls.start();
  auto c = ls.client();

  struct Case {
    std::string method, path;
    int status;
    std::string message;
  } cases[] = {
      {"GET", "/api/editor/v1/http", 500, "could not send sliced file"},
      {"GET", "/api/editor/v1/plain", 500, "Internal Server Error"},
      {"GET", "/api/editor/v1/wrapped", 500, "code=500, message=reading upload as bytes: http: no such file"},
      {"GET", "/api/editor/v1/throws", 500, "Internal Server Error"},
      {"GET", "/api/editor/v1/hollowing", 405, "Method Not Allowed"},
      {"GET", "/api/editor/v1/nothing", 404, "Not Found"},
      {"POST", "/api/editor/v1/nothing", 404, "Not Found"},
      {"GET", "/", 404, "Not Found"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.method + " " + k.path);
    auto r = k.method == "GET" ? c->Get(k.path) : c->Post(k.path, "x=1", "application/x-www-form-urlencoded");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
    // The exact bytes are compared: compact JSON with a single newline at the end.
    const std::string want = nlohmann::json{{"message", k.message}}.dump() + "\n";
    EXPECT_EQ(r->body, want);
  }

  // The server goes on after a handler threw.
  auto ok = c->Post("/api/editor/v1/hollowing", "", "text/plain");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->body, "ok");

  // A failing HEAD request answers the status alone.
  auto head = c->Head("/api/editor/v1/http");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 500);
  EXPECT_TRUE(head->body.empty());

  // JSON replies: keys in byte order, HTML characters escaped, a newline; "pretty" indents by
  // two spaces, error bodies included.
  auto j = c->Get("/api/editor/v1/json");
  ASSERT_TRUE(j);
  EXPECT_EQ(j->body, "{\"a\":[1,2],\"b\":1,\"c\":\"\\u003c\\u0026\\u003e\"}\n");
  // The bare word "pretty" is enough; the request after it uses "pretty=1" to the same effect.
  auto pretty = c->Get("/api/editor/v1/json?pretty");
  ASSERT_TRUE(pretty);
  EXPECT_EQ(pretty->body, "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": 1,\n  \"c\": \"\\u003c\\u0026\\u003e\"\n}\n");
  auto prettyErr = c->Get("/api/editor/v1/http?pretty=1");
  ASSERT_TRUE(prettyErr);
  EXPECT_EQ(prettyErr->body, "{\n  \"message\": \"could not send sliced file\"\n}\n");
}

// Sends raw bytes and returns the reply's status line.
std::string rawStatusLine(int port, const std::string& request) {
  const int s = testing::ConnectLoopback(port);
  if (s < 0) return "connect failed";
  (void)::send(s, request.data(), request.size(), 0);
  std::string reply;
  char buf[4096];
  // Five seconds for each recv(). A server that waited for the missing body would run into this,
  // and the empty or partial line would then fail the comparison.
  timeval tv{5, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  while (reply.find("\r\n") == std::string::npos) {
    const ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, size_t(n));
  }
  ::close(s);
  return reply.substr(0, reply.find("\r\n"));
}

TEST(Server, RefusesBodiesOverTheLimitBeforeReadingThem) {
  LiveServer ls;
  bool called = false;
  // Records whether the handler was reached, since a 413 status by itself would not show that the
  // refusal came first.
  ls.s.Root().POST("/upload", [&](Context& c) {
    called = true;
    return c.String(200, "read");
  });
  ls.start();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(ls.port) + "\r\n";
  // Three bytes are sent of a body declared one byte over the limit, so a server that read the
  // body first would not answer in time.
  EXPECT_EQ(rawStatusLine(ls.port, "POST /upload HTTP/1.1\r\n" + host + "Content-Length: " +
                                       std::to_string(kMaxRequestBody + 1) + "\r\n\r\nabc")
                .substr(0, 12),
            "HTTP/1.1 413");
  EXPECT_FALSE(called);
  // Keeps the limit from being set below 1 GiB.
  EXPECT_GE(kMaxRequestBody, uint64_t(1) << 30);
  // A length past what 64 bits hold, or a negative one, is over the limit too, not a body to
  // wait for.
  for (const char* huge : {"18446744073709551616", "99999999999999999999999", "-1"}) {
    EXPECT_EQ(rawStatusLine(ls.port, "POST /upload HTTP/1.1\r\n" + host + "Content-Length: " + huge +
                                         "\r\n\r\nabc")
                  .substr(0, 12),
              "HTTP/1.1 413")
        << huge;
  }
  // Has to come before the last request, which is the one that does run the handler.
  EXPECT_FALSE(called);
  // A body without a length is no body (the handler runs at once).
  EXPECT_EQ(rawStatusLine(ls.port, "POST /upload HTTP/1.1\r\n" + host + "\r\n"), "HTTP/1.1 200 OK");
}

TEST(Server, PortSelection) {
  struct Case {
    // Only the first argument counts, and it must be digits throughout with a value above zero.
    // Its text is kept as typed, so "08080" keeps its leading zero. In the other cases, no
    // argument included, the port is "0" and does not count as given on the command line.
    std::vector<std::string> args;
    std::string port;
    bool fromCommandLine;
  } cases[] = {
      {{"8080"}, "8080", true}, {{"08080"}, "08080", true}, {{"0"}, "0", false}, {{"-5"}, "0", false},
      {{"word"}, "0", false},   {{"80x"}, "0", false},      {{}, "0", false},    {{"1", "2"}, "1", true},
  };
  for (const auto& k : cases) {
    const PortChoice p = portSelection(k.args);
    EXPECT_EQ(p.port, k.port);
    EXPECT_EQ(p.fromCommandLine, k.fromCommandLine);
  }
}

}  // namespace
}  // namespace tessivar::server
