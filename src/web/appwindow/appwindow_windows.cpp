// Windows glue of the window: Chrome, Chromium and Edge under the per-user and per-machine
// program folders, the system message box, and "start" through the command shell.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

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

// Only "&" is escaped for the command shell: this opens the fixed download page (kDownloadUrl)
// and is not for addresses from outside.
void OpenUrl(const std::string& url) {
  std::string escaped;
  for (char c : url) {
    if (c == '&') escaped += '^';
    escaped += c;
  }
  std::wstring cmd = L"cmd /c start " + widen(escaped);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
  }
}

std::vector<std::string> ExtraBrowserFlags() { return {}; }

}  // namespace tessivar::appwindow::platform
