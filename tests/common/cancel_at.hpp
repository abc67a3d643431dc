// Cancelling a long stage by its task id from another thread, at a chosen point of its
// progress, without depending on how fast the stage runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include <unistd.h>

#include "core/base/control.hpp"
#include "records/task/task.hpp"
#include "wait_until.hpp"

namespace tessivar::testing {

// A control made from a task id, as the web routes make theirs. The first time the stage
// reports at least `percent` of its progress, the report is held until another thread has
// cancelled the task by its id: the cancel then lands while the stage is certainly running.
// Reports after the cancel are counted: a stage that stops where it is makes none.
class CancelAt {
 public:
  CancelAt(std::string id, int64_t percent) : id_(std::move(id)), percent_(percent) {
    Control byID = task::ControlFor(id_);
    Control::Hooks h;
    h.canceled = [byID] { return byID.Cancelled(); };
    h.progress = [this](int64_t done, int64_t total) {
      if (cancelled_.load()) {
        ++later_;
        return;
      }
      last_ = total > 0 ? done * 100 / total : 0;
      if (total <= 0 || done * 100 < percent_ * total) return;
      reached_.store(true);
      WaitUntil([this] { return cancelled_.load(); });
    };
    ctl_ = Control(std::move(h));
    canceller_ = std::thread([this] {
      if (!WaitUntil([this] { return reached_.load() || stop_.load(); })) return;
      if (stop_.load() && !reached_.load()) return;
      task::Cancel(id_);
      cancelled_.store(true);
    });
  }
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

 private:
  std::string id_;
  int64_t percent_;
  Control ctl_;
  std::atomic<bool> reached_{false}, cancelled_{false}, stop_{false};
  std::atomic<int64_t> last_{-1};
  std::atomic<int> later_{0};
  std::thread canceller_;
};

// A task id no other test uses.
inline std::string UniqueTaskID(const std::string& what) {
  static std::atomic<int> next{0};
  return "test-" + what + "-" + std::to_string(++next) + "-" + std::to_string(::getpid());
}

}  // namespace tessivar::testing
