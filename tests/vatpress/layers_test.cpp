#include "vatpress/layers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>

namespace tessivar::vatpress {
namespace {

Print printOf(int64_t layers) {
  Properties p;
  p.Size.Layers = layers;
  return Print(p);
}

// Tracks how many callbacks run at once.
struct Overlap {
  std::atomic<int> now{0}, peak{0};
  void enter() {
    const int n = ++now;
    int p = peak.load();
    while (n > p && !peak.compare_exchange_weak(p, n)) {
    }
    // Give other tasks the chance to overlap; correctness never depends on it.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  void leave() { --now; }
};

TEST(WithAllLayersTest, EveryLayerOnceAndAtMostWorkersAtOnce) {
  for (int workers : {1, 4}) {
    const Print p = printOf(10);
    Overlap o;
    std::mutex mu;
    std::multiset<int64_t> seen;
    ASSERT_TRUE(WithAllLayers(
        p,
        [&](const Printable&, int64_t i) {
          o.enter();
          {
            std::lock_guard lk(mu);
            seen.insert(i);
          }
          o.leave();
          return Ok();
        },
        RunOptions{.Workers = workers}));
    EXPECT_EQ(seen, (std::multiset<int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_LE(o.peak.load(), workers);
  }
}

TEST(WithAllLayersTest, NoLayersRunsNothing) {
  int calls = 0;
  EXPECT_TRUE(WithAllLayers(printOf(0), [&](const Printable&, int64_t) {
    ++calls;
    return Ok();
  }));
  EXPECT_EQ(calls, 0);
}

TEST(WithAllLayersTest, LowestFailedLayerWinsAndThrowsAreCaught) {
  // Layer 7 fails at once, layer 3 only after a while: the answer is still layer 3's.
  for (int round = 0; round < 5; ++round) {
    Status s = WithAllLayers(
        printOf(200),
        [&](const Printable&, int64_t i) -> Status {
          if (i == 3) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            throw std::runtime_error("bad pixels");
          }
          if (i == 7) return Fail("Layer 7: broken");
          return Ok();
        },
        RunOptions{.Workers = 4});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Message(), "layer 3: bad pixels");
  }
}

TEST(WithAllLayersTest, NoLayerAboveAFailureStarts) {
  std::vector<int64_t> ran;
  Status s = WithAllLayers(
      printOf(10),
      [&](const Printable&, int64_t i) -> Status {
        ran.push_back(i);
        return i == 2 ? Fail("two") : Ok();
      },
      RunOptions{.Workers = 1});
  EXPECT_FALSE(s);
  EXPECT_EQ(ran, (std::vector<int64_t>{0, 1, 2}));
}

TEST(WithEachLayerTest, CallbacksNeverOverlap) {
  Overlap o;
  ASSERT_TRUE(WithEachLayer(
      printOf(12),
      [&](const Printable&, int64_t) {
        o.enter();
        o.leave();
        return Ok();
      },
      RunOptions{.Workers = 4}));
  EXPECT_EQ(o.peak.load(), 1);
}

TEST(WithOrderedLayersTest, ConsumesInLayerOrderWithBoundedWindow) {
  std::vector<int64_t> order;
  std::atomic<int64_t> held{0}, peakHeld{0};
  ASSERT_TRUE(WithOrderedLayers<int64_t>(
      50,
      [&](int64_t i) -> Result<int64_t> {
        // Early layers are slow, so later ones finish first and must wait.
        if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const int64_t h = ++held;
        int64_t p = peakHeld.load();
        while (h > p && !peakHeld.compare_exchange_weak(p, h)) {
        }
        return i * 10;
      },
      [&](int64_t i, int64_t& v) {
        EXPECT_EQ(v, i * 10);
        order.push_back(i);
        --held;
        return Ok();
      },
      RunOptions{.Workers = 4, .Window = 6}));
  ASSERT_EQ(order.size(), 50u);
  for (int64_t i = 0; i < 50; ++i) EXPECT_EQ(order[size_t(i)], i);
  // Produced but not yet consumed: the window plus the tasks in flight.
  EXPECT_LE(peakHeld.load(), 6 + 4);
}

TEST(WithOrderedLayersTest, StopsAtTheLowestFailure) {
  for (bool failInConsume : {false, true}) {
    std::vector<int64_t> order;
    Status s = WithOrderedLayers<int64_t>(
        40,
        [&](int64_t i) -> Result<int64_t> {
          if (!failInConsume && i == 9) return Fail("make 9");
          if (!failInConsume && i == 20) return Fail("make 20");
          return i;
        },
        [&](int64_t i, int64_t&) -> Status {
          if (failInConsume && i == 5) return Fail("add 5");
          order.push_back(i);
          return Ok();
        },
        RunOptions{.Workers = 3});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Message(), failInConsume ? "add 5" : "make 9");
    const size_t stop = failInConsume ? 5 : 9;
    ASSERT_EQ(order.size(), stop);
    for (size_t i = 0; i < stop; ++i) EXPECT_EQ(order[i], int64_t(i));
  }
}

TEST(WithOrderedLayersTest, OneWorkerIsSequential) {
  std::vector<int64_t> log;
  ASSERT_TRUE(WithOrderedLayers<int64_t>(
      5, [&](int64_t i) -> Result<int64_t> { return i; },
      [&](int64_t i, int64_t&) {
        log.push_back(i);
        return Ok();
      },
      RunOptions{.Workers = 1}));
  EXPECT_EQ(log, (std::vector<int64_t>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace tessivar::vatpress
