/*
 * Binds the model-tool paths to their handlers and supplies the glue those handlers share. A
 * handler passes a TaskControl to its tool, linking the run to the task's cancel state and
 * progress; if the tool fails, ToolError keeps a cancel apart from other errors. Handlers are
 * wrapped at registration, so a trace span covers the whole call.
 */
#include "web/tools/tool_routes.hpp"

#include <algorithm>

#include "core/trace/trace.hpp"
#include "records/task/task.hpp"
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

Control TaskControl(const std::string& id, int share) {
  Control::Hooks hooks;
  hooks.canceled = [id] { return task::IsCanceled(id); };
  // The control serialises its reports, so the share given so far needs no lock.
  hooks.progress = [id, share, given = 0](int64_t done, int64_t total) mutable {
    // With share 50, 3 of 8 done gives 18; if 10 was already given, 8 is added. A total of zero
    // counts as 0.
    const int now = total > 0 ? int(share * std::clamp<int64_t>(done, 0, total) / total) : 0;
    if (now > given) editor::AddProgress(id, now - given), given = now;
  };
  return Control(std::move(hooks));
}

void ToolRoutes(server::Group& g, object::Store& store) {
  // The "/orient/:UUID" handler keeps this pointer, so the store must outlive the routes.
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
