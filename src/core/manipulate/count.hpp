// The counter record that the solid operations keep from start-up: a lock that serialises
// their work.
#pragma once

#include <memory>
#include <mutex>

namespace tessivar::manipulate {

struct Count {
  std::mutex Mu;
};

inline std::unique_ptr<Count> NewCount() { return std::make_unique<Count>(); }

}  // namespace tessivar::manipulate
