// Routes that serve the editor application itself: the crash flag, the change log and the
// update check, the desktop shortcut and the application's file store ("storage" in the
// working folder).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "web/server/router.hpp"

namespace tessivar::app {

// The largest file the application may save in its store.
inline constexpr uint64_t kMaxStoredFile = uint64_t(64) << 20;

// GET "/install".
void InstallRoute(server::Group& g);
// GET "/crashed", "/upgrade/info", "/upgrade/status", "/upgrade/go/:version" on g, and GET
// "/load/:file", POST "/save/:file" on the file sub-group.
void Routes(server::Group& g, server::Group& file);

// The last element of a client-given name after the platform's separators ("/"; on Windows
// also "\\", and a leading volume name is dropped); "" when that is ".", ".." or nothing.
std::string StoreName(std::string_view name);

}  // namespace tessivar::app
