// Picking the k nearest (or farthest) entries of a distance table.
#pragma once

#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessivar::manipulate {

// The first k keys of the table in value order: ascending when order is exactly "min",
// descending otherwise. Keys of equal value come in no fixed order (the table's own). k is
// clamped to 0..size; a NaN value sorts after every number in either order.
std::vector<int> FindKSorted(const std::unordered_map<int, float>& table, std::string_view order, int k);

}  // namespace tessivar::manipulate
