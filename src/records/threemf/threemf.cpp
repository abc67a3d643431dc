/*
 * Turns the bytes of a 3MF package into one set of triangles, with two decoders tried in turn.
 * Parse gathers the whole input in memory and ParseBytes hands it to decodeStrict, after which
 * convert copies the triangles out of the lib3mf model. If lib3mf refuses the package, or convert
 * succeeds but yields nothing, fallback unzips the same bytes and scans the model parts as text.
 * Both ways check a mesh completely before inserting its triangles, and finalize the result once,
 * after the last insert. Reasons for a failure travel back as strings, in why and fault.
 */
#include "records/threemf/threemf.hpp"

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "core/mlog/mlog.hpp"
#include "core/tri/lib3mf_handle.hpp"
#include "records/stl/text.hpp"
#include "records/unzip/unzip.hpp"

#if defined(__SANITIZE_ADDRESS__)
// The test has two forms because some compilers define a macro for the address sanitizer and
// others answer through __has_feature, which is nested so that it is used only where it exists.
#define TESSIVAR_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSIVAR_LSAN 1
#endif
#endif
#ifdef TESSIVAR_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace tessivar::threemf {
namespace {

using namespace NMR;

using tri::lib3mf::Handle;

std::string lib3mfText(PLib3MFBase* instance, LIB3MFRESULT rc, const char* what) {
  return tri::lib3mf::ErrorText(instance, rc, what);
}

bool finite(const tri::Vertex& v) {
  return std::isfinite(v.X) && std::isfinite(v.Y) && std::isfinite(v.Z);
}

// Decodes with lib3mf in strict mode; false with the reason when the package is refused.
bool decodeStrict(std::string_view data, PLib3MFModel*& model, std::string& why) {
  // model refers to the pointer inside the caller's Handle, so convert can still use the model
  // after this function has returned.
  LIB3MFRESULT rc = lib3mf_createmodel(&model);
  if (rc != LIB3MF_OK) {
    why = lib3mfText(nullptr, rc, "create model");
    return false;
  }
  Handle reader;
  rc = lib3mf_model_queryreader(model, "3mf", &reader.p);
  if (rc != LIB3MF_OK) {
    why = lib3mfText(model, rc, "create reader");
    return false;
  }
  // Strict mode is a setting of the reader and has to be on before the read below.
  lib3mf_reader_setstrictmodeactive(reader.p, true);
#ifdef TESSIVAR_LSAN
  // lib3mf 1.8 leaves the zip entries it reads unreleased (a few hundred bytes a package):
  // the library's leak, kept out of the sanitizer builds' reports.
  __lsan::ScopedDisabler lsanOff;
#endif
  // lib3mf reads but does not change the buffer.
  rc = lib3mf_reader_readfrombuffer(reader.p, reinterpret_cast<BYTE*>(const_cast<char*>(data.data())),
                                    data.size());
  if (rc != LIB3MF_OK) {
    why = lib3mfText(reader.p, rc, "read");
    return false;
  }
  return true;
}

// Adds every mesh object's triangles; false with the reason when the walk fails.
bool convert(PLib3MFModel* model, MF3& out, std::string& why) {
  Handle it;
  LIB3MFRESULT rc = lib3mf_model_getmeshobjects(model, &it.p);
  if (rc != LIB3MF_OK) {
    why = lib3mfText(model, rc, "list mesh objects");
    return false;
  }
  std::vector<MODELMESHVERTEX> verts;
  std::vector<MODELMESHTRIANGLE> tris;
  for (;;) {
    // The iterator starts before the first object, so it is moved once before each getcurrent, the
    // first included.
    BOOL next = false;
    rc = lib3mf_resourceiterator_movenext(it.p, &next);
    if (rc != LIB3MF_OK) {
      why = lib3mfText(it.p, rc, "walk objects");
      return false;
    }
    if (!next) break;
    Handle obj;
    rc = lib3mf_resourceiterator_getcurrent(it.p, &obj.p);
    if (rc != LIB3MF_OK) {
      why = lib3mfText(it.p, rc, "get object");
      return false;
    }
    DWORD nv = 0, nt = 0;
    if ((rc = lib3mf_meshobject_getvertexcount(obj.p, &nv)) != LIB3MF_OK ||
        (rc = lib3mf_meshobject_gettrianglecount(obj.p, &nt)) != LIB3MF_OK) {
      why = lib3mfText(obj.p, rc, "count mesh");
      return false;
    }
    verts.resize(nv);
    tris.resize(nt);
    DWORD got = 0;
    // An object without vertices skips the call, since data() of an empty vector may be null;
    // triangles are treated the same way below.
    if (nv > 0 && (rc = lib3mf_meshobject_getvertices(obj.p, verts.data(), nv, &got)) != LIB3MF_OK) {
      why = lib3mfText(obj.p, rc, "get vertices");
      return false;
    }
    if (nt > 0 &&
        (rc = lib3mf_meshobject_gettriangleindices(obj.p, tris.data(), nt, &got)) != LIB3MF_OK) {
      why = lib3mfText(obj.p, rc, "get triangles");
      return false;
    }
    // The object is checked whole first, so a bad one adds nothing.
    for (const auto& t : tris)
      for (int k = 0; k < 3; ++k)
        if (t.m_nIndices[k] >= nv) {
          why = "triangle names vertex " + std::to_string(t.m_nIndices[k]) + " of " +
                std::to_string(nv);
          return false;
        }
    // Every vertex is tested, even one that no triangle names, so a single NaN or infinity refuses
    // the object. Objects added earlier stay in out.
    for (const auto& v : verts)
      if (!finite({v.m_fPosition[0], v.m_fPosition[1], v.m_fPosition[2]})) {
        why = "vertex coordinate is not finite";
        return false;
      }
    // From here the indices are known to be below nv, so verts can be read without a further
    // check. InsertTri takes positions, not indices.
    for (const auto& t : tris) {
      tri::Vertex c[3];
      for (int k = 0; k < 3; ++k) {
        const auto& p = verts[t.m_nIndices[k]].m_fPosition;
        c[k] = {p[0], p[1], p[2]};
      }
      out.InsertTri(c[0], c[1], c[2]);
    }
  }
  return true;
}

// The value of attribute name in one element's text (up to its ">"): double or single
// quotes, any order. false when absent.
bool attribute(std::string_view elem, std::string_view name, std::string_view& value) {
  size_t from = 0;
  for (;;) {
    const size_t at = elem.find(name, from);
    if (at == std::string_view::npos) return false;
    from = at + 1;
    // A hit counts only at the start of the text or after a blank. Looking for x in max="9" x="1",
    // the hit inside max is passed over and the search goes on one character later.
    if (at > 0 && !stl::text::isBlank(elem[at - 1])) continue;
    size_t i = at + name.size();
    while (i < elem.size() && stl::text::isBlank(elem[i])) ++i;
    // This also turns down longer names: looking for v1 in v10="4" v1="5", the first hit is
    // followed by 0 and not by an equals sign.
    if (i >= elem.size() || elem[i] != '=') continue;
    ++i;
    while (i < elem.size() && stl::text::isBlank(elem[i])) ++i;
    if (i >= elem.size() || (elem[i] != '"' && elem[i] != '\'')) continue;
    const char q = elem[i];
    const size_t end = elem.find(q, i + 1);
    // A value whose quote is never closed counts as absent.
    if (end == std::string_view::npos) return false;
    value = elem.substr(i + 1, end - i - 1);
    return true;
  }
}

// A float value for the fallback: the whole text must be a finite number.
bool parseCoord(std::string_view s, float& v) {
  while (!s.empty() && stl::text::isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && stl::text::isBlank(s.back())) s.remove_suffix(1);
  // std::from_chars accepts a minus sign but no plus sign, so +1.5 is cut to 1.5 first.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  // from_chars stops at the first character it cannot use, so the end is compared to refuse text
  // like 1.5mm. It also reads inf and nan, which isfinite turns down.
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size() && std::isfinite(v);
}

// The text of each element named tag in piece ("<tag " up to the next ">").
template <typename F>
void elements(std::string_view piece, std::string_view tag, F&& f) {
  // The tag carries its trailing blank, which keeps "<triangle " from matching the enclosing
  // <triangles> element. It also means that the text handed to f starts right at the first
  // attribute.
  size_t at = piece.find(tag);
  while (at != std::string_view::npos) {
    const size_t b = at + tag.size();
    const size_t next = piece.find(tag, b);
    size_t end = piece.find('>', b);
    // An element that lacks its closing bracket ends where the next one starts, or at the end of
    // the piece, so it cannot take attributes from its neighbour.
    if (end == std::string_view::npos || (next != std::string_view::npos && end > next))
      end = next == std::string_view::npos ? piece.size() : next;
    f(piece.substr(b, end - b));
    at = next;
  }
}

// Reads the meshes of one model part; the first fault met is kept in fault.
void decodeText(std::string_view text, MF3& out, std::string& fault) {
  size_t at = text.find("<mesh>");
  while (at != std::string_view::npos) {
    const size_t b = at + 6;
    const size_t next = text.find("<mesh>", b);
    // A piece runs to the next mesh or to the end of the text. Vertex numbers start again at 0 in
    // each mesh, so verts and ids are built anew for every piece.
    const std::string_view piece =
        text.substr(b, (next == std::string_view::npos ? text.size() : next) - b);
    at = next;

    std::vector<tri::Vertex> verts;
    bool bad = false;
    elements(piece, "<vertex ", [&](std::string_view e) {
      // elements has no way to stop early, so after the first fault the remaining calls do
      // nothing.
      if (bad) return;
      std::string_view xs, ys, zs;
      tri::Vertex v;
      const bool hx = attribute(e, "x", xs), hy = attribute(e, "y", ys), hz = attribute(e, "z", zs);
      if (!hx || !hy || !hz || !parseCoord(xs, v.X) || !parseCoord(ys, v.Y) || !parseCoord(zs, v.Z)) {
        mlog::Add("3MF", mlog::kError, "Invalid vertex", xs, ys, zs, e);
        if (fault.empty()) fault = "vertex " + std::to_string(verts.size()) + " has an invalid value";
        bad = true;
        return;
      }
      verts.push_back(v);
    });
    if (bad) continue;  // none of this mesh's triangles

    std::vector<uint32_t> ids;
    elements(piece, "<triangle ", [&](std::string_view e) {
      if (bad) return;
      std::string_view vs[3];
      const char* names[3] = {"v1", "v2", "v3"};
      for (int k = 0; k < 3; ++k) {
        // The index is parsed as signed, so a negative number is seen as such and refused before
        // the unsigned comparison with the vertex count.
        int64_t id = -1;
        if (!attribute(e, names[k], vs[k]) || !stl::text::Int64(vs[k], id) || id < 0 ||
            uint64_t(id) >= verts.size()) {
          mlog::Add("3MF", mlog::kError, "Invalid triangle", vs[0], vs[1], vs[2], e);
          if (fault.empty())
            fault = "triangle " + std::to_string(ids.size() / 3) + " names vertex \"" +
                    std::string(vs[k]) + "\" of " + std::to_string(verts.size());
          bad = true;
          return;
        }
        // Three ids are stored for each triangle, so ids.size() / 3 is the number of the current
        // one, counted from 0. If the second index of triangle 2 is bad, ids holds 7 entries and 7
        // / 3 gives 2.
        ids.push_back(uint32_t(id));
      }
    });
    if (bad) continue;
    // Triangles are inserted only once the whole mesh has been read, so a bad mesh adds none while
    // the other meshes still count.
    for (size_t i = 0; i + 2 < ids.size(); i += 3)
      out.InsertTri(verts[ids[i]], verts[ids[i + 1]], verts[ids[i + 2]]);
  }
}

// Reads the package without lib3mf: each model part under 3D/ is unpacked and scanned by
// decodeText. A part that cannot be read is logged and skipped, and the rest are still tried.
Result<MF3> fallback(std::string_view data) {
  mlog::Add("3MF", mlog::kWarning, "Custom 3MF decoder deployed");
  MF3 out;
  static_cast<mesh::Mesh&>(out) = mesh::New();
  auto zip = unzip::Archive::FromBytes(data);
  if (!zip) {
    mlog::Add("3MF", mlog::kError, "Cannot read file", zip.error().Message());
    return Error(ErrorKind::kBadInput, "cannot read 3MF package: " + zip.error().Message());
  }
  std::string fault;
  for (const auto& m : zip->Members()) {
    if (!m.Name.starts_with("3D/") || !m.Name.ends_with(".model")) continue;
    auto text = zip->ReadAll(m, kMaxModelPart);
    if (!text) {
      mlog::Add("3MF", mlog::kError, "Cannot read file", m.Name, text.error().Message());
      if (fault.empty()) fault = text.error().Message();
      continue;
    }
    decodeText(*text, out, fault);
  }
  out.Finalized();
  out.CalcBoundaries();
  // A fault becomes an error only if no mesh was usable. With one good mesh and one bad one the
  // good one is returned, and the fault is left to the log.
  if (out.IsEmpty() && !fault.empty()) return Error(ErrorKind::kBadInput, "damaged 3MF package: " + fault);
  return out;
}

}  // namespace

