// One flag per resin-profile field (all false at start), keyed by the field's name.
#pragma once

#include <map>
#include <string>

namespace tessivar::basic {

struct Profile {
  std::map<std::string, bool> Flags;
  // A record with a false flag for every field of the resin profile.
  static Profile New();
};

}  // namespace tessivar::basic
