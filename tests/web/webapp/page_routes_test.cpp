// The routes the web application is meant to call: each is installed under the editor prefix
// and named in the page's own code, as a path in quotes (a route with path parameters by the
// part before its first parameter). A route that the page never names is an action the user
// cannot reach; a row whose route is not installed is a stale table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "web/editor/editor.hpp"
#include "web/server/server.hpp"

namespace tessivar {
namespace {

namespace fs = std::filesystem;

struct Called {
  const char* method;
  const char* route;  // the path pattern below the prefix, as installed
};

// Every row of the editor API's table that the web application calls.
const Called kCalled[] = {
    {"GET", "/printer/delete/:UUID"},
    {"GET", "/printer/list"},
    {"GET", "/printer/detail/:UUID/:host"},
    {"POST", "/printer/slice/preview"},
    {"POST", "/printer/slice/send"},
    {"GET", "/printer/slice/download"},
    {"POST", "/printer/slice/convert/:format"},
    {"POST", "/printer/add"},
    {"GET", "/crashed"},
    {"GET", "/upgrade/info"},
    {"GET", "/upgrade/go/:version"},
    {"GET", "/file/load/:file"},
    {"POST", "/file/save/:file"},
    {"GET", "/printer/slice/preview/:layer/:path"},
    {"POST", "/hollowing"},
    {"POST", "/hole"},
    {"POST", "/estimate"},
    {"POST", "/tight"},
    {"POST", "/split"},
    {"POST", "/cup"},
    {"POST", "/baseplate"},
    {"POST", "/support/tree"},
    {"POST", "/orient"},
    {"POST", "/repair"},
    {"POST", "/slice/multi"},
    {"POST", "/slice/multi/static"},
    {"POST", "/parse/stl"},
    {"GET", "/preview/mesh/:id"},
    {"POST", "/indexedbuffer"},
    {"POST", "/mesh/preview"},
    {"GET", "/printer/slice/progress"},
    {"GET", "/cancel/:id"},
    {"GET", "/progress/:id"},
};

// The page's code: its HTML and every script module of its "assets" folder.
std::string PageCode() {
  const fs::path root = fs::path(TESSIVAR_SOURCE_DIR) / "assets";
  std::string all;
  auto add = [&](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    all.append(std::istreambuf_iterator<char>(in), {});
    all += '\n';
  };
  add(root / "index.html");
  for (const auto& e : fs::directory_iterator(root / "assets"))
    if (e.path().extension() == ".js") add(e.path());
  return all;
}

// Whether the code names the route: its static part right after a quote (or a template
// substitution), followed, for a route without parameters, by a closing quote or a query.
bool Names(const std::string& code, std::string route) {
  const size_t param = route.find(':');
  const bool open = param != std::string::npos;
  if (open) route.resize(param);
  // A path begins a string, or follows a template's substitution ("${API}/...").
  for (char q : {'\'', '"', '`', '}'}) {
    const std::string needle = std::string(1, q) + route;
    for (size_t at = code.find(needle); at != std::string::npos; at = code.find(needle, at + 1)) {
      if (open) return true;
      const char next = at + needle.size() < code.size() ? code[at + needle.size()] : '\0';
      if (next == '\'' || next == '"' || next == '`' || next == '?') return true;
    }
  }
  return false;
}

TEST(PageRoutes, EveryRouteThePageCallsIsInstalledAndNamedInItsCode) {
  server::Server s;
  editor::EditorRoutes(s);
  std::set<std::pair<std::string, std::string>> installed;
  const std::string prefix(editor::kPrefix);
  for (const auto& [method, path] : s.Routes().List())
    if (path.rfind(prefix, 0) == 0) installed.emplace(method, path.substr(prefix.size()));

  const std::string code = PageCode();
  ASSERT_GT(code.size(), 1000u);
  for (const Called& r : kCalled) {
    SCOPED_TRACE(std::string(r.method) + " " + r.route);
    EXPECT_TRUE(installed.count({r.method, r.route})) << "not installed";
    EXPECT_TRUE(Names(code, r.route)) << "the page never calls it";
  }
}

// The matching itself: a longer route does not stand for a shorter one, and a parameter part
// is matched by its prefix.
TEST(PageRoutes, NamesMatchesWholePathsOnly) {
  const std::string code =
      "post('/printer/slice/preview/' + n); get(\"/orient/x\"); t.query(`/tight?x`); a = `${API}/split/x`;";
  EXPECT_FALSE(Names(code, "/printer/slice/preview"));
  EXPECT_TRUE(Names(code, "/printer/slice/preview/:layer/:path"));
  EXPECT_FALSE(Names(code, "/orient"));
  EXPECT_TRUE(Names(code, "/tight"));
  EXPECT_FALSE(Names(code, "/split"));
}

}  // namespace
}  // namespace tessivar
