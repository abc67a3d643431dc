// The diagnostic routes on the server's root: the debug bundle ("/debug"), verbose logging,
// the bundle's upload, the panic reset, the profiler switch and the memory log ("/log").
#pragma once

#include "web/server/server.hpp"

namespace tessivar::debug {

void Routes(server::Server& s);

}  // namespace tessivar::debug
