// Mesh: a triangle container together with its axis-aligned box, the model object that every
// subsystem passes around. Copies of a Mesh share the box and the triangles (Clone makes
// separate ones); the mesh carries no lock: it is read by many tasks at once and changed only
// while no other task uses it. Every operation of the box and of the triangles is also an
// operation of the mesh.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/boundary/boundaries.hpp"
#include "core/tri/tris.hpp"

namespace tessivar::mesh {

using tri::Vertex;

class Mesh {
 public:
  std::shared_ptr<boundary::Boundaries> Boundaries;
  std::shared_ptr<tri::Tris> Tris;

  // An empty, finished mesh with the empty box.
  Mesh();
  Mesh(std::shared_ptr<boundary::Boundaries> b, std::shared_ptr<tri::Tris> t);

  // ---- The mesh's own operations ----
  // A new empty box record grown by every vertex; a record taken from the mesh earlier keeps
  // its old values.
  void CalcBoundaries();
  void UpdateBoundaries(Vertex p1, Vertex p2, Vertex p3) {
    Boundaries->Update(p1);
    Boundaries->Update(p2);
    Boundaries->Update(p3);
  }
  Vertex CalcCenter();
  // Moves the mesh along Z so that its lowest point lies at base (box moved with it).
  void ApplyMinZ(float base);
  // Appends o's triangles (order not restored) and merges the boxes.
  void MergeNoSort(const Mesh& o);
  void MergeWithBoundaries(const Mesh& o) { MergeNoSort(o); }
  // Appends o's triangles, sorts by height and merges the boxes.
  void Merge(const Mesh& o);
  // Separate copies of the lists and the box; a fresh, empty de-duplication index.
  Mesh Clone() const;

  boundary::Boundary2D Tri2DBox(uint32_t i) const;
  void Tri2DBoxInPlace(boundary::Boundary2D& box, uint32_t i) const;
  boundary::Boundaries TriBox(uint32_t i) const;
  void TriBoxInPlace(boundary::Boundaries& box, uint32_t i) const;

  // ---- Operations of the triangles ----
  uint32_t AddVertex(Vertex v) { return Tris->AddVertex(v); }
  void InsertTri(Vertex p1, Vertex p2, Vertex p3) { Tris->InsertTri(p1, p2, p3); }
  void AddTri(uint32_t i, Vertex p1, Vertex p2, Vertex p3) { Tris->AddTri(i, p1, p2, p3); }
  void Allocate(uint32_t n) { Tris->Allocate(n); }
  void Finalized() { Tris->Finalized(); }
  void QuickFinalize() { Tris->QuickFinalize(); }
  void ReImport(const tri::Tris& o) { Tris->ReImport(o); }
  void SortVertexes() { Tris->SortVertexes(); }
  void SortByZ() { Tris->SortByZ(); }
  uint32_t Len() const { return Tris->Len(); }
  bool Less(uint32_t a, uint32_t b) const { return Tris->Less(a, b); }
  void Swap(uint32_t a, uint32_t b) { Tris->Swap(a, b); }
  void Del(uint32_t i) { Tris->Del(i); }
  void DelTris(std::span<const uint32_t> list) { Tris->DelTris(list); }
  void FlipNormals() { Tris->FlipNormals(); }
  void FlipNormal(uint32_t i) { Tris->FlipNormal(i); }
  void ModifyZ(float dz) { Tris->ModifyZ(dz); }
  void DelDupTris() { Tris->DelDupTris(); }
  void DelTrisWithDupVerts() { Tris->DelTrisWithDupVerts(); }
  uint32_t RemoveDuplicate() { return Tris->RemoveDuplicate(); }
  uint32_t Count() const { return Tris->Count(); }
  uint32_t VertexCount() const { return Tris->VertexCount(); }
  bool IsEmpty() const { return Tris->IsEmpty(); }
  uint64_t SizeByte() const { return Tris->SizeByte(); }
  uint32_t VertexID(uint32_t i, uint32_t k) const { return Tris->VertexID(i, k); }
  std::array<uint32_t, 3> VertexIDs(uint32_t i) const { return Tris->VertexIDs(i); }
  std::span<uint32_t, 3> VertexIDSlice(uint32_t i) { return Tris->VertexIDSlice(i); }
  Vertex& VertexAt(uint32_t i, uint32_t k) { return Tris->Vertex(i, k); }
  const Vertex& VertexAt(uint32_t i, uint32_t k) const { return Tris->Vertex(i, k); }
  Vertex& VertexByID(uint32_t id) { return Tris->VertexByID(id); }
  const Vertex& VertexByID(uint32_t id) const { return Tris->VertexByID(id); }
  std::array<Vertex, 3> Tri(uint32_t i) const { return Tris->Tri(i); }
  void TriInPlace(uint32_t i, Vertex& a, Vertex& b, Vertex& c) const { Tris->TriInPlace(i, a, b, c); }
  std::array<float, 3> TriZ(uint32_t i) const { return Tris->TriZ(i); }
  float BiggestZ(uint32_t i) const { return Tris->BiggestZ(i); }
  bool IsCuttable(uint32_t i, float z) const { return Tris->IsCuttable(i, z); }
  Vertex Normal(uint32_t i) const { return Tris->Normal(i); }
  float Area(uint32_t i) const { return Tris->Area(i); }
  float TrisArea(std::span<const uint32_t> list) const { return Tris->TrisArea(list); }
  point::Point CalculateIntersections(float z, uint32_t i) const {
    return Tris->CalculateIntersections(z, i);
  }
  std::pair<std::string, std::string> Binary() const { return Tris->Binary(); }
  Result<std::pair<std::string, std::string>> CompressBinary() const { return Tris->CompressBinary(); }
  Result<reader::PartsReader> RawReader() const { return Tris->RawReader(); }
  Result<reader::PartsReader> Pack() const { return Tris->Pack(); }
  Status WritePack(const std::string& path) const { return Tris->WritePack(path); }
  Status WriteSTL(reader::BufWriter& w) const { return Tris->WriteSTL(w); }
  Status WriteBinaryTriangle(reader::BufWriter& w) const { return Tris->WriteBinaryTriangle(w); }
  Status SaveSTL(const std::string& path) const { return Tris->SaveSTL(path); }
  Result<std::string> STLBlob() const { return Tris->STLBlob(); }
  Result<std::vector<uint8_t>> AsBinary() const { return Tris->AsBinary(); }
  Status SavePartialSTL(const std::string& path, std::span<const uint32_t> list) const {
    return Tris->SavePartialSTL(path, list);
  }
  Status WritePartialSTL(reader::BufWriter& w, std::span<const uint32_t> list) const {
    return Tris->WritePartialSTL(w, list);
  }
  Status Save3MF(const std::string& path) const { return Tris->Save3MF(path); }

