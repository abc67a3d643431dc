#include "slicing/job/progress/progress.hpp"

#include <string>

namespace tessivar::watch {

json::OrderedJson MonitorStruct::Info() const {
  json::OrderedJson j = handle_->Info();
  j["url"] = "";
  std::shared_lock lk(mu_);
  j["plateID"] = std::to_string(plateID_);
  return j;
}

MonitorStruct& Monitor() {
  static MonitorStruct m;
  return m;
}

}  // namespace tessivar::watch
