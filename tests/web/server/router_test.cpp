/*
 * Checks how a request's method and path lead to a route, without sockets or a running server.
 * Patterns are added to a Router directly or through a Group, a path is cut up by SplitPath, and
 * Find returns the status, the handler and the parameters. The handlers are never called: they
 * carry a name that nameOf reads back from the match.
 */
#include "web/server/router.hpp"

#include <gtest/gtest.h>

namespace tessivar::server {
namespace {

// A handler that only carries its name, so a match tells which route was chosen.
struct Named {
  std::string name;
  Status operator()(Context&) const { return Ok(); }
};
// Gives "" for a match without a handler, as with 404 and 405, and "?" if the handler holds some
// other type than Named, so a mix-up shows in the failure text.
std::string nameOf(const Router::Match& m) {
  if (!m.handler) return "";
  const Named* n = m.handler->target<Named>();
  return n ? n->name : "?";
}

TEST(Router, StaticSegmentsBeforeParametersAndWildcard) {
  Router r;
  auto h = [](std::string name) { return Handler(Named{std::move(name)}); };
  r.Add("GET", "/api/mesh/get/mesh/:UUID", h("TrisRequest"));
  r.Add("GET", "/api/mesh/get/:UUID", h("Meta"));
  r.Add("GET", "/api/progress/details/:id", h("details"));
  r.Add("GET", "/api/progress/:id", h("progress"));
  r.Add("GET", "/public/*", h("files"));
  r.Add("POST", "/api/hollowing", h("hollowing"));

  struct Case {
    std::string method, path;
    // 405 means that the path exists under another method, 404 that no pattern fits. HEAD finds
    // the GET route.
    int status;
    std::string route;
    std::string params;  // name=value pairs the match carries
  } cases[] = {
      {"GET", "/api/mesh/get/mesh/abc", 200, "TrisRequest", "UUID=abc"},
      {"GET", "/api/mesh/get/abc", 200, "Meta", "UUID=abc"},
      {"GET", "/api/mesh/get/mesh", 200, "Meta", "UUID=mesh"},  // one segment after the prefix
      {"GET", "/api/progress/details/7", 200, "details", "id=7"},
      {"GET", "/api/progress/7", 200, "progress", "id=7"},
      {"GET", "/api/progress/a%2Fb", 200, "progress", "id=a/b"},  // an encoded "/" stays in its segment
      {"GET", "/public/app/app.json", 200, "files", "*=app/app.json"},
      {"GET", "/public/", 200, "files", "*="},
      {"HEAD", "/public/index.html", 200, "files", "*=index.html"},
      {"GET", "/api/hollowing", 405, "", ""},
      {"DELETE", "/api/progress/7", 405, "", ""},
      {"GET", "/api/nothing", 404, "", ""},
      {"GET", "/api/progress/1/2/3", 404, "", ""},
      {"GET", "/public", 404, "", ""},
      {"POST", "/api/hollowing", 200, "hollowing", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    // The path is split while still encoded, so "a%2Fb" stays one segment and becomes "a/b" only
    // as a parameter.
    Router::Match m = r.Find(c.method, SplitPath(c.path));
    EXPECT_EQ(m.status, c.status);
    EXPECT_EQ(nameOf(m), c.route);
    std::string params;
    for (const auto& [k, v] : m.params) params += (params.empty() ? "" : ",") + k + "=" + v;
    EXPECT_EQ(params, c.params);
  }
}

TEST(Router, GroupsJoinPrefixes) {
  Router r;
  Group g(r, "/api/editor/v1");
  Group file = g.Sub("/file");
  file.GET("/load/:file", Named{"load"});
  g.POST("/echo", Named{"echo"});
  EXPECT_EQ(nameOf(r.Find("GET", SplitPath("/api/editor/v1/file/load/x.json"))), "load");
  EXPECT_EQ(nameOf(r.Find("POST", SplitPath("/api/editor/v1/echo"))), "echo");
  // The subgroup's "/file" is part of its routes, so the path without it must not match.
  EXPECT_EQ(r.Find("GET", SplitPath("/api/editor/v1/load/x.json")).status, 404);
}

TEST(Router, DecodeSegmentKeepsInvalidEscapes) {
  EXPECT_EQ(DecodeSegment("a%20b"), "a b");
  EXPECT_EQ(DecodeSegment("100%"), "100%");
  // Neither "zz", which is not hex, nor "4", which is one digit short, forms an escape.
  EXPECT_EQ(DecodeSegment("%zz%4"), "%zz%4");
  EXPECT_EQ(DecodeSegment("a+b"), "a+b");  // "+" is a blank only in queries
}

}  // namespace
}  // namespace tessivar::server
