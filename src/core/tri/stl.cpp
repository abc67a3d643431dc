// Binary STL as written here: 80 zero bytes, the u32 triangle count, then 50 bytes a triangle
// (a zero normal, the three vertices in stored order, a zero attribute count).
#include <cstring>

#include "core/os/os.hpp"
#include "core/reader/reader.hpp"
#include "core/tri/tris.hpp"

namespace tessivar::tri {

namespace {

// Triangle i starts at byte kHeader + kRecord * i, so triangle 2 starts at 84 + 100 = 184.
constexpr size_t kHeader = 84, kRecord = 50;

// Sets all 50 bytes of rec, so callers may pass an uninitialised buffer and reuse it. Corner k
// starts at byte 12 + 12 * k, which puts the last corner at 36 to 47, just before the attribute
// count.
void putRecord(char* rec, const Vertex& a, const Vertex& b, const Vertex& c) {
  std::memset(rec, 0, 12);
  const Vertex* vs[3] = {&a, &b, &c};
  for (int k = 0; k < 3; ++k) {
    reader::PutFloat32(rec + 12 + 12 * k, vs[k]->X);
    reader::PutFloat32(rec + 16 + 12 * k, vs[k]->Y);
    reader::PutFloat32(rec + 20 + 12 * k, vs[k]->Z);
  }
  rec[48] = rec[49] = 0;
}

void putHeader(char* h, uint32_t count) {
  std::memset(h, 0, 80);
  reader::PutUInt32(h + 80, count);
}

// A list may repeat triangles, so its length is not bounded by Count() and must be checked against
// the 32-bit count field.
Result<uint32_t> listCount(size_t n) {
  if (n > UINT32_MAX) return Fail("too many triangles for binary STL");
  return uint32_t(n);
}

// Creates or truncates path for writing (0666 before the umask).
Result<reader::File> create(const std::string& path) {
  auto f = os::OpenFile(path, os::Open::kWrite | os::Open::kCreate | os::Open::kTruncate, 0666);
  if (!f) return os::Named("open " + path + ": ", f.error());
  return f;
}

// Closes explicitly because the system may report a delayed write error only at close.
Status closeFile(reader::File& f, const std::string& path) {
  auto st = f.Close();
  if (!st) return Error::Wrap("close " + path + ": ", st.error());
  return Ok();
}

template <typename Out>
Out buildSTL(const Tris& t) {
  // The size is computed in size_t: 50 * n would wrap in 32 bits from 85,899,346 triangles on.
  const uint32_t n = t.Count();
  Out out(kHeader + kRecord * size_t(n), 0);
  char* p = reinterpret_cast<char*>(out.data());
  putHeader(p, n);
  for (uint32_t i = 0; i < n; ++i) {
    const auto tri = t.Tri(i);
    putRecord(p + kHeader + kRecord * size_t(i), tri[0], tri[1], tri[2]);
  }
  return out;
}

}  // namespace

Status Tris::WriteBinaryTriangle(reader::BufWriter& w) const {
  char rec[kRecord];
  const uint32_t n = Count();
  for (uint32_t i = 0; i < n; ++i) {
    const auto t = Tri(i);
    putRecord(rec, t[0], t[1], t[2]);
    w.Write(rec, kRecord);
  }
  return w.Flush();
}

Status Tris::WriteSTL(reader::BufWriter& w) const {
  char h[kHeader];
  putHeader(h, Count());
  w.Write(h, kHeader);
  return WriteBinaryTriangle(w);
}

Status Tris::WritePartialSTL(reader::BufWriter& w, std::span<const uint32_t> list) const {
  // The length is checked before the first write, so a list that is too long leaves w untouched.
  auto n = listCount(list.size());
  if (!n) return n.error();
  char h[kHeader];
  putHeader(h, *n);
  w.Write(h, kHeader);
  if (!w.Err()) return w.Err();
  char rec[kRecord];
  // Each number must name an existing triangle, since Tri throws otherwise, by which time the
  // header has already been handed to w.
  for (uint32_t i : list) {
    const auto t = Tri(i);
    putRecord(rec, t[0], t[1], t[2]);
    w.Write(rec, kRecord);
  }
  return w.Flush();
}

Status Tris::SaveSTL(const std::string& path) const {
  // Opening truncates, so the earlier contents of path are lost even if a later write fails.
  auto f = create(path);
  if (!f) return f.error();
  reader::BufWriter w = reader::BufWriter::ToFd(f->Fd(), 4096);
  auto st = WriteSTL(w);
  if (!st) return Error::Wrap("write " + path + ": ", st.error());
  return closeFile(*f, path);
}

Status Tris::SavePartialSTL(const std::string& path, std::span<const uint32_t> list) const {
  auto f = create(path);
  if (!f) return Error::Wrap("cannot open the file ", f.error());
  reader::BufWriter w = reader::BufWriter::ToFd(f->Fd(), 4096);
  auto st = WritePartialSTL(w, list);
  if (!st) return Error::Wrap("write " + path + ": ", st.error());
  return closeFile(*f, path);
}

Result<std::string> Tris::STLBlob() const { return buildSTL<std::string>(*this); }

Result<std::vector<uint8_t>> Tris::AsBinary() const { return buildSTL<std::vector<uint8_t>>(*this); }

}  // namespace tessivar::tri
