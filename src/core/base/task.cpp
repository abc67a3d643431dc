/*
 * Runs work on background threads and ends it in order, and passes bytes between threads. A task
 * started with Go lands in one process-wide TaskGroup, and an exception escaping it goes through
 * ReportTaskFailure to the installed hook or to standard error. StopProcessTasks cancels a shared
 * token, runs the registered stop calls and joins the tasks, repeating while new stop calls turn
 * up. The blocking types share one pattern: state guarded by a mutex, and a condition variable
 * whose predicate is tested again after each wake-up. Pipe builds on TaskGroup when its writing
 * side runs as a task.
 */
#include "core/base/task.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>

#include "core/os/threads.hpp"

namespace tessivar {
namespace {

std::mutex hookMu;
// A function-local static is built on first use, so a hook can be set or read even while other
// statics are still being initialised. Callers hold hookMu.
std::function<void(std::string_view, std::string_view)>& hook() {
  static std::function<void(std::string_view, std::string_view)> h;
  return h;
}

}  // namespace

void SetTaskFailureHook(std::function<void(std::string_view, std::string_view)> h) {
  std::lock_guard lk(hookMu);
  hook() = std::move(h);
}

void ReportTaskFailure(std::string_view name, std::string_view what) {
  // The hook is copied under the lock and called outside it, so a hook may itself report a failure
  // or replace the hook without deadlocking on hookMu.
  std::function<void(std::string_view, std::string_view)> h;
  {
    std::lock_guard lk(hookMu);
    h = hook();
  }
  if (h) {
    h(name, what);
    return;
  }
  // A string_view need not end in a null byte, so the lengths are passed explicitly.
  std::fprintf(stderr, "%.*s failed: %.*s\n", int(name.size()), name.data(), int(what.size()),
               what.data());
}

namespace {

struct ProcessWork {
  TaskGroup tasks;
  std::mutex mu;
  std::vector<std::function<void()>> stops;
  CancelToken stopping;
};

// Never destroyed: its tasks are joined by StopProcessTasks, not by a static destructor
// whose turn comes after the statics they use.
ProcessWork& processWork() {
  static ProcessWork* w = new ProcessWork();
  return *w;
}

}  // namespace

void Go(std::function<void()> fn, std::string_view name) { processWork().tasks.Start(std::move(fn), name); }

void OnProcessStop(std::function<void()> stop) {
  std::lock_guard lk(processWork().mu);
  processWork().stops.push_back(std::move(stop));
}

const CancelToken& ProcessStopping() { return processWork().stopping; }

void StopProcessTasks() {
  ProcessWork& w = processWork();
  // Cancelled before the stop calls run, so tasks that watch the token can already be ending
  // meanwhile.
  w.stopping.Cancel();
  for (;;) {
    std::vector<std::function<void()>> stops;
    {
      std::lock_guard lk(w.mu);
      // Swapped out so that the calls run without the lock: one may call OnProcessStop, which
      // takes the same mutex. What it registers runs in the next round, after the tasks have been
      // joined.
      stops.swap(w.stops);
    }
    for (auto it = stops.rbegin(); it != stops.rend(); ++it) {
      try {
        (*it)();
      } catch (const std::exception& e) {
        ReportTaskFailure("process stop", e.what());
      }
    }
    w.tasks.Wait();
    std::lock_guard lk(w.mu);
    if (w.stops.empty()) return;
  }
}

TaskGroup::~TaskGroup() { Wait(); }

// The caller holds mu_. done is set as the last step of a task's body, so the join waits only for
// the thread to finish exiting.
void TaskGroup::reapLocked() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if ((*it)->done.load()) {
      (*it)->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

void TaskGroup::Start(std::function<void()> fn, std::string_view name) {
  auto e = std::make_unique<Entry>();
  Entry* raw = e.get();
  // Held until the entry is in the list: a very short task may set done before its thread object
  // is even assigned, and no reaper or waiter may see it half set up.
  std::lock_guard lk(mu_);
  reapLocked();
  // The task keeps its own copy of the name, since the view may dangle once Start returns. raw
  // stays valid because the entry is freed only after its thread is joined.
  raw->thread = std::thread([fn = std::move(fn), n = std::string(name), raw] {
    os::NameThread(n);  // for the debug bundle's stacks and the trace
    try {
      fn();
    } catch (const std::exception& ex) {
      ReportTaskFailure(n, ex.what());
    } catch (...) {
      ReportTaskFailure(n, "unknown exception");
    }
    raw->done.store(true);
  });
  tasks_.push_back(std::move(e));
}

void TaskGroup::Wait() {
  for (;;) {
    std::list<std::unique_ptr<Entry>> all;
    {
      std::lock_guard lk(mu_);
      if (tasks_.empty()) return;
      // Joining happens without the lock, so running tasks can still call Start; the loop then
      // picks up what they added. A task must not wait for its own group, as it would be joining
      // itself.
      all.swap(tasks_);
    }
    for (auto& e : all) e->thread.join();
  }
}

WorkerPool::WorkerPool(int threads, std::string_view name) : name_(name) {
  threads_.reserve(size_t(std::max(threads, 1)));
  try {
    for (int i = 0; i < std::max(threads, 1); ++i) threads_.emplace_back([this] {
      os::NameThread(name_);
      run();
    });
  } catch (...) {
    {
      std::lock_guard lk(mu_);
      closing_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
    throw;
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lk(mu_);
    closing_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::Submit(std::function<void()> fn) {
  {
    std::lock_guard lk(mu_);
    queue_.push_back(std::move(fn));
  }
  cv_.notify_one();
}

void WorkerPool::run() {
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;  // closing and drained
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      fn();
    } catch (const std::exception& e) {
      ReportTaskFailure(name_, e.what());
    } catch (...) {
      ReportTaskFailure(name_, "unknown exception");
    }
  }
}

// Call Add before handing out the work: a waiter that finds the count at 0 returns at once. Add(2)
// followed by two Done calls goes 2, 1, 0, and the last one wakes the waiters.
void WaitGroup::Add(int n) {
  std::lock_guard lk(mu_);
  count_ += n;
  if (count_ <= 0) cv_.notify_all();
}

void WaitGroup::Done() { Add(-1); }

void WaitGroup::Wait() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return count_ <= 0; });
}

