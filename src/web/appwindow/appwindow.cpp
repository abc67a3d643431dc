/*
 * Runs the application's page in a Chrome or Chromium window driven through a devtools session.
 * Setup calls New, which finds the browser, prepares a profile folder and starts the session, then
 * waits until the browser ends. A watch thread in Window turns the end of the process into a
 * DoneSignal, on which both Setup and Close wait. Close must come after that or end the browser
 * itself, because a temporary profile is removed only once the process is gone. When no window can
 * be made, Setup offers the download page instead.
 */
#include "web/appwindow/appwindow.hpp"

#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>
#include <thread>

#include "core/mlog/mlog.hpp"

namespace tessivar::appwindow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const kFixedFlags[] = {
    "--disable-background-networking",
    "--disable-background-timer-throttling",
    "--disable-backgrounding-occluded-windows",
    "--disable-breakpad",
    "--disable-client-side-phishing-detection",
    "--disable-default-apps",
    "--disable-dev-shm-usage",
    "--disable-infobars",
    "--disable-extensions",
    "--disable-features=site-per-process",
    "--disable-hang-monitor",
    "--disable-ipc-flooding-protection",
    "--disable-popup-blocking",
    "--disable-prompt-on-repost",
    "--disable-renderer-backgrounding",
    "--disable-sync",
    "--disable-translate",
    "--disable-windows10-custom-titlebar",
    "--metrics-recording-only",
    "--no-first-run",
    "--force_high_performance_gpu",
    "--no-default-browser-check",
    "--max_old_space_size=4096",
    "--safebrowsing-disable-auto-update",
    "--password-store=basic",
    "--use-mock-keychain",
};

// A fresh folder "appwindow<random>" in the temporary folder, readable by the user only: it
// holds the browser's cookies and storage.
Result<fs::path> makeProfileDir() {
  std::error_code ec;
  const fs::path tmp = fs::temp_directory_path(ec);
  if (ec) return Fail(Error("temporary folder: " + ec.message()));
  std::random_device rd;
  // Two draws of the random device are joined into one 64-bit seed, the first as the upper half.
  std::mt19937_64 gen((uint64_t(rd()) << 32) ^ rd());
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = tmp / ("appwindow" + std::to_string(gen() % 10000000000ULL));
    // True only if this call made the folder. A name already taken by a folder gives false without
    // an error, and the loop tries another number, so an existing profile is not reused.
    if (fs::create_directory(p, ec)) {
      fs::permissions(p, fs::perms::owner_all, ec);
      return p;
    }
    if (ec) return Fail(Error("create profile folder " + p.string() + ": " + ec.message()));
  }
  return Fail(Error("create profile folder: no free name"));
}

// The browser's helper processes may still be writing into the profile for a moment after
// the main process has ended (after a crash too): retry briefly before giving up.
Status removeProfile(const fs::path& p) {
  std::error_code ec;
  // Attempts 0 to 30 make up to 31 removals with 30 pauses of 100 ms between them, so a folder
  // that stays busy holds the caller for about three seconds before the last error is returned.
  for (int attempt = 0;; ++attempt) {
    fs::remove_all(p, ec);
    if (!ec) return Ok();
    if (attempt == 30) break;
    std::this_thread::sleep_for(100ms);
  }
  return Fail(Error("remove profile folder " + p.string() + ": " + ec.message()));
}

// One browser window with its session and, if New made one, its temporary profile folder. Closing
// ends the whole browser process, not just the page.
class Window final : public UI {
 public:
  Window(std::shared_ptr<devtools::Session> s, fs::path tmpProfile)
      : session_(std::move(s)), done_(std::make_shared<DoneSignal>()), tmpProfile_(std::move(tmpProfile)) {
    // The thread holds its own shared pointers to the process and the signal and does not touch
    // the Window. It closes the signal however the browser ended, whether by the user, by Close or
    // by a crash.
    watch_ = std::thread([proc = session_->Browser(), done = done_] {
      proc->Wait();
      done->Close();
    });
  }
  ~Window() override {
    // The thread must be joined before its std::thread member is destroyed, or the program
    // terminates; an explicit earlier Close is not repeated.
    if (!closed_) (void)Close();
    // Close waited for the browser's end, which ends the watch.
    if (watch_.joinable()) watch_.join();
  }

  Status Bind(const std::string& name, devtools::BindingFunc fn) override {
    if (!fn) return Fail(Error("only functions can be bound"));
    return session_->Bind(name, std::move(fn));
  }

  Result<appwindow::Bounds> Bounds() override {
    auto r = session_->Send("Browser.getWindowBounds", devtools::Json{{"windowId", session_->WindowId()}});
    if (!r) return Fail(r.error());
    appwindow::Bounds b;
    const auto& j = r->is_object() ? r->value("bounds", devtools::Json::object()) : devtools::Json::object();
    // Field by field: a member of the wrong type fails the call.
    struct Field {
      const char* key;
      int64_t* dst;
    } fields[] = {{"left", &b.Left}, {"top", &b.Top}, {"width", &b.Width}, {"height", &b.Height}};
    for (const auto& f : fields) {
      // A member absent from the answer keeps the default of Bounds and is no error.
      if (!j.contains(f.key)) continue;
      if (!j[f.key].is_number_integer()) return Fail(Error(std::string("window bounds: bad \"") + f.key + "\""));
      *f.dst = j[f.key].get<int64_t>();
    }
    if (j.contains("windowState")) {
      if (!j["windowState"].is_string()) return Fail(Error("window bounds: bad \"windowState\""));
      b.WindowState = j["windowState"].get<std::string>();
    }
    return b;
  }

