// Tris: the indexed triangle set every mesh is made of. Vertices are de-duplicated on a
// 0.00001 mm grid while the set is being built; within each triangle the lowest vertex comes
// first, and SortByZ orders the triangles by the height of that vertex in 0.1 mm steps (the
// plane slicer walks them in that order).
//
// Triangle numbers, corners and vertex ids given to the queries must be valid; an invalid one
// is a programming error and throws std::out_of_range (caught at the task's root) rather than
// reading outside the lists.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <stdexcept>
#include <vector>

#include "core/base/error.hpp"
#include "core/point/point.hpp"
#include "core/reader/bufio.hpp"
#include "core/tri/vertex.hpp"

namespace tessivar::tri {

// Quantised coordinates of one vertex: the de-duplication key.
struct VertexKey {
  int32_t X = 0, Y = 0, Z = 0;
  friend bool operator==(const VertexKey&, const VertexKey&) = default;
};

// The grid cell of a vertex: trunc((c + 0.000001) * 100000) per axis, in float32. Coordinates
// beyond the int32 range of the scaled value (about +-21,474 mm) saturate.
inline VertexKey KeyOf(Vertex v) {
  auto k = [](float c) { return SaturatingCast<int32_t>((c + 0.000001f) * 100000.0f); };
  return {k(v.X), k(v.Y), k(v.Z)};
}

// The de-duplication index: an open-addressing hash map from VertexKey to a vertex index.
// Flat (16 bytes a slot) because it is the largest structure while a big mesh is built.
class VertexIndex {
 public:
  explicit VertexIndex(size_t expected = 0);
  // The index stored under key; or, when the key is new, stores value and returns it with
  // inserted set.
  uint32_t FindOrInsert(VertexKey key, uint32_t value, bool& inserted);
  // Starts loading the slot of key, so that several lookups overlap their cache misses.
  void Prefetch(VertexKey key) const { __builtin_prefetch(slots_.data() + slotOf(key)); }
  size_t Size() const { return size_; }

 private:
  struct Slot {
    VertexKey key;
    uint32_t value;  // kEmpty marks a free slot
  };
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
  void grow();
  size_t slotOf(VertexKey k) const;

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t size_ = 0;
};

class Tris {
 public:
  std::vector<uint32_t> T;               // three vertex indices per triangle
  std::vector<tri::Vertex> V;            // vertices named by T
  std::unique_ptr<VertexIndex> Sort;     // present only while building

  // An empty, finished container (the parsers' starting point).
  Tris() = default;
  // An empty container in the building state.
  static Tris New();

  Tris(const Tris& o);
  Tris& operator=(const Tris& o);
  Tris(Tris&&) noexcept = default;
  Tris& operator=(Tris&&) noexcept = default;

  bool Building() const { return Sort != nullptr; }
  uint32_t VCount() const { return vCount_; }

  // ---- Building ----
  // The index of the stored vertex in v's grid cell, or v stored as a new vertex.
  uint32_t AddVertex(tri::Vertex v);
  // The same with the key computed by the caller.
  uint32_t AddVertex(tri::Vertex v, VertexKey key);
  // Appends a triangle rotated so that its lowest vertex comes first.
  void InsertTri(tri::Vertex p1, tri::Vertex p2, tri::Vertex p3);
  // The same into slot i of a container sized by Allocate.
  void AddTri(uint32_t i, tri::Vertex p1, tri::Vertex p2, tri::Vertex p3);
  // Prepares for n triangles written with AddTri (new index, 3n zero indices, 2*(n/3)
  // zero vertices).
  void Allocate(uint32_t n);
  // Ends building: unused pre-sized vertices dropped, the index released; logs.
  void Finalized();
  // The same, silently.
  void QuickFinalize();
  // Rebuilds from o's triangles with fresh de-duplication and the lowest vertex first.
  void ReImport(const Tris& o);

