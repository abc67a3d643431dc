#include "core/cache/layer.hpp"

#include <algorithm>

namespace tessivar::cache {

Layer::Layer(const tri::Tris& t, int layerID) : LayerID(layerID), t_(&t) {
  m_.reserve(t.V.size() / 150);
  present_.assign((size_t(t.Count()) + 63) / 64, 0);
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
  for (uint32_t v : ids) {
    std::vector<uint32_t>& list = m_[v];
    // A plane cuts a few of a vertex's triangles: one allocation for them, not one per growth.
    if (list.capacity() == 0) list.reserve(4);
    list.push_back(i);
  }
}

void Layer::Remove(uint32_t i) {
  const auto ids = t_->VertexIDs(i);
  --Length;
  set(i, false);
  for (uint32_t v : ids) {
    auto it = m_.find(v);
    if (it == m_.end()) continue;
    auto& list = it->second;
    auto pos = std::find(list.begin(), list.end(), i);
    if (pos == list.end()) continue;
    *pos = list.back();
    list.pop_back();
  }
}

const std::vector<uint32_t>& Layer::Find(uint32_t v) const {
  static const std::vector<uint32_t> kNone;
  auto it = m_.find(v);
  return it == m_.end() ? kNone : it->second;
}

uint32_t Layer::Pop() {
  for (auto& [v, list] : m_) {
    for (uint32_t i : list) {
      if (Has(i)) {
        Remove(i);
        return i;
      }
    }
  }
  return 0;
}

}  // namespace tessivar::cache
