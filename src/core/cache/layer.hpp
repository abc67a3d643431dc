// The per-layer triangle cache of the plane slicer: the triangles one horizontal plane cuts,
// findable by the vertices they share, so that cut segments can be chained into loops.
// Belongs to the task slicing that layer; it only reads the mesh's lists.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/tri/tris.hpp"

namespace tessivar::cache {

class Layer {
 public:
  // An empty cache over t (which must outlive it) for layer number layerID.
  Layer(const tri::Tris& t, int layerID);

  // Triangle i becomes present.
  void Add(uint32_t i);
  // Triangle i stops being present.
  void Remove(uint32_t i);
  // The present triangles that use vertex v (empty when none).
  const std::vector<uint32_t>& Find(uint32_t v) const;
  // Takes out and returns some present triangle; 0 when none is present.
  uint32_t Pop();
  // Whether triangle i is present.
  bool Has(uint32_t i) const {
    return i < present_.size() * 64 && (present_[i >> 6] >> (i & 63) & 1);
  }

  int Length = 0;
  int LayerID = 0;

 private:
  void set(uint32_t i, bool on);

  std::unordered_map<uint32_t, std::vector<uint32_t>> m_;
  std::vector<uint64_t> present_;  // one bit a triangle of the mesh
  const tri::Tris* t_;
};

// Same as the constructor, in the package's New form.
inline Layer New(const tri::Tris& t, int layerID) { return Layer(t, layerID); }

}  // namespace tessivar::cache
