// Cancelling a long stage by its task id from another thread, at a chosen point of its
// progress, without depending on how fast the stage runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include <unistd.h>

#include "core/base/control.hpp"
#include "records/task/task.hpp"
#include "wait_until.hpp"

namespace tessivar::testing {

// A control made from a task id, as the web routes make theirs. The first time the stage
// reports at least `percent` of its progress (or makes its n-th report), the report is held
// until another thread has cancelled the task by its id: the cancel then lands while the stage
// is certainly running. Reports after the cancel are counted: a stage that stops where it is
// makes none.
class CancelAt {
 public:
  // The n-th report from 1; 0 holds none (a step the test plays itself may Hold instead).
  struct Report {
    int64_t n;
  };

  CancelAt(std::string id, int64_t percent)
      : CancelAt(std::move(id), [percent](int64_t, int64_t done, int64_t total) {
          return total > 0 && done * 100 >= percent * total;
        }) {}
  CancelAt(std::string id, Report at)
      : CancelAt(std::move(id), [n = at.n](int64_t k, int64_t, int64_t) { return k == n; }) {}
  ~CancelAt() {
    stop_.store(true);
    canceller_.join();
  }
  CancelAt(const CancelAt&) = delete;
  CancelAt& operator=(const CancelAt&) = delete;

  Control& Ctl() { return ctl_; }
  // Whether the stage got as far as the chosen point (and was cancelled there).
  bool Cancelled() const { return cancelled_.load(); }
  // The percent of the report that was held (or of the last one, when none was).
  int64_t Held() const { return last_.load(); }
  // Reports made after the cancel.
  int Later() const { return later_.load(); }
  // The done count of the last report, before or after the cancel (-1 when none was made).
  int64_t LastDone() const { return lastDone_.load(); }

  // Holds the calling thread as a held report does, until the task is cancelled: for a step of
  // the stage that the test plays itself.
  void Hold() {
    reached_.store(true);
    WaitUntil([this] { return cancelled_.load(); });
  }

 private:
  // Whether the report-th report (from 1), of done out of total, is the one to hold.
  using Due = std::function<bool(int64_t report, int64_t done, int64_t total)>;

  CancelAt(std::string id, Due due) : id_(std::move(id)) {
    Control byID = task::ControlFor(id_);
    Control::Hooks h;
    h.canceled = [byID] { return byID.Cancelled(); };
    h.progress = [this, due = std::move(due)](int64_t done, int64_t total) {
      lastDone_.store(done);
      if (cancelled_.load()) {
        ++later_;
        return;
      }
      last_ = total > 0 ? done * 100 / total : 0;
      if (!due(++reports_, done, total)) return;
      Hold();
    };
    ctl_ = Control(std::move(h));
    canceller_ = std::thread([this] {
      if (!WaitUntil([this] { return reached_.load() || stop_.load(); })) return;
      if (stop_.load() && !reached_.load()) return;
      task::Cancel(id_);
      cancelled_.store(true);
    });
  }

  std::string id_;
  Control ctl_;
  std::atomic<bool> reached_{false}, cancelled_{false}, stop_{false};
  std::atomic<int64_t> last_{-1}, lastDone_{-1};
  std::atomic<int> later_{0};
  int64_t reports_ = 0;  // reports before the cancel; the control serialises them
  std::thread canceller_;
};

// A task id no other test uses.
inline std::string UniqueTaskID(const std::string& what) {
  static std::atomic<int> next{0};
  return "test-" + what + "-" + std::to_string(++next) + "-" + std::to_string(::getpid());
}

}  // namespace tessivar::testing
