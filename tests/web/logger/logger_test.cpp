/*
 * Runs the log file's start-up trimming, crash flag and error record against real files in a
 * temporary folder. PrepareIn trims tessivar.log and sends mlog records to it, so the tests take
 * the sink away again before they read the file. Crashed reports on the text that the latest
 * PrepareIn kept.
 */
#include "web/logger/logger.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/mlog/mlog.hpp"
#include "../../common/temp_dir.hpp"

namespace tessivar::logger {
namespace {

namespace fs = std::filesystem;

class LogFile : public testing::TempDirTest {
 protected:
  void TearDown() override {
    // The sink outlives a test, so it is dropped here too, before the folder it writes to goes.
    mlog::SetSink({});
    TempDirTest::TearDown();
  }
  std::string read(const std::string& name) {
    std::ifstream in(dir / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void write(const std::string& text) { std::ofstream(dir / "tessivar.log", std::ios::binary) << text; }
  static std::string lines(int from, int to, bool finalNewline) {
    std::string s;
    for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + (i < to || finalNewline ? "\n" : "");
    return s;
  }
};

TEST_F(LogFile, KeepsTheLastTenThousandPieces) {
  struct Case {
    std::string before, after;
  } cases[] = {
      {lines(1, 9999, true), lines(1, 9999, true)},     // 10000 pieces, the last one empty
      {lines(1, 10000, false), lines(1, 10000, false)}, // 10000 pieces
      {lines(1, 10000, true), lines(2, 10000, true)},   // one more: the oldest line goes
      {lines(1, 10001, false), lines(2, 10001, false)},
      {lines(1, 12345, true), lines(2347, 12345, true)},
      {"", ""},
  };
  for (const auto& k : cases) {
    write(k.before);
    PrepareIn(dir);
    mlog::SetSink({});
    EXPECT_EQ(read("tessivar.log"), k.after);
  }
}

TEST_F(LogFile, CrashFlagAndRedirectedLog) {
  PrepareIn(dir);  // no log file yet
  EXPECT_TRUE(fs::exists(dir / "tessivar.log"));
  EXPECT_FALSE(Crashed());
  mlog::Add("Logging", mlog::kError, "redirected record");
  mlog::SetSink({});
  EXPECT_NE(read("tessivar.log").find("redirected record"), std::string::npos);

  write("a\ngoroutine panic: nil map\nb\n");
  PrepareIn(dir);
  mlog::SetSink({});
  EXPECT_TRUE(Crashed());

  // Once the line scrolled out of the kept part, the flag is false again.
  write("panic at the start\n" + lines(1, 10000, true));
  PrepareIn(dir);
  mlog::SetSink({});
  EXPECT_FALSE(Crashed());
}

TEST_F(LogFile, RecordWritesTheErrorTextAlone) {
  ::testing::internal::CaptureStdout();
  RecordIn(dir, "Browser", Error("no browser found"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Browser not working no browser found\n");
  EXPECT_EQ(read("error.txt"), "no browser found");
  // A shorter second text would show leftovers if the file were appended to.
  RecordIn(dir, "Browser", Error("x"));
  EXPECT_EQ(read("error.txt"), "x");
  EXPECT_EQ(fs::status(dir / "error.txt").permissions() & fs::perms(0777), fs::perms(0644));
}

}  // namespace
}  // namespace tessivar::logger
