/*
 * Keeps progress and cancel records in one list behind a reader-writer lock, and wakes threads
 * that wait for a flag. A job reports through Progress or StartProgress, which find or create the
 * record for its id; a cancel is a separate record under the same id, which IsCanceled looks for.
 * Both kinds carry an expiry that Cleanup acts on. The free functions near the end forward to one
 * process-wide registry, while the wake-up is shared by all registries.
 */
#include "records/task/task.hpp"

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "core/mlog/mlog.hpp"

namespace tessivar::task {

int64_t UnixNow() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

void Registry::Insert(Task t) {
  // Overwrites whatever Created the caller set; TTL is kept as given, so the caller must fill it
  // in.
  t.Created = now_();
  std::unique_lock lk(mu_);
  list_.push_back(std::move(t));
}

// Adds a record instead of marking the progress one, so a cancel that arrives before any progress
// still counts. Signal follows the insert so that woken waiters find the record.
void Registry::Cancel(std::string_view id) {
  Task t;
  t.ID = std::string(id);
  t.Cancel = true;
  t.TTL = anHour();
  Insert(std::move(t));
  Signal();
}

namespace {
struct Wake {
  std::mutex mu;
  std::condition_variable cv;
};
// Never destroyed: a job may still signal while the process exits.
Wake& wake() {
  static Wake* w = new Wake();
  return *w;
}
}  // namespace

void Signal() {
  // Taking the lock orders the flag's change before a waiter's next check: a waiter between
  // its check and its wait cannot miss the notification.
  { std::lock_guard lk(wake().mu); }
  wake().cv.notify_all();
}

void Await(const std::function<bool()>& done) {
  std::unique_lock lk(wake().mu);
  // The predicate is tested before the first wait, so a condition that already holds returns at
  // once.
  wake().cv.wait(lk, done);
}

bool AwaitFor(std::chrono::steady_clock::duration limit, const std::function<bool()>& done) {
  using Steady = std::chrono::steady_clock;
  const Steady::time_point now = Steady::now();
  std::unique_lock lk(wake().mu);
  // A limit too far to add to the clock is no limit.
  if (limit >= Steady::time_point::max() - now) {
    wake().cv.wait(lk, done);
    return true;
  }
  // The deadline is fixed up front, so wake-ups that find done() still false do not extend the
  // limit.
  return wake().cv.wait_until(lk, now + limit, done);
}

bool Registry::IsCanceled(std::string_view id) const {
  // An empty id never counts as cancelled, even if a cancel record with an empty id is in the
  // list.
  if (id.empty()) return false;
  std::shared_lock lk(mu_);
  for (const Task& t : list_) {
    if (t.Cancel && t.ID == id) {
      // The memory log's lock is innermost, so logging under the read lock is safe.
      mlog::Add("Task", mlog::kWarning, "Task canceled", id);
      return true;
    }
  }
  return false;
}

int Registry::update(std::string_view id, int n, Mode mode, std::string* speed) {
  const int64_t now = now_();
  std::unique_lock lk(mu_);
  for (Task& t : list_) {
    if (t.Cancel || t.ID != id) continue;
    if (mode == Mode::kAdd) {
      // Saturate rather than overflow on absurd increments.
      const int64_t sum = int64_t(t.Progress) + n;
      t.Progress = sum > 100 ? 100 : static_cast<int>(sum < INT_MIN ? INT_MIN : sum);
    } else {
      t.Progress = n > 100 ? 100 : n;
    }
    t.TTL = now + 3600;
    // Within the second of creation the divisor would be zero, so speed stays empty. Otherwise
    // 10485760 bytes over 5 seconds give "2.00 MB/s".
    if (speed && t.ReadByte != 0 && now != t.Created) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.2f MB/s",
                    double(t.ReadByte) / double(now - t.Created) / 1024 / 1024);
      *speed = buf;
    }
    return t.Progress;
  }
  Task t;
  t.ID = std::string(id);
  t.Progress = n;
  t.TTL = now + 3600;
  t.Created = now;
  list_.push_back(std::move(t));
  return n;
}

int Registry::Progress(std::string_view id, int n) { return update(id, n, Mode::kAdd, nullptr); }

int Registry::StartProgress(std::string_view id, int n) {
  return update(id, n, Mode::kSet, nullptr);
}

// With n = 0 a progress of up to 100 is read unchanged, but the call still renews the expiry and
// creates a record for an unknown id.
std::pair<int, std::string> Registry::DetailedProgress(std::string_view id, int n) {
  std::string speed;
  int p = update(id, n, Mode::kAdd, &speed);
  return {p, std::move(speed)};
}

std::optional<Task> Registry::Find(std::string_view id) const {
  std::shared_lock lk(mu_);
  for (const Task& t : list_)
    if (!t.Cancel && t.ID == id) return t;
  return std::nullopt;
}

void Registry::Cleanup() {
  std::vector<std::string> remove;
  {
    const int64_t now = now_();
    std::unique_lock lk(mu_);
    // Going backwards, the last element that fills a gap has already been checked, so none is
    // skipped. The list's order is not kept.
    for (size_t i = list_.size(); i-- > 0;) {
      if (list_[i].TTL >= now) continue;
      if (!list_[i].Cleanup.empty()) remove.push_back(std::move(list_[i].Cleanup));
      if (i != list_.size() - 1) list_[i] = std::move(list_.back());
      list_.pop_back();
    }
  }
  // Folders can be large: delete them without holding up every progress call.
  for (const std::string& p : remove) {
    std::error_code ec;
    // File system failures land in ec and are ignored, so one folder that cannot be removed does
    // not stop the rest.
    std::filesystem::remove_all(p, ec);
  }
}

size_t Registry::Size() const {
  std::shared_lock lk(mu_);
  return list_.size();
}

Registry& Default() {
  static Registry r;
  return r;
}

void Insert(Task t) { Default().Insert(std::move(t)); }
void Cancel(std::string_view id) { Default().Cancel(id); }
bool IsCanceled(std::string_view id) { return Default().IsCanceled(id); }
int Progress(std::string_view id, int n) { return Default().Progress(id, n); }
int StartProgress(std::string_view id, int n) { return Default().StartProgress(id, n); }
std::pair<int, std::string> DetailedProgress(std::string_view id, int n) {
  return Default().DetailedProgress(id, n);
}
std::optional<Task> Find(std::string_view id) { return Default().Find(id); }
void Cleanup() { Default().Cleanup(); }

Control ControlFor(std::string id) {
  Control::Hooks h;
  // The hook owns its copy of the id and searches the default registry afresh on each call.
  h.canceled = [id = std::move(id)] { return IsCanceled(id); };
  return Control(std::move(h));
}

}  // namespace tessivar::task
