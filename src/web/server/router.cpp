/*
 * Maps a method and a path to a handler through a tree with one level per path segment. Group
 * joins prefixes and wraps middleware around a handler when the route is added, then Router::Add
 * places it in the tree. Find searches the tree with segments already split and decoded. It takes
 * no lock and returns a pointer into the tree, so no Add may run at the same time.
 */
#include "web/server/router.hpp"

#include <map>

#include "core/base/ascii.hpp"

namespace tessivar::server {

// "a%2Fb" becomes "a/b" (2 * 16 + 15 = 47). A "%" without two hex digits after it is kept as it
// is, and so is "+".
std::string DecodeSegment(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += char(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// Splits before decoding, so an encoded slash stays inside its segment. The result has at least
// one element: "/" gives one empty segment and "/a/" gives "a" and an empty one, which makes "/a"
// and "/a/" different routes.
std::vector<std::string> SplitPath(std::string_view raw) {
  if (!raw.empty() && raw.front() == '/') raw.remove_prefix(1);
  std::vector<std::string> segs;
  for (;;) {
    const size_t slash = raw.find('/');
    segs.push_back(DecodeSegment(raw.substr(0, slash)));
    if (slash == std::string_view::npos) break;
    raw.remove_prefix(slash + 1);
  }
  return segs;
}

struct Router::Node {
  std::map<std::string, std::unique_ptr<Node>, std::less<>> statics;
  std::unique_ptr<Node> param;
  // The name of the param child is kept here on its parent. There is one per node, so routes that
  // share the position should use the same name; the last one added counts.
  std::string paramName;
  std::unique_ptr<Node> wildcard;
  std::map<std::string, Handler, std::less<>> handlers;
};

Router::Router() : root_(std::make_unique<Node>()) {}
// Defined here because unique_ptr needs the complete Node to delete it.
Router::~Router() = default;

void Router::Add(std::string_view method, std::string_view path, Handler h) {
  list_.emplace_back(std::string(method), std::string(path));
  Node* n = root_.get();
  std::string_view rest = path;
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  for (;;) {
    const size_t slash = rest.find('/');
    const std::string_view seg = rest.substr(0, slash);
    if (seg == "*") {
      if (!n->wildcard) n->wildcard = std::make_unique<Node>();
      n = n->wildcard.get();
      break;  // the wildcard takes the rest of the path
    } else if (!seg.empty() && seg.front() == ':') {
      if (!n->param) n->param = std::make_unique<Node>();
      n->paramName = std::string(seg.substr(1));
      n = n->param.get();
    } else {
      auto it = n->statics.find(seg);
      if (it == n->statics.end()) it = n->statics.emplace(std::string(seg), std::make_unique<Node>()).first;
      n = it->second.get();
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // Adding the same method and path again replaces the handler, though list_ keeps both entries.
  n->handlers[std::string(method)] = std::move(h);
}

namespace {
struct Searcher {
  std::string_view method;
  const std::vector<std::string>& segs;
  bool pathMatched = false;
  const Handler* found = nullptr;
  Params params;

  template <typename NodeT>
  const Handler* handlerOf(const NodeT& n) {
    if (n.handlers.empty()) return nullptr;
    // Stays set even if the search goes on and fails, which is how Find tells 405 from 404.
    pathMatched = true;
    auto it = n.handlers.find(method);
    if (it == n.handlers.end() && method == "HEAD") it = n.handlers.find(std::string_view("GET"));
    return it == n.handlers.end() ? nullptr : &it->second;
  }

  // Depth-first search that tries a static child, then the parameter, then the wildcard, and backs
  // out of dead ends. With routes "/a/b" and "/:x/c", the path "/a/c" fails below the static "a",
  // returns, and matches with x = "a". The pop after a failed branch keeps its parameter out of
  // the result.
  template <typename NodeT>
  bool walk(const NodeT& n, size_t i) {
    if (i == segs.size()) {
      found = handlerOf(n);
      return found != nullptr;
    }
    const std::string& s = segs[i];
    if (auto it = n.statics.find(s); it != n.statics.end() && walk(*it->second, i + 1)) return true;
    if (n.param) {
      params.emplace_back(n.paramName, s);
      if (walk(*n.param, i + 1)) return true;
      params.pop_back();
    }
    if (n.wildcard) {
      std::string rest = s;
      for (size_t j = i + 1; j < segs.size(); ++j) rest += "/" + segs[j];
      if ((found = handlerOf(*n.wildcard))) {
        params.emplace_back("*", std::move(rest));
        return true;
      }
    }
    return false;
  }
};
}  // namespace

Router::Match Router::Find(std::string_view method, const std::vector<std::string>& segs) const {
  Searcher s{method, segs, false, nullptr, {}};
  Match m;
  if (s.walk(*root_, 0)) {
    m.status = 200;
    m.handler = s.found;
    m.params = std::move(s.params);
  } else {
    m.status = s.pathMatched ? 405 : 404;
  }
  return m;
}

namespace {
// Drops one of two meeting slashes but adds none: "/api/" and "/x" give "/api/x", "/api" and "x"
// give "/apix".
std::string joinPath(std::string_view a, std::string_view b) {
  std::string out(a);
  if (!out.empty() && out.back() == '/' && !b.empty() && b.front() == '/') out.pop_back();
  out += b;
  return out;
}
}  // namespace

Group Group::Sub(std::string_view prefix, std::vector<Middleware> mw) const {
  std::vector<Middleware> all = mw_;
  all.insert(all.end(), mw.begin(), mw.end());
  return Group(*r_, joinPath(prefix_, prefix), std::move(all));
}

// Each list is wrapped from its end, so its first entry ends up outermost. With group middleware
// A, B and route middleware C, a request passes A, B, C and then the handler.
void Group::Add(std::string_view method, std::string_view path, Handler h,
                const std::vector<Middleware>& mw) {
  // Group middleware wraps route middleware, so the group's runs first.
  for (auto it = mw.rbegin(); it != mw.rend(); ++it) h = (*it)(std::move(h));
  for (auto it = mw_.rbegin(); it != mw_.rend(); ++it) h = (*it)(std::move(h));
  r_->Add(method, joinPath(prefix_, path), std::move(h));
}

}  // namespace tessivar::server
