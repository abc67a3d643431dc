#include "core/base/control.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tessivar {

struct Control::State {
  Hooks hooks;
  std::atomic<bool> cancelled{false};
  std::atomic<bool> paused{false};
  std::mutex mu;  // the pause gate
  std::condition_variable cv;
  // The progress hook's own: a hook may block or cancel the control without holding up (or
  // dead-locking with) a Cancel or Resume from elsewhere.
  std::mutex progressMu;
};

const Error& ErrCancelled() {
  static const Error e = [] {
    Error s = Error::Sentinel("request canceled");
    s.WithKind(ErrorKind::kCancelled);
    return s;
  }();
  return e;
}

Control::Control() : s_(std::make_shared<State>()) {}

Control::Control(Hooks hooks) : Control() { s_->hooks = std::move(hooks); }

void Control::Cancel() {
  {
    std::lock_guard lk(s_->mu);
    s_->cancelled.store(true, std::memory_order_release);
  }
  s_->cv.notify_all();
}

bool Control::Cancelled() const {
  if (s_->cancelled.load(std::memory_order_acquire)) return true;
  if (s_->hooks.canceled && s_->hooks.canceled()) {
    s_->cancelled.store(true, std::memory_order_release);
    s_->cv.notify_all();
    return true;
  }
  return false;
}

Status Control::Check() const {
  if (Cancelled()) return Fail(ErrCancelled());
  return Ok();
}

void Control::Pause() { s_->paused.store(true, std::memory_order_release); }

void Control::Resume() {
  {
    std::lock_guard lk(s_->mu);
    s_->paused.store(false, std::memory_order_release);
  }
  s_->cv.notify_all();
}

bool Control::Paused() const { return s_->paused.load(std::memory_order_acquire); }

bool Control::WaitWhilePaused() const {
  std::unique_lock lk(s_->mu);
  while (s_->paused.load(std::memory_order_acquire)) {
    if (s_->cancelled.load(std::memory_order_acquire)) return false;
    lk.unlock();
    // The cancel hook may be a registry that does not signal us: poll it between waits.
    const bool gone = Cancelled();
    lk.lock();
    if (gone) return false;
    s_->cv.wait_for(lk, std::chrono::milliseconds(50));
  }
  lk.unlock();
  return !Cancelled();
}

void Control::Progress(int64_t done, int64_t total) const {
  if (!s_->hooks.progress) return;
  std::lock_guard lk(s_->progressMu);
  s_->hooks.progress(done, total);
}

}  // namespace tessivar
