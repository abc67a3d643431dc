#include "records/obj/obj.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "core/mlog/mlog.hpp"
#include "records/stl/text.hpp"

namespace tessivar::obj {
namespace {

Error lineError(uint64_t line, const std::string& what) {
  return Error("OBJ line " + std::to_string(line) + ": " + what);
}

}  // namespace

Result<OBJ> Parse(std::shared_ptr<reader::BufReader> r, int64_t) {
  OBJ o;
  static_cast<mesh::Mesh&>(o) = mesh::New();
  o.R = r;
  if (!r) return Error("no input");
  mlog::Add("OBJ", mlog::kNotice, "Start Reading ASCII OBJ File");
  std::vector<tri::Vertex> verts;
  std::string line;
  std::vector<std::string_view> f;
  for (uint64_t n = 1;; ++n) {
    auto more = r->ReadLine(line);  // a last line without a line feed is read too
    if (!more) {
      mlog::Add("OBJ", mlog::kError, "Reading OBJ failed", more.error().Message());
      break;
    }
    if (!*more) break;
    stl::text::Fields(line, f);
    if (f.empty()) continue;
    if (f[0] == "v") {
      if (f.size() < 4) return lineError(n, "a vertex needs three coordinates");
      const tri::Vertex v{stl::text::Float32(f[1]), stl::text::Float32(f[2]),
                          stl::text::Float32(f[3])};
      if (!std::isfinite(v.X) || !std::isfinite(v.Y) || !std::isfinite(v.Z))
        return lineError(n, "coordinate is not finite");
      if (verts.size() == UINT32_MAX) return lineError(n, "too many vertices");
      verts.push_back(v);
      o.Update(v.X, v.Y, v.Z);
    } else if (f[0] == "f") {
      if (f.size() < 4) return lineError(n, "a face needs three vertex references");
      tri::Vertex c[3];
      for (int k = 0; k < 3; ++k) {
        const std::string_view ref = f[1 + k].substr(0, f[1 + k].find('/'));
        int64_t id = 0;
        if (!stl::text::Int64(ref, id))
          return lineError(n, "vertex reference \"" + std::string(f[1 + k]) + "\" is not a number");
        if (id < 1 || uint64_t(id) > verts.size())
          return lineError(n, "face references vertex " + std::to_string(id) + " of " +
                                  std::to_string(verts.size()));
        c[k] = verts[size_t(id - 1)];
      }
      o.InsertTri(c[0], c[1], c[2]);
    }
  }
  o.Finalized();
  return o;
}

}  // namespace tessivar::obj
