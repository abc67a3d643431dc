#include "web/appwindow/appwindow.hpp"
#include "web/devtools/websocket.hpp"
#include "web/logger/logger.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include "../../common/temp_dir.hpp"
#include "../../common/wait_until.hpp"

namespace tessivar::appwindow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A private temporary folder that also stands in for the system's (TMPDIR), so the tests see
// exactly the profile folders made by the code under test.
class TempRoot : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    root_ = dir;
    // The value is copied into a string because the setenv that follows may invalidate the pointer
    // from getenv.
    if (const char* old = std::getenv("TMPDIR")) oldTmp_ = old;
    ::setenv("TMPDIR", root_.c_str(), 1);
  }
  // The browser makes its singleton socket under TMPDIR: the path must stay short.
  std::string FolderName() const override { return testing::ShortTestFolderName(); }
  // TMPDIR goes back to its old state before the base class finishes, so the environment stops
  // naming this test's folder first.
  void TearDown() override {
    if (oldTmp_) {
      ::setenv("TMPDIR", oldTmp_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    TempDirTest::TearDown();
  }

  // Matches entries directly under the root whose name starts with "appwindow". The directory
  // iterator promises no order, so element 0 identifies a profile just when a single one exists.
  std::vector<fs::path> profiles() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(root_))
      if (e.path().filename().string().rfind("appwindow", 0) == 0) out.push_back(e.path());
    return out;
  }

  // Makes an executable shell script. The temporary stream closes at the end of its statement, so
  // the file is complete before it can be run; Linux refuses to execute a file that is still open
  // for writing. A name with a folder in it, such as bin/chromium, needs that folder to exist
  // already.
  fs::path script(const std::string& name, const std::string& body) const {
    fs::path p = root_ / name;
    std::ofstream(p) << "#!/bin/sh\n" << body;
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }

  fs::path root_;
  // Empty means that TMPDIR was not set at all, which differs from being set to an empty string:
  // TearDown then removes the variable instead of restoring it.
  std::optional<std::string> oldTmp_;
};

TEST(CommandLine, FixedFlagsThenPageProfileSizeExtrasAndPort) {
  auto args = CommandLine("http://127.0.0.1:8080/x", "/tmp/p", 1600, 900, {"--a", "--b"});
  // Guards the indexing below. The 27 fixed flags take positions 0 to 26; page, profile, size, two
  // extras and port make six more, so 33 in all, or 34 with the sandbox flag.
  ASSERT_GE(args.size(), 27u + 6u);
  EXPECT_EQ(args[0], "--disable-background-networking");
  EXPECT_EQ(args[9], "--disable-features=site-per-process");
  EXPECT_EQ(args[26], "--remote-allow-origins=http://127.0.0.1");
  EXPECT_EQ(args[27], "--app=http://127.0.0.1:8080/x");
  EXPECT_EQ(args[28], "--user-data-dir=/tmp/p");
  EXPECT_EQ(args[29], "--window-size=1600,900");
  EXPECT_EQ(args[30], "--a");
  EXPECT_EQ(args[31], "--b");
  EXPECT_EQ(args.back(), "--remote-debugging-port=0");
  // The sandbox is switched off only for root, who cannot start the browser with it.
  const bool noSandbox = std::find(args.begin(), args.end(), "--no-sandbox") != args.end();
  // Checks both directions: root must get the flag, and an ordinary user must not.
  EXPECT_EQ(noSandbox, ::geteuid() == 0);
  EXPECT_EQ(args.size(), 27u + 6u + (noSandbox ? 1u : 0u));
}

TEST_F(TempRoot, BrowserSearch) {
  const fs::path bin = root_ / "bin", other = root_ / "other";
  fs::create_directories(bin);
  fs::create_directories(other);
  auto fake = script("bin/chromium", "exit 0\n");
  // Written without the execute bit. In the PATH case this file matches both the first name and
  // the first folder, so the search has to pass over it to reach bin/chromium.
  std::ofstream(other / "google-chrome") << "not executable";
  const std::string missing = (root_ / "missing").string();
  struct Case {
    const char* name;
    BrowserSearch search;
    std::string want;
  } cases[] = {
      {"override names an existing file, even no browser", {fake.string(), {"/bin/sh"}, {}, ""}, fake.string()},
      {"override missing: the search goes on", {missing, {missing, "/bin/sh"}, {}, ""}, "/bin/sh"},
      {"first known path present", {"", {missing, fake.string(), "/bin/sh"}, {}, ""}, fake.string()},
      {"PATH in name order, executables only",
       {"", {missing}, {"google-chrome", "chromium"}, other.string() + ":" + bin.string()},
       fake.string()},
      {"relative PATH entries are skipped", {"", {}, {"chromium"}, "bin:."}, ""},
      {"nothing found", {missing, {missing}, {"chromium"}, other.string()}, ""},
  };
  // The fields of each search are, in order, the override, the known paths, the names to look for
  // and the PATH text. /bin/sh serves as a file that exists, so a wrong order of preference shows
  // up as the wrong result.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // From here the relative entry "bin" would lead to a real bin/chromium. The empty result
    // therefore shows that relative entries are skipped, not merely that nothing was there.
    fs::current_path(root_);
    EXPECT_EQ(FindBrowser(c.search), c.want);
  }
}

