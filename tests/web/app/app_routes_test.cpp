// The application routes over real HTTP on 127.0.0.1: the crash flag, the file store, the
// change log and the update check against a fake makers' site, and the desktop shortcut.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "../editor/route_fixture.hpp"
#include "core/base/file.hpp"
#include "web/app/routes.hpp"
#include "web/app/shortcut.hpp"
#include "web/app/site.hpp"
#include "web/app/upgrade.hpp"
#include "web/editor/editor.hpp"
#include "web/logger/logger.hpp"

namespace tessivar::app {
namespace {

namespace fs = std::filesystem;

// The makers' site: the change log, the version file and request counts.
struct FakeSite {
  httplib::Server svr;
  std::thread thread;
  int port = 0;
  // Atomic because the server's thread counts while the test reads.
  std::atomic<int> versionRequests{0};
  // Read by the server's thread without a lock, so a test may change it only while no request is
  // under way. The lower-case names and the extra member are there to test how the record is
  // filled.
  std::string version = R"({"stable": 41, "beta": 42, "checksum": "abc", "Other": 1})";
  FakeSite() {
    svr.Get("/download/changelog-tessivar.json", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(R"([{"version":"3.8.1"}])", "application/json");
    });
    svr.Get("/download/version.json", [this](const httplib::Request&, httplib::Response& r) {
      ++versionRequests;
      r.set_content(version, "application/json");
    });
    // Answers the probe that decides whether the site can be reached.
    svr.Get("/", [](const httplib::Request&, httplib::Response& r) { r.set_content("up", "text/plain"); });
    // The port is bound before the thread starts, so base() is valid as soon as the constructor
    // returns.
    port = svr.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { svr.listen_after_bind(); });
  }
  ~FakeSite() {
    // stop makes the listening call return; without it join would wait for ever.
    svr.stop();
    thread.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }
};

// Runs the routes on a live server inside the test process, with the working directory moved to
// the test's own directory. The store uses the relative path storage, so without that move it
// would write wherever the tests were started.
class AppRoutes : public testing::RouteTest {
 protected:
  void SetUp() override {
    RouteTest::SetUp();
    oldCwd = fs::current_path();
    fs::current_path(dir);
    server::Group g = ls.s.NewGroup(std::string(editor::kPrefix));
    server::Group file = g.Sub("/file");
    InstallRoute(g);
    Routes(g, file);
    // The routes are in place before the server starts, and the client is made afterwards, when
    // there is a server to connect to.
    ls.start();
    c = ls.client();
  }
  void TearDown() override {
    // Background update checks may still use the site's address, so they have to end before it is
    // reset and the directory is restored.
    BackgroundTasks().Wait();
    SetMakersSite({});
    fs::current_path(oldCwd);
    RouteTest::TearDown();
  }
  std::string api(const std::string& p) const { return std::string(editor::kPrefix) + p; }
  testing::LiveServer ls;
  std::unique_ptr<httplib::Client> c;
  fs::path oldCwd;
};

TEST_F(AppRoutes, CrashedFollowsThePanicLineOfTheKeptLog) {
  for (bool panic : {false, true}) {
    SCOPED_TRACE(panic);
    const fs::path logDir = dir / (panic ? "panicked" : "clean");
    fs::create_directories(logDir);
    // The log has to be complete before PrepareIn sees the folder, because the crash flag reflects
    // what an earlier run left there. The temporary stream closes at the end of the statement,
    // which flushes the text.
    std::ofstream(logDir / "tessivar.log") << "start\n" << (panic ? "goroutine panic: boom\n" : "fine\n");
    logger::PrepareIn(logDir);
    auto r = c->Get(api("/crashed"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, panic ? "true\n" : "false\n");
  }
}

TEST_F(AppRoutes, FileStoreSavesByBaseNameAndLoadsByteForByte) {
  // The explicit length keeps the zero byte after the object, where a plain C string would end.
  // The 0xff byte is not valid UTF-8, so any treatment as text would show.
  const std::string state("{\"a\":1}\0\xff binary", 17);
  // The %2F sequences decode to slashes, and only the last element, localStorage.json, names the
  // stored file.
  auto saved = c->Post(api("/file/save/one%2Ftwo%2FlocalStorage.json"), state, "application/octet-stream");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->status, 200);
  EXPECT_EQ(saved->body, "Done");
  EXPECT_EQ(ReadFile("storage/localStorage.json").value(), state);
  struct stat st {};
  ASSERT_EQ(::stat("storage/localStorage.json", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  auto loaded = c->Get(api("/file/load/localStorage.json"));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->status, 200);
  EXPECT_EQ(loaded->body, state);

  auto empty = c->Post(api("/file/save/empty.json"), "", "application/octet-stream");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->body, "Done");
  EXPECT_EQ(fs::file_size("storage/empty.json"), 0u);

  // Apart from the first, these names have no usable last element once decoded: %2E is a single
  // dot and a%2F.. ends in two. Loading them is a 404 and saving a 500. The first is a good name
  // with no file, so only its load is tried.
  struct Bad {
    const char* name;
    int load, save;
  } bad[] = {{"never-saved.json", 404, 200}, {"..", 404, 500}, {"%2E", 404, 500}, {"a%2F..", 404, 500}};
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    auto l = c->Get(api(std::string("/file/load/") + b.name));
    ASSERT_TRUE(l);
    EXPECT_EQ(l->status, b.load);
    if (b.save == 500) {
      auto s = c->Post(api(std::string("/file/save/") + b.name), "x", "text/plain");
      ASSERT_TRUE(s);
      EXPECT_EQ(s->status, 500);
      EXPECT_EQ(s->get_header_value("Content-Type"), "text/plain; charset=UTF-8");
    }
  }
  EXPECT_FALSE(fs::exists(dir / "x"));
}

