/*
 * Picks triangles by comparing the downward part of each normal with the cosine of the angle: at
 * 45 degrees the threshold is about 0.707.
 */
#include "core/overhang/overhang.hpp"

#include <cmath>

namespace tessivar::overhang {

std::vector<uint32_t> Detect(const mesh::Mesh& m, float angle) {
  constexpr float kPi = 3.14159265358979323846f;
  const float threshold = static_cast<float>(std::cos(static_cast<double>(angle * kPi / 180.0f)));
  std::vector<uint32_t> out;
  const uint32_t n = m.Count();
  for (uint32_t i = 0; i < n; ++i) {
    if (-m.Tris->Normal(i).Z > threshold) out.push_back(i);
  }
  return out;
}

}  // namespace tessivar::overhang
