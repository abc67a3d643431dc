// 3MF output through lib3mf: one mesh object holding the triangles and one build item.

#include <cstring>
#include <unordered_map>

#include "core/tri/lib3mf_handle.hpp"
#include "core/tri/tris.hpp"

namespace tessivar::tri {

namespace {

using namespace NMR;

using lib3mf::Handle;

// The error text is asked of the object the failed call worked on; when creating the model fails
// there is none yet, hence nullptr there.
Error lib3mfError(PLib3MFBase* instance, LIB3MFRESULT rc, const char* what) {
  return Error(lib3mf::ErrorText(instance, rc, what));
}

// Only spreads keys over buckets; the map still compares all three words, so a collision costs
// time but never merges different vertices.
struct BitsHash {
  size_t operator()(const std::array<uint32_t, 3>& k) const {
    uint64_t h = k[0] * 0x9E3779B97F4A7C15ull;
    h ^= k[1] * 0xC2B2AE3D27D4EB4Full;
    h ^= k[2] * 0x165667B19E3779F9ull;
    return size_t(h ^ (h >> 31));
  }
};

}  // namespace

Status Tris::Save3MF(const std::string& path) const {
  Handle model;
  LIB3MFRESULT rc = lib3mf_createmodel(&model.p);
  if (rc != LIB3MF_OK) return lib3mfError(nullptr, rc, "create model");
  Handle object;
  rc = lib3mf_model_addmeshobject(model.p, &object.p);
  if (rc != LIB3MF_OK) return lib3mfError(model.p, rc, "add mesh object");

  // Merge equal vertices (bit for bit) in the order the triangles name them.
  std::vector<MODELMESHVERTEX> verts;
  std::vector<MODELMESHTRIANGLE> tris(Count());
  // Keys are raw float bits, so 0.0 and -0.0 stay separate vertices.
  std::unordered_map<std::array<uint32_t, 3>, DWORD, BitsHash> seen;
  // There are at most V.size() different vertices, so the map does not rehash while filling.
  seen.reserve(V.size());
  for (uint32_t i = 0; i < Count(); ++i) {
    const auto t = Tri(i);
    for (int k = 0; k < 3; ++k) {
      std::array<uint32_t, 3> bits;
      // Copies X, Y and Z as 12 bytes, which relies on Vertex being three adjacent floats.
      std::memcpy(bits.data(), &t[k], 12);
      // Offers the next free index, which is kept only if the vertex is new. A first triangle with
      // distinct corners gets 0, 1, 2; a second one sharing two of them adds only 3.
      auto [it, added] = seen.try_emplace(bits, DWORD(verts.size()));
      if (added) verts.push_back(MODELMESHVERTEX{{t[k].X, t[k].Y, t[k].Z}});
      tris[i].m_nIndices[k] = it->second;
    }
  }
  // The vertices come from walking the triangles, so entries of V that no triangle names are not
  // written.
  rc = lib3mf_meshobject_setgeometry(object.p, verts.data(), DWORD(verts.size()), tris.data(),
                                     DWORD(tris.size()));
  if (rc != LIB3MF_OK) return lib3mfError(object.p, rc, "set geometry");
  Handle item;
  rc = lib3mf_model_addbuilditem(model.p, object.p, nullptr, &item.p);
  if (rc != LIB3MF_OK) return lib3mfError(model.p, rc, "add build item");
  Handle writer;
  rc = lib3mf_model_querywriter(model.p, "3mf", &writer.p);
  if (rc != LIB3MF_OK) return lib3mfError(model.p, rc, "create writer");
  rc = lib3mf_writer_writetofileutf8(writer.p, path.c_str());
  if (rc != LIB3MF_OK) return lib3mfError(writer.p, rc, "write");
  return Ok();
}

}  // namespace tessivar::tri
