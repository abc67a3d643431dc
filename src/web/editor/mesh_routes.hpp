// The routes that bring models into the web application and give it preview images: an
// uploaded STL file as a mesh stream (and stored in the object store), a local STL file of the
// system's own folders, a mesh echoed, a mesh rebuilt with shared vertices, and the preview
// image of a model drawn in the background and served by the task id.
#pragma once

#include "web/object/object.hpp"
#include "web/server/router.hpp"

namespace tessivar::editor {

// POST "/parse/stl", "/parse/mesh", GET "/preview/mesh/:id", POST "/serve/stl/:file", "/echo",
// "/indexedbuffer" and "/mesh/preview", in that order; "/parse/mesh" stores into store.
void MeshRoutes(server::Group& g, object::Store& store);

// The mesh with shared vertices: every triangle of m in order, its three corners de-duplicated
// (a corner in the grid cell of an earlier one takes that one's index, a new one the next
// index) and kept in corner order.
tri::Tris IndexedBuffer(const mesh::Mesh& m);

}  // namespace tessivar::editor
