/*
 * Turns a path and a type word into a mesh: the file is opened, one parser is picked by the word,
 * and a parse error or a mesh without vertices becomes an error.
 */
#include "records/threed/threed.hpp"

#include "core/reader/reader.hpp"
#include "records/obj/obj.hpp"
#include "records/stl/stl.hpp"
#include "records/threemf/threemf.hpp"

namespace tessivar::threed {

Result<mesh::Mesh> LoadType(const std::string& path, const std::string& type) {
  mesh::Mesh m = mesh::New();
  auto f = reader::FileReader(path);
  if (!f) return Error::Wrap("error reading file: ", f.error());
  Status st;
  if (type == "stl") {
    auto r = stl::Parse(f->reader, f->size);
    // Only the Mesh base of the parser's record is moved into m. A failure is kept in st, so the
    // file is let go before the returns below.
    if (r) m = std::move(static_cast<mesh::Mesh&>(*r)); else st = r.error();
  } else if (type == "3mf") {
    auto r = threemf::Parse(f->reader, f->size);
    if (r) m = std::move(static_cast<mesh::Mesh&>(*r)); else st = r.error();
  } else if (type == "obj") {
    auto r = obj::Parse(f->reader, f->size);
    if (r) m = std::move(static_cast<mesh::Mesh&>(*r)); else st = r.error();
  }
  f->file.reset();
  if (!st) return Error::Wrap("error reading file: ", st.error());
  if (m.VertexCount() == 0) return Error(ErrorKind::kBadInput, "empty " + type + " mesh structure");
  return m;
}

}  // namespace tessivar::threed
