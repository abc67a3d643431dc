// The router of the web server: routes by method and path segments, with path parameters
// (":name", one segment), a trailing wildcard ("*", the rest of the path), route groups with a
// common prefix and middleware. Static segments take precedence over parameters, parameters
// over the wildcard. Paths are matched segment by segment on the raw request path, each
// segment percent-decoded on its own, so an encoded "/" stays inside its segment.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"

namespace tessivar::server {

class Context;

// A handler writes its reply through the context, or returns an error that the server's
// error handler turns into an error reply.
using Handler = std::function<Status(Context&)>;
using Middleware = std::function<Handler(Handler)>;
using Params = std::vector<std::pair<std::string, std::string>>;

// Splits a raw path ("/a/b%2Fc") into decoded segments ({"a", "b/c"}); "/" gives {""}.
std::vector<std::string> SplitPath(std::string_view rawPath);
// Percent-decoding of one path segment; an invalid escape is kept as it stands.
std::string DecodeSegment(std::string_view s);

class Router {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  void Add(std::string_view method, std::string_view path, Handler h);

  struct Match {
    int status = 404;  // 200 found, 404 no route for the path, 405 not for this method
    const Handler* handler = nullptr;
    Params params;
  };
  // HEAD falls back to the GET route of the path.
  Match Find(std::string_view method, const std::vector<std::string>& segments) const;

  // Every route added so far as (method, full path pattern), in the order of adding.
  const std::vector<std::pair<std::string, std::string>>& List() const { return list_; }

 private:
  struct Node;
  std::unique_ptr<Node> root_;
  std::vector<std::pair<std::string, std::string>> list_;
};

class Group {
 public:
  Group(Router& r, std::string prefix, std::vector<Middleware> mw = {})
      : r_(&r), prefix_(std::move(prefix)), mw_(std::move(mw)) {}

  // A group below this one; its middleware runs after this group's.
  Group Sub(std::string_view prefix, std::vector<Middleware> mw = {}) const;

  void Add(std::string_view method, std::string_view path, Handler h,
           const std::vector<Middleware>& mw = {});
  void GET(std::string_view path, Handler h, const std::vector<Middleware>& mw = {}) {
    Add("GET", path, std::move(h), mw);
  }
  void POST(std::string_view path, Handler h, const std::vector<Middleware>& mw = {}) {
    Add("POST", path, std::move(h), mw);
  }
  void PUT(std::string_view path, Handler h, const std::vector<Middleware>& mw = {}) {
    Add("PUT", path, std::move(h), mw);
  }
  void DELETE(std::string_view path, Handler h, const std::vector<Middleware>& mw = {}) {
    Add("DELETE", path, std::move(h), mw);
  }

  const std::string& Prefix() const { return prefix_; }

 private:
  Router* r_;
  std::string prefix_;
  std::vector<Middleware> mw_;
};

}  // namespace tessivar::server
