// One control for every long stage: a cancel check, a pause gate and a progress report.
//
// The caller makes one and passes it down by reference; copies share one state, so a worker
// thread or a sub-stage may hold its own copy. Every call is safe from any thread.
//
// Who observes it, and where:
// - the slicing job: before each layer (a cancel ends the job failed, a pause holds the next
//   layer); its progress is kept in the job's own table (slicing/job/progress), not reported
//   here;
// - the support tree: between its stages and inside the routing, every head;
// - hollowing: inside the volume conversions (through the volume library's interrupter) and
//   between its stages;
// - orientation: between candidate directions, and inside the costing and the neighbour table
//   of a large mesh;
// - repair: after each of its passes, and inside the long ones;
// - cup detection: every layer;
// - packing: every few thousand annealing steps.
// A stage that sees a cancel stops where it is, discards what it computed and returns
// ErrCancelled() (or an error wrapping it); the caller never receives a partial result as a
// success.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/base/error.hpp"

namespace tessivar {

// The error of work stopped by its caller: "request canceled", kind kCancelled. Compare with
// Is(ErrCancelled()) or by its kind.
const Error& ErrCancelled();

class Control {
 public:
  struct Hooks {
    // Polled by Cancelled() until it answers true once (then remembered). Must be cheap and
    // thread-safe: stages call it often.
    std::function<bool()> canceled;
    // Told (done, total) of the stage now running; calls are serialised by the control, under
    // a lock of their own (a hook may block, or cancel the control).
    std::function<void(int64_t done, int64_t total)> progress;
  };

  // Never cancelled unless Cancel is called; progress goes nowhere.
  Control();
  explicit Control(Hooks hooks);

  void Cancel();
  bool Cancelled() const;
  // ErrCancelled() once cancelled, else success: `TESSIVAR_TRY(ctl.Check());` at a check point.
  Status Check() const;

  void Pause();
  void Resume();
  bool Paused() const;
  // Blocks while paused; false when cancelled (before or while waiting).
  bool WaitWhilePaused() const;

  void Progress(int64_t done, int64_t total) const;

 private:
  struct State;
  std::shared_ptr<State> s_;
};

}  // namespace tessivar