TEST_F(AppRoutes, AnInterruptedSaveKeepsTheOldFile) {
  ASSERT_EQ(c->Post(api("/file/save/state.json"), "old", "text/plain")->body, "Done");
  // A body that ends before its declared length: nothing is written.
  const int s = testing::ConnectLoopback(ls.port);
  ASSERT_GE(s, 0);
  // Written on a raw socket so that the declared 1000 bytes can be followed by just 11.
  const std::string req = "POST " + api("/file/save/state.json") + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                          std::to_string(ls.port) + "\r\nContent-Length: 1000\r\n\r\nnew and cut";
  ASSERT_EQ(::send(s, req.data(), req.size(), 0), ssize_t(req.size()));
  ::shutdown(s, SHUT_WR);
  char buf[512];
  // Reads until the server closes the connection, so it is done with the request before the file
  // is checked.
  while (::recv(s, buf, sizeof buf, 0) > 0) {
  }
  ::close(s);
  EXPECT_EQ(ReadFile("storage/state.json").value(), "old");
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator("storage"), fs::directory_iterator()), 1);
}

TEST_F(AppRoutes, TheStoreNeverFollowsEntriesItDidNotWrite) {
  // Three entries the store must leave alone: a link to a real file, a link to nothing and a
  // folder. Following the second on a save would create nowhere.txt outside the store.
  fs::create_directories("storage/folder");
  std::ofstream("outside.txt") << "precious";
  fs::create_symlink(dir / "outside.txt", "storage/link.json");
  fs::create_symlink(dir / "nowhere.txt", "storage/dangling.json");
  for (const char* name : {"link.json", "dangling.json", "folder"}) {
    SCOPED_TRACE(name);
    auto l = c->Get(api(std::string("/file/load/") + name));
    ASSERT_TRUE(l);
    EXPECT_EQ(l->status, 404);
    auto s = c->Post(api(std::string("/file/save/") + name), "overwritten", "text/plain");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->status, 500);
    EXPECT_NE(s->body.find("not a regular file"), std::string::npos) << s->body;
  }
  EXPECT_EQ(ReadFile("outside.txt").value(), "precious");
  EXPECT_FALSE(fs::exists("nowhere.txt"));
  // The link itself must survive too; a save that replaced it with a regular file would also leave
  // outside.txt intact.
  EXPECT_TRUE(fs::is_symlink("storage/link.json"));
}

TEST_F(AppRoutes, AnOversizedSaveIsRefusedBeforeItIsReadWhole) {
  ASSERT_EQ(c->Post(api("/file/save/big.json"), "old", "text/plain")->body, "Done");
  const std::string head = "POST " + api("/file/save/big.json") + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                           std::to_string(ls.port) + "\r\n";
  // Declared: answered at once, though not a byte of the body was sent (the reply would
  // otherwise wait for 1 GiB that never comes).
  const std::string declared =
      testing::RawExchange(ls.port, head + "Content-Length: " + std::to_string(uint64_t(1) << 30) + "\r\n\r\n");
  EXPECT_EQ(declared.substr(0, 12), "HTTP/1.1 413") << declared;
  EXPECT_NE(declared.find("the file is larger than the store takes"), std::string::npos);
  // Undeclared: chunks that pass the limit end the read there; the server does not wait for
  // the body's end, which never comes.
  std::string chunks;
  const std::string piece(1 << 20, 'x');
  // Each chunk is 1 MiB, which is 100000 in the hexadecimal that chunk sizes use. The loop runs
  // while sent is at most the limit, so the total ends up past it. The closing zero chunk is left
  // out.
  for (uint64_t sent = 0; sent <= kMaxStoredFile; sent += piece.size()) chunks += "100000\r\n" + piece + "\r\n";
  const std::string chunked = testing::RawExchange(ls.port, head + "Transfer-Encoding: chunked\r\n\r\n" + chunks);
  EXPECT_EQ(chunked.substr(0, 12), "HTTP/1.1 413") << chunked.substr(0, 200);
  EXPECT_EQ(ReadFile("storage/big.json").value(), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator("storage"), fs::directory_iterator()), 1);
}

