#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/base/ascii.hpp"
#include "core/base/control.hpp"
#include "core/base/error.hpp"
#include "core/json/json.hpp"
#include "core/base/mapped.hpp"
#include "core/base/num.hpp"
#include "core/base/task.hpp"
#include "../../common/temp_dir.hpp"

namespace tessivar {
namespace {

TEST(Error, WrapKeepsCauseAndText) {
  static const Error kNotFound = Error::Sentinel("not found");
  Error e = Error::Wrap("cannot use flate ", kNotFound);
  EXPECT_EQ(e.Message(), "cannot use flate not found");
  EXPECT_TRUE(e.Is(kNotFound));
  EXPECT_FALSE(Error("not found").Is(kNotFound));
  Result<int> r = Fail(e);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), e.Message());
  Result<int> ok = 3;
  EXPECT_EQ(*ok, 3);
}

TEST(Num, SaturatingCast) {
  struct Case {
    double in;
    int32_t want;
  } cases[] = {{1.9, 1}, {-1.9, -1}, {1e20, INT32_MAX}, {-1e20, INT32_MIN},
               {std::nan(""), 0}, {2147483647.0, INT32_MAX}, {-2147483648.0, INT32_MIN},
               {std::numeric_limits<double>::infinity(), INT32_MAX}};
  for (auto c : cases) EXPECT_EQ(SaturatingCast<int32_t>(c.in), c.want) << c.in;
  EXPECT_EQ(SaturatingCast<uint8_t>(-3.0f), 0);
  EXPECT_EQ(SaturatingCast<uint8_t>(300.0f), 255);
  EXPECT_EQ(SaturatingCast<uint64_t>(1e30), UINT64_MAX);
}

TEST(Num, ShortestFloatText) {
  struct Case {
    float in;
    const char* want;
  } cases[] = {{0.05f, "0.05"}, {1.0f, "1"}, {-2.5f, "-2.5"}, {0.0f, "0"},
               {1e-7f, "1e-7"}, {1e21f, "1e+21"}, {123456789.0f, "123456790"},
               {0.1f, "0.1"}, {1e-6f, "0.000001"}};
  for (auto c : cases) EXPECT_EQ(FormatFloat32(c.in), c.want);
  EXPECT_EQ(FormatFloat64(0.1), "0.1");
  EXPECT_EQ(FormatFloat64(double(0.05f)), "0.05000000074505806");
}

// Error texts and the log lay numbers out alike but for where the exponent form begins.
TEST(Num, ErrorNumberText) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {{0.0, "0"}, {-0.0, "-0"}, {0.05, "0.05"}, {double(0.05f), "0.05000000074505806"},
               {1e-4, "0.0001"}, {1e-5, "1e-05"}, {-1.5e-7, "-1.5e-07"}, {123456789.0, "123456789"},
               {1e20, "100000000000000000000"}, {1e21, "1e+21"}, {2.5e100, "2.5e+100"},
               {std::nan(""), "NaN"}, {std::numeric_limits<double>::infinity(), "+Inf"},
               {-std::numeric_limits<double>::infinity(), "-Inf"}};
  for (auto c : cases) EXPECT_EQ(FormatErrorNumber(c.in), c.want) << c.in;
  EXPECT_EQ(FormatShortest(1e6, 6), "1e+06");
  EXPECT_EQ(FormatShortest(1e6, 21), "1000000");
  EXPECT_EQ(FormatShortest(1.5e-7f, 6), "1.5e-07");
}

