#include "core/mesh/mesh.hpp"

namespace tessivar::mesh {

Mesh::Mesh()
    : Boundaries(std::make_shared<boundary::Boundaries>(boundary::New())),
      Tris(std::make_shared<tri::Tris>()) {}

Mesh::Mesh(std::shared_ptr<boundary::Boundaries> b, std::shared_ptr<tri::Tris> t)
    : Boundaries(b ? std::move(b) : std::make_shared<boundary::Boundaries>(boundary::New())),
      Tris(t ? std::move(t) : std::make_shared<tri::Tris>()) {}

Mesh New() {
  return Mesh(std::make_shared<boundary::Boundaries>(boundary::New()),
              std::make_shared<tri::Tris>(tri::Tris::New()));
}

Mesh TriToMesh(std::shared_ptr<tri::Tris> t) {
  Mesh m(nullptr, std::move(t));
  m.CalcBoundaries();
  return m;
}

Mesh TriToMesh(tri::Tris&& t) { return TriToMesh(std::make_shared<tri::Tris>(std::move(t))); }

void Mesh::CalcBoundaries() {
  auto b = std::make_shared<boundary::Boundaries>(boundary::New());
  for (const Vertex& v : Tris->V) b->Update(v.X, v.Y, v.Z);
  Boundaries = std::move(b);
}

Vertex Mesh::CalcCenter() {
  CalcBoundaries();
  return Boundaries->Center();
}

void Mesh::ApplyMinZ(float base) {
  const float dz = base - Boundaries->ZMin;
  Tris->ModifyZ(dz);
  Boundaries->ZMin += dz;
  Boundaries->ZMax += dz;
}

void Mesh::MergeNoSort(const Mesh& o) {
  const boundary::Boundaries ob = *o.Boundaries;  // o may be this mesh
  Tris->MergeNoSort(*o.Tris);
  Boundaries->Merge(ob);
}

void Mesh::Merge(const Mesh& o) {
  const boundary::Boundaries ob = *o.Boundaries;
  Tris->Merge(*o.Tris);
  Boundaries->Merge(ob);
}

Mesh Mesh::Clone() const {
  auto t = std::make_shared<tri::Tris>(tri::Tris::New());
  t->T = Tris->T;
  t->V = Tris->V;
  return Mesh(std::make_shared<boundary::Boundaries>(*Boundaries), std::move(t));
}

Mesh Merge(std::span<const Mesh> meshes) {
  Mesh out = New();
  for (const Mesh& m : meshes) out.Merge(m);
  return out;
}

boundary::Boundary2D New2DBox(Vertex p1, Vertex p2, Vertex p3) {
  boundary::Boundary2D b{p1.X, p1.X, p1.Y, p1.Y};
  b.Update(p2.X, p2.Y);
  b.Update(p3.X, p3.Y);
  return b;
}

boundary::Boundaries NewBox(Vertex p1, Vertex p2, Vertex p3) {
  boundary::Boundaries b{p1.X, p1.X, p1.Y, p1.Y, p1.Z, p1.Z};
  b.Update(p2);
  b.Update(p3);
  return b;
}

boundary::Boundary2D Mesh::Tri2DBox(uint32_t i) const {
  const auto t = Tris->Tri(i);
  return New2DBox(t[0], t[1], t[2]);
}

void Mesh::Tri2DBoxInPlace(boundary::Boundary2D& box, uint32_t i) const {
  const auto t = Tris->Tri(i);
  box = New2DBox(t[0], t[1], t[2]);
}

boundary::Boundaries Mesh::TriBox(uint32_t i) const {
  const auto t = Tris->Tri(i);
  return NewBox(t[0], t[1], t[2]);
}

void Mesh::TriBoxInPlace(boundary::Boundaries& box, uint32_t i) const {
  const auto t = Tris->Tri(i);
  box = NewBox(t[0], t[1], t[2]);
}

boundary::Boundaries TrisBBox(const Mesh& m, std::span<const uint32_t> list) {
  boundary::Boundaries b = boundary::New();
  for (uint32_t i : list) {
    const auto t = m.Tris->Tri(i);
    b.Update(t[0]);
    b.Update(t[1]);
    b.Update(t[2]);
  }
  return b;
}

Result<Mesh> ParseMesh(std::string_view bytes) {
  auto t = tri::BufferParse(bytes);
  if (!t) return std::move(t).error();
  return TriToMesh(std::move(*t));
}

}  // namespace tessivar::mesh
