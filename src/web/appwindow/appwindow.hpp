// The editor's window: a Chromium-family browser installed on the machine, started in
// application mode on the local server's page with a fresh temporary profile and driven over
// its DevTools session. When no browser can be started, the user is asked whether to
// download one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/task.hpp"
#include "web/devtools/devtools.hpp"

namespace tessivar::appwindow {

using devtools::Value;

// A window's place and state; an empty state stands for "normal".
struct Bounds {
  int64_t Left = 0;
  int64_t Top = 0;
  int64_t Width = 0;
  int64_t Height = 0;
  std::string WindowState;
};

// Closed once, when the browser process has ended for whatever reason.
class DoneSignal {
 public:
  void Wait();
  bool WaitFor(Duration d);
  bool Closed();
  void Close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
};

class UI {
 public:
  virtual ~UI() = default;
  // Makes a native function callable from the page's scripts under the name.
  virtual Status Bind(const std::string& name, devtools::BindingFunc fn) = 0;
  virtual Result<appwindow::Bounds> Bounds() = 0;
  // Ends the browser, waits until it has gone and removes the temporary profile folder.
  virtual Status Close() = 0;
  virtual std::shared_ptr<DoneSignal> Done() = 0;
  virtual Value Eval(std::string_view script) = 0;
  virtual Status Load(const std::string& url) = 0;
  virtual Status SetBounds(const appwindow::Bounds& b) = 0;
};

// What the window needs of the operating system. Tests replace it.
struct Platform {
  // The browser executable, empty when none was found.
  std::function<std::string()> locateChrome;
  // Asks a yes/no question; true on yes.
  std::function<bool(const std::string& title, const std::string& text)> messageBox;
  // Opens an address with the system's default handler; the outcome is not looked at.
  std::function<void(const std::string& url)> openUrl;
};

// This machine's: LocateChrome, the system's question dialog and opener.
Platform NativePlatform();

// The process's start-up record keeping that the window calls into: the log file's
// preparation before the browser starts, and the record of a failed start.
struct StartLog {
  std::function<void()> prepare;
  std::function<void(std::string_view name, const Error& err)> record;
};

// Opens the window on url (empty: a blank page) with the profile folder (empty: a new
// temporary one), the window size and the caller's extra browser flags.
Result<std::unique_ptr<UI>> New(const std::string& url, const std::string& profileDir, int width, int height,
                                const std::vector<std::string>& extraFlags,
                                const Platform& platform = NativePlatform());

// The editor's window from start to end: returns when the window has closed, or at once
// (after the failure was recorded and the user asked) when it could not be opened.
void Setup(std::string_view port, const StartLog& log, const Platform& platform = NativePlatform());

// The browser executable: TESSIVARCHROME when it names something that exists, else the first
// of this platform's known paths that is not missing, else (Linux) the first browser on PATH.
std::string LocateChrome();

// Asks whether to download a browser and opens the download page on yes.
void PromptDownload(const Platform& platform = NativePlatform());

// The browser vendor's download page that PromptDownload opens.
inline constexpr const char* kDownloadUrl = "https://www.google.com/chrome/";

// The browser command line (exposed for tests).
std::vector<std::string> CommandLine(const std::string& url, const std::string& profileDir, int width, int height,
                                     const std::vector<std::string>& extraFlags);

// Where LocateChrome looks, in order (exposed for tests).
struct BrowserSearch {
  std::string override;                 // TESSIVARCHROME
  std::vector<std::string> paths;       // known install paths
  std::vector<std::string> pathNames;   // executable names looked up on PATH
  std::string pathVar;                  // PATH
};
std::string FindBrowser(const BrowserSearch& search);

namespace platform {
// The glue of this operating system (appwindow_linux.cpp, _windows.cpp, _macos.cpp).
BrowserSearch DefaultSearch();
bool messageBox(const std::string& title, const std::string& text);
void OpenUrl(const std::string& url);
// Flags the browser needs on this machine (on Linux "--no-sandbox", only when run as root).
std::vector<std::string> ExtraBrowserFlags();
}  // namespace platform

}  // namespace tessivar::appwindow
