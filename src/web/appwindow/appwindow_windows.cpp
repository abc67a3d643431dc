// Windows glue of the window: Chrome, Chromium and Edge under the per-user and per-machine
// program folders, the system message box, and the shell's opener for addresses.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>

#include "web/appwindow/appwindow.hpp"

namespace tessivar::appwindow::platform {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

}  // namespace

// A folder variable that is not set gives no path: its place would be a path from the root
// of the current drive.
BrowserSearch DefaultSearch() {
  struct Place {
    const char* var;
    const char* rest;
  } const places[] = {
      {"LocalAppData", "/Google/Chrome/Application/chrome.exe"},
      {"ProgramFiles", "/Google/Chrome/Application/chrome.exe"},
      {"ProgramFiles(x86)", "/Google/Chrome/Application/chrome.exe"},
      {"LocalAppData", "/Chromium/Application/chrome.exe"},
      {"ProgramFiles", "/Chromium/Application/chrome.exe"},
      {"ProgramFiles(x86)", "/Chromium/Application/chrome.exe"},
      {"ProgramFiles(x86)", "/Microsoft/Edge/Application/msedge.exe"},
  };
  BrowserSearch s;
  for (const Place& p : places)
    if (const std::string folder = env(p.var); !folder.empty()) s.paths.push_back(folder + p.rest);
  return s;
}

bool messageBox(const std::string& title, const std::string& text) {
  return ::MessageBoxW(nullptr, widen(text).c_str(), widen(title).c_str(), MB_YESNO | MB_ICONQUESTION) == IDYES;
}

// Through the shell's opener, never a command line: the address cannot become a command.
void OpenUrl(const std::string& url) {
  (void)::ShellExecuteW(nullptr, L"open", widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

std::vector<std::string> ExtraBrowserFlags() { return {}; }

}  // namespace tessivar::appwindow::platform
