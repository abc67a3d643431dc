/*
 * Checks the DevTools client from its JSON helpers up to a live browser. The first tests need no
 * process: they decode JSON values, adapt C++ callables to JSON arguments, and match a browser
 * error by identity. The next group starts small shell scripts in place of a browser, so that
 * startup meets chosen output, silence or an early exit. The rest run on a headless Chromium that
 * the fixture starts for each test and kills afterwards, or skip where it is not installed. There
 * a script goes out through Eval, the page may call back into bound functions, and waits are
 * bounded so that a hang shows as a failure.
 */
#include "web/devtools/devtools.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include "../../common/temp_dir.hpp"
#include "../../common/wait_until.hpp"

namespace tessivar::devtools {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Value, Accessors) {
  EXPECT_EQ(Value("42").Int(), 42);
  EXPECT_FLOAT_EQ(Value("1.5").Float(), 1.5f);
  EXPECT_TRUE(Value("true").Bool());
  EXPECT_EQ(Value("\"hi\"").String(), "hi");
  EXPECT_EQ(Value("\"hi\"").Int(), 0);  // wrong type: the zero value
  EXPECT_EQ(Value("").String(), "");    // no JSON at all
  auto arr = Value(R"([1,"two",{"x":3}])").Array();
  ASSERT_EQ(arr.size(), 3u);
  EXPECT_EQ(arr[1].String(), "two");
  EXPECT_EQ(arr[2].Object()["x"].Int(), 3);
  EXPECT_TRUE(Value(R"({"a":1})").Array().empty());
  auto obj = Value(R"({"a":[1,2],"b":"c"})").Object();
  ASSERT_EQ(obj.size(), 2u);
  // Bytes() gives the JSON text of the member, so a nested array can be handed on undecoded.
  EXPECT_EQ(obj["a"].Bytes(), "[1,2]");
  std::vector<int> v;
  EXPECT_TRUE(Value("[1,2,3]").To(v));
  EXPECT_EQ(v, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(Value("{}").To(v));
  Value e(Error("boom"));
  // Err() reads as a status: true means no error, so the message may be read only after it has
  // tested false.
  ASSERT_FALSE(e.Err());
  EXPECT_EQ(e.Err().error().Message(), "boom");
  EXPECT_EQ(e.Int(), 0);
}

// The adapter compares the argument count with the callable's parameters, then decodes each JSON
// value into its parameter type. Both failures come back as an error, and a callable that returns
// Status or Result passes its own error through the same way.
TEST(MakeBinding, DecodesArgumentsAndResults) {
  auto add = MakeBinding([](int a, int b) { return a + b; });
  auto r = add({Json(2), Json(3)});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, Json(5));
  auto few = add({Json(2)});
  ASSERT_FALSE(few);
  EXPECT_EQ(few.error().Message(), "function arguments mismatch");
  EXPECT_FALSE(add({Json("x"), Json(1)}));  // cannot decode into int

  auto none = MakeBinding([]() {});
  // A callable without a result answers JSON null, which is what a default Json() holds.
  EXPECT_EQ(*none({}), Json());
  auto status = MakeBinding([](bool ok) -> Status { return ok ? Ok() : Status(Fail(Error("bad"))); });
  EXPECT_TRUE(status({Json(true)}));
  EXPECT_EQ(status({Json(false)}).error().Message(), "bad");
  auto result = MakeBinding([](std::string s) -> Result<std::string> {
    if (s.empty()) return Fail(Error("empty"));
    return s + "!";
  });
  EXPECT_EQ(*result({Json("a")}), Json("a!"));
  EXPECT_EQ(result({Json("")}).error().Message(), "empty");
}

