#include "core/manipulate/nearest.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tessivar::manipulate {

std::vector<int> FindKSorted(const std::unordered_map<int, float>& table, std::string_view order, int k) {
  std::vector<std::pair<int, float>> entries(table.begin(), table.end());
  const bool ascending = order == "min";
  // NaN last in both orders keeps the comparison a strict weak order.
  std::stable_sort(entries.begin(), entries.end(), [ascending](const auto& a, const auto& b) {
    const bool an = std::isnan(a.second), bn = std::isnan(b.second);
    if (an || bn) return !an && bn;
    return ascending ? a.second < b.second : a.second > b.second;
  });
  const size_t n = std::min(entries.size(), static_cast<size_t>(std::max(k, 0)));
  std::vector<int> keys(n);
  for (size_t i = 0; i < n; ++i) keys[i] = entries[i].first;
  return keys;
}

}  // namespace tessivar::manipulate
