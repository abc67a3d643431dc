/*
 * Runs index loops over various thread counts and checks that each index runs once, that the
 * sequential path keeps its order, and that the lowest failing index decides the result. The
 * bodies record into atomics, or into containers guarded by a mutex or by running on one thread,
 * and the tests read those records straight after the call, which works only because the call
 * waits for its threads. Processor counting is checked against the limits of the running machine,
 * then through a fixture that builds a cgroup tree in a temporary folder and passes in the group
 * list as text.
 */
#include "core/base/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/os/os.hpp"
#include "../../common/temp_dir.hpp"

namespace tessivar {
namespace {

TEST(ParallelFor, RunsEveryIndexOnceForAnyThreadCount) {
  struct Case {
    int64_t count;
    int threads;
    int64_t minPerThread;
  };
  for (const Case c : {Case{0, 4, 1}, Case{-3, 4, 1}, Case{1, 4, 1}, Case{7, 1, 1}, Case{1000, 4, 1},
                       Case{1000, 15, 1}, Case{1000, 0, 1}, Case{10, 4, 100}, Case{3, 64, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.count << " indices, " << c.threads << " threads");
    // A count of -3 is clamped to 0, since cast to size_t it would ask for a huge vector. The body
    // adds rather than stores, so an index run twice shows as 2.
    std::vector<std::atomic<int>> runs(size_t(std::max<int64_t>(c.count, 0)));
    ParallelFor(
        c.count, [&](int64_t i) { runs[size_t(i)].fetch_add(1); },
        ParallelOptions{.threads = c.threads, .min_per_thread = c.minPerThread});
    for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << "index " << i;
  }
}

TEST(ParallelFor, ThreadsFollowTheCountAndTheThreshold) {
  struct Case {
    int64_t count;
    int threads;
    int64_t minPerThread;
    int want;
  };
  // The threshold divides the count, rounding down: 100 / 50 gives 2 threads, 99 / 50 gives 1. A
  // threshold of 0 behaves like 1, and the count of 2^40 would become 0 if it were narrowed to 32
  // bits.
  for (const Case c : {Case{0, 8, 1, 1}, Case{1, 8, 1, 1}, Case{2, 8, 1, 2}, Case{100, 8, 1, 8},
                       Case{100, 1, 1, 1}, Case{100, 8, 50, 2}, Case{99, 8, 50, 1},
                       Case{100, 8, 0, 8}, Case{int64_t(1) << 40, 15, 1, 15}}) {
    EXPECT_EQ(ParallelThreads(c.count, {.threads = c.threads, .min_per_thread = c.minPerThread}),
              c.want)
        << c.count << " indices, " << c.threads << " threads, " << c.minPerThread << " each";
  }
  const int all = ParallelThreads(int64_t(1) << 20, {});
  EXPECT_EQ(all, ProcessorCount());
}

// The sequential path: one thread, or too few indices for two, runs on the caller in order.
TEST(ParallelFor, SequentialPathRunsOnTheCallerInOrder) {
  for (const ParallelOptions opt :
       {ParallelOptions{.threads = 1}, ParallelOptions{.threads = 8, .min_per_thread = 64}}) {
    // Neither container has a lock, so this body is valid only while one thread runs it. The
    // second option gets there because 50 indices are fewer than the 64 wanted for a single
    // thread.
    std::vector<int64_t> order;
    std::set<std::thread::id> where;
    ParallelFor(50, [&](int64_t i) {
      order.push_back(i);
      where.insert(std::this_thread::get_id());
    }, opt);
    ASSERT_EQ(order.size(), 50u);
    for (int64_t i = 0; i < 50; ++i) EXPECT_EQ(order[size_t(i)], i);
    EXPECT_EQ(where, std::set<std::thread::id>{std::this_thread::get_id()});
  }
}

// Four indices on four threads meet at once: each index runs on a thread of its own, the
// caller's among them, at the same time as the others.
TEST(ParallelFor, ThreadsRunAtOnceWithTheCallerAmongThem) {
  std::mutex mu;
  std::condition_variable cv;
  std::set<std::thread::id> where;
  bool met = true;
  ParallelFor(4, [&](int64_t) {
    std::unique_lock lk(mu);
    where.insert(std::this_thread::get_id());
    cv.notify_all();
    // Waiting releases the mutex, which lets the other bodies insert their ids. If one thread had
    // to take two indices, it would be stuck in the first and the set would stay below 4; the
    // timeout turns that into a failed check instead of a hang.
    if (!cv.wait_for(lk, std::chrono::seconds(30), [&] { return where.size() == 4; })) met = false;
  }, {.threads = 4});
  EXPECT_TRUE(met);
  EXPECT_EQ(where.size(), 4u);
  EXPECT_TRUE(where.count(std::this_thread::get_id()));
}

TEST(ParallelFor, TheLowestFailureComesBackWhateverTheThreads) {
  struct Case {
    // Indices in failing return an error and those in throwing raise an exception; lowest is the
    // smallest over both sets, and thrown says which kind it is.
    std::set<int64_t> failing, throwing;
    int64_t lowest;
    bool thrown;
  };
  const std::vector<Case> cases = {
      {{3, 7, 500}, {}, 3, false},
      {{999}, {}, 999, false},
      {{9}, {5}, 5, true},
      {{2}, {9, 400}, 2, false},
      {{}, {0}, 0, true},
  };
  for (const Case& c : cases) {
    for (int threads : {1, 2, 8, 15}) {
      SCOPED_TRACE(::testing::Message() << "lowest " << c.lowest << ", " << threads << " threads");
      std::vector<std::atomic<int>> ran(1000);
      auto body = [&](int64_t i) -> Status {
        // Marked before the body can fail, so a set flag means the index started, not that it
        // succeeded.
        ran[size_t(i)].store(1);
        if (c.throwing.count(i)) throw std::runtime_error("thrown at " + std::to_string(i));
        if (c.failing.count(i)) return Fail(ErrorKind::kBadInput, "failed at " + std::to_string(i));
        return Ok();
      };
      const ParallelOptions opt{.threads = threads};
      if (c.thrown) {
        try {
          (void)ParallelFor(1000, body, opt);
          ADD_FAILURE() << "nothing thrown";
        } catch (const std::runtime_error& e) {
          EXPECT_EQ(std::string(e.what()), "thrown at " + std::to_string(c.lowest));
        }
      } else {
        Status s = ParallelFor(1000, body, opt);
        // Must stop here on success, because the lines below read the error.
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().Message(), "failed at " + std::to_string(c.lowest));
        EXPECT_EQ(s.error().Kind(), ErrorKind::kBadInput);
      }
      // Every index below the failure ran; on one thread nothing above it started.
      for (int64_t i = 0; i < c.lowest; ++i) EXPECT_EQ(ran[size_t(i)].load(), 1) << "index " << i;
      if (threads == 1) {
        for (int64_t i = c.lowest + 1; i < 1000; ++i) EXPECT_EQ(ran[size_t(i)].load(), 0) << i;
      }
    }
  }
}

TEST(ParallelFor, VoidBodiesRethrowTheirException) {
  // With six threads index 42 may run on a worker, where an escaping exception would end the
  // process; it has to be carried over to the caller.
  for (int threads : {1, 6}) {
    EXPECT_THROW(ParallelFor(100, [](int64_t i) {
      if (i == 42) throw std::logic_error("42");
    }, {.threads = threads}), std::logic_error);
  }
}

TEST(ParallelFor, RunOnThreadsStartsThemAllAndJoins) {
  for (int threads : {0, 1, 5}) {
    std::atomic<int> runs{0};
    RunOnThreads(threads, [&] { runs.fetch_add(1); });
    EXPECT_EQ(runs.load(), std::max(threads, 1));  // the caller runs it even for 0
  }
}

TEST(ProcessorCount, IsAtLeastOneAndWithinTheAffinity) {
  const int n = ProcessorCount();
  EXPECT_GE(n, 1);
  // A result of 0 or less means that no limit is known, so there is no bound to compare with; the
  // quota below is treated alike.
  if (const int affinity = os::AffinityProcessors(); affinity > 0) {
    EXPECT_LE(n, affinity);
  }
  if (const int quota = os::CpuQuotaProcessors(); quota > 0) {
    EXPECT_LE(n, quota);
  }
}

// Stands in for the cgroup mount: put writes a control file below the temporary folder, and quota
// reads that folder as the root, with self as the process's group list. Files stay in place within
// a test, so later expectations build on earlier steps.
class CgroupQuota : public testing::TempDirTest {
 protected:
  void put(const std::string& rel, const std::string& text) {
    const auto p = dir / rel;
    std::filesystem::create_directories(p.parent_path());
    // The unnamed stream closes at the end of the statement, so the text is on disk before quota
    // reads it.
    std::ofstream(p) << text;
  }
  int quota(std::string_view self) { return detail::CgroupQuotaProcessors(dir.string(), self); }
};

TEST_F(CgroupQuota, UnifiedHierarchy) {
  EXPECT_EQ(quota("0::/\n"), 0) << "no files: no quota";
  put("cpu.max", "max 100000\n");
  EXPECT_EQ(quota("0::/\n"), 0) << "max: no quota";
  put("job/cpu.max", "150000 100000\n");
  EXPECT_EQ(quota("0::/job\n"), 2) << "1.5 processors round up";
  // This group alone would allow 800000 / 100000 = 8, but the parent's 2 is smaller and wins.
  put("job/step/cpu.max", "800000 100000\n");
  EXPECT_EQ(quota("0::/job/step\n"), 2) << "the group above holds less";
  put("job/step/cpu.max", "50000 100000\n");
  EXPECT_EQ(quota("0::/job/step\n"), 1) << "half a processor is one";
  put("gone/cpu.max", "oops\n");
  EXPECT_EQ(quota("0::/gone\n"), 0) << "unreadable text: no quota";
  EXPECT_EQ(quota("0::/not/here\n"), 0) << "a group not visible counts as none; the root has none";
  // Without a trailing newline the text must still parse: 300000 / 100000 = 3.
  put("cpu.max", "300000 100000");
  EXPECT_EQ(quota("0::/not/here\n"), 3) << "the root's quota still holds";
}

TEST_F(CgroupQuota, OlderHierarchyAndHybrid) {
  put("cpu,cpuacct/cpu.cfs_quota_us", "-1\n");
  put("cpu,cpuacct/cpu.cfs_period_us", "100000\n");
  // The memory line must be passed over, and the unified line finds no cpu.max yet.
  const std::string self = "4:memory:/x\n3:cpu,cpuacct:/\n0::/\n";
  EXPECT_EQ(quota(self), 0) << "-1: no quota";
  put("cpu,cpuacct/box/cpu.cfs_quota_us", "400000\n");
  put("cpu,cpuacct/box/cpu.cfs_period_us", "100000\n");
  EXPECT_EQ(quota("3:cpu,cpuacct:/box\n0::/\n"), 4);
  put("cpu/cpu.cfs_quota_us", "250000\n");
  put("cpu/cpu.cfs_period_us", "100000\n");
  // The folder is looked up by the controller list as written, here cpu alone, and 2.5 processors
  // round up to 3.
  EXPECT_EQ(quota("1:cpu:/\n"), 3);
  // Beside the older hierarchy the unified one sits in "unified"; the smaller quota holds.
  put("unified/cpu.max", "100000 100000\n");
  EXPECT_EQ(quota("3:cpu,cpuacct:/box\n0::/\n"), 1);
  // Quota files from the steps above still exist, but no line here names a usable group, so none
  // of them applies.
  EXPECT_EQ(quota("garbage\n\n:::\n"), 0);
}

}  // namespace
}  // namespace tessivar
