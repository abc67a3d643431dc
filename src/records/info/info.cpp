#include "records/info/info.hpp"

#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <sstream>

#include "core/os/os.hpp"

namespace tessivar::info {
namespace {

std::shared_mutex hostLock;
bool loadHigh = false;

}  // namespace

const std::string& OSName() {
#if defined(_WIN32)
  static const std::string s = "windows";
#elif defined(__APPLE__)
  static const std::string s = "darwin";
#else
  static const std::string s = "linux";
#endif
  return s;
}

const std::string& ArchName() {
#if defined(__x86_64__) || defined(_M_X64)
  static const std::string s = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  static const std::string s = "arm64";
#elif defined(__arm__)
  static const std::string s = "arm";
#elif defined(__i386__)
  static const std::string s = "386";
#else
  static const std::string s = "unknown";
#endif
  return s;
}

bool IsLoadHigh() {
  std::shared_lock lk(hostLock);
  return loadHigh;
}

bool IsRPiText(std::string_view text) {
  return text.find("BCM") != std::string_view::npos ||
         text.find("Raspberry") != std::string_view::npos;
}

bool IsRPi() {
  static const bool answer = [] {
    std::ifstream in("/proc/cpuinfo", std::ios::binary);  // missing on other systems: ""
    std::stringstream ss;
    if (in) ss << in.rdbuf();
    return IsRPiText(ss.str());
  }();
  return answer;
}

bool IsARM() {
  const std::string& a = ArchName();
  return a == "arm" || a == "arm64" || a == "arm64be" || a == "armbe";
}

bool IsLinux() { return OSName() == "linux"; }

bool DevCheck(const std::string& folder) {
  return bool(os::Stat(folder + "/dev"));
}

}  // namespace tessivar::info
