/*
 * Keeps the present triangles twice, as bits in present_ for Has and as lists by vertex in m_ for
 * Find and Pop. Add and Remove change both together with Length, without checking presence first,
 * so a triangle must be added once and removed once.
 */
#include "core/cache/layer.hpp"

#include <algorithm>

namespace tessivar::cache {

namespace {
// Room for the nodes of a typical layer in the arena's first block.
size_t firstBlock(size_t buckets) { return std::max<size_t>(4096, buckets * 96); }
}  // namespace

Layer::Layer(const tri::Tris& t, int layerID)
    : LayerID(layerID),
      mem_(std::make_unique<std::pmr::monotonic_buffer_resource>(firstBlock(t.V.size() / 150))),
      m_(mem_.get()),
      t_(&t) {
  m_.reserve(t.V.size() / 150);
  present_.assign((size_t(t.Count()) + 63) / 64, 0);
}

void Layer::Ids::push(uint32_t i, std::pmr::memory_resource& mem) {
  // The copy must come before out is set, because out shares its bytes with the inline ids, and
  // cap changes last because data() picks the storage by it. The first spill goes from 6 to 12
  // entries.
  if (n == cap) {
    const uint32_t* from = data();
    auto* to = static_cast<uint32_t*>(mem.allocate(size_t(cap) * 2 * sizeof(uint32_t),
                                                   alignof(uint32_t)));
    std::copy(from, from + n, to);
    out = to;
    cap *= 2;
  }
  data()[n++] = i;
}

void Layer::set(uint32_t i, bool on) {
  const size_t w = i >> 6;
  if (w >= present_.size()) present_.resize(w + 1, 0);
  const uint64_t bit = uint64_t(1) << (i & 63);
  present_[w] = on ? (present_[w] | bit) : (present_[w] & ~bit);
}

void Layer::Add(uint32_t i) {
  const auto ids = t_->VertexIDs(i);
  ++Length;
  set(i, true);
  for (uint32_t v : ids) m_[v].push(i, *mem_);
}

void Layer::Remove(uint32_t i) {
  const auto ids = t_->VertexIDs(i);
  --Length;
  set(i, false);
  for (uint32_t v : ids) {
    auto it = m_.find(v);
    if (it == m_.end()) continue;
    Ids& list = it->second;
    uint32_t* d = list.data();
    uint32_t* pos = std::find(d, d + list.n, i);
    // The last id fills the gap, so order is not kept: removing 4 from 4, 7, 9 leaves 9, 7.
    if (pos == d + list.n) continue;
    *pos = d[--list.n];
  }
}

std::span<const uint32_t> Layer::Find(uint32_t v) const {
  auto it = m_.find(v);
  if (it == m_.end()) return {};
  return {it->second.data(), it->second.n};
}

uint32_t Layer::Pop() {
  for (auto& [v, list] : m_) {
    const uint32_t* d = list.data();
    for (uint32_t k = 0; k < list.n; ++k) {
      const uint32_t i = d[k];
      if (Has(i)) {
        Remove(i);
        return i;
      }
    }
  }
  // 0 is also a valid triangle number; Length tells the two apart.
  return 0;
}

}  // namespace tessivar::cache
