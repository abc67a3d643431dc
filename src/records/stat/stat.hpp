// Print statistics: totals of the last print and of all prints.
#pragma once

#include <cstdint>
#include <vector>

#include "records/field/field.hpp"
#include "records/field/lock.hpp"

namespace tessivar::stat {

struct Stat {
  float TotalCureTime = 0, TotalPrintTime = 0;
  int64_t TotalLayers = 0;
  int64_t TotalPlatePrints = 0, TotalCompletePrints = 0;
  int64_t Date = 0;
  static const field::Table<Stat>& Fields();
};

struct Struct : Stat {
  Stat Last;
  std::vector<Stat> Stats;
  mutable field::RWLock mu;  // not part of the JSON form
  static const field::Table<Struct>& Fields();
};

}  // namespace tessivar::stat
