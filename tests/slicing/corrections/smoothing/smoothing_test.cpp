#include "slicing/corrections/smoothing/smoothing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <numeric>
#include <thread>

#include "records/task/task.hpp"
#include "../../../common/wait_until.hpp"

namespace tessivar::smoothing {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// A w × h RGBA image lit (255) over the listed pixels.
Bytes image(int w, int h, std::initializer_list<std::pair<int, int>> lit = {}) {
  Bytes b(size_t(w) * h * 4, 0);
  for (auto [x, y] : lit)
    for (int c = 0; c < 3; ++c) b[(size_t(y) * w + x) * 4 + c] = 255;
  return b;
}
void litRow(Bytes& b, int w, int y, int x0, int x1) {
  for (int x = x0; x <= x1; ++x)
    for (int c = 0; c < 3; ++c) b[(size_t(y) * w + x) * 4 + c] = 255;
}
void litCol(Bytes& b, int w, int x, int y0, int y1) {
  for (int y = y0; y <= y1; ++y)
    for (int c = 0; c < 3; ++c) b[(size_t(y) * w + x) * 4 + c] = 255;
}
uint8_t at(const Bytes& b, int w, int x, int y) { return b[(size_t(y) * w + x) * 4]; }

// Ramps of cur against next on one thread: layer 1 against layer 2.
Bytes ramps(int w, int h, Bytes cur, const Bytes& next) {
  AntiAlias a(w, h, 2, 2, 255, nullptr);
  a.Offer(1, cur);
  a.Offer(2, next);
  EXPECT_TRUE(a.Finish(1, cur));
  return cur;
}

TEST(AntiAlias, RampLevelsAlongARow) {
  const int w = 12, h = 5;
  // Next layer lit over columns 2..7 of row 2; this layer dark there and lit at column 8.
  Bytes cur = image(w, h, {{8, 2}}), next = image(w, h);
  litRow(next, w, 2, 2, 7);
  AntiAlias a(w, h, 2, 2, 255, nullptr);
  EXPECT_EQ(a.defColor, 210);
  Bytes out = ramps(w, h, cur, next);
  const uint8_t want[12] = {0, 0, 0, 0, 0, 60, 92, 140, 255, 0, 0, 0};
  for (int x = 0; x < w; ++x) EXPECT_EQ(at(out, w, x, 2), want[x]) << "column " << x;
  // Every channel is raised, alpha is not touched.
  EXPECT_EQ(out[(2 * w + 7) * 4 + 1], 140);
  EXPECT_EQ(out[(2 * w + 7) * 4 + 2], 140);
  EXPECT_EQ(out[(2 * w + 7) * 4 + 3], 0);
}

TEST(AntiAlias, RampFromTheLeftStartsOnTheLitPixel) {
  const int w = 12, h = 5;
  Bytes cur = image(w, h, {{1, 2}}), next = image(w, h);
  litRow(next, w, 2, 2, 7);
  Bytes out = ramps(w, h, cur, next);
  const uint8_t want[12] = {0, 255, 140, 92, 60, 0, 0, 0, 0, 0, 0, 0};
  for (int x = 0; x < w; ++x) EXPECT_EQ(at(out, w, x, 2), want[x]) << "column " << x;
}

TEST(AntiAlias, RunLengthsRowsNeedThreeColumnsTwo) {
  const int w = 10, h = 10;
  struct Case {
    const char* name;
    bool row;
    int len;
    bool ramp;
  };
  for (Case c : {Case{"row of 2", true, 2, false}, Case{"row of 3", true, 3, true},
                 Case{"column of 1", false, 1, false}, Case{"column of 2", false, 2, true}}) {
    Bytes cur = image(w, h), next = image(w, h);
    if (c.row) {
      litRow(next, w, 4, 2, 1 + c.len);
      litRow(cur, w, 4, 2 + c.len, 2 + c.len);
    } else {
      litCol(next, w, 4, 2, 1 + c.len);
      litCol(cur, w, 4, 2 + c.len, 2 + c.len);
    }
    Bytes out = ramps(w, h, cur, next);
    const uint8_t v = c.row ? at(out, w, 1 + c.len, 4) : at(out, w, 4, 1 + c.len);
    EXPECT_EQ(v, c.ramp ? 140 : 0) << c.name;
  }
}

TEST(AntiAlias, RunsAtTheImageEdgeAreDropped) {
  const int w = 8, h = 6;
  // A run still open at the end of a row gets nothing; rows 0 and h-1 are never searched.
  Bytes cur = image(w, h, {{1, 2}, {1, 0}}), next = image(w, h);
  litRow(next, w, 2, 2, 7);
  litRow(next, w, 0, 2, 6);
  Bytes out = ramps(w, h, cur, next);
  EXPECT_EQ(out, cur);
}

TEST(AntiAlias, SnapshotMarksTheKeyByte) {
  const int w = 70, h = 3;
  Bytes b(size_t(w) * h * 4);
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t((i * 37) % 5 == 0 ? 200 : i);
  for (int key : {0, 2, 3}) {
    const LitMask m = Snapshot(b, w, h, key, 200);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(m.Lit(x, y), b[(size_t(y) * w + x) * 4 + key] == 200) << key << " " << x;
  }
}

TEST(AntiAlias, Threshold) {
  Bytes px(256 * 4);
  for (int i = 0; i < 256; ++i) px[size_t(i) * 4] = px[size_t(i) * 4 + 1] = px[size_t(i) * 4 + 2] = px[size_t(i) * 4 + 3] = uint8_t(i);
  AntiAlias::Threshold({255, 255, 255, 255}, {0, 0, 0, 255}, 30, px);
  for (int i = 0; i < 256; ++i) {
    const uint8_t want = (i >= 1 && i <= 75) ? 0 : uint8_t(i);
    ASSERT_EQ(px[size_t(i) * 4], want) << i;
    ASSERT_EQ(px[size_t(i) * 4 + 3], uint8_t(i)) << "alpha " << i;
  }
  // A blank level above zero: faint levels go to it, the blank level itself stays.
  Bytes q = {10, 20, 30, 7};
  AntiAlias::Threshold({200, 200, 200, 255}, {20, 20, 20, 255}, 50, q);  // limit 110
  EXPECT_EQ(q, (Bytes{20, 20, 20, 7}));
}

// Three layers: a bar that grows from layer to layer, so that each layer gets ramps from the
// next one.
struct Stack {
  static constexpr int w = 16, h = 5;
  Bytes l[3];
  Stack() {
    for (int i = 0; i < 3; ++i) {
      l[i] = image(w, h);
      litRow(l[i], w, 2, 8 - 3 * i, 12);
    }
  }
};

// The reference: each layer's ramps against the next, worked out on its own.
std::vector<Bytes> reference(const Stack& s, int layers, int absent = 0) {
  std::vector<Bytes> out;
  for (int i = 0; i < layers; ++i) {
    if (i + 1 == absent) {
      out.push_back(s.l[i]);
      continue;
    }
    if (i + 1 < layers && i + 2 != absent) out.push_back(ramps(Stack::w, Stack::h, s.l[i], s.l[i + 1]));
    else out.push_back(s.l[i]);
  }
  return out;
}

TEST(AntiAlias, EveryOrderingOnOneThread) {
  const Stack s;
  ASSERT_NE(reference(s, 3)[0], s.l[0]);
  ASSERT_NE(reference(s, 3)[1], s.l[1]);
  for (int layers : {2, 3}) {
    for (int absent = 0; absent <= layers; ++absent) {
      const std::vector<Bytes> want = reference(s, layers, absent);
      std::vector<int> order(static_cast<size_t>(layers));
      std::iota(order.begin(), order.end(), 1);
      do {
        // Offer in this order; after each hand-over finish whichever layers can go, in both
        // directions of the scan.
        for (bool forward : {true, false}) {
          AntiAlias a(Stack::w, Stack::h, layers, 2, 255, nullptr);
          std::vector<Bytes> px(s.l, s.l + layers);
          std::vector<bool> done(static_cast<size_t>(layers), false);
          for (int n : order) {
            if (n == absent) a.Absent(n);
            else a.Offer(n, px[size_t(n - 1)]);
            for (int k = 0; k < layers; ++k) {
              const int m = forward ? k + 1 : layers - k;
              if (done[size_t(m - 1)] || m == absent) continue;
              bool offered = false;
              for (int o : order) {
                if (o == m) offered = true;
                if (o == n) break;
              }
              if (!offered) continue;
              if (a.Ready(m)) {
                ASSERT_TRUE(a.Finish(m, px[size_t(m - 1)]));
                done[size_t(m - 1)] = true;
              } else {
                ASSERT_FALSE(a.Finish(m, px[size_t(m - 1)]));  // nothing happens before its time
              }
            }
          }
          for (int n = 1; n <= layers; ++n) {
            if (n != absent) {
              EXPECT_TRUE(done[size_t(n - 1)]) << "layer " << n;
            }
            EXPECT_EQ(px[size_t(n - 1)], want[size_t(n - 1)]) << "layers " << layers << " absent " << absent << " layer " << n;
          }
          EXPECT_EQ(a.Held(), 0) << "every snapshot is released";
        }
      } while (std::next_permutation(order.begin(), order.end()));
    }
  }
}

// Runs fn on its own thread; true when it ended within the limit. A call still waiting then is
// ended by killing the record, so the thread is always joined before the test goes on.
bool endsWithin(AntiAlias& a, std::function<void()> fn, std::chrono::milliseconds limit) {
  std::promise<void> done;
  auto f = done.get_future();
  std::thread t([&] {
    fn();
    done.set_value();
  });
  const bool inTime = f.wait_for(limit) == std::future_status::ready;
  if (!inTime) a.Kill();
  t.join();
  return inTime;
}

TEST(AntiAlias, HandOverNeverHangs) {
  const int w = Stack::w, h = Stack::h;
  const Stack s;
  struct Case {
    const char* name;
    std::function<void(AntiAlias&, std::atomic<bool>&)> neighbour;  // what happens to layer 2
  };
  const Case cases[] = {
      {"neighbour skipped as empty or failed", [](AntiAlias& a, std::atomic<bool>&) { a.Absent(2); }},
      {"neighbour of another size", [](AntiAlias& a, std::atomic<bool>&) { a.Offer(2, Bytes(12, 0)); }},
      {"job killed through the record", [](AntiAlias& a, std::atomic<bool>&) { a.Kill(); }},
      {"job's kill flag set (and the wake-up signalled, as the job's Kill does)",
       [](AntiAlias&, std::atomic<bool>& k) {
         k.store(true);
         task::Signal();
       }},
  };
  for (const Case& c : cases) {
    std::atomic<bool> kill{false};
    auto a = std::make_shared<AntiAlias>(w, h, 3, 2, 255, &kill);
    Bytes px = s.l[0];
    std::atomic<bool> started{false};
    auto waiter = [&] {
      started = true;
      a->Apply(1, px);
    };
    auto done = std::make_shared<std::promise<void>>();
    auto f = done->get_future();
    std::thread t([&, done] {
      waiter();
      done->set_value();
    });
    ASSERT_TRUE(testing::WaitUntil([&] { return started.load(); }));
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(f.wait_for(0ms), std::future_status::timeout) << c.name << ": waits for its neighbour";
    c.neighbour(*a, kill);
    EXPECT_EQ(f.wait_for(30s), std::future_status::ready) << c.name;
    t.join();
    EXPECT_EQ(px, s.l[0]) << c.name << ": a dark or missing neighbour adds no ramps";
  }
}

TEST(AntiAlias, LayersOfAJobOnTheirOwnThreads) {
  const Stack s;
  const std::vector<Bytes> want = reference(s, 3);
  for (int round = 0; round < 20; ++round) {
    AntiAlias a(Stack::w, Stack::h, 3, 2, 255, nullptr);
    std::vector<Bytes> px(s.l, s.l + 3);
    std::vector<std::thread> ts;
    for (int n = 3; n >= 1; --n) ts.emplace_back([&, n] { a.Apply(n, px[size_t(n - 1)]); });
    for (auto& t : ts) t.join();
    for (int n = 0; n < 3; ++n) ASSERT_EQ(px[size_t(n)], want[size_t(n)]) << "layer " << n + 1;
    EXPECT_EQ(a.Held(), 0);
  }
}

TEST(AntiAlias, EdgesOfTheLayerRange) {
  const Stack s;
  // A job of one layer returns at once; so do layers beyond the planned count.
  AntiAlias one(Stack::w, Stack::h, 1, 2, 255, nullptr);
  Bytes px = s.l[0];
  EXPECT_TRUE(endsWithin(one, [&] { one.Apply(1, px); }, 30000ms));
  EXPECT_TRUE(endsWithin(one, [&] { one.Apply(7, px); }, 30000ms));
  EXPECT_EQ(px, s.l[0]);
  // Sized after planning: the record follows the planned count.
  AntiAlias a(Stack::w, Stack::h, 0, 2, 255, nullptr);
  a.SetTotalLayers(3);
  EXPECT_EQ(a.TotalLayers(), 3);
  EXPECT_FALSE(a.Ready(2));
  // A start layer above 1: layers 2 and 3 only.
  std::vector<Bytes> l(s.l, s.l + 3);
  a.Offer(3, l[2]);
  a.Offer(2, l[1]);
  EXPECT_TRUE(a.Finish(2, l[1]));
  EXPECT_EQ(l[1], reference(s, 3)[1]);
  // Killed: Apply returns at once and changes nothing.
  a.Kill();
  Bytes k = s.l[0];
  EXPECT_TRUE(endsWithin(a, [&] { a.Apply(1, k); }, 30000ms));
  EXPECT_EQ(k, s.l[0]);
}

}  // namespace
}  // namespace tessivar::smoothing
