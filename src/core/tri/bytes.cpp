// The mesh buffer and the mesh pack: the forms in which meshes travel to and from the web
// application and are stored. Little-endian: u32 L1, L1 bytes of u32 indices, u32 L2, L2
// bytes of f32 vertices (X, Y, Z); in the pack both blobs are raw DEFLATE streams.
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/base/file.hpp"
#include "core/os/os.hpp"
#include "core/compress/compress.hpp"
#include "core/mlog/mlog.hpp"
#include "core/reader/reader.hpp"
#include "core/tri/tris.hpp"

namespace tessivar::tri {

namespace {

using compress::Deflate;
using compress::Inflate;

constexpr bool kLittle = std::endian::native == std::endian::little;

std::string indexBlob(const std::vector<uint32_t>& t) {
  std::string out(t.size() * 4, '\0');
  if constexpr (kLittle) {
    if (!t.empty()) std::memcpy(out.data(), t.data(), out.size());
  } else {
    for (size_t k = 0; k < t.size(); ++k) reader::PutUInt32(out.data() + 4 * k, t[k]);
  }
  return out;
}

std::string vertexBlob(const std::vector<Vertex>& v) {
  std::string out(v.size() * 12, '\0');
  if constexpr (kLittle) {
    if (!v.empty()) std::memcpy(out.data(), v.data(), out.size());
  } else {
    for (size_t k = 0; k < v.size(); ++k) {
      reader::PutFloat32(out.data() + 12 * k, v[k].X);
      reader::PutFloat32(out.data() + 12 * k + 4, v[k].Y);
      reader::PutFloat32(out.data() + 12 * k + 8, v[k].Z);
    }
  }
  return out;
}

Result<reader::PartsReader> partsOf(std::string index, std::string vertex, uint32_t tris,
                                    uint32_t verts) {
  if (index.size() > UINT32_MAX || vertex.size() > UINT32_MAX)
    return Fail("mesh too large for the mesh buffer form");
  const uint64_t total = uint64_t(index.size()) + vertex.size() + 8;
  std::vector<std::shared_ptr<const std::string>> parts;
  parts.push_back(std::make_shared<const std::string>(reader::UInt32ToStr(uint32_t(index.size()))));
  parts.push_back(std::make_shared<const std::string>(std::move(index)));
  parts.push_back(std::make_shared<const std::string>(reader::UInt32ToStr(uint32_t(vertex.size()))));
  parts.push_back(std::make_shared<const std::string>(std::move(vertex)));
  mlog::Add("Tri", mlog::kDebug, "Data prepared", tris, verts, total);
  return reader::PartsReader(std::move(parts));
}

// Decodes an index blob (whole triangles) and a vertex blob (whole vertices) and checks that
// every index names a vertex. what names the form in the error texts.
Status decode(std::string_view index, std::string_view vertex, Tris& out, const char* what) {
  if (index.size() % 12 != 0)
    return Error(ErrorKind::kBadInput, std::string(what) + " index block of " + std::to_string(index.size()) +
                 " bytes is not a whole number of triangles (12 bytes each)");
  if (vertex.size() % 12 != 0)
    return Error(ErrorKind::kBadInput, std::string(what) + " vertex block of " + std::to_string(vertex.size()) +
                 " bytes is not a whole number of vertices (12 bytes each)");
  out.T.resize(index.size() / 4);
  if constexpr (kLittle) {
    if (!index.empty()) std::memcpy(out.T.data(), index.data(), index.size());
  } else {
    for (size_t k = 0; k < out.T.size(); ++k) out.T[k] = reader::BytesToUInt32(index.data() + 4 * k);
  }
  out.V = BytesArrayToVertex(vertex);
  const size_t nv = out.V.size();
  // One branch-free pass for the common case; the offender is looked up only on failure.
  uint32_t maxIndex = 0;
  for (uint32_t i : out.T) maxIndex = std::max(maxIndex, i);
  if (!out.T.empty() && maxIndex >= nv) {
    for (size_t k = 0; k < out.T.size(); ++k) {
      if (out.T[k] >= nv)
        return Error(ErrorKind::kBadInput, std::string(what) + " triangle " + std::to_string(k / 3) + " names vertex " +
                     std::to_string(out.T[k]) + " of " + std::to_string(nv));
    }
  }
  return Ok();
}

struct Frame {
  std::string_view index, vertex;
  uint64_t size;
};

// Splits one mesh at the start of b by its two length words, all checks in 64 bits.
Result<Frame> frame(std::string_view b, const char* what) {
  if (b.size() < 4)
    return Fail(ErrorKind::kBadInput, std::string(what) + " of " + std::to_string(b.size()) +
                " bytes is too short for its index length");
  const uint64_t l1 = reader::BytesToUInt32(b.data());
  if (8 + l1 > b.size())
    return Fail(ErrorKind::kBadInput, std::string(what) + " of " + std::to_string(b.size()) +
                " bytes is too short for its index block of " +
                std::to_string(l1) + " bytes");
  const uint64_t l2 = reader::BytesToUInt32(b.data() + 4 + l1);
  if (8 + l1 + l2 > b.size())
    return Fail(ErrorKind::kBadInput, std::string(what) + " of " + std::to_string(b.size()) +
                " bytes is too short for its vertex block of " +
                std::to_string(l2) + " bytes");
  return Frame{b.substr(4, l1), b.substr(8 + l1, l2), 8 + l1 + l2};
}

}  // namespace

std::vector<Vertex> BytesArrayToVertex(std::string_view bytes) {
  std::vector<Vertex> v(bytes.size() / 12);
  if constexpr (kLittle) {
    if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * 12);
  } else {
    for (size_t k = 0; k < v.size(); ++k) {
      const char* p = bytes.data() + 12 * k;
      v[k] = {reader::BytesToFloat32(p), reader::BytesToFloat32(p + 4), reader::BytesToFloat32(p + 8)};
    }
  }
  return v;
}

