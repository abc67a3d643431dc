/*
 * Checks the log module: the text and escaping of records, suppression of repeats, gating by
 * level, the bounded store of kept records, and the logging of failed tasks. A record passed to
 * Add can take two paths, to the sink for printing and to the store that Display returns, and the
 * two follow different level rules. The fixture resets the module's shared state around each test
 * and collects printed lines through its own sink. CheckPanic, which searches a log file, is
 * tested separately on temporary files.
 */
#include "core/mlog/mlog.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/json/json.hpp"
#include "core/base/task.hpp"
#include "../../common/temp_dir.hpp"
#include "../../common/wait_until.hpp"

namespace tessivar::mlog {
namespace {

// A newline at the end adds no empty entry, and empty text gives no lines at all.
std::vector<std::string> splitLines(const std::string& s) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  std::stringstream ss(s);
  std::string line;
  while (std::getline(ss, line)) out.push_back(line);
  return out;
}

// Kept records without their time stamps.
std::vector<std::string> kept() {
  std::vector<std::string> out;
  for (auto& l : splitLines(Display())) {
    // The time stamp itself contains a space, so the search is for the space followed by the brace
    // that opens the JSON.
    auto sp = l.find(" {");
    out.push_back(sp == std::string::npos ? l : l.substr(sp + 1));
  }
  return out;
}

// True when s begins with the pattern, 'd' standing for any digit.
bool matches(const std::string& s, std::string_view pattern) {
  // The length check comes first because the loop indexes s by positions of the pattern.
  if (s.size() < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != pattern[i])
      return false;
  }
  return true;
}

// Builds the expected JSON line with its fixed field order and does no escaping, so callers pass
// text that is already escaped.
std::string rec(std::string_view module, std::string_view level, std::string_view msg) {
  return "{\"Layer\":\"0\",\"module\":\"" + std::string(module) + "\",\"level\":\"" +
         std::string(level) + "\",\"msg\":\"" + std::string(msg) + "\"}";
}

class MlogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetForTest();
    SetSink([this](std::string_view line) {
      // Add may be called from several threads, as in the concurrency test, so the list is guarded
      // by a mutex.
      std::lock_guard lk(mu);
      printed.emplace_back(line);
    });
  }
  void TearDown() override {
    // The sink captures this fixture, so it has to be removed before the fixture is destroyed, or
    // a later record would call into a dead object.
    SetSink(nullptr);
    ResetForTest();
  }
  std::vector<std::string> printedRecords() {
    std::lock_guard lk(mu);
    std::vector<std::string> out;
    // The date prefix is 20 characters long and the newline one more, which is why 21 are taken
    // off the length.
    for (auto& p : printed) out.push_back(p.substr(20, p.size() - 21));  // date prefix, "\n"
    return out;
  }
  std::mutex mu;
  std::vector<std::string> printed;
};

TEST_F(MlogTest, RecordIsPrintedWithDateAndKeptWithTimeStamp) {
  Add("Task", kWarning, "Task canceled");
  const std::string want = rec("Task", "Warning", "Task canceled");
  ASSERT_EQ(printed.size(), 1u);
  // "2006/01/02 15:04:05 " before the printed line.
  EXPECT_TRUE(matches(printed[0], "dddd/dd/dd dd:dd:dd ") &&
              printed[0].substr(20) == want + "\n")
      << printed[0];
  // "2006-01-02 15:04:05.25 " before the kept line: a fraction without trailing zeros.
  const auto all = Display();
  ASSERT_TRUE(matches(all, "dddd-dd-dd dd:dd:dd")) << all;
  // The stamp up to the seconds has 19 characters. A fraction follows only when it is not zero:
  // for \".25\" digits becomes 2, the last digit is at position 21, and at moves on to 22, where
  // the space must be.
  size_t at = 19;
  if (all[at] == '.') {
    size_t digits = 0;
    while (std::isdigit(static_cast<unsigned char>(all[at + 1 + digits]))) ++digits;
    EXPECT_TRUE(digits >= 1 && digits <= 6 && all[at + digits] != '0') << all;
    at += 1 + digits;
  }
  EXPECT_EQ(all.substr(at), " " + want);
}