TEST_F(AppRoutes, ChangeLogAndUpdateCheckAgainstTheSite) {
  {
    FakeSite site;
    // The first address serves the files, the second is the one probed; the offline case below
    // changes only the second.
    SetMakersSite({site.base(), site.base()});
    auto log = c->Get(api("/upgrade/info"));
    ASSERT_TRUE(log);
    EXPECT_EQ(log->status, 200);
    EXPECT_EQ(log->body, R"([{"version":"3.8.1"}])");

    auto st = c->Get(api("/upgrade/status"));
    ASSERT_TRUE(st);
    EXPECT_EQ(st->body, "{\"upgrading\":false}\n");

    for (const char* v : {"stable", "beta"}) {
      auto go = c->Get(api(std::string("/upgrade/go/") + v));
      ASSERT_TRUE(go);
      EXPECT_EQ(go->status, 302);
      EXPECT_EQ(go->get_header_value("Location"), "/");
    }
    // The redirect is sent without waiting for the check, so the record can be read only after the
    // background work has ended.
    BackgroundTasks().Wait();
    VersionStruct v = Version();  // lower-case member names fill the record too
    EXPECT_EQ(v.Stable, 41);
    EXPECT_EQ(v.Beta, 42);
    EXPECT_EQ(v.Checksum, "abc");
    EXPECT_EQ(v.Current, 0);

    // A version file the record cannot take stores zero values after a successful probe.
    site.version = R"({"Stable": "soon"})";
    // Called directly, so the record is up to date on return. The argument becomes Current,
    // whatever the version file holds.
    VersionUpdateDetails(7);
    v = Version();
    EXPECT_EQ(v.Stable, 0);
    EXPECT_EQ(v.Current, 7);

    // Offline: no request reaches the site and the record stays.
    site.version = R"({"Stable": 50})";
    // The count is taken before the call, so an unchanged count proves that the failed probe
    // stopped the download.
    const int before = site.versionRequests.load();
    SetMakersSite({site.base(), "http://127.0.0.1:1/"});
    VersionUpdateDetails(9);
    EXPECT_EQ(site.versionRequests.load(), before);
    EXPECT_EQ(Version().Current, 7);
  }
  // The site is down: the change log is an empty 200.
  auto down = c->Get(api("/upgrade/info"));
  ASSERT_TRUE(down);
  EXPECT_EQ(down->status, 200);
  EXPECT_EQ(down->body, "");
}

TEST_F(AppRoutes, ShortcutIsADesktopEntry) {
  const fs::path home = dir / "home";
  fs::create_directories(home / "Desktop");
  const fs::path exe = "/opt/tessivar/bin/tessivar";
  const std::string want =
      "[Desktop Entry]\nType=Application\nName=Tessivar\nExec=/opt/tessivar/bin/tessivar\nTerminal=false\n"
      "Type=Application\n";
  // The second round writes over an existing entry, which must leave the same text and mode and,
  // as counted below, a single file.
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(WriteDesktopEntry(home, "Tessivar", exe));
    EXPECT_EQ(ReadFile((home / "Desktop" / "Tessivar.desktop").string()).value(), want);
    struct stat st {};
    ASSERT_EQ(::stat((home / "Desktop" / "Tessivar.desktop").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(home / "Desktop"), fs::directory_iterator()), 1);
  // A path with blanks is run as one word.
  EXPECT_NE(DesktopEntry("T", "/my apps/tessivar").find("Exec=\"/my apps/tessivar\"\n"), std::string::npos);

  // The route: the running program into the home of the environment; no desktop folder is 406.
  const char* oldHome = std::getenv("HOME");
  // A copy is needed because setenv may invalidate the pointer getenv returned.
  const std::string keep = oldHome ? oldHome : "";
  ::setenv("HOME", home.c_str(), 1);
  // The server shares this process, so its handler sees the changed HOME. Both replies are
  // collected first and checked after HOME is restored, since a failing ASSERT would leave the
  // test with the wrong home.
  auto ok = c->Get(api("/install"));
  ::setenv("HOME", (dir / "nowhere").c_str(), 1);
  auto failed = c->Get(api("/install"));
  if (oldHome) ::setenv("HOME", keep.c_str(), 1);
  else ::unsetenv("HOME");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "Created");
  // The route enters the running test program, whose path varies, so only an absolute path is
  // required.
  EXPECT_NE(ReadFile((home / "Desktop" / "Tessivar.desktop").string()).value().find("Exec=/"), std::string::npos);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 406);
  EXPECT_EQ(failed->body.rfind("Erroropen ", 0), 0u) << failed->body;
}

// A trailing slash is ignored, so a/b/ gives b. Dots and a bare slash give an empty name, which
// marks it as unusable, and a backslash is an ordinary character.
TEST(StoreName, IsTheLastElement) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"localStorage.json", "localStorage.json"}, {"a/b/localStorage.json", "localStorage.json"},
               {"a/b/", "b"}, {"", ""}, {".", ""}, {"..", ""}, {"a/..", ""}, {"/", ""}, {"a\\b", "a\\b"}};
  for (const auto& k : cases) EXPECT_EQ(StoreName(k.in), k.out) << k.in;
}

}  // namespace
}  // namespace tessivar::app
