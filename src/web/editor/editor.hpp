// The editor API: one route group under "/api/editor/v1" on the web server. EditorRoutes is
// the entry point's one route installer; each handler family registers its routes here as it
// is built (a route that is not built is not installed).
#pragma once

#include <string_view>

#include "web/server/server.hpp"

namespace tessivar::editor {

inline constexpr std::string_view kPrefix = "/api/editor/v1";

// Installs the whole API: the group (no middleware), then the printer routes, the operation
// routes, the task routes, and last the diagnostic and log routes on the server's root.
void EditorRoutes(server::Server& s);
// The printer routes of the route table.
void EditorPrinterRoutes(server::Group& g);
// The operation routes of the route table (with the "/file" sub-group of the file store).
void EditorOpRoutes(server::Group& g);

}  // namespace tessivar::editor