std::pair<std::string, std::string> Tris::Binary() const { return {indexBlob(T), vertexBlob(V)}; }

Result<std::pair<std::string, std::string>> Tris::CompressBinary() const {
  auto idx = Deflate(indexBlob(T), 1);
  if (!idx) return Error::Wrap("cannot compress ", idx.error());
  auto vtx = Deflate(vertexBlob(V), 1);
  if (!vtx) return Error::Wrap("cannot compress ", vtx.error());
  return std::make_pair(std::move(*idx), std::move(*vtx));
}

Result<reader::PartsReader> Tris::RawReader() const {
  return partsOf(indexBlob(T), vertexBlob(V), Count(), VertexCount());
}

Result<reader::PartsReader> Tris::Pack() const {
  auto blobs = CompressBinary();
  if (!blobs) return Error::Wrap("cannot compress data ", blobs.error());
  return partsOf(std::move(blobs->first), std::move(blobs->second), Count(), VertexCount());
}

Status Tris::WritePack(const std::string& path) const {
  auto stream = Pack();
  if (!stream) return Error::Wrap("cannot compress mesh ", stream.error());
  // A temporary beside the target, renamed into place once complete: a failed write never
  // leaves a truncated stored mesh behind.
  static std::atomic<uint64_t> seq{0};
  const std::string tmp = path + ".tmp" + std::to_string(os::ProcessId()) + "-" + std::to_string(seq++);
  auto opened = os::OpenFile(tmp, os::Open::kReadWrite | os::Open::kCreate | os::Open::kExclusive, 0666);
  if (!opened) return Error::Wrap("cannot create file ", os::Named("open " + path + ": ", opened.error()));
  reader::File file = std::move(*opened);
  Status st = Ok();
  for (const auto& part : stream->Parts()) {
    st = WriteAll(file.Fd(), part->data(), part->size(), path);
    if (!st) break;
  }
  if (st) st = file.Close();
  if (st) {
    if (auto r = os::Rename(tmp, path); !r) st = os::Named("rename " + path + ": ", r.error());
  }
  if (!st) {
    (void)file.Close();
    (void)os::Remove(tmp);
    return Error::Wrap("cannot write to file ", st.error());
  }
  return Ok();
}

Result<Tris> BufferParse(std::string_view bytes, size_t* used) {
  auto f = frame(bytes, "mesh buffer");
  if (!f) return std::move(f).error();
  if (f->index.size() % 12 != 0)
    return Fail(ErrorKind::kBadInput, "mesh buffer index block of " + std::to_string(f->index.size()) +
                " bytes is not a whole number of triangles (12 bytes each)");
  if (f->vertex.size() % 12 != 0)
    return Fail(ErrorKind::kBadInput, "mesh buffer vertex block of " + std::to_string(f->vertex.size()) +
                " bytes is not a whole number of vertices (12 bytes each)");
  Tris out;
  out.V = BytesArrayToVertex(f->vertex);
  // Outside input: coordinates that are not numbers would poison every box and cut.
  for (size_t k = 0; k < out.V.size(); ++k) {
    if (out.V[k].IsDegenerate())
      return Fail(ErrorKind::kBadInput,
                  "mesh buffer vertex " + std::to_string(k) + " has a coordinate that is not a finite number");
  }
  // Indices checked, rotated lowest-first and put in height order straight from the block.
  TESSIVAR_TRY(out.ImportArranged(f->index, "mesh buffer"));
  if (used) *used = size_t(f->size);
  return out;
}

Result<Tris> UnpackSorted(std::string_view bytes) {
  auto f = frame(bytes, "mesh pack");
  if (!f) return std::move(f).error();
  auto index = Inflate(f->index);
  if (!index) return Error::Wrap("inflate on index failed ", index.error());
  auto vertex = Inflate(f->vertex);
  if (!vertex) return Error::Wrap("inflate on vertex failed ", vertex.error());
  Tris out;
  TESSIVAR_TRY(decode(*index, *vertex, out, "mesh pack"));
  return out;
}

}  // namespace tessivar::tri
