// The process-wide slicing progress monitor that the slice-progress route reads: it always
// shows the newest job of the process through the shared progress record. Beside it, the
// jobs by task id: each job's own progress while it runs and its end state once it ended,
// so that a client follows its own job and not the newest one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "slicing/job/run/run.hpp"
#include "slicing/job/slicer/slicer.hpp"

namespace tessivar::progress {

class MonitorStruct {
 public:
  // The progress map with "url" "" and "plateID" as a decimal string. The newest job shows
  // 100 % only once it ended whole; a newest job that failed adds its "error".
  json::OrderedJson Info() const;

 private:
  int64_t plateID_ = 0;
  std::shared_ptr<slicer::SliceStruct> handle_ = slicer::New();
  mutable std::shared_mutex mu_;
};

MonitorStruct& Monitor();

// A layer whose open contours could not all be closed, and the height of its top in mm.
struct FaultyLayer {
  int64_t Layer = 0;
  float Height = 0;
};

// How a job ended.
struct JobEnd {
  bool Whole = false;  // every file of the job is written and closed
  std::string Error;   // why it failed; empty when whole
  int64_t LayerCount = 0;
  int64_t LayerID = 0;  // the layer reached
  std::vector<FaultyLayer> Faulty;
};

// The jobs of this process by task id and by job folder. A running job is followed through
// its options; at its end only the small end record is kept (the newest kMaxKept jobs).
class Jobs {
 public:
  static constexpr size_t kMaxKept = 256;

  // A job that was answered as started: from now on its id and folder are known.
  void Begin(const std::string& id, const std::shared_ptr<run::Job>& job);
  // The job's end: whole when result is ok and no file of the job failed to be written.
  void End(const std::shared_ptr<run::Job>& job, const Status& result);
  // The progress map of the job with this task id (the keys of the monitor's map, plus
  // "done", "error", "faultyLayers" and "path"); empty when no job has this id.
  std::optional<json::OrderedJson> Info(const std::string& id) const;
  // Why the job in this folder may not be downloaded or converted: it is still running or
  // it failed. Empty for a whole job and for a folder of no job known here.
  std::optional<std::string> Refusal(const std::string& folder) const;
  // Whether a job has this task id, and its end once it ended.
  std::pair<bool, std::optional<JobEnd>> StateOf(const std::string& id) const;

 private:
  struct Entry {
    std::string id, path;
    std::shared_ptr<run::Job> running;  // null once ended
    std::optional<JobEnd> end;
  };
  const Entry* byID(const std::string& id) const;
  mutable std::shared_mutex mu_;
  std::vector<Entry> list_;  // oldest first
};

Jobs& JobTable();

// The faulty layers of a job with their heights, ascending.
std::vector<FaultyLayer> FaultyLayersOf(const run::Job& job);

}  // namespace tessivar::progress