  Status Close() override {
    // Set first, so the destructor does not close again even if a step below fails.
    closed_ = true;
    Status killed = session_->Kill();
    // The profile can be removed only after the browser has ended, since a running one keeps
    // writing to it. This wait has no time limit and relies on the watch thread.
    done_->Wait();
    if (!tmpProfile_.empty()) {
      // A failed removal is returned in place of the result of Kill, which is reported only when
      // the removal succeeded or there was nothing to remove.
      if (auto st = removeProfile(tmpProfile_); !st) return st;
    }
    return killed;
  }

  std::shared_ptr<DoneSignal> Done() override { return done_; }

  Value Eval(std::string_view script) override { return session_->Eval(script); }

  Status Load(const std::string& url) override {
    auto r = session_->Send("Page.navigate", devtools::Json{{"url", url}});
    if (!r) return Fail(r.error());
    // A navigation that could not even start is a failure, not a loaded page.
    if (r->is_object() && r->contains("errorText") && (*r)["errorText"].is_string() &&
        !(*r)["errorText"].get<std::string>().empty())
      return Fail(Error("load " + url + ": " + (*r)["errorText"].get<std::string>()));
    return Ok();
  }

  Status SetBounds(const appwindow::Bounds& in) override {
    const std::string state = in.WindowState.empty() ? "normal" : in.WindowState;
    json::OrderedJson bounds;
    // The devtools protocol does not allow a position or size together with a minimized, maximized
    // or fullscreen state, so the four numbers are sent only for "normal" and are otherwise
    // ignored.
    if (state == "normal") {
      bounds["left"] = in.Left;
      bounds["top"] = in.Top;
      bounds["width"] = in.Width;
      bounds["height"] = in.Height;
    }
    bounds["windowState"] = state;
    auto r = session_->Send("Browser.setWindowBounds",
                            devtools::Json{{"windowId", session_->WindowId()}, {"bounds", devtools::Json(bounds)}});
    if (!r) return Fail(r.error());
    return Ok();
  }

 private:
  std::shared_ptr<devtools::Session> session_;
  std::shared_ptr<DoneSignal> done_;
  fs::path tmpProfile_;
  bool closed_ = false;
  std::thread watch_;  // closes done_ when the browser has ended; joined by the destructor
};

// A failed lookup counts as absent here, the opposite of notMissing.
bool exists(const std::string& p) {
  std::error_code ec;
  return !p.empty() && fs::exists(fs::status(p, ec));
}

// Present unless the lookup says it is missing: an access failure counts as present.
bool notMissing(const std::string& p) {
  std::error_code ec;
  const auto st = fs::status(p, ec);
  if (ec) return ec != std::errc::no_such_file_or_directory;
  return st.type() != fs::file_type::not_found;
}

}  // namespace

// Returns at once if the signal was closed before; the predicate also covers spurious wakeups.
void DoneSignal::Wait() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return closed_; });
}
// True when the signal is closed by the end of d, false when the time ran out first.
bool DoneSignal::WaitFor(Duration d) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, d, [&] { return closed_; });
}
bool DoneSignal::Closed() {
  std::lock_guard lk(mu_);
  return closed_;
}
// The flag changes under the lock, so a waiter that has just checked it cannot miss the
// notification. All waiters wake, and the signal never opens again; closing twice does no harm.
void DoneSignal::Close() {
  std::lock_guard lk(mu_);
  closed_ = true;
  cv_.notify_all();
}

// Builds the arguments in a fixed order: the common flags, those for this window, the caller's,
// then the platform's. A width of 1600 and a height of 900 give "--window-size=1600,900".
std::vector<std::string> CommandLine(const std::string& url, const std::string& profileDir, int width, int height,
                                     const std::vector<std::string>& extraFlags) {
  std::vector<std::string> args(std::begin(kFixedFlags), std::end(kFixedFlags));
  // Only the session's own origin may drive the browser, not any page that finds the port.
  args.push_back(std::string("--remote-allow-origins=") + devtools::kOrigin);
  args.push_back("--app=" + url);
  args.push_back("--user-data-dir=" + profileDir);
  args.push_back("--window-size=" + std::to_string(width) + "," + std::to_string(height));
  args.insert(args.end(), extraFlags.begin(), extraFlags.end());
  const auto own = platform::ExtraBrowserFlags();
  args.insert(args.end(), own.begin(), own.end());
  // Port 0 lets the browser choose a free port, so several windows can run side by side without
  // agreeing on one.
  args.push_back("--remote-debugging-port=0");
  return args;
}

