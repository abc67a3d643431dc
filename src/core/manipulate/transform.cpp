#include "core/manipulate/transform.hpp"

#include <string>

#include "core/mlog/mlog.hpp"

namespace tessivar::manipulate {

Status Apply(mesh::Mesh& m, const Mat4& M) {
  mlog::Add("manipulate", mlog::kNotice, "Apply matrix to mesh...");
  tri::Tris& t = *m.Tris;
  std::vector<uint8_t> done(t.V.size(), 0);
  const size_t n = t.T.size() / 3;
  for (size_t i = 0; i < n; ++i) {
    uint32_t* tri = t.T.data() + 3 * i;
    int lowest = 0;
    float lowZ = 0;
    for (int k = 0; k < 3; ++k) {
      const uint32_t id = tri[k];
      Vertex& v = t.VertexByID(id);  // checked: an index past the list is a programming error
      if (!done[id]) {
        const float x = v.X, y = v.Y, z = v.Z;
        v = {M[0] * x + M[4] * y + M[8] * z + M[12], M[1] * x + M[5] * y + M[9] * z + M[13],
             M[2] * x + M[6] * y + M[10] * z + M[14]};
        done[id] = 1;
      }
      // Strictly lower only: ties keep the earlier corner, and a NaN never moves a corner.
      if (k == 0 || v.Z < lowZ) {
        if (k != 0) lowest = k;
        lowZ = v.Z;
      }
    }
    if (lowest != 0) {
      const uint32_t a = tri[0], b = tri[1], c = tri[2];
      if (lowest == 1) {
        tri[0] = b, tri[1] = c, tri[2] = a;
      } else {
        tri[0] = c, tri[1] = a, tri[2] = b;
      }
    }
  }
  m.CalcBoundaries();
  return Ok();
}

mesh::Mesh MeshFromVertices(std::span<const Vertex> corners) {
  const uint32_t n = static_cast<uint32_t>(std::min<size_t>(corners.size() / 3, UINT32_MAX));
  mesh::Mesh m = mesh::New();
  m.Allocate(n);
  for (uint32_t i = 0; i < n; ++i) {
    const Vertex p1 = corners[3 * size_t(i)], p2 = corners[3 * size_t(i) + 1],
                 p3 = corners[3 * size_t(i) + 2];
    m.AddTri(i, p1, p2, p3);
    m.UpdateBoundaries(p1, p2, p3);
  }
  m.Finalized();
  return m;
}

Result<mesh::Mesh> D3ToMesh(const D3Mesh& d) {
  std::vector<Vertex> corners;
  size_t count = 0;
  for (const auto& face : d.Faces) count += face.size();
  corners.reserve(3 * count);
  const size_t np = d.Points.size();
  for (const auto& face : d.Faces)
    for (const auto& tri : face)
      for (const uint32_t p : tri) {
        if (p >= np)
          return Fail("geometry mesh names point " + std::to_string(p) + " of " + std::to_string(np));
        const D3Point& q = d.Points[p];
        corners.push_back({static_cast<float>(q.X), static_cast<float>(q.Y), static_cast<float>(q.Z)});
      }
  return MeshFromVertices(corners);
}

}  // namespace tessivar::manipulate