// Arguments are joined by single spaces, so an empty one leaves two in a row. Brackets and spaces
// are then trimmed from both ends of the whole text but not from its middle: \"v [1 2]\" loses its
// last bracket, and \"[p q] end\" its first. Numbers use the fewest digits that identify the value
// in its own type, hence the different texts for 0.1f and the same value as a double.
TEST_F(MlogTest, MessageTextForms) {
  struct Case {
    std::function<void()> add;
    std::string msg;
  } cases[] = {
      {[] { Add("M", kNotice); }, ""},
      {[] { Add("M", kNotice, "a", 1, -7LL, true, 2.5f); }, "a 1 -7 true 2.5"},
      {[] { Add("M", kNotice, "a", "", "b"); }, "a  b"},
      {[] { Add("M", kNotice, "[x]", " y "); }, "x]  y"},
      {[] { Add("M", kNotice, "v", std::vector<int>{1, 2}); }, "v [1 2"},
      {[] { Add("M", kNotice, std::vector<std::string>{"p", "q"}, "end"); }, "p q] end"},
      {[] { Add("M", kNotice, Error("boom"), Status(), nullptr); }, "boom <nil> <nil>"},
      {[] { Add("M", kNotice, 1e6, 123456.0, 0.0001, 0.00001, 123456789.0); },
       "1e+06 123456 0.0001 1e-05 1.23456789e+08"},
      {[] { Add("M", kNotice, 0.1f, double(0.1f), 1.5e-7f, -0.0, 0.0, 3.0); },
       "0.1 0.10000000149011612 1.5e-07 -0 0 3"},
      {[] { Add("M", kNotice, std::numeric_limits<double>::infinity(), -HUGE_VALF, std::nan("")); },
       "+Inf -Inf NaN"},
      {[] { Add("M", kNotice, 1e21, 1e20, 12.5e-3); }, "1e+21 1e+20 0.0125"},
  };
  for (auto& c : cases) {
    // Each row starts from an empty log, so exactly one record can be expected.
    ResetForTest();
    c.add();
    auto k = kept();
    ASSERT_EQ(k.size(), 1u);
    EXPECT_EQ(k[0], rec("M", "Notice", c.msg));
  }
}

TEST_F(MlogTest, EscapingKeepsOneValidJsonLine) {
  // The length is given because the text contains a zero byte, at which a plain conversion from
  // the literal would stop.
  Add("Slice", kError, std::string("a\"b\r\nc\0d", 8));
  Add("Slice", kError, "C:\\jobs\\1", "tab\there", "\x01 bell", "bad\xff utf8");
  Add("mod\"ule\n", kError, "x");
  auto k = kept();
  ASSERT_EQ(k.size(), 3u);
  // Double quotes become single ones, a line feed becomes an arrow character, and the carriage
  // return and zero byte vanish. The literal is split because \"cd\" would otherwise be read as
  // part of the hex escape.
  EXPECT_EQ(k[0], rec("Slice", "Error", "a'b\xE2\x86\xB5" "cd"));
  // Backslash, tab and control characters are kept as JSON escapes, while a byte that is not valid
  // UTF-8 is replaced by U+FFFD.
  EXPECT_EQ(k[1], rec("Slice", "Error", R"(C:\\jobs\\1 tab\there \u0001 bell bad\ufffd utf8)"));
  for (const auto& line : k) {
    auto j = json::Json::parse(line);  // throws on invalid JSON
    EXPECT_EQ(j.size(), 4u);
  }
  EXPECT_EQ(json::Json::parse(k[1])["msg"], "C:\\jobs\\1 tab\there \x01 bell bad\xEF\xBF\xBD utf8");
  EXPECT_EQ(json::Json::parse(k[2])["module"], "mod'ule\xE2\x86\xB5");
  // The only newline is the one ending the line, so a message cannot spread over several lines of
  // output.
  for (const auto& p : printed) EXPECT_EQ(p.find('\n'), p.size() - 1);
}

TEST_F(MlogTest, DuplicatesAreSuppressedAfterThree) {
  const std::string r = rec("Slice", "Error", "disk full");
  const std::string sup = rec("Logging", "Info", "Suppressing duplicate logs");
  for (int i = 0; i < 5; ++i) Add("Slice", kError, "disk full");
  // Three repeats go through, the fourth is replaced by the notice, and from the fifth on nothing
  // is added until a different record arrives.
  EXPECT_EQ(kept(), (std::vector<std::string>{r, r, r, sup}));
  Add("Slice", kError, "disk full");
  EXPECT_EQ(kept().size(), 4u);
  EXPECT_EQ(printedRecords(), (std::vector<std::string>{r, r, r, sup}));
  // A different record resets the run; the same text at another level or module is different.
  Add("Slice", kWarning, "disk full");
  Add("Slicer", kWarning, "disk full");
  // The records in between ended the earlier run, so counting starts again and both of these are
  // kept: 4 + 4 = 8 in all.
  Add("Slice", kError, "disk full");
  Add("Slice", kError, "disk full");
  auto k = kept();
  ASSERT_EQ(k.size(), 8u);
  EXPECT_EQ(k[4], rec("Slice", "Warning", "disk full"));
  EXPECT_EQ(k[5], rec("Slicer", "Warning", "disk full"));
  EXPECT_EQ(k[6], r);
  EXPECT_EQ(k[7], r);
}