// The refusal the start retries is known by identity, also once a call has wrapped it; every
// answer keeps the browser's text.
TEST(BrowserError, NotAttachedIsKnownThroughWrapping) {
  // The match is on the exact text: a trailing full stop or a lower-case first letter already
  // makes it a different error.
  struct Case {
    const char* message;
    bool notAttached;
  } cases[] = {
      {"Not attached to an active page", true},
      {"Not attached to an active page.", false},
      {"not attached to an active page", false},
      {"'Page.enable' wasn't found", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Error e = BrowserError(c.message);
    // Each message is tried bare, behind one prefix, and inside two layers with a suffix. For the
    // first case the last text is "attaching: Page.enable: Not attached to an active page
    // (retried)", and Is() must still find the identity beneath it.
    const struct {
      Error got;
      std::string text;
    } wraps[] = {
        {e, c.message},
        {Error::Wrap("Page.enable: ", e), std::string("Page.enable: ") + c.message},
        {Error::Wrap("attaching: ", Error::Wrap("Page.enable: ", e), " (retried)"),
         std::string("attaching: Page.enable: ") + c.message + " (retried)"},
    };
    for (const auto& w : wraps) {
      EXPECT_EQ(w.got.Is(kNotAttached), c.notAttached) << w.text;
      EXPECT_EQ(w.got.Message(), w.text);
      EXPECT_FALSE(w.got.Is(kTimedOut));
    }
  }
}

fs::path writeScript(const fs::path& dir, const std::string& name, const std::string& body) {
  fs::path p = dir / name;
  // The stream is a temporary, so the file is flushed and closed at the end of this statement.
  // Linux refuses to execute a file that is still open for writing.
  std::ofstream(p) << "#!/bin/sh\n" << body;
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

TEST(SessionStart, ReadsTheAnnouncementAmongOtherLines) {
  const testing::TempFolder dir;
  struct Case {
    const char* name;
    const char* body;
    const char* wantPrefix;
  } cases[] = {
      // Port 1 refuses: the error comes from connecting, so the line was matched.
      {"crlf", "echo 'starting' >&2; printf 'DevTools listening on ws://127.0.0.1:1/devtools/x\\r\\n' >&2; exec sleep 5\n",
       "websocket connect"},
      {"lf", "echo one >&2; echo two >&2; echo 'DevTools listening on ws://127.0.0.1:1/x' >&2; exec sleep 5\n",
       "websocket connect"},
      {"silent-exit", "echo 'no announcement' >&2; exit 3\n",
       "the browser's output ended before it announced its DevTools address"},
      {"not-announced-at-line-start", "echo 'x DevTools listening on ws://127.0.0.1:1/x' >&2\n",
       "the browser's output ended"},
      // A helper of the browser outlives it and keeps the error output open: the session's
      // drain of that output still ends with the failed start.
      {"helper-keeps-the-output-open",
       "(exec sleep 10 >/dev/null) & echo 'DevTools listening on ws://127.0.0.1:1/x' >&2; exec sleep 5\n",
       "websocket connect"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto exe = writeScript(dir.path(), c.name, c.body);
    const auto t0 = Clock::now();
    auto s = Session::Start(exe.string(), {});
    ASSERT_FALSE(s);
    // rfind with position 0 can match only at the start, so this tests for a prefix; the rest of
    // the message may vary.
    EXPECT_EQ(s.error().Message().rfind(c.wantPrefix, 0), 0u) << s.error().Message();
    // The limit lies below the scripts' 5 s sleep, so a start that waited for the script to end by
    // itself would fail here.
    EXPECT_LT(Clock::now() - t0, 4s);  // the fake was killed, not waited for
  }
}

TEST(SessionStart, MissingExecutableFails) {
  EXPECT_FALSE(Session::Start("/nonexistent/browser", {}));
  EXPECT_FALSE(Session::Start("", {}));
}

TEST(SessionStart, SilentBrowserTimesOut) {
  const testing::TempFolder dir;
  // exec lets sleep take over the shell's process, so killing the started process ends the sleep
  // too and leaves no child behind.
  auto exe = writeScript(dir.path(), "mute", "exec sleep 30\n");
  Options opt;
  // Far shorter than the script's 30 s sleep, so the time-out has to be what ends the start.
  opt.startTimeout = 300ms;
  auto s = Session::Start(exe.string(), {}, opt);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(kTimedOut)) << s.error().Message();
  EXPECT_EQ(s.error().Kind(), ErrorKind::kUnavailable);
}

// ---- Against Debian's chromium, headless -------------------------------------------------

class DevToolsChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp leaves out the test body, but TearDown still runs, with session_ null.
    if (::access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
    // Port 0 lets the browser pick a free port, which it then announces on its error output. The
    // profile folder belongs to this test, so runs side by side do not share one. The allowed
    // origin has to match the one the client sends, or Chromium refuses the websocket.
    args_ = {"--headless",
             "--disable-gpu",
             "--disable-background-networking",
             "--disable-component-update",
             "--disable-sync",
             "--no-first-run",
             std::string("--remote-allow-origins=") + kOrigin,
             "--user-data-dir=" + profile_.path().string(),
             "data:text/html,<html><body>tessivar</body></html>",
             "--remote-debugging-port=0"};
    // Chromium refuses to run as root with its sandbox on.
    if (::geteuid() == 0) args_.insert(args_.begin(), "--no-sandbox");
    Options opt;
    // SetUp runs after construction, so this virtual call reaches a derived fixture's override.
    opt.callTimeout = callTimeout();
    opt.logLine = [this](std::string_view l) {
      // The lock lets lines arrive on another thread while a test copies the log.
      std::lock_guard lk(logMu_);
      log_.emplace_back(l);
    };
    auto s = Session::Start("/usr/bin/chromium", args_, opt);
    ASSERT_TRUE(s) << s.error().Message();
    session_ = *s;
    // The page's first navigation may still be under way when the session is attached.
    ASSERT_TRUE(tessivar::testing::WaitUntil([&] {
      // The protocol is tested as well because a blank document can already be 'complete' before
      // the navigation. An Eval that fails meanwhile gives false, the zero value, and is simply
      // tried again.
      return session_->Eval("location.protocol === 'data:' && document.readyState === 'complete'").Bool();
    })) << "the page did not load";
  }
  void TearDown() override {
    if (!session_) return;
    EXPECT_TRUE(session_->Kill());
    // Waiting for the exit keeps the browser from writing to its profile folder while the
    // fixture's members are destroyed.
    EXPECT_TRUE(session_->Browser()->WaitFor(10s));
  }

  virtual Duration callTimeout() const { return 10s; }

  // Returns a copy, so that callers can walk the lines without holding the lock.
  std::vector<std::string> logged() {
    std::lock_guard lk(logMu_);
    return log_;
  }

  testing::TempFolder profile_;
  std::vector<std::string> args_;
  std::shared_ptr<Session> session_;
  std::mutex logMu_;
  std::vector<std::string> log_;
};

TEST_F(DevToolsChromium, StartsOnThePageAndEvaluates) {
  EXPECT_FALSE(session_->TargetId().empty());
  EXPECT_FALSE(session_->SessionId().empty());
  EXPECT_EQ(session_->WindowId(), 0);  // headless: no window lookup

  EXPECT_EQ(session_->Eval("document.body.textContent").String(), "tessivar");
  EXPECT_EQ(session_->Eval("1 + 2").Int(), 3);
  // Eval waits for the promise and returns the settled object by value, as JSON.
  EXPECT_EQ(session_->Eval("Promise.resolve({a: [1, 'b']})").Bytes(), R"({"a":[1,"b"]})");

  auto thrown = session_->Eval("throw 'nope'");
  ASSERT_FALSE(thrown.Err());
  // A thrown value that is no Error object is reported as its JSON text, hence the quotes inside
  // the message.
  EXPECT_EQ(thrown.Err().error().Message(), "\"nope\"");
  // Error objects give their description, also from a rejected promise.
  for (const char* script : {"throw new Error('bad thing')", "Promise.reject(new Error('bad thing'))",
                             "(async () => { throw new Error('bad thing'); })()"}) {
    auto v = session_->Eval(script);
    ASSERT_FALSE(v.Err()) << script << " gave " << v.Bytes();
    // Just the start is compared, since the description of an Error goes on with its stack.
    EXPECT_EQ(v.Err().error().Message().rfind("Error: bad thing", 0), 0u) << v.Err().error().Message();
  }
  // An Error has no enumerable properties of its own, so it serializes to an empty object and does
  // not count as a failure.
  EXPECT_EQ(session_->Eval("new Error('returned')").Bytes(), "{}");  // a value, by value

  auto bad = session_->Send("No.suchMethod", nullptr);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Message().find("wasn't found"), std::string::npos) << bad.error().Message();

  session_->Eval("console.log('hello from the page')");
  // The console line comes as an event apart from the Eval reply, so it may arrive after Eval has
  // returned.
  EXPECT_TRUE(tessivar::testing::WaitUntil([&] {
    for (const auto& l : logged())
      if (l.find("hello from the page") != std::string::npos) return true;
    return false;
  })) << "console line not logged";
}

