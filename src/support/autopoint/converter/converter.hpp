// Generated support points in the form the tree generator and the web application take.
#pragma once

#include <vector>

#include "core/point/point.hpp"
#include "support/autopoint/autopoint.hpp"

namespace tessivar::converter {

// Element j gets ID j, the given head front radius, IsNewIsland set, the point's normal and
// position.
std::vector<point::SupportPoint> AutoPointToSupportPoint(const autopoint::AutoPoints& points,
                                                         float headFrontRadius);

}  // namespace tessivar::converter
