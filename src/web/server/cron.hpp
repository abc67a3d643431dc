// A small periodic scheduler: each job runs on its own task, first at once when the scheduler
// starts, then at every multiple of its interval; a run that is still going when the next one
// is due makes that one skipped (singleton mode), so runs never overlap.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/task.hpp"

namespace tessivar::server {

// The time a scheduler runs by: the steady clock in the program, a clock the test moves by hand
// in tests, so that which runs happen never depends on how fast the machine is.
class SchedulerClock {
 public:
  virtual ~SchedulerClock() = default;
  virtual Clock::time_point Now() = 0;
  // Waits until the time t; true (at once or while waiting) when stop is cancelled.
  virtual bool SleepUntil(Clock::time_point t, const CancelToken& stop) = 0;
  // Called after the scheduler cancelled its stop token, so that waiters see it.
  virtual void Wake() {}
};

// The steady clock, waiting on the stop token itself.
std::shared_ptr<SchedulerClock> SteadySchedulerClock();

class Scheduler {
 public:
  // The steady clock unless another is given.
  explicit Scheduler(std::shared_ptr<SchedulerClock> clock = nullptr);
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  struct Job {
    Duration interval{};
    std::vector<std::string> tags;
    std::function<void()> fn;
  };
  // Adds a job; fails for an interval that is not positive or an empty function.
  Result<const Job*> Every(Duration interval, std::string tag, std::function<void()> fn);
  // Starts every job; a second call does nothing.
  void Start();
  bool Running() const;
  // Stops the jobs after their current run and waits for them.
  void Stop();

 private:
  const std::shared_ptr<SchedulerClock> clock_;
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Job>> jobs_;
  bool running_ = false;
  CancelToken stop_;
  TaskGroup tasks_;  // the jobs' threads, joined by Stop
};

// Logs a failed scheduling (module "Cron", level Error): "Error activating job", the error and
// the job's tags. Nothing for an empty error.
void reportErr(const std::vector<std::string>& tags, const Status& err);

}  // namespace tessivar::server
