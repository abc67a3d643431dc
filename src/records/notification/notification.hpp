// Notes shown to the user by a printer host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/field/lock.hpp"

namespace tessivar::notification {

struct Note {
  int64_t Timestamp = 0;
  std::string Type;
  int64_t Duration = 0;
  std::string Text;
};

struct Notes {
  std::vector<Note> Records;
  mutable field::RWLock mu;
};

}  // namespace tessivar::notification