TEST_F(TempRoot, TessivarChromeOverridesTheSearch) {
  auto fake = script("fake-browser", "exit 0\n");
  ::setenv("TESSIVARCHROME", fake.c_str(), 1);
  EXPECT_EQ(LocateChrome(), fake.string());
  ::setenv("TESSIVARCHROME", (root_ / "gone").c_str(), 1);
  // Taken while the variable names a missing file, then compared with a search made without the
  // variable. The comparison holds whether or not the machine has a browser, since both searches
  // may come back empty.
  const std::string found = LocateChrome();
  ::unsetenv("TESSIVARCHROME");
  EXPECT_NE(found, (root_ / "gone").string());
  EXPECT_EQ(found, LocateChrome());  // the ordinary search result
}

// The "no browser" paths: the failure is recorded, the question asked, and the download page
// opened only on yes. The profile folder does not stay behind.
TEST_F(TempRoot, NoBrowserRecordsAndAsks) {
  // Runs, but exits without announcing a DevTools address. That separates it from the last case,
  // where the program cannot be started at all.
  auto notBrowser = script("not-a-browser", "echo 'I am no browser' >&2\nexit 1\n");
  struct Case {
    const char* name;
    std::string exe;
    bool answer;
    std::string wantError;
  } cases[] = {
      {"none found, yes", "", true, "no Chrome/Chromium installation was found"},
      {"none found, no", "", false, "no Chrome/Chromium installation was found"},
      {"not a browser", notBrowser.string(), false, "the browser's output ended before it announced"},
      {"cannot start", (root_ / "gone").string(), false, "fork/exec"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked, opened;
    std::string recordedName, recordedError;
    bool prepared = false;
    Platform p{[&] { return c.exe; },
               [&](const std::string& title, const std::string& text) {
                 asked.push_back(title + "|" + text);
                 return c.answer;
               },
               [&](const std::string& url) { opened.push_back(url); }};
    std::error_code ec;
    // Removes the record of the previous case, so the comparison below cannot pass on old text.
    // The error_code form reports a failure instead of throwing.
    fs::remove(root_ / "error.txt", ec);
    // The second callback keeps the error for the checks and also writes it through the real
    // logger, so the file's content can be compared with the message itself.
    StartLog log{[&] { prepared = true; },
                 [&](std::string_view name, const Error& e) {
                   recordedName = name;
                   recordedError = e.Message();
                   logger::RecordIn(root_, name, e);
                 }};
    appwindow::Setup("1", log, p);
    EXPECT_TRUE(prepared);
    EXPECT_EQ(recordedName, "Browser");
    // A prefix test: what follows the fixed words, such as a path or a system error, may differ
    // between machines.
    EXPECT_EQ(recordedError.rfind(c.wantError, 0), 0u) << recordedError;
    std::ifstream errorTxt(root_ / "error.txt");
    std::stringstream held;
    held << errorTxt.rdbuf();
    EXPECT_EQ(held.str(), recordedError);  // the text alone
    // The question must come exactly once in each case, also when a browser was found but failed
    // to start.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0],
              "Chrome not found|No Chrome/Chromium installation was found. Would you like to download and install "
              "it now?");
    EXPECT_EQ(opened, c.answer ? std::vector<std::string>{kDownloadUrl} : std::vector<std::string>{});
    EXPECT_TRUE(profiles().empty());
  }
}

// ---- Against Debian's chromium, headless -------------------------------------------------

const std::vector<std::string> kHeadless = {"--headless",
                                            "--disable-gpu",
                                            "--disable-background-networking",
                                            "--disable-component-update",
                                            "--disable-sync",
                                            "--no-first-run"};

