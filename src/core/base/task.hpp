// Concurrency primitives: tasks, wait groups, closable channels, counted semaphores, cancel
// tokens and a synchronous pipe whose writer can close it with an error.
//
// Rule of the house: never block a task of a fixed-size pool on another task of the same
// pool. Tasks that may wait for one another bound their concurrency with a Semaphore and run
// each on its own thread; a WorkerPool is only for tasks that never wait for a later one.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/error.hpp"

namespace tessivar {

using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;

// Runs fn on a thread of its own among the process's tasks: for work that no object owns and
// joins (an upload sent on its way, the start-up cleanup). StopProcessTasks joins it. An
// exception that escapes fn is reported through the root-failure hook (the memory log, once
// it is installed) and ends only that task.
void Go(std::function<void()> fn, std::string_view name = "task");

// Called with (task name, what()) when a task's root catches an exception. The memory log
// installs itself here; the default writes to standard error.
void SetTaskFailureHook(std::function<void(std::string_view, std::string_view)> hook);
void ReportTaskFailure(std::string_view name, std::string_view what);

// Background tasks that someone waits for: each runs on a thread of its own (failures go to
// the root-failure hook as with Go), ended threads are joined as new ones start, and Wait (or
// the destructor) joins every one, so none outlives what it uses.
class TaskGroup {
 public:
  TaskGroup() = default;
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  void Start(std::function<void()> fn, std::string_view name = "task");
  // Returns once every task started before or during the call has ended.
  void Wait();

 private:
  struct Entry {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  void reapLocked();
  std::mutex mu_;
  std::list<std::unique_ptr<Entry>> tasks_;
};

// A fixed number of threads, started at once and joined by the destructor, running the
// submitted tasks in order of submission. Its tasks must never wait for a task submitted
// after them (with every thread so waiting, nothing would run). Failures go to the
// root-failure hook as with Go. The owner must not be destroyed by one of its own tasks.
class WorkerPool {
 public:
  // threads is raised to at least 1; a thread that cannot be started throws (the ones already
  // running are joined first).
  explicit WorkerPool(int threads, std::string_view name = "task");
  // Runs every task already submitted, then joins the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  void Submit(std::function<void()> fn);
  int Threads() const { return int(threads_.size()); }

 private:
  void run();
  std::string name_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

class WaitGroup {
 public:
  void Add(int n = 1);
  void Done();
  void Wait();
  // False when the time ran out first.
  bool WaitFor(Duration d);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  long count_ = 0;
};

class Semaphore {
 public:
  explicit Semaphore(long count) : count_(count) {}
  void Acquire();
  bool TryAcquire();
  bool TryAcquireFor(Duration d);
  void Release(long n = 1);
  long Available();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  long count_;
};

// A shared cancel flag. Copies share the flag; waiters wake at once on Cancel.
class CancelToken {
 public:
  CancelToken() : s_(std::make_shared<State>()) {}
  void Cancel();
  bool Canceled() const { return s_->flag.load(std::memory_order_acquire); }
  // Sleeps up to d; true when cancelled (at once or while sleeping).
  bool SleepFor(Duration d) const;

 private:
  struct State {
    std::atomic<bool> flag{false};
    std::mutex mu;
    std::condition_variable cv;
  };
  std::shared_ptr<State> s_;
};

// The end of the process's background work. The entry point calls StopProcessTasks before it
// returns, so before any static is destroyed: ProcessStopping() is cancelled, the stop calls
// registered with OnProcessStop run (the newest first; each tells one process-wide service to
// end and waits for it) and every task started by Go is joined. Long tasks of the process
// look at ProcessStopping() to end early. A second call only joins what was started since.
void OnProcessStop(std::function<void()> stop);
void StopProcessTasks();
const CancelToken& ProcessStopping();

// A closable channel. Capacity 0 is a rendezvous: Send returns once a receiver took the value.
template <typename T>
class Channel {
 public:
  explicit Channel(size_t capacity = 0) : cap_(capacity) {}

  // False when the channel is closed (the value is dropped).
  bool Send(T v) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return closed_ || q_.size() < std::max<size_t>(cap_, 1); });
    if (closed_) return false;
    q_.push_back(std::move(v));
    const unsigned long long ticket = ++sent_;
    cv_.notify_all();
    if (cap_ == 0) cv_.wait(lk, [&] { return closed_ || taken_ >= ticket; });
    return true;
  }

  // Empty once the channel is closed and drained.
  std::optional<T> Recv() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return closed_ || !q_.empty(); });
    return popLocked();
  }

  // Empty on time-out as well; Closed() tells the two apart.
  std::optional<T> RecvFor(Duration d) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, d, [&] { return closed_ || !q_.empty(); });
    return popLocked();
  }

  std::optional<T> TryRecv() {
    std::lock_guard lk(mu_);
    return popLocked();
  }

  void Close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  bool Closed() {
    std::lock_guard lk(mu_);
    return closed_;
  }

 private:
  std::optional<T> popLocked() {
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    ++taken_;
    cv_.notify_all();
    return v;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> q_;
  size_t cap_;
  bool closed_ = false;
  unsigned long long sent_ = 0, taken_ = 0;
};

// A synchronous in-memory pipe: Write blocks until readers have taken every byte. The writer
// closes it normally (readers see the end) or with an error (readers get it after the data
// already written); a reader that closes early makes the next Write fail.
class Pipe {
 public:
  struct Shared;
  class Reader {
   public:
    explicit Reader(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
    // Closes this end, then joins the writing task of Produce.
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    // Bytes read; 0 at the end of the stream; the writer's error when it closed with one.
    Result<size_t> Read(char* buf, size_t n);
    // Reads everything up to the end.
    Result<std::string> ReadAll();
    void Close();

   private:
    friend class Pipe;
    std::shared_ptr<Shared> s_;
    std::unique_ptr<TaskGroup> producer_;  // Produce's writing task
  };
  class Writer {
   public:
    explicit Writer(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
    ~Writer() { Close(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    Status Write(const char* data, size_t n);
    void Close();
    void CloseWithError(Error e);

   private:
    std::shared_ptr<Shared> s_;
  };

  // Makes a connected pair.
  static std::pair<std::unique_ptr<Reader>, std::unique_ptr<Writer>> Make();
  // A pipe written by fn on a task that the reader owns: fn gets the writing end, which is
  // closed when fn returns unless fn closed it. The reader's destructor closes its end (fn's
  // next Write fails) and joins the task.
  static std::unique_ptr<Reader> Produce(std::function<void(Writer&)> fn, std::string_view name = "task");
};

}  // namespace tessivar
