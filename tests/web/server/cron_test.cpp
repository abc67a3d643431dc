#include "web/server/cron.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tessivar::server {
namespace {

TEST(Scheduler, RunsAtOnceThenEveryIntervalWithoutOverlap) {
  Scheduler s;
  std::atomic<int> runs{0}, inside{0}, maxInside{0};
  auto job = s.Every(std::chrono::milliseconds(20), "Monitoring", [&] {
    const int now = ++inside;
    maxInside = std::max(maxInside.load(), now);
    ++runs;
    // The second run takes longer than two intervals: the ones due meanwhile are skipped.
    if (runs == 2) std::this_thread::sleep_for(std::chrono::milliseconds(70));
    --inside;
  });
  ASSERT_TRUE(job);
  EXPECT_EQ((*job)->tags, std::vector<std::string>{"Monitoring"});
  s.Start();
  s.Start();  // already running: nothing more
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (runs < 1 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(runs.load(), 1);  // the first run is at once
  std::this_thread::sleep_for(std::chrono::milliseconds(160));
  s.Stop();
  EXPECT_EQ(maxInside.load(), 1);
  EXPECT_GE(runs.load(), 3);
  EXPECT_LE(runs.load(), 8);
}

TEST(Scheduler, RefusesBadJobs) {
  Scheduler s;
  EXPECT_FALSE(s.Every(std::chrono::seconds(0), "x", [] {}));
  EXPECT_FALSE(s.Every(std::chrono::seconds(1), "x", nullptr));
}

}  // namespace
}  // namespace tessivar::server
