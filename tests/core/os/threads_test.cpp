#include "core/os/threads.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "../../common/wait_until.hpp"

namespace tessivar::os {
namespace {

// A thread that names itself and then waits on a condition variable until it is let go.
class Parked {
 public:
  explicit Parked(std::string name, bool blockAll = false) {
    t_ = std::thread([this, name = std::move(name), blockAll] {
      if (blockAll) {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
      }
      NameThread(name);
      id_.store(ThreadId());
      std::unique_lock lk(mu_);
      cv_.wait(lk, [this] { return go_; });
    });
    EXPECT_TRUE(testing::WaitUntil([this] { return id_.load() != 0; }));
  }
  ~Parked() {
    {
      std::lock_guard lk(mu_);
      go_ = true;
    }
    cv_.notify_all();
    t_.join();
  }
  int id() const { return id_.load(); }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool go_ = false;
  std::atomic<int> id_{0};
  std::thread t_;
};

const ThreadStack* find(const std::vector<ThreadStack>& all, int id) {
  auto it = std::find_if(all.begin(), all.end(), [id](const ThreadStack& t) { return t.id == id; });
  return it == all.end() ? nullptr : &*it;
}

bool anyFrame(const ThreadStack& t, std::string_view text) {
  return std::any_of(t.frames.begin(), t.frames.end(),
                     [text](const std::string& f) { return f.find(text) != std::string::npos; });
}

TEST(ThreadStacks, EveryThreadGivesItsOwnFramesTheCallerFirst) {
  Parked waiter("parked-waiter");
  Parked deaf("parked-deaf", true);
  for (int round = 0; round < 3; ++round) {  // the handler stays usable, capture after capture
    SCOPED_TRACE(round);
    const std::vector<ThreadStack> all = AllThreadStacks(32);
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[0].id, ThreadId());
    EXPECT_TRUE(all[0].answered);
    EXPECT_FALSE(all[0].frames.empty());

    const ThreadStack* w = find(all, waiter.id());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->name, "parked-waiter");
    EXPECT_TRUE(w->answered);
    EXPECT_LE(w->frames.size(), 32u);
    // Its own wait, not the asker's frames nor the signal handler's.
    EXPECT_TRUE(anyFrame(*w, "pthread_cond_wait") || anyFrame(*w, "condition_variable::wait")) << w->frames[0];
    EXPECT_FALSE(anyFrame(*w, "AllThreadStacks"));

    // A thread that blocks every signal is listed as not answering, without holding up the rest.
    const ThreadStack* d = find(all, deaf.id());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->name, "parked-deaf");
    EXPECT_FALSE(d->answered);
    EXPECT_TRUE(d->frames.empty());
  }
}

TEST(ThreadStacks, NamesAreCutToWhatTheSystemKeeps) {
  std::thread([] {
    NameThread("a-rather-long-thread-name");
    EXPECT_EQ(ThreadName(), "a-rather-long-t");
  }).join();
}

}  // namespace
}  // namespace tessivar::os