TEST(Ascii, CaseAndHexDigits) {
  struct Case {
    std::string_view a, b;
    bool same;
  } cases[] = {{"_printer._TCP.Local", "_printer._tcp.local", true}, {"", "", true},
               {"chunked", "chunke", false}, {"[\\]", "{|}", false},
               {"\xc3\x89", "\xc3\xa9", false}, {"ZZ", "zz", true}};
  for (auto c : cases) EXPECT_EQ(EqualsIgnoringCase(c.a, c.b), c.same) << c.a << " / " << c.b;
  EXPECT_EQ(LowerAscii("Model.STL@\xc9"), "model.stl@\xc9");
  EXPECT_EQ(HexDigit('0'), 0);
  EXPECT_EQ(HexDigit('f'), 15);
  EXPECT_EQ(HexDigit('A'), 10);
  for (char c : std::string_view("gG/:@` ")) EXPECT_EQ(HexDigit(c), -1) << int(c);
}

TEST(Json, WriterCompactAndIndented) {
  auto fill = [](json::Writer& w) {
    w.BeginObject().Key("a").Float32(0.05f).Key("b").BeginArray().Int(1).Int(2).EndArray();
    w.Key("c").BeginObject().EndObject().Key("d").BeginArray().EndArray();
    w.Key("s").String("a<b>&\"\\\n\x01").Key("n").Null().EndObject();
  };
  json::Writer c;
  fill(c);
  EXPECT_EQ(c.Text(),
            R"({"a":0.05,"b":[1,2],"c":{},"d":[],"s":"a\u003cb\u003e\u0026\"\\\n\u0001","n":null})");
  json::Writer t({.indent = true});
  fill(t);
  EXPECT_EQ(t.Text(),
            "{\n\t\"a\": 0.05,\n\t\"b\": [\n\t\t1,\n\t\t2\n\t],\n\t\"c\": {},\n\t\"d\": [],\n"
            "\t\"s\": \"a\\u003cb\\u003e\\u0026\\\"\\\\\\n\\u0001\",\n\t\"n\": null\n}");
  json::Writer bad;
  bad.Float32(std::numeric_limits<float>::quiet_NaN());
  EXPECT_FALSE(bad.Check());
}

TEST(Json, InvalidUtf8Replaced) {
  std::string out;
  json::AppendQuoted(out, "a\xff" "b\xe2\x80\xa8");
  EXPECT_EQ(out, "\"a\\ufffdb\\u2028\"");
}

