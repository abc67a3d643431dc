// A layer drawer of a job described by an options record: the description is taken from the
// record as it stands, and the areas and write failures go to the record.
#pragma once

#include "records/format/options.hpp"
#include "slicing/job/layer/layer.hpp"

namespace tessivar::layer {

inline LayerDrawer DrawerOf(int n, format::Options& o) {
  auto sink = std::make_shared<Sink>();
  sink->Area = o.Area;
  sink->Archive = o.DFile;
  sink->WriteFailed = [p = &o](const std::string& cause) { p->AddWriteError(cause); };
  return LayerDrawer(n, description::FromOptions(o), std::move(sink));
}

}  // namespace tessivar::layer
