// The update check: the numbers of the latest stable and beta versions, read from the makers'
// version file into one process-wide record. The program never upgrades itself and never runs
// anything it downloads; the record is only stored.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "core/base/task.hpp"

namespace tessivar::app {

struct VersionStruct {
  int64_t Stable = 0;
  int64_t Beta = 0;
  std::string Checksum;
  int64_t Current = 0;
};

// A copy of the process's version record, taken under its lock.
VersionStruct Version();

// Probes whether the machine is online; when it is, fetches "download/version.json" of the
// makers' site and stores Stable, Beta and Checksum (zero and empty when the fetch or its
// decoding failed, logged under "Upgrade") with Current, as one step. Offline, the record is
// left as it was.
void VersionUpdateDetails(int64_t current);

// The background tasks of the application routes (update checks, debug uploads), waited for
// by the entry point before it returns.
TaskGroup& BackgroundTasks();

}  // namespace tessivar::app