// An empty profileDir asks for a temporary profile, which belongs to the window and goes with it.
// A folder given by the caller is used but never removed, as tmpProfile then stays empty. Each
// failure after the folder is made has to remove it, since no Window exists yet to do so.
Result<std::unique_ptr<UI>> New(const std::string& url, const std::string& profileDir, int width, int height,
                                const std::vector<std::string>& extraFlags, const Platform& platform) {
  fs::path tmpProfile;
  std::string profile = profileDir;
  if (profile.empty()) {
    auto p = makeProfileDir();
    if (!p) return Fail(p.error());
    tmpProfile = *p;
    profile = p->string();
  }
  const std::string page = url.empty() ? "data:text/html,<html></html>" : url;
  // The platform's own lookup comes first, which lets a caller replace the search; without one,
  // LocateChrome is used.
  const std::string exe = platform.locateChrome ? platform.locateChrome() : LocateChrome();
  if (exe.empty()) {
    if (!tmpProfile.empty()) (void)removeProfile(tmpProfile);
    return Fail(Error(ErrorKind::kNotFound, "no Chrome/Chromium installation was found (TESSIVARCHROME may name the browser)"));
  }
  auto s = devtools::Session::Start(exe, CommandLine(page, profile, width, height, extraFlags));
  if (!s) {
    // The browser may have written into the folder before it failed; nothing else removes it.
    if (!tmpProfile.empty()) (void)removeProfile(tmpProfile);
    return Fail(s.error());
  }
  // From here the Window owns the session and the temporary folder, and its destructor cleans up
  // both.
  return std::unique_ptr<UI>(new Window(std::move(*s), std::move(tmpProfile)));
}

// Blocks until the browser has ended, or returns right after the download prompt if no window
// could be made. Both log callbacks are optional; prepare runs before the browser starts.
void Setup(std::string_view port, const StartLog& log, const Platform& platform) {
  if (log.prepare) log.prepare();
  const std::string url = "http://127.0.0.1:" + std::string(port) + "/public/index.html?ApplicationMode=standalone";
  // The last flag lets the browser draw WebGL in software where the machine has no usable GPU
  // driver, so that the 3D view works there too (slower, but not blank).
  auto ui = New(url, "", 1600, 900,
                {"--allow-running-insecure-content", "--disable-notifications", "--allow-insecure-localhost",
                 "--enable-unsafe-swiftshader"},
                platform);
  if (!ui) {
    if (log.record) log.record("Browser", ui.error());
    PromptDownload(platform);
    return;
  }
  // Only the state matters, since SetBounds leaves out position and size for "maximized". The
  // result is dropped: a window of the starting size still works.
  Bounds max;
  max.WindowState = "maximized";
  (void)(*ui)->SetBounds(max);
  (*ui)->Done()->Wait();
  // Needed although the browser has already ended, because Close also removes the temporary
  // profile.
  if (auto st = (*ui)->Close(); !st) mlog::Add("appwindow", mlog::kWarning, "close window:", st.error());
}

// Tries the override, then the fixed paths in order, then the names in PATH; an empty result means
// nothing was found. An override that does not exist is passed over and the search goes on.
std::string FindBrowser(const BrowserSearch& search) {
  if (exists(search.override)) return search.override;
  for (const auto& p : search.paths)
    if (notMissing(p)) return p;
  // PATH: absolute folders only, so a relative entry never picks up a file of the working folder.
  for (const auto& name : search.pathNames) {
    size_t start = 0;
    // For "/a:/b" the rounds take "/a" from 0 and "/b" from 3; start then becomes 6, past the size
    // of 5, and the loop ends. An empty PATH gives one empty entry, which is skipped.
    while (start <= search.pathVar.size()) {
      size_t end = search.pathVar.find(':', start);
      if (end == std::string::npos) end = search.pathVar.size();
      const std::string dir = search.pathVar.substr(start, end - start);
      start = end + 1;
      if (dir.empty() || dir[0] != '/') continue;
      const fs::path cand = fs::path(dir) / name;
      std::error_code ec;
      const auto st = fs::status(cand, ec);
      if (ec || !fs::is_regular_file(st)) continue;
      // A regular file without any execute bit is passed over, so a later folder can still supply
      // the browser.
      if ((st.permissions() & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) ==
          fs::perms::none)
        continue;
      return cand.string();
    }
  }
  return {};
}

std::string LocateChrome() {
  BrowserSearch s = platform::DefaultSearch();
  // The variable replaces only the override; the platform's paths and names stay as the fallback.
  if (const char* v = std::getenv("TESSIVARCHROME")) s.override = v;
  return FindBrowser(s);
}

Platform NativePlatform() {
  return Platform{LocateChrome, platform::messageBox, platform::OpenUrl};
}

void PromptDownload(const Platform& platform) {
  // Without a messageBox callback the answer counts as no, so nothing is opened unless the user
  // agreed.
  const bool yes = platform.messageBox &&
                   platform.messageBox("Chrome not found",
                                       "No Chrome/Chromium installation was found. Would you like to download "
                                       "and install it now?");
  if (yes && platform.openUrl) platform.openUrl(kDownloadUrl);
}

}  // namespace tessivar::appwindow
