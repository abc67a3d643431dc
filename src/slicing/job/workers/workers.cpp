#include "slicing/job/workers/workers.hpp"

#include <algorithm>

#include "core/base/parallel.hpp"
#include "core/mlog/mlog.hpp"

namespace tessivar::workers {

namespace {

struct Places {
  std::mutex mu;
  std::condition_variable cv;
  int cores = ProcessorCount();
  int running = 0;
};

Places& places() {
  static Places p;
  return p;
}

}  // namespace

void SetCores(int64_t n) {
  const int c = n < 2 ? 1 : int(std::min<int64_t>(n, 1 << 20));
  {
    std::lock_guard lk(places().mu);
    places().cores = c;
  }
  places().cv.notify_all();
  mlog::Add("Balance", mlog::kWarning, "Number of utilized cores", c);
}

int Cores() {
  std::lock_guard lk(places().mu);
  return places().cores;
}

int Running() {
  std::lock_guard lk(places().mu);
  return places().running;
}

int Group::WorkerAdd(std::string_view, int n) {
  auto& p = places();
  int got = 0;
  {
    std::unique_lock lk(p.mu);
    // Places come back through WorkerRemove, and SetCores changes their number: both notify.
    p.cv.wait(lk, [&] {
      got = std::clamp(n, 1, p.cores);
      return p.running + got <= p.cores;
    });
    p.running += got;
  }
  std::lock_guard lk(mu_);
  ++tasks_;
  places_ += got;
  return got;
}

void Group::WorkerRemove(std::string_view, int n) {
  {
    std::lock_guard lk(mu_);
    if (tasks_ == 0 || places_ < n) return;
    places_ -= n;
  }
  // The places go back before the task counts as ended, so a job that has waited for its
  // tasks holds no place any more.
  auto& p = places();
  {
    std::lock_guard lk(p.mu);
    p.running = std::max(0, p.running - n);
  }
  p.cv.notify_all();
  {
    std::lock_guard lk(mu_);
    --tasks_;
  }
  cv_.notify_all();
}

void Group::TaskAdd() {
  std::lock_guard lk(mu_);
  ++tasks_;
}

void Group::TaskDone() {
  {
    std::lock_guard lk(mu_);
    if (tasks_ > 0) --tasks_;
  }
  cv_.notify_all();
}

void Group::Wait() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return tasks_ == 0; });
}

bool Group::WaitFor(Duration d) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, d, [&] { return tasks_ == 0; });
}

int Group::Tasks() {
  std::lock_guard lk(mu_);
  return tasks_;
}

}  // namespace tessivar::workers
