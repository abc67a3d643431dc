// The bounds that the model-tool routes put on the client's numbers before any work starts:
// a count or a radius that no real scene has would otherwise run the tools for hours, allocate
// without end or divide by zero deep inside them. Each check fails with a text that names the
// value and its bounds.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/json/json.hpp"
#include "core/point/point.hpp"
#include "support/autotree/autotree.hpp"
#include "support/autotree/build.hpp"
#include "tools/hole/hole.hpp"

namespace tessivar::tools {

// Models in one base-plate or packing request.
inline constexpr int32_t kMaxModels = 256;
// Copies of all models together in one packing request.
inline constexpr int64_t kMaxCopies = 10000;
// Support points of one support tree: the user's and the generated ones together.
inline constexpr size_t kMaxSupportPoints = autotree::kMaxSupportPoints;
// The hollowing's precision levels.
inline constexpr uint32_t kMinPrecision = 1, kMaxPrecision = 5;

// n models, 0 to kMaxModels.
Status CheckModelCount(int32_t n);
// The copies of model i (1-based) and the running total with them, 0 to kMaxCopies.
Status CheckCopies(int i, int32_t count, int64_t total);
// A wall thickness above 0.
Status CheckThickness(float thickness);
// A precision from 1 to 5.
Status CheckPrecision(uint32_t precision);
// Radii above 0, every position finite.
Status CheckHoles(const std::vector<hole::Hole>& holes);
// The support settings: finite numbers (the decoder sees to that), head front, head back and
// base radius and the minimum distance between points above 0.
Status CheckSupportCfg(const autotree::SupportCfg& c);
// The user's points: at most kMaxSupportPoints, positions and normals finite, head radii not
// negative.
Status CheckSupportPoints(const std::vector<point::SupportPoint>& pts);
// The generated and the user's points together, at most kMaxSupportPoints.
Status CheckSupportPointTotal(size_t generated, size_t user);

// The object's keys as a decoder that matches exactly wants them: for each (key, as) the value
// of the key spelt exactly so, else of the first key equal to it but for ASCII letter case,
// under the name `as`. Keys matching none are dropped; a value that is no object comes back
// as it is.
using KeyMap = std::vector<std::pair<std::string_view, std::string_view>>;
json::Json FoldKeys(const json::Json& j, const KeyMap& keys);
// The same with each key kept under its own name.
json::Json FoldKeys(const json::Json& j, std::initializer_list<std::string_view> keys);

}  // namespace tessivar::tools
