#include "web/server/cron.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "../../common/wait_until.hpp"

namespace tessivar::server {
namespace {

using std::chrono::milliseconds;

// A clock that moves only when the test (or a job) advances it; it counts the waits begun, so the
// test knows when a job has finished a run and gone to sleep.
class ManualClock final : public SchedulerClock {
 public:
  Clock::time_point Now() override {
    std::lock_guard lk(mu_);
    return now_;
  }
  bool SleepUntil(Clock::time_point t, const CancelToken& stop) override {
    std::unique_lock lk(mu_);
    ++naps_;
    cv_.wait(lk, [&] { return now_ >= t || stop.Canceled(); });
    return stop.Canceled();
  }
  void Wake() override {
    std::lock_guard lk(mu_);
    cv_.notify_all();
  }
  void Advance(Duration d) {
    std::lock_guard lk(mu_);
    now_ += d;
    cv_.notify_all();
  }
  int Naps() {
    std::lock_guard lk(mu_);
    return naps_;
  }
  Duration Elapsed() {
    std::lock_guard lk(mu_);
    return now_ - Clock::time_point{};
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  Clock::time_point now_{};
  int naps_ = 0;
};

TEST(Scheduler, RunsAtOnceThenEveryIntervalWithoutOverlap) {
  auto clock = std::make_shared<ManualClock>();
  Scheduler s(clock);
  std::mutex mu;
  std::vector<Duration> at;  // the clock at each run
  std::atomic<int> inside{0}, maxInside{0};
  auto job = s.Every(milliseconds(20), "Monitoring", [&] {
    const int now = ++inside;
    maxInside = std::max(maxInside.load(), now);
    size_t n;
    {
      std::lock_guard lk(mu);
      at.push_back(clock->Elapsed());
      n = at.size();
    }
    // The second run takes longer than two intervals: the ones due meanwhile are skipped.
    if (n == 2) clock->Advance(milliseconds(50));
    --inside;
  });
  ASSERT_TRUE(job);
  EXPECT_EQ((*job)->tags, std::vector<std::string>{"Monitoring"});
  auto runs = [&] {
    std::lock_guard lk(mu);
    return at;
  };
  s.Start();
  s.Start();  // already running: nothing more
  // The first run is at once.
  ASSERT_TRUE(testing::WaitUntil([&] { return clock->Naps() == 1; }));
  EXPECT_EQ(runs(), std::vector<Duration>{milliseconds(0)});
  // Nothing before the interval, the second run at it.
  clock->Advance(milliseconds(19));
  EXPECT_EQ(runs().size(), 1u);
  clock->Advance(milliseconds(1));
  ASSERT_TRUE(testing::WaitUntil([&] { return clock->Naps() == 2; }));
  // That run ended at 70 ms: 40 and 60 were missed and are skipped, the next is at 80.
  clock->Advance(milliseconds(9));
  EXPECT_EQ(runs().size(), 2u);
  clock->Advance(milliseconds(1));
  ASSERT_TRUE(testing::WaitUntil([&] { return clock->Naps() == 3; }));
  EXPECT_EQ(runs(), (std::vector<Duration>{milliseconds(0), milliseconds(20), milliseconds(80)}));
  // Stop wakes the sleeping job and waits for it.
  s.Stop();
  EXPECT_FALSE(s.Running());
  EXPECT_EQ(maxInside.load(), 1);
  EXPECT_EQ(runs().size(), 3u);
}

TEST(Scheduler, StopWakesAJobWaitingOnTheSteadyClock) {
  Scheduler s;  // the program's clock: a long interval, stopped while the job sleeps
  std::atomic<int> runs{0};
  ASSERT_TRUE(s.Every(std::chrono::hours(1), "x", [&] { ++runs; }));
  s.Start();
  ASSERT_TRUE(testing::WaitUntil([&] { return runs.load() == 1; }));
  s.Stop();
  EXPECT_EQ(runs.load(), 1);
}

TEST(Scheduler, RefusesBadJobs) {
  Scheduler s;
  EXPECT_FALSE(s.Every(std::chrono::seconds(0), "x", [] {}));
  EXPECT_FALSE(s.Every(std::chrono::seconds(1), "x", nullptr));
}

}  // namespace
}  // namespace tessivar::server
