#include "slicing/corrections/guard/overhang.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/mlog/mlog.hpp"

namespace tessivar::guard {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

Bytes image(int w, int h, std::initializer_list<std::pair<int, int>> lit = {}) {
  Bytes b(size_t(w) * h * 4, 0);
  for (auto [x, y] : lit) b[(size_t(y) * w + x) * 4] = 255;
  return b;
}

TEST(Guard, BlockSize) {
  EXPECT_EQ(Guard(4, 4, false, 2, 2, 255, nullptr, 50).Res, 16);
  EXPECT_EQ(Guard(4, 4, false, 2, 2, 255, nullptr, 0).Res, 2);
}

TEST(Guard, Sectors) {
  const int w = 5, h = 5;
  const Bytes upper = image(w, h, {{2, 2}, {3, 2}, {2, 3}, {3, 3}});
  EXPECT_TRUE(overhangSector(image(w, h), upper, w, 1, 1, 2));
  EXPECT_TRUE(overhangCheck(image(w, h), upper, w, h, 2));
  EXPECT_FALSE(overhangCheck(image(w, h, {{3, 3}}), upper, w, h, 2));
  // Blocks at the right and bottom edge that do not fit are not tested.
  const Bytes edge = image(w, h, {{4, 0}, {4, 1}, {4, 2}, {4, 3}});
  EXPECT_FALSE(overhangCheck(image(w, h), edge, w, h, 2));
}

TEST(Guard, ValidateRecordsHangingLayersAndNeverHangs) {
  mlog::ResetForTest();
  const int w = 4, h = 4;
  std::atomic<bool> kill{false};
  Guard g(w, h, false, 3, 2, 255, &kill, 0, 5s);
  const Bytes dark = image(w, h), lit = image(w, h, {{0, 0}, {1, 0}, {0, 1}, {1, 1}});
  // Layers 3, 2, 1 on their own threads: layer 2 hangs over layer 1, layer 3 rests on layer 2.
  std::vector<std::thread> ts;
  ts.emplace_back([&] { g.Validate(3, lit); });
  ts.emplace_back([&] { g.Validate(2, lit); });
  ts.emplace_back([&] { g.Validate(1, Bytes(12, 0)); });  // wrong size: logged, still compared
  for (auto& t : ts) t.join();
  EXPECT_EQ(g.Faulty(), std::vector<int>{});
  EXPECT_NE(mlog::Display().find("Layer size does not match printer resolution"), std::string::npos);

  Guard g2(w, h, false, 3, 2, 255, &kill, 0, 5s);
  std::thread t1([&] { g2.Validate(1, dark); });
  std::thread t2([&] { g2.Validate(2, lit); });
  t1.join();
  EXPECT_EQ(g2.Faulty(), std::vector<int>{2});
  // Layer 2 waits for layer 3, which never comes: a kill ends the wait at once.
  g2.Kill();
  t2.join();

  // An absent neighbour ends the wait as well; so does the time limit.
  Guard g3(w, h, false, 3, 2, 255, &kill, 0, 50ms);
  auto f = std::async(std::launch::async, [&] { g3.Validate(1, dark); });
  g3.Absent(2);
  EXPECT_EQ(f.wait_for(2s), std::future_status::ready);
  auto t = std::async(std::launch::async, [&] { g3.Validate(2, dark); });
  EXPECT_EQ(t.wait_for(2s), std::future_status::ready);
}

}  // namespace
}  // namespace tessivar::guard