TEST(Json, NestingDepthBeforeParsing) {
  struct Case {
    std::string text;
    size_t max;
    bool deeper;
  };
  const Case cases[] = {
      {"", 0, false},
      {"[]", 0, true},
      {"[]", 1, false},
      {R"({"a":[{"b":[]}]})", 4, false},
      {R"({"a":[{"b":[]}]})", 3, true},
      {R"(["[[[[", "{{{"])", 1, false},   // brackets in strings do not count
      {R"(["\"[[[", 1])", 1, false},     // nor after an escaped quote
      {R"(["\\", [[]]])", 2, true},      // an escaped backslash ends the string
      {"]]]][[", 2, false},              // stray closers do not lower the count below zero
      {std::string(100000, '[') + std::string(100000, ']'), json::kMaxNesting, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(json::NestedDeeperThan(c.text, c.max), c.deeper) << c.text.substr(0, 40) << " max " << c.max;
}

TEST(Task, ChannelRendezvousAndClose) {
  Channel<int> ch;
  std::vector<int> got;
  std::thread t([&] {
    while (auto v = ch.Recv()) got.push_back(*v);
  });
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(ch.Send(i));
  ch.Close();
  t.join();
  ASSERT_EQ(got.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[i], i);
  EXPECT_FALSE(ch.Send(1));
}

TEST(Task, WaitGroupAndSemaphoreBound) {
  WaitGroup wg;
  Semaphore sem(3);
  std::atomic<int> running{0}, peak{0};
  for (int i = 0; i < 32; ++i) {
    wg.Add();
    Go([&] {
      sem.Acquire();
      int r = ++running;
      int p = peak.load();
      while (r > p && !peak.compare_exchange_weak(p, r)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      --running;
      sem.Release();
      wg.Done();
    });
  }
  ASSERT_TRUE(wg.WaitFor(std::chrono::seconds(20)));
  EXPECT_LE(peak.load(), 3);
}

// The pool runs at most its thread count at once, keeps running after a task throws, and
// its destructor runs every task already submitted before joining.
TEST(Task, WorkerPoolBoundsAndDrains) {
  std::atomic<int> running{0}, peak{0}, ran{0};
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  {
    WorkerPool pool(3, "pool test");
    EXPECT_EQ(pool.Threads(), 3);
    pool.Submit([] { throw std::runtime_error("one task fails"); });
    for (int i = 0; i < 40; ++i)
      pool.Submit([&] {
        const int r = ++running;
        int p = peak.load();
        while (r > p && !peak.compare_exchange_weak(p, r)) {
        }
        {
          // The first tasks hold their threads until the gate opens, so the bound is tested
          // with every thread busy.
          std::unique_lock lk(mu);
          cv.wait(lk, [&] { return open; });
        }
        --running;
        ++ran;
      });
    {
      std::lock_guard lk(mu);
      open = true;
    }
    cv.notify_all();
  }
  EXPECT_EQ(ran.load(), 40);
  EXPECT_LE(peak.load(), 3);
  EXPECT_EQ(WorkerPool(0).Threads(), 1);
}

// Stopping the process's work cancels ProcessStopping, runs the stop calls newest first and
// returns only once every task started by Go has ended, those that waited for the stop too.
TEST(Task, StopProcessTasksStopsAndJoins) {
  std::mutex mu;
  std::vector<std::string> order;
  auto note = [&](std::string what) {
    std::lock_guard lk(mu);
    order.push_back(std::move(what));
  };
  std::atomic<int> ended{0};
  for (int i = 0; i < 4; ++i)
    Go([&] {
      // Woken by the stop, not by the time: the test fails by ctest's time-out if it is not.
      EXPECT_TRUE(ProcessStopping().SleepFor(std::chrono::hours(1)));
      ++ended;
    });
  Go([] { throw std::runtime_error("one task fails"); }, "stop test");
  OnProcessStop([&] { note("first registered"); });
  OnProcessStop([&] {
    note("last registered");
    EXPECT_TRUE(ProcessStopping().Canceled());
  });
  EXPECT_FALSE(ProcessStopping().Canceled());
  StopProcessTasks();
  EXPECT_EQ(ended.load(), 4);
  EXPECT_EQ(order, (std::vector<std::string>{"last registered", "first registered"}));
  StopProcessTasks();  // nothing left: returns at once, the calls do not run again
  EXPECT_EQ(order.size(), 2u);
}

// A produced pipe belongs to its reader: dropping the reader early ends the producer's
// writes and returns only once the producer has ended; a producer that returns closes its end.
TEST(Task, ProducedPipeIsJoinedByItsReader) {
  std::atomic<bool> ended{false};
  {
    auto r = Pipe::Produce([&](Pipe::Writer& w) {
      while (w.Write("abc", 3)) {
      }
      ended = true;
    });
    char buf[2];
    ASSERT_EQ(r->Read(buf, 2).value(), 2u);
  }
  EXPECT_TRUE(ended.load());
  EXPECT_EQ(Pipe::Produce([](Pipe::Writer& w) { (void)w.Write("xy", 2); })->ReadAll().value(), "xy");
}

class Mapped : public testing::TempDirTest {};

// The mapping shows the file's bytes (zero bytes included), an empty file maps to nothing, a
// moved-from mapping is empty, and a missing file fails as an open for reading does.
TEST_F(Mapped, BytesEmptyFilesAndErrors) {
  const std::string bytes("mesh\0bytes\xff", 11);
  {
    std::FILE* f = std::fopen(file("a").c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    std::fclose(std::fopen(file("empty").c_str(), "wb"));
  }
  Result<MappedFile> m = MappedFile::Open(file("a"));
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ(m->Bytes(), bytes);
  MappedFile moved = std::move(*m);
  EXPECT_EQ(moved.Bytes(), bytes);
  EXPECT_TRUE(m->Bytes().empty());
  Result<MappedFile> e = MappedFile::Open(file("empty"));
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->Bytes().empty());
  Result<MappedFile> missing = MappedFile::Open(file("none"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "open " + file("none") + ": No such file or directory");
}

TEST(Task, CancelWakesSleeper) {
  CancelToken tok;
  auto t0 = Clock::now();
  std::thread t([tok] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); CancelToken(tok).Cancel(); });
  EXPECT_TRUE(tok.SleepFor(std::chrono::seconds(30)));
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(10));
  t.join();
}

TEST(Task, PipeDeliversDataThenError) {
  auto [r, w] = Pipe::Make();
  std::thread t([w = std::move(w)]() mutable {
    ASSERT_TRUE(w->Write("hello ", 6));
    ASSERT_TRUE(w->Write("world", 5));
    w->CloseWithError(Error("boom"));
  });
  char buf[4];
  std::string got;
  Error err;
  for (;;) {
    auto n = r->Read(buf, sizeof buf);
    if (!n) {
      err = n.error();
      break;
    }
    if (*n == 0) break;
    got.append(buf, *n);
  }
  t.join();
  EXPECT_EQ(got, "hello world");
  EXPECT_EQ(err.Message(), "boom");
}

TEST(Task, PipeWriteFailsAfterReaderCloses) {
  auto [r, w] = Pipe::Make();
  std::thread t([&r] {
    char b[2];
    (void)r->Read(b, 2);
    r->Close();
  });
  EXPECT_FALSE(w->Write("abcdef", 6));
  t.join();
}

}  // namespace
}  // namespace tessivar

namespace {

TEST(ErrorKinds, KindIsTheFirstGivenAlongTheChain) {
  using tessivar::Error;
  using tessivar::ErrorKind;
  const Error inner(ErrorKind::kNotFound, "no such model");
  EXPECT_EQ(inner.Kind(), ErrorKind::kNotFound);
  EXPECT_EQ(Error::Wrap("load: ", inner).Kind(), ErrorKind::kNotFound);
  Error outer = Error::Wrap("load: ", inner);
  outer.WithKind(ErrorKind::kUnavailable);
  EXPECT_EQ(outer.Kind(), ErrorKind::kUnavailable);
  EXPECT_EQ(Error("plain").Kind(), ErrorKind::kUnspecified);
  EXPECT_EQ(outer.Message(), "load: no such model");
}

TEST(Controls, CancelPauseAndProgressAreSharedByCopies) {
  using tessivar::Control;
  std::atomic<bool> outside{false};
  std::vector<std::pair<int64_t, int64_t>> seen;
  Control::Hooks h;
  h.canceled = [&] { return outside.load(); };
  h.progress = [&](int64_t d, int64_t t) { seen.emplace_back(d, t); };
  Control c(h);
  Control copy = c;
  EXPECT_TRUE(c.Check().has_value());
  copy.Progress(1, 4);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], std::make_pair(int64_t(1), int64_t(4)));

  // A paused stage is held until resumed from another thread, and a cancel from outside
  // releases it with false.
  c.Pause();
  std::thread resumer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    copy.Resume();
  });
  EXPECT_TRUE(c.WaitWhilePaused());
  resumer.join();
  c.Pause();
  std::thread canceller([&] { outside = true; });
  EXPECT_FALSE(c.WaitWhilePaused());
  canceller.join();
  EXPECT_TRUE(copy.Cancelled());
  ASSERT_FALSE(c.Check().has_value());
  EXPECT_TRUE(c.Check().error().Is(tessivar::ErrCancelled()));
  EXPECT_EQ(c.Check().error().Kind(), tessivar::ErrorKind::kCancelled);
  EXPECT_EQ(c.Check().error().Message(), "request canceled");

  Control own;
  own.Cancel();
  EXPECT_TRUE(own.Cancelled());
}

}  // namespace
