#include "records/task/task.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../../common/temp_dir.hpp"

namespace tessivar::task {
namespace {

namespace fs = std::filesystem;

// prefix + decimal n.
std::string name(const char* prefix, int n) {
  std::string s = prefix;
  s += std::to_string(n);
  return s;
}

struct FakeClock {
  std::atomic<int64_t> now{1'000'000};
  NowFn fn() {
    return [this] { return now.load(); };
  }
};

TEST(TaskRegistry, ProgressAddsClampsAndCreates) {
  FakeClock clock;
  Registry r(clock.fn());
  EXPECT_EQ(r.Progress("A", 0), 0);
  EXPECT_EQ(r.Size(), 1u);
  EXPECT_EQ(r.Progress("A", 30), 30);
  EXPECT_EQ(r.Progress("A", 90), 100);
  // Creating does not clamp; the next update does.
  EXPECT_EQ(r.Progress("B", 150), 150);
  EXPECT_EQ(r.Find("B")->Progress, 150);
  EXPECT_EQ(r.Progress("B", 0), 100);
  EXPECT_EQ(r.StartProgress("A", 40), 40);
  EXPECT_EQ(r.StartProgress("A", 140), 100);
  EXPECT_EQ(r.StartProgress("C", 7), 7);
  EXPECT_EQ(r.Size(), 3u);
  EXPECT_FALSE(r.Find("unknown"));
}

TEST(TaskRegistry, CancelIsSeparateFromProgress) {
  FakeClock clock;
  Registry r(clock.fn());
  r.Progress("A", 55);
  EXPECT_FALSE(r.IsCanceled("A"));
  r.Cancel("A");
  EXPECT_TRUE(r.IsCanceled("A"));
  EXPECT_EQ(r.Progress("A", 0), 55);
  auto found = r.Find("A");
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->Cancel);
  // A cancel record alone is not a progress record.
  r.Cancel("X");
  EXPECT_FALSE(r.Find("X"));
  EXPECT_EQ(r.Progress("X", 0), 0);
  // The empty id is never cancelled.
  r.Cancel("");
  EXPECT_FALSE(r.IsCanceled(""));
  // Ids compare as exact bytes.
  EXPECT_FALSE(r.IsCanceled("a"));
}

TEST(TaskRegistry, CleanupDropsOnlyAfterTtl) {
  FakeClock clock;
  Registry r(clock.fn());
  r.Progress("A", 10);  // TTL now + 3600
  r.Cancel("A");
  clock.now += 3600;  // TTL equals now: kept
  r.Cleanup();
  EXPECT_TRUE(r.Find("A"));
  EXPECT_TRUE(r.IsCanceled("A"));
  clock.now += 1;
  r.Cleanup();
  EXPECT_FALSE(r.Find("A"));
  EXPECT_FALSE(r.IsCanceled("A"));
  EXPECT_EQ(r.Size(), 0u);
}

TEST(TaskRegistry, ProgressRenewsTtl) {
  FakeClock clock;
  Registry r(clock.fn());
  r.Progress("A", 10);
  clock.now += 3000;
  r.Progress("A", 0);
  clock.now += 3000;
  r.Cleanup();
  EXPECT_EQ(r.Find("A")->Progress, 10);
}

TEST(TaskRegistry, CleanupRemovesExpiredFolders) {
  FakeClock clock;
  Registry r(clock.fn());
  const testing::TempFolder folder;
  const fs::path& base = folder.path();
  fs::create_directories(base / "old" / "deep");
  fs::create_directories(base / "young");
  std::ofstream(base / "old" / "deep" / "f.png") << "x";
  Task old;
  old.ID = "old";
  old.TTL = clock.now - 1;
  old.Cleanup = (base / "old").string();
  r.Insert(old);
  Task young;
  young.ID = "young";
  young.TTL = clock.now + 10;
  young.Cleanup = (base / "young").string();
  r.Insert(young);
  Task missing;  // a path already gone is ignored
  missing.ID = "missing";
  missing.TTL = clock.now - 5;
  missing.Cleanup = (base / "nothing").string();
  r.Insert(missing);
  r.Cleanup();
  EXPECT_FALSE(fs::exists(base / "old"));
  EXPECT_TRUE(fs::exists(base / "young"));
  EXPECT_EQ(r.Size(), 1u);
  EXPECT_EQ(r.Find("young")->Created, clock.now.load());
}

TEST(TaskRegistry, DetailedProgressSpeed) {
  FakeClock clock;
  Registry r(clock.fn());
  auto [p0, s0] = r.DetailedProgress("A", 5);
  EXPECT_EQ(p0, 5);
  EXPECT_EQ(s0, "");  // created, ReadByte 0
  Task t;
  t.ID = "B";
  t.ReadByte = 3 * 1024 * 1024;
  t.TTL = clock.now + 10;
  r.Insert(t);  // Created = now
  EXPECT_EQ(r.DetailedProgress("B", 1).second, "");  // no time elapsed
  clock.now += 2;
  auto [p, s] = r.DetailedProgress("B", 1);
  EXPECT_EQ(p, 2);
  EXPECT_EQ(s, "1.50 MB/s");
}

// Many tasks add progress, cancel and read while Cleanup runs with a moving clock: no update
// is lost, no id gets a second progress record, and nothing races (run under TSan too).
TEST(TaskRegistry, ConcurrentProgressCancelAndCleanup) {
  FakeClock clock;
  Registry r(clock.fn());
  constexpr int kThreads = 8, kIds = 4, kSteps = 400;
  std::atomic<bool> stop{false};
  std::thread cleaner([&] {
    while (!stop.load()) {
      r.Cleanup();
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> workers;
  for (int w = 0; w < kThreads; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < kSteps; ++i) {
        std::string id = name("job", i % kIds);
        // Increments of 0 keep totals well below the clamp; count them afterwards.
        r.Progress(id, 0);
        if (i % 50 == 0) r.Cancel(name("c", w));
        (void)r.IsCanceled(id);
        (void)r.Find(id);
        (void)r.DetailedProgress(id, 0);
        if (w == 0 && i % 100 == 0) {
          // Short-lived records that Cleanup drops while the others run.
          Task t;
          t.ID = name("gone", i);
          t.TTL = clock.now - 1;
          r.Insert(t);
        }
      }
    });
  }
  // A separate set of adders whose total must come out exactly.
  std::vector<std::thread> adders;
  for (int w = 0; w < 4; ++w)
    adders.emplace_back([&] {
      for (int i = 0; i < 20; ++i) r.Progress("sum", 1);
    });
  for (auto& t : workers) t.join();
  for (auto& t : adders) t.join();
  stop = true;
  cleaner.join();
  EXPECT_EQ(r.Progress("sum", 0), 80);
  for (int w = 0; w < kThreads; ++w) EXPECT_TRUE(r.IsCanceled(name("c", w)));
  r.Cleanup();
  // job0..3, sum and the cancel records (8 workers x 8 each) survive; "gone" records do not.
  EXPECT_EQ(r.Size(), size_t(kIds + 1 + kThreads * (kSteps / 50)));
}

TEST(TaskRegistry, PackageFunctionsUseOneRegistry) {
  const std::string id = "package-functions-test";
  EXPECT_EQ(Progress(id, 12), 12);
  EXPECT_EQ(StartProgress(id, 20), 20);
  EXPECT_EQ(Find(id)->Progress, 20);
  Cancel(id);
  EXPECT_TRUE(IsCanceled(id));
  EXPECT_EQ(DetailedProgress(id, 1).first, 21);
}

// A bounded wait ends at its limit when nothing changes, and at once on the signal that makes
// its condition true; a limit too long to add to the clock is taken as none.
TEST(TaskWake, AwaitForEndsOnTheSignalOrTheLimit) {
  std::atomic<bool> flag{false};
  auto set = [&] { return flag.load(); };
  EXPECT_FALSE(AwaitFor(std::chrono::milliseconds(1), set));
  std::thread t([&] {
    flag = true;
    Signal();
  });
  EXPECT_TRUE(AwaitFor(std::chrono::hours(1), set));
  t.join();
  EXPECT_TRUE(AwaitFor(std::chrono::steady_clock::duration::max(), set));
}

}  // namespace
}  // namespace tessivar::task