// 1600 equal records from eight threads must still give three copies and one notice. That holds
// only if counting a repeat and storing the record happen as one step.
TEST_F(MlogTest, ConcurrentRepeatsCountOnce) {
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([] {
      for (int i = 0; i < 200; ++i) Add("Engine", kError, "same");
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(kept().size(), 4u);
  EXPECT_EQ(printedRecords().size(), 4u);
}

// Levels up to 0 are always printed and kept. Levels 1 and 2 are always kept but printed only in
// verbose mode, and higher ones need verbose mode for both. Level 3 is the exception: it is
// printed but never kept.
TEST_F(MlogTest, LevelsAreGatedByVerboseMode) {
  struct Case {
    int level;
    const char* name;
    bool printedOff, keptOff, printedOn, keptOn;
  } cases[] = {
      {-3, "Info", true, true, true, true},      {-2, "Error", true, true, true, true},
      {-1, "Warning", true, true, true, true},   {0, "Notice", true, true, true, true},
      {1, "Debug", false, true, true, true},     {2, "Info", false, true, true, true},
      {3, "Info", false, false, true, false},    {4, "Info", false, false, true, true},
      {5, "Info", false, false, true, true},
  };
  for (bool on : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << "level " << c.level << " verbose " << on);
      ResetForTest();
      SetVerbose(on);
      {
        std::lock_guard lk(mu);
        // ResetForTest does not touch this list, which belongs to the fixture, so lines from the
        // previous row are cleared by hand.
        printed.clear();
      }
      // Enabled is also true for levels 1 and 2 without verbose mode, since such records are kept
      // even though they are not printed.
      EXPECT_EQ(Enabled(Level(c.level)), on || c.level <= 2);
      Add("Render", Level(c.level), "stage", c.level);
      const std::string want = rec("Render", c.name, "stage " + std::to_string(c.level));
      EXPECT_EQ(printedRecords(),
                (on ? c.printedOn : c.printedOff) ? std::vector<std::string>{want}
                                                  : std::vector<std::string>{});
      EXPECT_EQ(kept(), (on ? c.keptOn : c.keptOff) ? std::vector<std::string>{want}
                                                    : std::vector<std::string>{});
    }
  }
}

TEST_F(MlogTest, RingKeepsTheLast501) {
  // The number makes each message different, so the suppression of repeats does not interfere. Of
  // records 0 to 599 the last 501 remain, starting at 99.
  for (int i = 0; i < 600; ++i) Add("Plate", kDebug, "n", i);
  auto k = kept();
  ASSERT_EQ(k.size(), 501u);
  EXPECT_EQ(k.front(), rec("Plate", "Debug", "n 99"));
  EXPECT_EQ(k.back(), rec("Plate", "Debug", "n 599"));
  EXPECT_TRUE(printed.empty());
}

TEST_F(MlogTest, TaskRootFailuresAreLogged) {
  Go([] { throw std::runtime_error("bad layer"); }, "layer 7");
  // The task runs on its own, and its exception reaches the caller only as a log record, so the
  // test has to wait for that record to appear.
  ASSERT_TRUE(tessivar::testing::WaitUntil([] { return !kept().empty(); }));
  ASSERT_EQ(kept().size(), 1u);
  EXPECT_EQ(kept()[0], rec("Task", "Error", "layer 7 failed: bad layer"));
}

// The result is a flag and the 1-based number of the last line containing \"panic\" in lower case,
// or false and 0. A missing file gives the same result as an empty one.
TEST(CheckPanic, FindsTheLastPanicLine) {
  const tessivar::testing::TempFolder folder;
  const auto& dir = folder.path();
  auto write = [&](const std::string& name, const std::string& text) {
    // Binary mode keeps the line ends as written. The temporary stream is closed at the end of
    // this statement, so the text is in the file before CheckPanic opens it.
    std::ofstream(dir / name, std::ios::binary) << text;
    return (dir / name).string();
  };
  EXPECT_EQ(CheckPanic(write("two.log", "a\nb\npanic: x\r\nd\ne\nf\ngoroutine panic\nh")),
            std::make_pair(true, 7));
  EXPECT_EQ(CheckPanic(write("last.log", "a\npanic")), std::make_pair(true, 2));
  EXPECT_EQ(CheckPanic(write("mixed.log", "all fine\nPanic is not panic-free? no: Panic\n")),
            std::make_pair(true, 2));
  EXPECT_EQ(CheckPanic(write("clean.log", "all fine\nPANIC\n")), std::make_pair(false, 0));
  EXPECT_EQ(CheckPanic(write("empty.log", "")), std::make_pair(false, 0));
  EXPECT_EQ(CheckPanic((dir / "missing.log").string()), std::make_pair(false, 0));
  // The longest line a 65,536-byte scanner takes, and one byte more.
  EXPECT_EQ(CheckPanic(write("max.log", "panic\n" + std::string(65535, 'x') + "\n")),
            std::make_pair(true, 1));
  EXPECT_EQ(CheckPanic(write("long.log", "panic\n" + std::string(65536, 'x') + "\n")),
            std::make_pair(false, 0));
}

}  // namespace
}  // namespace tessivar::mlog
