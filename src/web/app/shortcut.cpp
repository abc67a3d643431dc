#include "web/app/shortcut.hpp"

namespace tessivar::app {

namespace fs = std::filesystem;

namespace {
// The Exec key's value: a path with blanks or the characters the desktop entry format reserves
// is quoted, so that it is run as one word.
std::string execValue(const std::string& path) {
  if (path.find_first_of(" \t\n\"'\\><~|&;$*?#()`") == std::string::npos) return path;
  std::string q = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}
}  // namespace

std::string DesktopEntry(std::string_view name, const fs::path& exe) {
  std::string s = "[Desktop Entry]\n";
  s += "Type=Application\n";
  s += "Name=" + std::string(name) + "\n";
  s += "Exec=" + execValue(exe.string()) + "\n";
  s += "Terminal=false\n";
  s += "Type=Application\n";
  return s;
}

}  // namespace tessivar::app
