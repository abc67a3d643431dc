// The old analytics store: removed at start; nothing is recorded any more.
#pragma once

namespace tessivar::analytic {

// Deletes "db/tracking.db" below the working folder; errors are ignored.
void RemoveTrackingDB();
// Forwards to an open analytics store; none is ever open.
inline void Flush() {}

}  // namespace tessivar::analytic