class WindowChromium : public TempRoot {
 protected:
  void SetUp() override {
    // The skip returns from SetUp at once, and gtest then leaves out the test body.
    if (::access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
    TempRoot::SetUp();
  }
  // Answers the download question with no and ignores requests to open a page, so a failed start
  // cannot wait for a person. The path is captured by value because the callback outlives the
  // parameter.
  Platform platform(const std::string& exe = "/usr/bin/chromium") {
    return Platform{[exe] { return exe; }, [](const std::string&, const std::string&) { return false; },
                    [](const std::string&) {}};
  }
};

TEST_F(WindowChromium, WindowRunsAndClosesWithoutLeavingItsProfile) {
  auto ui = New("data:text/html,<title>first</title>", "", 800, 600, kHeadless, platform());
  ASSERT_TRUE(ui) << ui.error().Message();
  ASSERT_EQ(profiles().size(), 1u);
  const fs::path profile = profiles()[0];
  // The mask keeps the nine permission bits; they must be 0700, so other users cannot read the
  // profile.
  EXPECT_EQ(fs::status(profile).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE((*ui)->Done()->Closed());
  // The page loads beside the session's start: wait for it.
  auto titleBecomes = [&](const std::string& want) {
    (void)tessivar::testing::WaitUntil([&] { return (*ui)->Eval("document.title").String() == want; });
    // Asks once more whatever the wait came to, so after a timeout the failed comparison shows the
    // title the page really had.
    return (*ui)->Eval("document.title").String();
  };
  EXPECT_EQ(titleBecomes("first"), "first");

  ASSERT_TRUE((*ui)->Load("data:text/html,<title>second</title>"));
  EXPECT_EQ(titleBecomes("second"), "second");
  EXPECT_FALSE((*ui)->Load("http://127.0.0.1:1/"));  // nothing listens there

  // The lambda runs in the test process while the call is made in the page: 'page' arrives as who,
  // and the returned text comes back as the result of Eval.
  ASSERT_TRUE((*ui)->Bind("greet", devtools::MakeBinding([](std::string who) { return "hello " + who; })));
  EXPECT_EQ((*ui)->Eval("greet('page')").String(), "hello page");

  // Another origin may not drive the browser.
  {
    // Chromium writes this file into its profile: the port on the first line, the path of the
    // browser's WebSocket on the second.
    std::ifstream f(profile / "DevToolsActivePort");
    std::string port, path;
    ASSERT_TRUE(f >> port >> path);
    const std::string address = "ws://127.0.0.1:" + port + path;
    // This dial and the next use the same address and differ in the origin alone, so the refusal
    // cannot come from a wrong port or path.
    EXPECT_FALSE(devtools::WebSocket::Dial(address, "http://evil.example", 5s));
    auto ours = devtools::WebSocket::Dial(address, devtools::kOrigin, 5s);
    ASSERT_TRUE(ours) << ours.error().Message();
    (void)(*ours)->Close();
  }

  ASSERT_TRUE((*ui)->Close());
  EXPECT_TRUE((*ui)->Done()->Closed());
  EXPECT_FALSE(fs::exists(profile));
  EXPECT_TRUE((*ui)->Close());  // again: nothing left to do
}

TEST_F(WindowChromium, ProfileRemovedAfterTheBrowserCrashed) {
  auto ui = New("", "", 800, 600, kHeadless, platform());
  ASSERT_TRUE(ui) << ui.error().Message();
  ASSERT_EQ(profiles().size(), 1u);
  // Find the browser's main process through its command line and end it as a crash would.
  const std::string marker = "--user-data-dir=" + profiles()[0].string();
  pid_t browser = -1;
  // Entries that are not processes have no cmdline file inside them and give an empty text, which
  // fails the test below. The arguments are separated by NUL bytes, which std::string::find passes
  // over like other characters.
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::ifstream f(e.path() / "cmdline");
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string cmd = ss.str();
    // The profile path ties the process to this test, and the absence of --type= rules out
    // Chromium's child processes, such as renderers.
    if (cmd.find(marker) != std::string::npos && cmd.find("--type=") == std::string::npos &&
        cmd.find("--remote-debugging-port=0") != std::string::npos) {
      browser = pid_t(std::stol(e.path().filename().string()));
      break;
    }
  }
  // Must stop the test here: kill with -1 would signal every process this user may signal.
  ASSERT_GT(browser, 0);
  ASSERT_EQ(::kill(browser, SIGSEGV), 0);
  // Close has not been called yet, so Done has to follow from the loss of the browser itself.
  EXPECT_TRUE((*ui)->Done()->WaitFor(10s));
  EXPECT_FALSE((*ui)->Eval("1").Err());  // the session is gone and says so at once
  EXPECT_TRUE((*ui)->Close());
  EXPECT_TRUE(profiles().empty());
}

// The window state of the browser's page seen through a DevTools connection of the test's
// own; empty until the browser answers.
std::string pageWindowState(const fs::path& profile) {
  std::ifstream f(profile / "DevToolsActivePort");
  std::string port, path;
  if (!(f >> port >> path)) return {};
  auto ws = devtools::WebSocket::Dial("ws://127.0.0.1:" + port + path, "http://127.0.0.1", 2s);
  if (!ws) return {};
  // Sends one request and reads until its answer arrives. Both requests can use id 1 because the
  // first is answered before the second is sent.
  auto call = [&](const std::string& msg) -> devtools::Json {
    if (!(*ws)->Write(msg, 2s)) return {};
    for (;;) {
      auto m = (*ws)->Read(2s);
      if (!m) return {};
      // Parsing without exceptions: malformed text gives a discarded value, which is not an object
      // and is passed over.
      auto j = devtools::Json::parse(*m, nullptr, false);
      // Events carry no id and count as 0 here, so the loop skips them and reads on.
      if (j.is_object() && j.value("id", 0) == 1) return j.value("result", devtools::Json());
    }
  };
  std::string target;
  for (const auto& t : call(R"({"id":1,"method":"Target.getTargets"})").value("targetInfos", devtools::Json::array()))
    if (t.value("type", "") == "page") target = t.value("targetId", "");
  if (target.empty()) return {};
  // The text is completed by hand: a target ABC ends the request with "targetId":"ABC"}}.
  auto w = call(R"({"id":1,"method":"Browser.getWindowForTarget","params":{"targetId":")" + target + "\"}}");
  (void)(*ws)->Close();
  return w.value("bounds", devtools::Json::object()).value("windowState", "");
}