  // ---- Ordering ----
  void SortVertexes();
  void SortByZ();
  // SortVertexes then SortByZ, reading each triangle's heights once (for parsed meshes).
  void SortVertexesAndByZ();
  // Sets T from a little-endian index block of whole triangles over the vertices already in
  // V, as SortVertexesAndByZ would leave it, in two passes over the block and without an
  // intermediate copy. An index that names no vertex is an error ("<what> triangle i names
  // vertex x of n") and leaves T empty.
  Status ImportArranged(std::string_view block, const char* what);
  uint32_t Len() const { return Count(); }
  bool Less(uint32_t a, uint32_t b) const { return zKey(a) < zKey(b); }
  void Swap(uint32_t a, uint32_t b);

  // ---- Changing ----
  // Appends o's triangles and vertices, then sorts by height.
  void Merge(const Tris& o);
  void MergeNoSort(const Tris& o);
  // Removes triangle i by moving the last one into its place; out of range does nothing.
  void Del(uint32_t i);
  // Removes exactly the listed triangles (numbers as they stand before the call; repeats and
  // numbers out of range are ignored).
  void DelTris(std::span<const uint32_t> list);
  void FlipNormals();
  void FlipNormal(uint32_t i);
  void ModifyZ(float dz);
  // Keeps the first triangle of each group naming the same three vertices.
  void DelDupTris();
  // Removes triangles that name one vertex more than once.
  void DelTrisWithDupVerts();
  // For a height-sorted container: compacts T dropping repeats within runs of equal
  // first-vertex height; returns the number of indices kept (T's length is unchanged).
  uint32_t RemoveDuplicate();

  // ---- Queries ----
  uint32_t Count() const { return static_cast<uint32_t>(T.size() / 3); }
  uint32_t VertexCount() const { return static_cast<uint32_t>(V.size()); }
  bool IsEmpty() const { return V.empty(); }
  uint64_t SizeByte() const { return 4 * uint64_t(T.size()) + 12 * uint64_t(V.size()); }
  uint32_t VertexID(uint32_t i, uint32_t k) const {
    checkCorner(i, k);
    return T[3 * size_t(i) + k];
  }
  std::array<uint32_t, 3> VertexIDs(uint32_t i) const {
    checkTri(i);
    const size_t b = 3 * size_t(i);
    return {T[b], T[b + 1], T[b + 2]};
  }
  std::span<uint32_t, 3> VertexIDSlice(uint32_t i) {
    checkTri(i);
    return std::span<uint32_t, 3>(T.data() + 3 * size_t(i), 3);
  }
  tri::Vertex& Vertex(uint32_t i, uint32_t k) { return VertexByID(VertexID(i, k)); }
  const tri::Vertex& Vertex(uint32_t i, uint32_t k) const { return VertexByID(VertexID(i, k)); }
  tri::Vertex& VertexByID(uint32_t id) {
    checkVertex(id);
    return V[id];
  }
  const tri::Vertex& VertexByID(uint32_t id) const {
    checkVertex(id);
    return V[id];
  }
  std::array<tri::Vertex, 3> Tri(uint32_t i) const {
    const auto ids = VertexIDs(i);
    return {VertexByID(ids[0]), VertexByID(ids[1]), VertexByID(ids[2])};
  }
  void TriInPlace(uint32_t i, tri::Vertex& a, tri::Vertex& b, tri::Vertex& c) const {
    const auto ids = VertexIDs(i);
    a = VertexByID(ids[0]);
    b = VertexByID(ids[1]);
    c = VertexByID(ids[2]);
  }
  std::array<float, 3> TriZ(uint32_t i) const {
    const auto ids = VertexIDs(i);
    return {VertexByID(ids[0]).Z, VertexByID(ids[1]).Z, VertexByID(ids[2]).Z};
  }
  // The larger Z of the second and third vertex (the first is the lowest).
  float BiggestZ(uint32_t i) const {
    const auto z = TriZ(i);
    return z[1] > z[2] ? z[1] : z[2];
  }
  // The plane at z passes through the triangle below its top.
  bool IsCuttable(uint32_t i, float z) const {
    const auto zs = TriZ(i);
    return zs[0] <= z && (z < zs[1] || z < zs[2]);
  }
  tri::Vertex Normal(uint32_t i) const {
    const auto t = Tri(i);
    return tri::Normal(t[0], t[1], t[2]);
  }
  float Area(uint32_t i) const {
    const auto t = Tri(i);
    return tri::Area(t[0], t[1], t[2]);
  }
  // Sum of Area over the listed triangles, in list order, float32.
  float TrisArea(std::span<const uint32_t> list) const;
  // The segment in which the plane at height z cuts triangle i.
  point::Point CalculateIntersections(float z, uint32_t i) const;

