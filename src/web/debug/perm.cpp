#include "web/debug/perm.hpp"

#include <mutex>

#include "records/glv/glv.hpp"

namespace tessivar::debug::perm {

namespace {
std::mutex mu;
Gate& state() {
  static Gate g;
  return g;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The value of the first cookie of that name in the Cookie header.
std::string cookie(const server::Context& c, std::string_view name) {
  const std::string header = c.Header("Cookie");
  std::string_view rest = header;
  while (!rest.empty()) {
    const size_t semi = rest.find(';');
    std::string_view part = trim(rest.substr(0, semi));
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    const size_t eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    if (trim(part.substr(0, eq)) != name) continue;
    std::string_view v = trim(part.substr(eq + 1));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return std::string(v);
  }
  return {};
}
}  // namespace

Gate GateState() {
  std::lock_guard lk(mu);
  return state();
}

void SetGateState(Gate g) {
  std::lock_guard lk(mu);
  state() = std::move(g);
}

bool AccessCheck(const server::Context& c, std::string_view user, uint8_t level) {
  if (user.empty()) return true;
  const std::string token = cookie(c, "session");
  if (token.empty()) return false;
  const Gate g = GateState();
  for (const Session& s : g.Sessions)
    if (s.Token == token && s.Level >= level) return true;
  return false;
}

server::Middleware Auth() {
  return [](server::Handler next) -> server::Handler {
    return [next = std::move(next)](server::Context& c) -> Status {
      if (!AccessCheck(c, glv::Get().SecConfig.Username, 50)) return c.Redirect(302, "/login");
      return next(c);
    };
  };
}

server::Middleware DenyDemo() {
  return [](server::Handler next) -> server::Handler {
    return [next = std::move(next)](server::Context& c) -> Status {
      // The server has no page templates: the notice is its title as text.
      if (GateState().Demo) return c.String(302, "Demo Restricted");
      return next(c);
    };
  };
}

}  // namespace tessivar::debug::perm
