// The process-wide records many parts share, made empty at start and never loaded from
// disk by this program, and two values derived from them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/base/task.hpp"
#include "records/glv/members.hpp"
#include "records/machine/machine.hpp"
#include "records/plate/plate.hpp"
#include "records/profile/profile.hpp"

namespace tessivar::glv {

// Members are made in this order; readers see empty values unless another part fills them.
struct Records {
  glv::notification::Notes Notes;
  Channel<bool> Queue{0};
  machine::Configuration Config;
  machine::SecConfiguration SecConfig;
  machine::StatusStruct Status;
  std::shared_ptr<plate::PlateStruct> Plate = std::make_shared<plate::PlateStruct>();
  plate::PlatesStruct Plates;
  std::shared_ptr<profile::Struct> Profile = std::make_shared<profile::Struct>();
  glv::basic::Profile BasicProfile = glv::basic::Profile::New();
  profile::ProfilesStruct Profiles;
  glv::layer::LayerStruct Layer;
  std::vector<glv::data::Resin> Resins;
  glv::move::Move Move;
  glv::stat::Struct Stats;

  Records() {
    Layer.Plate = Plate;
    Layer.Profile = Profile;
  }
};

// The process's records, made on first use (start-up calls it once).
Records& Get();

// Start-up: removes the old analytics database and makes the records.
void Init();

// Estimated print time in seconds of a height in mm with a profile: from past plates of
// the profile when they give one, else four cure times a layer. A profile without a
// positive layer height gives 0.
int64_t TimeEstimate(const profile::Struct& p, float height);
// Same, against a given plate list.
int64_t TimeEstimate(const plate::PlatesStruct& plates, const profile::Struct& p, float height);

// The colour of a resin of the catalogue ("#000000" shows as "#333333"); "" when unknown.
std::string ResinColor(int64_t id);
std::string ResinColor(const std::vector<glv::data::Resin>& resins, int64_t id);

}  // namespace tessivar::glv
