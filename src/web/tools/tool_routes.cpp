#include "web/tools/tool_routes.hpp"

namespace tessivar::editor {

void ToolRoutes(server::Group& g, object::Store& store) {
  const object::Store* s = &store;
  g.POST("/hollowing", hollowing);
  g.POST("/hole", Hole);
  g.POST("/tight", Tight);
  g.POST("/split", Split);
  g.POST("/cup", Cup);
  g.POST("/baseplate", Baseplate);
  g.POST("/support/tree", supportTree);
  g.POST("/orient", orientMeshOld);
  g.POST("/orient/:UUID", [s](server::Context& c) { return orientMesh(c, *s); });
  g.POST("/repair", repairMesh);
}

}  // namespace tessivar::editor
