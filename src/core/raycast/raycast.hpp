// One-sided segment casts against the triangles of one mesh: a finite ray from an origin along
// a direction for a given length, against listed triangles (the candidates a cell grid or the
// facet octree names) or against the whole mesh. float32 throughout, no square roots in the
// triangle test.
//
// A RayCast holds the ray of the cast in progress, so each task makes its own over the shared,
// unchanged mesh. Every cast returns a fresh hit list.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/mesh/mesh.hpp"

namespace tessivar::raycast {

using tri::Vertex;

// Which side of a triangle counts: front is the triangle in stored vertex order, back the same
// triangle reversed. Both tests the front first and the back only when the front missed. Any
// other value tests nothing.
using Face = int;
inline constexpr Face kFront = 1, kBack = 2, kBoth = 3;

struct Hit {
  mesh::Mesh Mesh;            // the caster's mesh
  uint32_t PolyIdx = 0;       // the triangle
  Vertex Intersection;        // where the ray passes through it
  float Distance = 0;         // from the origin along the direction, mm
  raycast::Face Face = 0;     // kFront or kBack: the test that hit
};

class RayCast {
 public:
  // NewRayCasting: a caster over m with the front filter.
  explicit RayCast(mesh::Mesh m) : m_(std::move(m)) {}

  void SetFace(Face f) { f_ = f; }

  // Whether any listed triangle is hit; stops at the first hit and builds no list.
  Result<bool> DoesIntersect(Vertex origin, Vertex direction, float length,
                             std::span<const uint32_t> tris);
  // Every hit among the listed triangles, nearest first (equal distances in no fixed order);
  // the flag is true when there is any.
  Result<std::pair<bool, std::vector<Hit>>> FastCastHit(Vertex origin, Vertex direction,
                                                        float length,
                                                        std::span<const uint32_t> tris);
  // Every hit among all triangles of the mesh, nearest first.
  Result<std::vector<Hit>> Cast(Vertex origin, Vertex direction, float length);

 private:
  struct Ray {
    Vertex origin, direction;  // direction of unit length once set
    float distance = 0;        // the segment's length
  };

  Status setRay(Vertex origin, Vertex direction, float length);
  // The face that hit triangle k (0 for none) and the fraction of the segment where it did;
  // -1 for a triangle the mesh does not have (or one naming a missing vertex).
  int test(uint32_t k, float& fraction) const;
  static Error badTriangle(uint32_t k);
  // Tests the listed triangles in order, fetching ahead, and calls onHit(k, face, fraction) for
  // each hit until it returns true (then true) or fails.
  template <typename OnHit>
  Result<bool> testListed(std::span<const uint32_t> tris, OnHit&& onHit) const;
  Status record(std::vector<Hit>& hits, uint32_t k, Face face, float fraction) const;
  static void sortHits(std::vector<Hit>& hits);

  mesh::Mesh m_;
  Ray r_;
  Vertex end_;  // origin + direction * length
  Face f_ = kFront;
};

inline RayCast NewRayCasting(mesh::Mesh m) { return RayCast(std::move(m)); }

}  // namespace tessivar::raycast
