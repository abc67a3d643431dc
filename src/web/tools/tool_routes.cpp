#include "web/tools/tool_routes.hpp"

#include "core/trace/trace.hpp"
#include "web/editor/reply.hpp"

namespace tessivar::tools {

namespace {
// Each tool's run is one task of the execution trace.
server::Handler traced(const char* tool, server::Handler h) {
  return [tool, h = std::move(h)](server::Context& c) {
    const trace::Span span("tool", tool);
    return h(c);
  };
}
}  // namespace

Error ToolError(const Error& e) {
  if (e.Kind() == ErrorKind::kCancelled) return editor::Canceled();
  return editor::Wrap(e);
}

void ToolRoutes(server::Group& g, object::Store& store) {
  const object::Store* s = &store;
  g.POST("/hollowing", traced("hollowing", hollowing));
  g.POST("/hole", traced("hole", Hole));
  g.POST("/tight", traced("tight", Tight));
  g.POST("/split", traced("split", Split));
  g.POST("/cup", traced("cup", Cup));
  g.POST("/baseplate", traced("baseplate", Baseplate));
  g.POST("/support/tree", traced("support tree", supportTree));
  g.POST("/orient", traced("orient", orientMeshOld));
  g.POST("/orient/:UUID", traced("orient", [s](server::Context& c) { return orientMesh(c, *s); }));
  g.POST("/repair", traced("repair", repairMesh));
}

}  // namespace tessivar::tools
