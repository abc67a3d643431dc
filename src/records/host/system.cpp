#include "records/host/system.hpp"

#include <fstream>
#include <sstream>

#include "records/discovery/discovery.hpp"

namespace tessivar::host {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isSerialChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string Trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::string CPUInfoSerial(std::string_view text) {
  // "Serial", then the nearest ":" on the same line, then the nearest run of [a-z0-9].
  for (size_t at = text.find("Serial"); at != std::string_view::npos;
       at = text.find("Serial", at + 1)) {
    size_t i = at + 6;
    while (i < text.size() && text[i] != ':' && text[i] != '\n') ++i;
    if (i >= text.size() || text[i] != ':') continue;
    ++i;
    while (i < text.size() && text[i] != '\n' && !isSerialChar(text[i])) ++i;
    if (i >= text.size() || text[i] == '\n') continue;
    const size_t b = i;
    while (i < text.size() && isSerialChar(text[i])) ++i;
    return std::string(text.substr(b, i - b));
  }
  return "";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

PlatformInfo::PlatformInfo(std::string folder, char sep)
    : buildPath_(folder.empty() ? "build" : folder + sep + "build") {}

std::string PlatformInfo::Build() {
  std::lock_guard lk(mu_);
  // An empty name is read again on the next call: the file may appear later.
  if (build_.empty()) build_ = Trim(ReadFile(buildPath_));
  return build_;
}

std::string PlatformInfo::DeviceID() {
  std::call_once(idOnce_, [this] { id_ = ReadDeviceID(); });
  return id_;
}

std::string PlatformInfo::OutboundIP() { return discovery::GetOutboundIP(); }
std::vector<std::string> PlatformInfo::IPs() { return discovery::FindIPs(); }

}  // namespace tessivar::host