TEST_F(DevToolsChromium, PageCallsBindings) {
  // Atomic, as the binding need not run on the test's thread.
  std::atomic<int> calls{0};
  ASSERT_TRUE(session_->Bind("add", MakeBinding([&](int a, int b) {
    calls++;
    return a + b;
  })));
  ASSERT_TRUE(session_->Bind("fails", MakeBinding([]() -> Result<int> { return Fail(Error("no way")); })));

  // Two calls at once: sequence numbers 1 and 2, each settled by its own reply.
  auto both = session_->Eval("Promise.all([add(1, 2), add(10, 20)])");
  ASSERT_TRUE(both.Err()) << both.Err().error().Message();
  EXPECT_EQ(both.Bytes(), "[3,30]");
  EXPECT_EQ(session_->Eval("add.lastSeq").Int(), 2);
  EXPECT_EQ(calls.load(), 2);

  // The promise is rejected with the bare message string; an Error object would have read
  // "rejected: Error: no way".
  EXPECT_EQ(session_->Eval("fails().catch(e => 'rejected: ' + e)").String(), "rejected: no way");
  // The count is checked before the function is called, but the page has already given this call
  // sequence number 3.
  EXPECT_EQ(session_->Eval("add(1).catch(e => String(e))").String(), "function arguments mismatch");

  // Binding the name again replaces the function and keeps the single page wrapper.
  ASSERT_TRUE(session_->Bind("add", MakeBinding([](int a, int b) { return a * b; })));
  EXPECT_EQ(session_->Eval("add(6, 7)").Int(), 42);
  // Numbers 1 and 2 went to the paired calls, 3 to the call with too few arguments and 4 to add(6,
  // 7).
  EXPECT_EQ(session_->Eval("add.lastSeq").Int(), 4);  // same wrapper: the count goes on
}

