// The layer record of the process: which plate and layer a printer host is at.
#pragma once

#include <cstdint>
#include <memory>

#include "records/field/lock.hpp"
#include "records/plate/plate.hpp"
#include "records/profile/profile.hpp"

namespace tessivar::layer {

struct LayerStruct {
  int64_t PlateID = 0;
  int64_t LayerID = 0;
  uint8_t ShieldAxisMode = 0;
  std::shared_ptr<plate::PlateStruct> Plate;
  std::shared_ptr<profile::Struct> Profile;
  mutable field::RWLock mu;
};

}  // namespace tessivar::layer
