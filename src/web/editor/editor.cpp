#include "web/editor/editor.hpp"

#include "web/app/routes.hpp"
#include "web/debug/routes.hpp"
#include "web/editor/mesh_routes.hpp"
#include "web/object/object.hpp"
#include "web/printer/printer_routes.hpp"
#include "web/task/routes.hpp"
#include "web/tools/tool_routes.hpp"

namespace tessivar::editor {

void EditorPrinterRoutes(server::Group& g) {
  app::InstallRoute(g);
  printer::PrinterRoutes(g);
}

void EditorOpRoutes(server::Group& g) {
  // The file store's routes live in a sub-group of their own, between the upgrade routes and
  // the layer preview.
  server::Group file = g.Sub("/file");
  app::Routes(g, file);
  printer::LayerPreviewRoute(g);
  // The estimate's row lies among the model tools' in the table; the router does not depend
  // on the order, so it follows them.
  tools::ToolRoutes(g, object::Default());
  printer::EstimateRoute(g);
  printer::MultiSliceRoutes(g);
  MeshRoutes(g, object::Default());
  object::Routes(g, object::Default());
}

void EditorRoutes(server::Server& s) {
  server::Group g = s.NewGroup(std::string(kPrefix));
  EditorPrinterRoutes(g);
  EditorOpRoutes(g);
  task::Routes(g);
  // The slicing progress is meant to be read from other origins too (it says so in its
  // Access-Control-Allow-Origin header); it only reads.
  s.AllowCrossSite(std::string(kPrefix) + "/printer/slice/progress");
  debug::Routes(s);
}

}  // namespace tessivar::editor