  // ---- Byte forms (bytes.cpp, stl.cpp, threemf.cpp) ----
  // The index blob and the vertex blob of the mesh buffer, without length words.
  std::pair<std::string, std::string> Binary() const;
  // Both blobs raw-deflated at level 1; "cannot compress %w".
  Result<std::pair<std::string, std::string>> CompressBinary() const;
  // The mesh buffer as a stream of its four parts; never fails.
  Result<reader::PartsReader> RawReader() const;
  // The mesh pack as a stream; "cannot compress data %w".
  Result<reader::PartsReader> Pack() const;
  // Writes the mesh pack to path (through a temporary file renamed into place, so a failed
  // write leaves an existing file intact); "cannot compress mesh %w", "cannot create file %w",
  // "cannot write to file %w".
  Status WritePack(const std::string& path) const;
  // Binary STL: 80 zero bytes, the count, then WriteBinaryTriangle.
  Status WriteSTL(reader::BufWriter& w) const;
  // Every triangle as one 50-byte record, then a flush whose error is returned.
  Status WriteBinaryTriangle(reader::BufWriter& w) const;
  // Creates or truncates path (0666 before the umask); a failed write or close is reported.
  Status SaveSTL(const std::string& path) const;
  Result<std::string> STLBlob() const;
  Result<std::vector<uint8_t>> AsBinary() const;
  // Only the listed triangles, in list order; "cannot open the file %w".
  Status SavePartialSTL(const std::string& path, std::span<const uint32_t> list) const;
  Status WritePartialSTL(reader::BufWriter& w, std::span<const uint32_t> list) const;
  // One mesh object and one build item holding the triangles; the 3MF writer's errors as
  // they are.
  Status Save3MF(const std::string& path) const;

 private:
  int64_t zKey(uint32_t i) const {
    return SaturatingCast<int64_t>(VertexByID(VertexID(i, 0)).Z * 10.0f);
  }
  void checkTri(uint32_t i) const {
    if (size_t(i) >= T.size() / 3) [[unlikely]]
      throwRange("triangle", i, T.size() / 3);
  }
  void checkCorner(uint32_t i, uint32_t k) const {
    if (k > 2) [[unlikely]]
      throwRange("corner", k, 3);
    checkTri(i);
  }
  void checkVertex(uint32_t id) const {
    if (size_t(id) >= V.size()) [[unlikely]]
      throwRange("vertex", id, V.size());
  }
  [[noreturn]] static void throwRange(const char* what, uint64_t i, uint64_t n);
  // Rotates triangles lowest-first; fills keys (when given) with each one's height key.
  void sortVertexes(std::vector<int64_t>* keys);
  void sortByKeys(const std::vector<int64_t>& keys);
  void placeTri(size_t at, tri::Vertex p1, tri::Vertex p2, tri::Vertex p3);
  void appendFrom(const Tris& o);
  void compactKeep(const std::vector<uint8_t>& keep);

  uint32_t vCount_ = 0;  // vertices placed by AddVertex so far
};

// Parses one mesh buffer at the start of bytes (anything after it is ignored), restores the
// lowest-first rule and sorts by height. used, when given, receives the mesh's byte length.
Result<Tris> BufferParse(std::string_view bytes, size_t* used = nullptr);
// Parses one mesh pack; the triangles keep their stored order.
Result<Tris> UnpackSorted(std::string_view bytes);
// Every 12 bytes one vertex; a trailing partial vertex is ignored.
std::vector<Vertex> BytesArrayToVertex(std::string_view bytes);

}  // namespace tessivar::tri
