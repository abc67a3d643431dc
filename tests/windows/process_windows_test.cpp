// The browser process glue: the command line reaches the child argument by argument, its error
// output is read to the end, and a child that does not end is killed and waited for. The child
// is this test binary itself (main.cpp, "--child").
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/app/shortcut.hpp"
#include "web/devtools/process.hpp"

namespace tessivar::devtools {
namespace {

std::string self() {
  auto p = app::ExecutablePath();
  return p ? p->string() : "";
}

// Everything the child writes to its error output, up to its end.
std::string readAll(OutputReader& r) {
  std::string out;
  char buf[256];
  for (;;) {
    auto n = r.Read(buf, sizeof buf, Clock::now() + std::chrono::seconds(60));
    if (!n || *n == 0) return out;
    out.append(buf, *n);
  }
}

TEST(WindowsProcess, ArgumentsReachTheChildAsTheyAre) {
  const std::vector<std::string> args = {
      "--child", "echo",
      "plain",
      "two words",
      "",
      "quote\"inside",
      "trailing\\",
      "trailing space\\",
      "back\\\\\"quote",
      "a\\b\\c",
      "tab\there",
      "--user-data-dir=C:\\Temp\\zuvo profile",
      "gr\xc3\xbc\xc3\x9f",
  };
  auto p = Process::Start(self(), args);
  ASSERT_TRUE(p) << p.error().Message();
  const std::string out = readAll(*(*p)->Stderr());
  (*p)->Wait();
  EXPECT_TRUE((*p)->Exited());
  std::string want;
  for (size_t i = 2; i < args.size(); ++i) want += "[" + args[i] + "]\n";
  EXPECT_EQ(out, want);
  EXPECT_GT((*p)->Pid(), 0);
  EXPECT_TRUE((*p)->Kill());  // ended already: nothing to do
}

TEST(WindowsProcess, KillEndsAChildThatWaitsForever) {
  auto p = Process::Start(self(), {"--child", "wait"});
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_FALSE((*p)->Exited());
  // Nothing was written: a read whose deadline has come reports the time-out.
  char buf[8];
  auto r = (*p)->Stderr()->Read(buf, sizeof buf, Clock::now());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kTimedOut));
  ASSERT_TRUE((*p)->Kill());
  (*p)->Wait();
  EXPECT_TRUE((*p)->Exited());
  EXPECT_EQ(readAll(*(*p)->Stderr()), "");  // the end of the output
  (*p)->Stderr()->Close();
  EXPECT_FALSE((*p)->Stderr()->Read(buf, sizeof buf, Clock::now()));
}

TEST(WindowsProcess, StartFailuresAreErrors) {
  auto missing = Process::Start("C:\\no\\such\\browser.exe", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message().rfind("fork/exec C:\\no\\such\\browser.exe: ", 0), 0u)
      << missing.error().Message();
  EXPECT_FALSE(Process::Start("", {}));
}

}  // namespace
}  // namespace tessivar::devtools
