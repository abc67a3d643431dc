// The browser process glue: the command line reaches the child argument by argument, its error
// output is read to the end, and a child that does not end is killed and waited for. The child
// is this test binary itself (main.cpp, "--child").
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/app/shortcut.hpp"
#include "web/devtools/devtools.hpp"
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

TEST(WindowsProcess, TheChildInheritsOnlyItsOwnHandles) {
  // An inheritable pipe of this process, as another browser's being started would be: once its
  // write end is closed here, no writer may remain, so the child must not have taken one.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE rd = nullptr, wr = nullptr;
  ASSERT_TRUE(CreatePipe(&rd, &wr, &sa, 0));
  auto p = Process::Start(self(), {"--child", "wait"});
  ASSERT_TRUE(p) << p.error().Message();
  CloseHandle(wr);
  DWORD avail = 0;
  EXPECT_FALSE(PeekNamedPipe(rd, nullptr, 0, nullptr, &avail, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_BROKEN_PIPE));
  CloseHandle(rd);
  ASSERT_TRUE((*p)->Kill());
  (*p)->Wait();
}

TEST(WindowsProcess, StartFailuresAreErrors) {
  auto missing = Process::Start("C:\\no\\such\\browser.exe", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message().rfind("fork/exec C:\\no\\such\\browser.exe: ", 0), 0u)
      << missing.error().Message();
  EXPECT_FALSE(Process::Start("", {}));
}

// The DevTools session over the Windows process: the announcement is found among other lines
// with either line end, and a browser that ends without it fails the start.
TEST(WindowsSessionStart, ReadsTheAnnouncementAmongOtherLines) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* wantPrefix;
  } cases[] = {
      // Port 1 of loopback refuses: the error comes from connecting, so the line was matched.
      {"crlf", {"wait", "starting\r\n", "DevTools listening on ws://127.0.0.1:1/devtools/x\r\n"}, "websocket connect"},
      {"lf", {"wait", "one\ntwo\n", "DevTools listening on ws://127.0.0.1:1/x\n"}, "websocket connect"},
      {"silent-exit", {"exit", "no announcement\n"},
       "the browser's output ended before it announced its DevTools address"},
      {"not-at-line-start", {"exit", "x DevTools listening on ws://127.0.0.1:1/x\n"}, "the browser's output ended"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"--child", "say"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto s = Session::Start(self(), args);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Message().rfind(c.wantPrefix, 0), 0u) << s.error().Message();
  }
  EXPECT_FALSE(Session::Start("C:\\no\\such\\browser.exe", {}));
}

}  // namespace
}  // namespace tessivar::devtools
