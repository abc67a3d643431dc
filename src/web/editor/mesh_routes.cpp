/*
 * Turns uploaded or local models into mesh replies for the web application. A handler reads the
 * model and answers with a stream, a JSON record or plain text; the longer ones also report
 * progress under the request's task id and stop at a cancel check. Preview images take a second
 * path: a POST handler starts a background drawing under the task id and returns, and a later GET
 * with that id serves the file the drawing wrote.
 */
#include "web/editor/mesh_routes.hpp"

#include <cerrno>

#include "core/mlog/mlog.hpp"
#include "core/reader/reader.hpp"
#include "records/stl/stl.hpp"
#include "web/editor/names.hpp"
#include "web/editor/preview.hpp"
#include "web/editor/reply.hpp"
#include "web/upload/upload.hpp"

namespace tessivar::editor {

namespace {

using server::Context;

// Steps 1 to 3 of both STL uploads: +10, the file read as STL, cancel check, +50.
Result<mesh::Mesh> uploadedSTL(Context& c, const std::string& id) {
  mlog::Add("STL", mlog::kNotice, "Processing file started");
  AddProgress(id, 10);
  Result<mesh::Mesh> m = upload::STLAsMesh(c, "file", "stl");
  if (!m) return Fail(Wrap(m.error()));
  // Checked before the caller goes on, so a cancelled task neither stores a mesh nor starts a
  // drawing.
  TESSIVAR_TRY(CheckCanceled(id));
  AddProgress(id, 50);
  return m;
}

// On an id that starts at zero, progress runs 10, 60, 90. The stream is prepared before the
// drawing starts, so a failure there leaves no thread behind.
Status parseSTLOld(Context& c) {
  const std::string id = TaskID(c);
  Result<mesh::Mesh> m = uploadedSTL(c, id);
  if (!m) return Fail(m.error());
  Result<reader::PartsReader> stream = m->RawReader();
  if (!stream) return Fail(Wrap(stream.error()));
  mlog::Add("STL", mlog::kNotice, "Returning mesh");
  StartPreview(*m, id);
  AddProgress(id, 30);
  return StreamReply(c, std::move(*stream));
}

Status parseSTL(Context& c, object::Store& store) {
  const std::string id = TaskID(c);
  Result<mesh::Mesh> m = uploadedSTL(c, id);
  if (!m) return Fail(m.error());
  Result<object::Object> added = store.Add(object::FormObject(c), &*m);
  if (!added) return Fail(Wrap(added.error()));
  // The reply is built from the record that Add returns, not from the form: Add sets the version
  // and gives a new UUID when the form has none.
  const object::Object& stored = *added;
  StartPreview(*m, id);
  AddProgress(id, 30);
  return c.JSONWith(200, [&](json::Writer& w) { field::Codec<object::Object>::Write(stored, w); });
}

Status previewMesh(Context& c) {
  const std::optional<std::filesystem::path> path = MeshPreview(c.Param("id"));
  if (!path) return Fail(server::HTTPError(404, "Not Found"));
  return c.File(*path);
}

// ":file" is a whole path in one encoded segment, decoded by the router. Only a file of the
// system's own folders is read; any other is answered as a file that cannot be opened.
Status serveSTL(Context& c) {
  const std::string given = c.Param("file");
  const std::optional<std::filesystem::path> file = ServedFile(given);
  if (!file)
    return Fail(Wrap(Error::Wrap("error opening file for reader ", SysError("open " + given + ": ", ENOENT))));
  Result<reader::OpenedFile> f = reader::FileReader(file->string());
  if (!f) return Fail(Wrap(f.error()));
  Result<stl::STL> model = stl::Parse(f->reader, f->size);
  if (!model) return Fail(Wrap(model.error()));
  // The cast picks the mesh base of the parsed model, so just that part is moved out; model must
  // not be read afterwards.
  mesh::Mesh m(std::move(static_cast<mesh::Mesh&>(*model)));
  m.SortByZ();
  Result<reader::PartsReader> stream = m.RawReader();
  if (!stream) return Fail(Wrap(stream.error()));
  return StreamReply(c, std::move(*stream));
}

Status echo(Context& c) {
  Result<mesh::Mesh> m = upload::AsMeshBuffer(c, "input");
  if (!m) return Fail(Wrap(m.error()));
  return MeshReply(c, std::span<const mesh::Mesh>(&*m, 1));
}

Status convertToIndexedBuffer(Context& c) {
  const std::string id = TaskID(c);
  // Sets the value instead of adding, so a reused id starts again at 10; the later steps of 10, 70
  // and 10 bring it to 100.
  SetProgress(id, 10);
  Result<mesh::Mesh> m = upload::AsMeshBuffer(c, "input");
  if (!m) return Fail(Wrap(m.error()));
  // The handler's one cancel check: a cancel that comes during the indexing below does not stop
  // it.
  TESSIVAR_TRY(CheckCanceled(id));
  AddProgress(id, 10);
  tri::Tris t = IndexedBuffer(*m);
  AddProgress(id, 70);
  Result<reader::PartsReader> stream = t.RawReader();
  if (!stream) return Fail(Wrap(stream.error()));
  AddProgress(id, 10);
  return StreamReply(c, std::move(*stream));
}

Status meshImgPreview(Context& c) {
  const std::string id = TaskID(c);
  AddProgress(id, 10);
  Result<mesh::Mesh> m = upload::AsMeshBuffer(c, "input");
  if (!m) return Fail(Wrap(m.error()));
  TESSIVAR_TRY(CheckCanceled(id));
  AddProgress(id, 50);
  StartPreview(*m, id);
  AddProgress(id, 30);
  return c.String(200, "OK");
}

}  // namespace

tri::Tris IndexedBuffer(const mesh::Mesh& m) {
  tri::Tris t = tri::Tris::New();
  const uint32_t n = m.Count();
  // Widened before use as a size: 3 times 2,000,000,000 triangles no longer fits in 32 bits. Two
  // triangles A B C and C B D, with corners in different cells, give the indices 0 1 2 2 1 3 and
  // four vertices.
  t.T.reserve(3 * size_t(n));
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t k = 0; k < 3; ++k) t.T.push_back(t.AddVertex(m.VertexAt(i, k)));
  t.QuickFinalize();
  return t;
}

void MeshRoutes(server::Group& g, object::Store& store) {
  // The handlers copy this pointer, so the store must outlive the routes.
  object::Store* s = &store;
  g.POST("/parse/stl", parseSTLOld);
  g.POST("/parse/mesh", [s](Context& c) { return parseSTL(c, *s); });
  g.GET("/preview/mesh/:id", previewMesh);
  g.POST("/serve/stl/:file", serveSTL);
  g.POST("/echo", echo);
  g.POST("/indexedbuffer", convertToIndexedBuffer);
  g.POST("/mesh/preview", meshImgPreview);
}

}  // namespace tessivar::editor
