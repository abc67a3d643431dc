/*
 * Fills the flag map from the profile table's keys, keeping both in step.
 */
#include "records/basic/basic.hpp"

#include "records/profile/profile.hpp"

namespace tessivar::basic {

Profile Profile::New() {
  Profile p;
  for (const auto& k : profile::Struct::Fields().Keys()) p.Flags[k] = false;
  return p;
}

}  // namespace tessivar::basic