Result<MF3> ParseBytes(std::string_view data) {
  MF3 out;
  static_cast<mesh::Mesh&>(out) = mesh::New();
  Handle model;
  std::string why;
  if (!decodeStrict(data, model.p, why)) {
    mlog::Add("3MF", mlog::kError, "Cannot 3MF using standard decoder", why);
    return fallback(data);
  }
  const bool ok = convert(model.p, out, why);
  out.Finalized();
  out.CalcBoundaries();
  if (!ok) {
    mlog::Add("3MF", mlog::kError, "Cannot convert to triangles buffer", why);
    // Objects converted before the failure are kept and returned as a result; the reason goes to
    // the log only.
    return out;
  }
  if (out.Count() == 0) return fallback(data);
  return out;
}

Result<MF3> Parse(std::shared_ptr<reader::BufReader> r, int64_t size) {
  if (!r) return Error(ErrorKind::kBadInput, "no input");
  std::string data;
  // size only sets the first reservation, capped at 1 GiB so that a huge stated size does not
  // claim that much memory. Zero or a negative size reserves nothing, and the loop reads to the
  // end regardless.
  if (size > 0) data.reserve(size_t(std::min<int64_t>(size, int64_t(kMaxModelPart))));
  char buf[65536];
  for (;;) {
    auto got = r->Read(buf, sizeof buf);
    if (!got) {
      mlog::Add("3MF", mlog::kError, "Cannot read file", got.error().Message());
      return Error("cannot read 3MF data: " + got.error().Message());
    }
    if (*got == 0) break;
    data.append(buf, *got);
  }
  // data has to live until this call returns, because the zip archive opened in fallback reads
  // from these bytes without owning them.
  return ParseBytes(data);
}

}  // namespace tessivar::threemf