// The whole editor window: Setup on a browser wrapper that adds the headless flags and tells
// the test its process id. Once Setup has maximised the window it waits, and it returns when
// the browser exits.
TEST_F(WindowChromium, SetupReturnsWhenTheBrowserExits) {
  const fs::path pidFile = root_ / "browser.pid";
  std::string flags;
  for (const auto& f : kHeadless) flags += " " + f;
  const fs::path argsFile = root_ / "browser.args";
  // The shell writes its own process id, and exec keeps that id, so the file names the browser
  // that replaces it. The arguments go out one per line, as they were before the headless flags
  // are added.
  auto wrapper = script("headless-chromium", "echo $$ > " + pidFile.string() + "\nprintf '%s\\n' \"$@\" > " +
                                                 argsFile.string() + "\nexec /usr/bin/chromium" + flags + " \"$@\"\n");
  std::string recorded;
  std::atomic<bool> maximized{false};
  // Has to run beside Setup, which blocks the main thread. It polls 1500 times with 20 ms pauses,
  // at least 30 s, and then ends the browser in either case, so a window that is not maximised
  // fails the test instead of hanging it.
  std::thread closer([&] {
    pid_t pid = 0;
    for (int i = 0; i < 1500; i++) {
      // While the file is missing or still empty the read fails and pid stays 0, so the next round
      // tries again.
      if (!pid) std::ifstream(pidFile) >> pid;
      auto p = profiles();
      if (pid > 0 && !p.empty() && pageWindowState(p[0]) == "maximized") {
        maximized = true;
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    // The check matters: kill with 0 would signal the test's own process group.
    if (pid > 0) ::kill(pid, SIGTERM);
  });
  appwindow::Setup("1", StartLog{[] {}, [&](std::string_view, const Error& e) { recorded = e.Message(); }},
                   platform(wrapper.string()));
  // The thread uses locals of this function by reference, so it must end before they are checked
  // or destroyed.
  closer.join();
  // A browser ended by SIGTERM after a good start counts as a normal exit, not as an error to
  // record.
  EXPECT_EQ(recorded, "");
  EXPECT_TRUE(maximized);
  EXPECT_TRUE(profiles().empty());
  // The editor's own flags, the software WebGL fallback among them (a machine without a GPU
  // driver still gets a 3D view).
  std::ifstream argsIn(argsFile);
  std::vector<std::string> args;
  for (std::string l; std::getline(argsIn, l);) args.push_back(l);
  for (const char* f : {"--allow-running-insecure-content", "--disable-notifications", "--allow-insecure-localhost",
                        "--enable-unsafe-swiftshader"})
    EXPECT_NE(std::find(args.begin(), args.end(), f), args.end()) << f;
}

}  // namespace
}  // namespace tessivar::appwindow
