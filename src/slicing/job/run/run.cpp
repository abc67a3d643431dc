/*
 * Keeps what changes while a slicing job runs, under two kinds of lock. Progress records share one
 * process-wide mutex, so the newest job can be switched or copied in one step; the planned
 * description, faulty layers and write error use the job's own mu_. Changes to the atomic flags
 * are followed by task::Signal, so waiters test them again.
 */
#include "slicing/job/run/run.hpp"

#include <algorithm>

#include "records/task/task.hpp"

namespace tessivar::run {

namespace {

struct ProgressState {
  std::mutex mu;
  std::shared_ptr<Job> newest;  // keeps its record alive
};

ProgressState& state() {
  static ProgressState* p = new ProgressState();  // outlives every job task
  return *p;
}

}  // namespace

// planned_ copies desc_, which is initialised first; d has been moved from by then.
Job::Job(std::shared_ptr<const description::JobSpec> d, std::string task_id, Control ctl)
    : desc_(std::move(d)), taskID_(std::move(task_id)), ctl_(std::move(ctl)), planned_(desc_) {
  progress_.plate_id = desc_->plate_id;
  progress_.task_id = taskID_;
  progress_.heights_mm = desc_->layers.heights_mm;
  progress_.layers = desc_->planning.layer_count;
}

std::shared_ptr<const description::JobSpec> Job::Planned() const {
  std::lock_guard lk(mu_);
  return planned_;
}

void Job::SetPlanned(std::shared_ptr<const description::JobSpec> s) {
  std::lock_guard lk(mu_);
  planned_ = std::move(s);
}

Progress Job::Snapshot() const {
  std::lock_guard lk(state().mu);
  return progress_;
}

void Job::SetLayers(int64_t n) {
  std::lock_guard lk(state().mu);
  progress_.layers = n;
}

void Job::SetHeights(std::vector<float> heights_mm) {
  std::lock_guard lk(state().mu);
  progress_.heights_mm = std::move(heights_mm);
}

std::vector<float> Job::Heights() const {
  std::lock_guard lk(state().mu);
  return progress_.heights_mm;
}

void Job::RaiseLayer(int64_t n) {
  int64_t total = 0;
  {
    std::lock_guard lk(state().mu);
    // With layer 7 recorded, a call for 5 or 7 ends here without reaching the hook.
    if (n <= progress_.layer) return;
    progress_.layer = n;
    total = progress_.layers;
  }
  // Called after the lock is released: the mutex is not recursive, so a hook that took a Snapshot
  // would deadlock.
  ctl_.Progress(n, total);
}

void Job::Update(const std::function<void(Progress&)>& fn) {
  std::lock_guard lk(state().mu);
  fn(progress_);
}

void Job::AddFaulty(int64_t layer) {
  std::lock_guard lk(mu_);
  faulty_.push_back(layer);
}

std::vector<int64_t> Job::Faulty() const {
  std::vector<int64_t> l;
  {
    std::lock_guard lk(mu_);
    l = faulty_;
  }
  // unique drops only adjacent repeats, hence the sort: 7, 3, 7 becomes 3, 7, 7, then 3, 7.
  std::sort(l.begin(), l.end());
  l.erase(std::unique(l.begin(), l.end()), l.end());
  return l;
}

void Job::AddWriteError(const std::string& cause) {
  {
    std::lock_guard lk(mu_);
    if (!writeFailed_.load()) writeError_ = cause;
    writeFailed_.store(true);
  }
  task::Signal();  // a paused job wakes to stop
}

std::string Job::WriteError() const {
  std::lock_guard lk(mu_);
  return writeError_;
}

void Job::Pause() {
  ctl_.Pause();
  task::Signal();
}

void Job::Resume() {
  ctl_.Resume();
  task::Signal();
}

void Job::Stop() {
  stop_.store(true);
  task::Signal();
}

void Job::Kill() {
  stop_.store(true);
  ctl_.Cancel();
  task::Signal();
  // A thread inside this job's RunningScope must not get here: it would wait for itself.
  task::Await([this] { return !running_.load(); });
}

void Job::SetRunning(bool on) {
  running_.store(on);
  task::Signal();
}

std::shared_ptr<Job> NewJob(description::JobSpec d, const std::string& taskID) {
  return std::make_shared<Job>(std::make_shared<const description::JobSpec>(std::move(d)), taskID,
                               taskID.empty() ? Control() : task::ControlFor(taskID));
}

Progress Newest() {
  std::lock_guard lk(state().mu);
  if (!state().newest) return Progress{};
  return state().newest->progress_;
}

void ShowProgressOf(std::shared_ptr<Job> j) {
  std::lock_guard lk(state().mu);
  // May destroy the previous job with the lock held, so a job's destruction must not take the
  // progress lock.
  state().newest = std::move(j);
}

// As in Update, fn must not call Snapshot, Newest or anything else that takes this lock.
void WithProgressLock(const std::function<void()>& fn) {
  std::lock_guard lk(state().mu);
  fn();
}

}  // namespace tessivar::run