TEST_F(DevToolsChromium, PendingCallFailsAtOnceWhenTheBrowserDies) {
  std::thread killer([&] {
    // Gives the Eval below time to be sent and pending before the process is killed.
    std::this_thread::sleep_for(300ms);
    (void)session_->Browser()->Kill();
  });
  const auto t0 = Clock::now();
  auto v = session_->Eval("new Promise(() => {})");  // never settles
  // Joined before the first ASSERT, which may return from the test: destroying a thread that is
  // still joinable terminates the program.
  killer.join();
  ASSERT_FALSE(v.Err());
  // Half the fixture's 10 s call time-out, so only the loss of the browser can have ended the call
  // this early.
  EXPECT_LT(Clock::now() - t0, 5s) << "waited for the time-out instead";
  EXPECT_TRUE(session_->Browser()->WaitFor(10s));
  EXPECT_FALSE(session_->Send("Runtime.evaluate", Json{{"expression", "1"}}));  // fails at once too
}

// Closing the target is all the test does; the exit must follow from the session noticing it. The
// result of Send is dropped because the session may end before the reply arrives.
TEST_F(DevToolsChromium, EndsWhenThePageTargetIsDestroyed) {
  (void)session_->Send("Target.closeTarget", Json{{"targetId", session_->TargetId()}});
  EXPECT_TRUE(session_->Browser()->WaitFor(10s)) << "the session did not kill the browser";
}

class DevToolsChromiumShortCalls : public DevToolsChromium {
 protected:
  Duration callTimeout() const override { return 1s; }
};

TEST_F(DevToolsChromiumShortCalls, CallTimesOut) {
  const auto t0 = Clock::now();
  auto v = session_->Eval("new Promise(() => {})");
  ASSERT_FALSE(v.Err());
  EXPECT_TRUE(v.Err().error().Is(kTimedOut)) << v.Err().error().Message();
  // Leaves room above the 1 s time-out yet stays well below the base fixture's 10 s, so it also
  // shows that the override is in use.
  EXPECT_LT(Clock::now() - t0, 3s);
  EXPECT_EQ(session_->Eval("5").Int(), 5);  // the session goes on
}

}  // namespace
}  // namespace tessivar::devtools
