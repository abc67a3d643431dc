// The slicing worker places: a process-wide number of places (`cores`) that every job's layer
// tasks and preview tasks share, and per job a group that counts the job's own tasks so that
// a job waits for its tasks only.
//
// A task takes its places before it starts and gives them back when it ends; nothing holds a
// place while it waits for another task, so the places can never all be held by waiters.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string_view>

#include "core/base/task.hpp"

namespace tessivar::workers {

// Sets the number of places (1 when n < 2) and logs it.
void SetCores(int64_t n);
int Cores();
// Places taken at the moment, over all jobs.
int Running();

// The tasks of one job.
class Group {
 public:
  Group() = default;
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;

  // Waits for n free places (at most Cores()) and takes them all at once; the task counts as
  // one of the group's tasks until WorkerRemove. Returns the places taken.
  int WorkerAdd(std::string_view name, int n = 1);
  // Gives back places taken by WorkerAdd and ends that task. Without a matching WorkerAdd it
  // does nothing.
  void WorkerRemove(std::string_view name, int places = 1);
  // A task of the group that holds no place (a layer waiting for its neighbour's image).
  void TaskAdd();
  void TaskDone();
  // Waits until every task of the group has ended.
  void Wait();
  bool WaitFor(Duration d);
  int Tasks();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int tasks_ = 0;
  int places_ = 0;
};

}  // namespace tessivar::workers
