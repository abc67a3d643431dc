// The movement lock record of a printer host.
#pragma once

#include <chrono>
#include <mutex>

#include "core/base/task.hpp"

namespace tessivar::move {

struct Move {
  bool block = false;
  Channel<bool> syn{1};  // room for one value
  std::chrono::system_clock::time_point timeout{};
  std::mutex ul, bl;
  std::mutex mu;
};

// The package's unbuffered queue.
Channel<bool>& Queue();

}  // namespace tessivar::move
