// Feeds arbitrary bytes to the STL and OBJ readers (the first byte picks the reader and
// whether the size is told). Whatever they accept must hold the container's invariants: every
// index names a stored vertex, every coordinate is finite and inside the mesh's box,
// each triangle starts at its lowest vertex.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "core/mlog/mlog.hpp"
#include "core/reader/bufio.hpp"
#include "records/obj/obj.hpp"
#include "records/stl/stl.hpp"

using namespace tessivar;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void checkMesh(const mesh::Mesh& m) {
  const auto& t = *m.Tris;
  check(!t.Building());
  check(t.T.size() % 3 == 0);
  for (uint32_t i : t.T) check(i < t.V.size());
  const auto& b = *m.Boundaries;
  for (const auto& v : t.V) {
    check(std::isfinite(v.X) && std::isfinite(v.Y) && std::isfinite(v.Z));
    check(b.XMin <= v.X && v.X <= b.XMax && b.YMin <= v.Y && v.Y <= b.YMax && b.ZMin <= v.Z &&
          v.Z <= b.ZMax);
  }
  // Lowest vertex first, up to the de-duplication grid: a vertex stands for every point of
  // its 0.00001 mm cell, and cells saturate beyond about 21 m.
  for (uint32_t i = 0; i < t.Count(); ++i) {
    const auto z = t.TriZ(i);
    if (std::fabs(z[0]) > 20000 || std::fabs(z[1]) > 20000 || std::fabs(z[2]) > 20000) continue;
    check(z[0] <= z[1] + 2e-5f && z[0] <= z[2] + 2e-5f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mlog::SetSink([](std::string_view) {});  // the readers log every parse
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  // Small buffers make the readers cross buffer edges often.
  auto r = std::make_shared<reader::BufReader>(reader::BufReader::FromBytes(bytes, 64 + mode % 64));
  const int64_t told = (mode & 0x80) ? int64_t(bytes.size()) : 0;
  if (mode & 1) {
    auto o = obj::Parse(r, told);
    if (o) checkMesh(*o);
  } else {
    auto s = stl::Parse(r, told);
    if (s) checkMesh(*s);
  }
  return 0;
}
