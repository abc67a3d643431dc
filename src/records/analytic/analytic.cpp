/*
 * Removes one file by relative path; a missing file changes nothing.
 */
#include "records/analytic/analytic.hpp"

#include <cstdio>

namespace tessivar::analytic {

void RemoveTrackingDB() { std::remove("db/tracking.db"); }

}  // namespace tessivar::analytic
