/*
 * Holds the process's one queue, built on first use without a buffer.
 */
#include "records/move/move.hpp"

namespace tessivar::move {

Channel<bool>& Queue() {
  static Channel<bool> q(0);
  return q;
}

}  // namespace tessivar::move
