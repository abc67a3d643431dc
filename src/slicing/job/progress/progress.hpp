// The process-wide slicing progress monitor that the slice-progress route reads: it always
// shows the newest job of the process through the shared progress record.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>

#include "core/base/json.hpp"
#include "slicing/job/slicer/slicer.hpp"

namespace tessivar::watch {

class MonitorStruct {
 public:
  // The progress map with "url" "" and "plateID" as a decimal string.
  json::OrderedJson Info() const;

 private:
  int64_t plateID_ = 0;
  std::shared_ptr<slicer::SliceStruct> handle_ = slicer::New();
  mutable std::shared_mutex mu_;
};

MonitorStruct& Monitor();

}  // namespace tessivar::watch
