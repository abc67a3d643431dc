// The editor API's route table: every installed route answers its method with the status its
// row gives, the other method with 405, and no route is installed without a row. A change
// that adds routes adds one row per route here.
#include <gtest/gtest.h>

#include <set>

#include "printers/agent/remote.hpp"
#include "printers/agent/settings.hpp"
#include "route_fixture.hpp"
#include "web/app/site.hpp"
#include "web/app/upgrade.hpp"
#include "web/editor/editor.hpp"

namespace tessivar::editor {
namespace {

struct Row {
  std::string method;
  std::string route;   // the path pattern below the prefix, as installed
  std::string target;  // a request that reaches it
  int status;          // the answer to a request with no form or body
  bool messageBody = true;  // a failure answers {"message": ...}
};

const Row kRows[] = {
    // Application routes (the shortcut into the test's home, the site on a closed port).
    {"GET", "/install", "/install", 200},
    {"GET", "/crashed", "/crashed", 200},
    {"GET", "/upgrade/info", "/upgrade/info", 200},
    {"GET", "/upgrade/status", "/upgrade/status", 200},
    {"GET", "/upgrade/go/:version", "/upgrade/go/stable", 302},
    {"GET", "/file/load/:file", "/file/load/never-saved.json", 404},
    {"POST", "/file/save/:file", "/file/save/route-table.json", 200},
    // Printers and slicing.
    {"GET", "/printer/delete/:UUID", "/printer/delete/no-such-printer", 200},
    {"GET", "/printer/list", "/printer/list", 200},
    {"GET", "/printer/detail/:UUID/:host", "/printer/detail/none/no-port", 500},
    {"POST", "/printer/slice/preview", "/printer/slice/preview", 500},
    {"POST", "/printer/slice/send", "/printer/slice/send", 500},
    {"POST", "/printer/slice/download", "/printer/slice/download", 404},
    {"GET", "/printer/slice/download", "/printer/slice/download", 404},
    {"POST", "/printer/slice/convert/:format", "/printer/slice/convert/ctb", 500},
    {"POST", "/printer/add", "/printer/add", 500},
    {"GET", "/printer/slice/preview/:layer/:path", "/printer/slice/preview/1/%2Fno%2Fsuch", 404},
    {"POST", "/estimate", "/estimate", 404, false},
    {"POST", "/slice/multi", "/slice/multi", 500},
    {"POST", "/slice/multi/static", "/slice/multi/static", 500},
    // Model tools.
    {"POST", "/hollowing", "/hollowing", 500},
    {"POST", "/hole", "/hole", 500},
    {"POST", "/tight", "/tight", 500},
    {"POST", "/split", "/split", 500},
    {"POST", "/cup", "/cup", 500},
    {"POST", "/baseplate", "/baseplate", 500},
    {"POST", "/support/tree", "/support/tree", 500},
    {"POST", "/orient", "/orient", 500},
    {"POST", "/orient/:UUID", "/orient/no-such-object", 500},
    {"POST", "/repair", "/repair", 500},
    // Mesh import and preview.
    {"POST", "/parse/stl", "/parse/stl", 500},
    {"POST", "/parse/mesh", "/parse/mesh", 500},
    {"GET", "/preview/mesh/:id", "/preview/mesh/never-drawn", 404},
    {"POST", "/serve/stl/:file", "/serve/stl/%2Fno%2Fsuch.stl", 500},
    {"POST", "/echo", "/echo", 500},
    {"POST", "/indexedbuffer", "/indexedbuffer", 500},
    {"POST", "/mesh/preview", "/mesh/preview", 500},
    // Mesh object store.
    {"POST", "/mesh/set", "/mesh/set", 200},
    {"GET", "/mesh/get/:UUID", "/mesh/get/no-such-object", 200},
    {"GET", "/mesh/get/mesh/:UUID", "/mesh/get/mesh/no-such-object", 500},
    // Task routes.
    {"GET", "/printer/slice/progress", "/printer/slice/progress", 200},
    {"GET", "/cancel/:id", "/cancel/route-table", 200},
    {"GET", "/progress/:id", "/progress/route-table", 200},
    {"GET", "/progress/details/:id", "/progress/details/route-table", 200},
};

class RouteTable : public testing::RouteTest {
 protected:
  void SetUp() override {
    RouteTest::SetUp();
    // The file store lies in the working folder and the shortcut on the home's desktop: both
    // in the test's folder. The makers' site and the online probe are a closed local port.
    oldCwd = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    if (const char* h = std::getenv("HOME")) oldHome = h;
    std::filesystem::create_directories(dir / "home" / "Desktop");
    ::setenv("HOME", (dir / "home").c_str(), 1);
    app::SetMakersSite({"http://127.0.0.1:1/", "http://127.0.0.1:1/"});
    // The printer routes keep their list in the test's folder and discover nothing.
    agent::Settings printers;
    printers.WorkDir = dir.string();
    printers.MDNSTarget = printers.SSDPTarget = "127.0.0.1:9";
    printers.SSDPLocal = "127.0.0.1:0";
    printers.MDNSWait = printers.SSDPWait = std::chrono::milliseconds(20);
    agent::Configure(printers);
    EditorRoutes(ls.s);
    ls.start();
    c = ls.client();
  }
  httplib::Result send(const std::string& method, const std::string& target) {
    const std::string path = std::string(kPrefix) + target;
    if (method == "GET") return c->Get(path);
    if (method == "POST") return c->Post(path, "", "text/plain");
    if (method == "PUT") return c->Put(path, "", "text/plain");
    return c->Delete(path);
  }
  void TearDown() override {
    app::BackgroundTasks().Wait();
    app::SetMakersSite({});
    agent::Configure(agent::Settings{});
    if (oldHome) ::setenv("HOME", oldHome->c_str(), 1);
    std::filesystem::current_path(oldCwd);
    RouteTest::TearDown();
  }
  testing::LiveServer ls;
  std::unique_ptr<httplib::Client> c;
  std::filesystem::path oldCwd;
  std::optional<std::string> oldHome;
};

TEST_F(RouteTable, EveryInstalledRouteHasOneRow) {
  std::multiset<std::pair<std::string, std::string>> installed, rows;
  for (const auto& [method, path] : ls.s.Routes().List()) {
    if (path.rfind(kPrefix, 0) != 0) continue;  // the root's diagnostic routes are not the API
    installed.emplace(method, path.substr(kPrefix.size()));
  }
  for (const Row& r : kRows) rows.emplace(r.method, r.route);
  EXPECT_EQ(installed, rows);
}

TEST_F(RouteTable, RoutesAnswerTheirMethodAndRefuseOthers) {
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.method + " " + r.route);
    auto res = send(r.method, r.target);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, r.status) << res->body;
    if (r.status >= 400 && r.messageBody) {
      EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
      EXPECT_EQ(res->body.rfind("{\"message\":", 0), 0u) << res->body;
    }
    const std::string other = r.method == "GET" ? "POST" : "GET";
    bool otherInstalled = false;
    for (const Row& o : kRows) otherInstalled = otherInstalled || (o.method == other && o.route == r.route);
    if (otherInstalled) continue;
    auto wrong = send(other, r.target);
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 405);
    EXPECT_EQ(wrong->body, "{\"message\":\"Method Not Allowed\"}\n");
  }
  auto none = send("GET", "/no/such/route");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 404);
  EXPECT_EQ(none->body, "{\"message\":\"Not Found\"}\n");
}

TEST_F(RouteTable, OnlyTheSlicingProgressIsReadableFromOtherSites) {
  const httplib::Headers foreign = {{"Origin", "http://elsewhere.example"}, {"Sec-Fetch-Site", "cross-site"}};
  auto open = c->Get(std::string(kPrefix) + "/printer/slice/progress", foreign);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->status, 200);
  EXPECT_EQ(open->get_header_value("Access-Control-Allow-Origin"), "*");
  auto closed = c->Get(std::string(kPrefix) + "/cancel/route-table", foreign);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->status, 403);
}

}  // namespace
}  // namespace tessivar::editor
