/*
 * Runs periodic jobs, one loop per job. Every stores the jobs, Start gives each stored one a task
 * that alternates between a run and a wait on the shared clock, and the shared stop token ends the
 * loops. Stop cancels, wakes and joins in that order, and the destructor goes through it too.
 */
#include "web/server/cron.hpp"

#include "core/mlog/mlog.hpp"

namespace tessivar::server {
namespace {

class SteadyClock final : public SchedulerClock {
 public:
  Clock::time_point Now() override { return Clock::now(); }
  bool SleepUntil(Clock::time_point t, const CancelToken& stop) override {
    return stop.SleepFor(t - Clock::now());
  }
};

}  // namespace

std::shared_ptr<SchedulerClock> SteadySchedulerClock() { return std::make_shared<SteadyClock>(); }

Scheduler::Scheduler(std::shared_ptr<SchedulerClock> clock)
    : clock_(clock ? std::move(clock) : SteadySchedulerClock()) {}

Scheduler::~Scheduler() { Stop(); }

Result<const Scheduler::Job*> Scheduler::Every(Duration interval, std::string tag, std::function<void()> fn) {
  if (interval <= Duration::zero()) return Fail("scheduler: the interval must be positive");
  if (!fn) return Fail("scheduler: the job has no function");
  std::lock_guard lk(mu_);
  // Each job has its own allocation, so the pointer returned here and the one a task holds stay
  // valid while the vector grows.
  jobs_.push_back(std::make_unique<Job>(Job{interval, {std::move(tag)}, std::move(fn)}));
  return jobs_.back().get();
}

void Scheduler::Start() {
  std::lock_guard lk(mu_);
  if (running_) return;
  running_ = true;
  for (auto& j : jobs_) {
    Job* job = j.get();
    tasks_.Start(
        [job, stop = stop_, clock = clock_] {
          const auto start = clock->Now();
          Clock::rep ticks = 0;
          while (!stop.Canceled()) {
            try {
              job->fn();
            } catch (const std::exception& e) {
              ReportTaskFailure("cron", e.what());
            }
            // The next due time after now; times missed while the run went on are skipped.
            const Duration since = clock->Now() - start;
            // With an interval of 10 s, a first run that ends after 25 s gives max(0 + 1, 2 + 1) =
            // 3, so the next is due at 30 s. The ticks + 1 keeps a wait that ended slightly early
            // from yielding the same due time again.
            ticks = std::max<Clock::rep>(ticks + 1, since / job->interval + 1);
            const auto next = start + job->interval * ticks;
            if (clock->SleepUntil(next, stop)) break;
          }
        },
        "cron");
  }
}

bool Scheduler::Running() const {
  std::lock_guard lk(mu_);
  return running_;
}

void Scheduler::Stop() {
  {
    std::lock_guard lk(mu_);
    if (!running_) return;
  }
  // The lock is released before the join: a job that calls Running() needs mu_ to finish its run.
  stop_.Cancel();
  clock_->Wake();
  tasks_.Wait();
  std::lock_guard lk(mu_);
  running_ = false;
}

void reportErr(const std::vector<std::string>& tags, const Status& err) {
  if (err) return;
  std::string joined;
  for (const auto& t : tags) joined += (joined.empty() ? "" : " ") + t;
  mlog::Add("Cron", mlog::kError, "Error activating job", err.error(), "[" + joined + "]");
}

}  // namespace tessivar::server