bool WaitGroup::WaitFor(Duration d) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, d, [&] { return count_ <= 0; });
}

void Semaphore::Acquire() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return count_ > 0; });
  --count_;
}

bool Semaphore::TryAcquire() {
  std::lock_guard lk(mu_);
  if (count_ <= 0) return false;
  --count_;
  return true;
}

bool Semaphore::TryAcquireFor(Duration d) {
  std::unique_lock lk(mu_);
  if (!cv_.wait_for(lk, d, [&] { return count_ > 0; })) return false;
  --count_;
  return true;
}

void Semaphore::Release(long n) {
  std::lock_guard lk(mu_);
  count_ += n;
  // One release may serve several waiters: with five waiting on a count of 0, Release(3) lets
  // three through and the other two go back to sleep.
  cv_.notify_all();
}

long Semaphore::Available() {
  std::lock_guard lk(mu_);
  return count_;
}

void CancelToken::Cancel() {
  // Setting the flag under the mutex keeps a SleepFor that has just tested it, but is not yet
  // asleep, from missing the wake-up.
  std::lock_guard lk(s_->mu);
  s_->flag.store(true, std::memory_order_release);
  s_->cv.notify_all();
}

bool CancelToken::SleepFor(Duration d) const {
  std::unique_lock lk(s_->mu);
  return s_->cv.wait_for(lk, d, [&] { return s_->flag.load(std::memory_order_acquire); });
}

