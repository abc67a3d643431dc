// The access gate of the diagnostic routes: a session cookie checked against the configured web
// user, and a refusal in demonstration mode. This program never configures a web user, never
// adds a session and never sets the demo flag, so both gates let every request pass; they are
// kept so that a configured user is enforced.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "web/server/context.hpp"
#include "web/server/router.hpp"

namespace tessivar::debug::perm {

struct Session {
  std::string Token;
  uint8_t Level = 0;
};

// The process's sessions and demo flag.
struct Gate {
  std::vector<Session> Sessions;
  bool Demo = false;
};
Gate GateState();
void SetGateState(Gate g);

// Whether the request may pass for the user and level: an empty user always may; otherwise the
// cookie "session" must equal a session's token whose level is at least the one required.
bool AccessCheck(const server::Context& c, std::string_view user, uint8_t level);

// Runs the handler when the configured web user's check at level 50 grants access; otherwise
// 302 to "/login".
server::Middleware Auth();
// In demonstration mode answers 302 with the restriction notice instead of the handler.
server::Middleware DenyDemo();

}  // namespace tessivar::debug::perm
