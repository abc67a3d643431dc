// One slicing job while it runs: what its caller, its tasks and the progress readers share.
// What the job draws is its description, which never changes; this holds what does: the
// job's control (cancel, pause, progress), how far it got, the layers it could not close, a
// file it could not write, whether it is running, and where its layers and areas go.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/control.hpp"
#include "records/area/area.hpp"
#include "slicing/job/description/description.hpp"

namespace tessivar::compress {
class Storage;
}

namespace tessivar::run {

// How far a job got, as the progress map shows it.
struct Progress {
  int64_t plate_id = 0;
  int64_t layer = 0;   // the highest layer finished
  int64_t layers = 0;  // the job's layer count: the one it was answered with, then as planned
  int64_t objects = 0, object = 0;  // of a multi-object job: how many, and the one now sliced
  std::string task_id;
  std::vector<float> heights_mm;  // the planned layer heights, once planned
};

class Job {
 public:
  // A job cancelled when ctl is (a control made from the task id, for a job started by a
  // request) and by Kill.
  explicit Job(std::shared_ptr<const description::JobSpec> d, std::string task_id = "",
               Control ctl = Control());
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  const description::JobSpec& Description() const { return *desc_; }
  const std::shared_ptr<const description::JobSpec>& DescriptionPtr() const { return desc_; }
  // The description as the layers draw it: placed on the model and with its planned heights
  // and copies, once the layers start; the given one before.
  std::shared_ptr<const description::JobSpec> Planned() const;
  void SetPlanned(std::shared_ptr<const description::JobSpec> s);

  Control& Ctl() { return ctl_; }
  const Control& Ctl() const { return ctl_; }
  const std::string& TaskID() const { return taskID_; }

  // The progress, read and written under the process's progress lock.
  Progress Snapshot() const;
  void SetLayers(int64_t n);
  void SetHeights(std::vector<float> heights_mm);
  // The layer heights: the description's, then as planned (empty: uniform layers).
  std::vector<float> Heights() const;
  // Raises the finished layer to n when higher; tells the control's progress hook.
  void RaiseLayer(int64_t n);
  // Changes the record under the progress lock (a multi-object job's counts).
  void Update(const std::function<void(Progress&)>& fn);

  // A layer whose open loops could not all be closed.
  void AddFaulty(int64_t layer);
  // Ascending, each once.
  std::vector<int64_t> Faulty() const;
  // A file of the job that could not be written (a full disk): the first cause is kept, and
  // the job stops and ends failed with it.
  void AddWriteError(const std::string& cause);
  bool HasWriteError() const { return writeFailed_.load(); }
  std::string WriteError() const;

  // The pause, stop and running flags wake their waiters (through the task wake-up).
  void Pause();
  void Resume();
  // Stops the job's loops without waiting: a kill, or a job that failed.
  void Stop();
  bool Stopped() const { return stop_.load(); }
  // The flag the job's loops poll.
  const std::atomic<bool>* StopFlag() const { return &stop_; }
  // Stops the job and waits until it no longer runs.
  void Kill();
  void SetRunning(bool on);
  bool Running() const { return running_.load(); }

  // Where the job's layers and areas go: set when the job starts.
  std::shared_ptr<compress::Storage> Archive;
  std::shared_ptr<area::AreaStruct> Area;

 private:
  friend Progress Newest();
  const std::shared_ptr<const description::JobSpec> desc_;
  const std::string taskID_;
  Control ctl_;
  Progress progress_;  // under the progress lock
  std::shared_ptr<const description::JobSpec> planned_;  // under mu_
  mutable std::mutex mu_;
  std::vector<int64_t> faulty_;  // under mu_
  std::string writeError_;       // under mu_
  std::atomic<bool> writeFailed_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
};

// Marks a job running for one scope: cleared on every way out (errors and exceptions
// included), so Kill never waits for a job that has ended.
class RunningScope {
 public:
  explicit RunningScope(Job& j) : j_(j) { j_.SetRunning(true); }
  ~RunningScope() { j_.SetRunning(false); }
  RunningScope(const RunningScope&) = delete;
  RunningScope& operator=(const RunningScope&) = delete;

 private:
  Job& j_;
};

// A job of this description; with a task id, it is that task's and is cancelled with it.
std::shared_ptr<Job> NewJob(description::JobSpec d, const std::string& taskID = "");

// The process-wide progress: the newest job's record.
Progress Newest();
// Makes j the newest job from now on: a job answered as started is shown before its engine
// is made, not the job before it.
void ShowProgressOf(std::shared_ptr<Job> j);
// Runs fn under the progress lock, which every job's progress writes take.
void WithProgressLock(const std::function<void()>& fn);

}  // namespace tessivar::run