struct Pipe::Shared {
  std::mutex mu;
  std::condition_variable cv;
  // Points into the buffer passed to Write, without a copy, so it is valid only while that Write
  // is blocked.
  const char* data = nullptr;  // the writer's pending bytes
  size_t left = 0;
  bool writerClosed = false;
  bool readerClosed = false;
  std::optional<Error> err;
};

std::pair<std::unique_ptr<Pipe::Reader>, std::unique_ptr<Pipe::Writer>> Pipe::Make() {
  auto s = std::make_shared<Shared>();
  return {std::make_unique<Reader>(s), std::make_unique<Writer>(s)};
}

std::unique_ptr<Pipe::Reader> Pipe::Produce(std::function<void(Writer&)> fn, std::string_view name) {
  auto s = std::make_shared<Shared>();
  auto reader = std::make_unique<Reader>(s);
  reader->producer_ = std::make_unique<TaskGroup>();
  reader->producer_->Start(
      [s, fn = std::move(fn)] {
        // Its destructor closes the pipe however fn ends, so a reader is not left waiting for more
        // bytes.
        Writer w(s);
        fn(w);
      },
      name);
  return reader;
}

Pipe::Reader::~Reader() {
  // Closing comes first: the producer may be blocked in Write, and waiting for it without waking
  // it would never end.
  Close();
  if (producer_) producer_->Wait();
}

Result<size_t> Pipe::Reader::Read(char* buf, size_t n) {
  std::unique_lock lk(s_->mu);
  if (s_->readerClosed) return Fail("io: read on closed pipe");
  s_->cv.wait(lk, [&] { return s_->left > 0 || s_->writerClosed; });
  if (s_->left == 0) {
    if (s_->err) return Fail(*s_->err);
    return size_t{0};
  }
  size_t k = std::min(n, s_->left);
  std::memcpy(buf, s_->data, k);
  s_->data += k;
  s_->left -= k;
  // The writer is woken only when its last byte is taken. A Write of 10 bytes read through a
  // 4-byte buffer gives 4, 4 and 2, and returns after the third read.
  if (s_->left == 0) s_->cv.notify_all();
  return k;
}

Result<std::string> Pipe::Reader::ReadAll() {
  std::string out;
  char buf[65536];
  for (;;) {
    auto r = Read(buf, sizeof buf);
    if (!r) return Fail(r.error());
    if (*r == 0) return out;
    out.append(buf, *r);
  }
}

void Pipe::Reader::Close() {
  if (!s_) return;
  std::lock_guard lk(s_->mu);
  s_->readerClosed = true;
  s_->cv.notify_all();
}

Status Pipe::Writer::Write(const char* data, size_t n) {
  std::unique_lock lk(s_->mu);
  if (s_->writerClosed) return Fail("io: write on closed pipe");
  if (s_->readerClosed) return Fail("io: read/write on closed pipe");
  if (n == 0) return Ok();
  s_->data = data;
  s_->left = n;
  s_->cv.notify_all();
  s_->cv.wait(lk, [&] { return s_->left == 0 || s_->readerClosed; });
  // A reader that closes after taking every byte still leaves this Write successful. Otherwise the
  // rest is dropped and the pointer cleared, because the buffer belongs to the caller again after
  // the return.
  if (s_->left != 0) {
    s_->left = 0;
    s_->data = nullptr;
    return Fail("io: read/write on closed pipe");
  }
  return Ok();
}

void Pipe::Writer::Close() {
  if (!s_) return;
  std::lock_guard lk(s_->mu);
  s_->writerClosed = true;
  s_->cv.notify_all();
}

void Pipe::Writer::CloseWithError(Error e) {
  std::lock_guard lk(s_->mu);
  // The first close decides: an error arriving after a normal close is ignored, and the later
  // Close from the destructor leaves a stored error in place.
  if (!s_->writerClosed) s_->err = std::move(e);
  s_->writerClosed = true;
  s_->cv.notify_all();
}

}  // namespace tessivar