  // ---- Operations of the box ----
  void Update(float x, float y, float z) { Boundaries->Update(x, y, z); }
  void UpdateFromString(std::string_view x, std::string_view y, std::string_view z) {
    Boundaries->UpdateFromString(x, y, z);
  }
  boundary::Boundaries& Enlarge(float d) { return Boundaries->Enlarge(d); }
  void Move(Vertex v) { Boundaries->Move(v); }
  Vertex Size() const { return Boundaries->Size(); }
  std::pair<float, float> Size2D() const { return Boundaries->Size2D(); }
  float LengthX() const { return Boundaries->LengthX(); }
  float LengthY() const { return Boundaries->LengthY(); }
  float LengthZ() const { return Boundaries->LengthZ(); }
  float Volume() const { return Boundaries->Volume(); }
  float LongestAxis() const { return Boundaries->LongestAxis(); }
  float ShortestAxis() const { return Boundaries->ShortestAxis(); }
  Vertex Center() const { return Boundaries->Center(); }
  bool IsVertexInside(Vertex v) const { return Boundaries->IsVertexInside(v); }
  bool IsInBox(float x, float y, float z) const { return Boundaries->IsInBox(x, y, z); }
  bool IsVertexInside2D(Vertex v) const { return Boundaries->IsVertexInside2D(v); }
  bool IsIn2DBox(const boundary::Boundaries& o) const { return Boundaries->IsIn2DBox(o); }
  bool HasIntersect(const boundary::Boundaries& o) const { return Boundaries->HasIntersect(o); }
  bool IsBox2DIntersect(const boundary::Boundaries& o) const { return Boundaries->IsBox2DIntersect(o); }
  bool IsBox1DIntersect(const boundary::Boundaries& o) const { return Boundaries->IsBox1DIntersect(o); }
  bool IsCloserThan(const boundary::Boundaries& o, float d) const { return Boundaries->IsCloserThan(o, d); }
  std::pair<float, float> OffsetCalc3D(boundary::Placement mode, double xPixelSize, double yPixelSize,
                                       int height, int width, uint8_t rotate) const {
    return Boundaries->OffsetCalc3D(mode, xPixelSize, yPixelSize, height, width, rotate);
  }
  std::pair<float, float> OffsetCalc(boundary::Placement mode, double xPixelSize, double yPixelSize,
                                     int height, int width, uint8_t rotate) const {
    return Boundaries->OffsetCalc(mode, xPixelSize, yPixelSize, height, width, rotate);
  }
};

// A new empty mesh: triangles in the building state, the empty box.
Mesh New();
// A mesh around t itself (not a copy), its box computed.
Mesh TriToMesh(std::shared_ptr<tri::Tris> t);
Mesh TriToMesh(tri::Tris&& t);
// A new mesh into which each listed mesh is merged in order.
Mesh Merge(std::span<const Mesh> meshes);
// Min and max of the three points' X and Y / of all three axes.
boundary::Boundary2D New2DBox(Vertex p1, Vertex p2, Vertex p3);
boundary::Boundaries NewBox(Vertex p1, Vertex p2, Vertex p3);
// The box of the listed triangles; the empty box for an empty list.
boundary::Boundaries TrisBBox(const Mesh& m, std::span<const uint32_t> list);

// Parses one uploaded mesh buffer (BufferParse, then TriToMesh).
Result<Mesh> ParseMesh(std::string_view bytes);

}  // namespace tessivar::mesh
