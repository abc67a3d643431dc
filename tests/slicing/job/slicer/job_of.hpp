// A slicing job of an STL model as a machine, a plate and a profile describe it, for the job
// and engine tests.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "slicing/job/run/run.hpp"
#include "slicing/job/slicer/slicer.hpp"

namespace tessivar::slicer::test {

// A job into folder, its description changed by set first.
inline std::shared_ptr<run::Job> JobOf(const machine::Configuration& cfg, const std::string& folder,
                                       const plate::PlateStruct& plate, profile::Struct prof,
                                       const std::function<void(description::JobSpec&)>& set = {}) {
  description::JobSpec d = Describe(cfg, folder, 0, IdentityFilter, plate, std::move(prof));
  d.planning.type = "stl";
  if (set) set(d);
  return run::NewJob(std::move(d));
}

}  // namespace tessivar::slicer::test
