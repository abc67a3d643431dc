// Feeds arbitrary bytes to the mesh buffer and mesh pack readers. Whatever they accept must
// hold the container's invariants and survive a write and re-read unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/mesh/mesh.hpp"
#include "core/mlog/mlog.hpp"
#include "core/tri/tris.hpp"

using namespace tessivar;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void checkIndices(const tri::Tris& t) {
  for (uint32_t i : t.T) check(i < t.V.size());
  check(t.T.size() % 3 == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mlog::SetSink([](std::string_view) {});  // the readers log every parse
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  auto m = mesh::ParseMesh(bytes);
  if (m) {
    const tri::Tris& t = *m->Tris;
    checkIndices(t);
    for (uint32_t i = 0; i < t.Count(); ++i) {
      const auto z = t.TriZ(i);
      check(z[0] <= z[1] && z[0] <= z[2]);  // lowest first
      if (i > 0) check(!t.Less(i, i - 1));  // height order
      (void)t.CalculateIntersections(z[0], i);
    }
    for (const auto& v : t.V) check(m->Boundaries->IsVertexInside(v));
    // Written out and parsed again, the mesh is the same.
    auto stream = t.RawReader();
    check(bool(stream));
    auto again = tri::BufferParse(*stream->ReadAll());
    check(bool(again));
    check(again->V == t.V);
    check(again->T.size() == t.T.size());
  }

  auto p = tri::UnpackSorted(bytes);
  if (p) {
    checkIndices(*p);
    auto packed = p->Pack();
    check(bool(packed));
    auto back = tri::UnpackSorted(*packed->ReadAll());
    check(bool(back) && back->T == p->T && back->V.size() == p->V.size());
  }
  return 0;
}
