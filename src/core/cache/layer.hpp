// The per-layer triangle cache of the plane slicer: the triangles one horizontal plane cuts,
// findable by the vertices they share, so that cut segments can be chained into loops.
// Belongs to the task slicing that layer; it only reads the mesh's lists.
#pragma once

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <span>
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
  // The present triangles that use vertex v (empty when none); valid until the next Add.
  std::span<const uint32_t> Find(uint32_t v) const;
  // Takes out and returns some present triangle; 0 when none is present.
  uint32_t Pop();
  // Whether triangle i is present.
  bool Has(uint32_t i) const {
    return i < present_.size() * 64 && (present_[i >> 6] >> (i & 63) & 1);
  }

  int Length = 0;
  int LayerID = 0;

 private:
  // A vertex's triangle list: a plane cuts few of a vertex's triangles, so they sit in the
  // map's node; longer lists move to the layer's arena. Freed only with the arena.
  struct Ids {
    static constexpr uint32_t kInline = 6;
    uint32_t n = 0, cap = kInline;
    union {
      uint32_t in[kInline];
      uint32_t* out;
    };
    Ids() {}
    uint32_t* data() { return cap > kInline ? out : in; }
    const uint32_t* data() const { return cap > kInline ? out : in; }
    void push(uint32_t i, std::pmr::memory_resource& mem);
  };

  void set(uint32_t i, bool on);

  // The map's nodes and long lists come from one arena a layer, not one allocation each.
  // Held by pointer so the map's allocator stays valid when the layer is moved. The map's
  // bucket count and insertion sequence are those of a plain map, so Pop's order is too.
  std::unique_ptr<std::pmr::monotonic_buffer_resource> mem_;
  std::pmr::unordered_map<uint32_t, Ids> m_;
  std::vector<uint64_t> present_;  // one bit a triangle of the mesh
  const tri::Tris* t_;
};

// Same as the constructor, in the package's New form.
inline Layer New(const tri::Tris& t, int layerID) { return Layer(t, layerID); }

}  // namespace tessivar::cache
