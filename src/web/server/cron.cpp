#include "web/server/cron.hpp"

#include "core/mlog/mlog.hpp"

namespace tessivar::server {

Scheduler::~Scheduler() { Stop(); }

Result<const Scheduler::Job*> Scheduler::Every(Duration interval, std::string tag, std::function<void()> fn) {
  if (interval <= Duration::zero()) return Fail("scheduler: the interval must be positive");
  if (!fn) return Fail("scheduler: the job has no function");
  std::lock_guard lk(mu_);
  jobs_.push_back(std::make_unique<Job>(Job{interval, {std::move(tag)}, std::move(fn)}));
  return jobs_.back().get();
}

void Scheduler::Start() {
  std::lock_guard lk(mu_);
  if (running_) return;
  running_ = true;
  for (auto& j : jobs_) {
    Job* job = j.get();
    wg_.Add();
    Go(
        [this, job, stop = stop_] {
          const auto start = Clock::now();
          Clock::rep ticks = 0;
          while (!stop.Canceled()) {
            try {
              job->fn();
            } catch (const std::exception& e) {
              ReportTaskFailure("cron", e.what());
            }
            // The next due time after now; times missed while the run went on are skipped.
            const Duration since = Clock::now() - start;
            ticks = std::max<Clock::rep>(ticks + 1, since / job->interval + 1);
            const auto next = start + job->interval * ticks;
            if (stop.SleepFor(next - Clock::now())) break;
          }
          wg_.Done();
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
  stop_.Cancel();
  wg_.Wait();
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
