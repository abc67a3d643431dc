#include "core/mlog/mlog.hpp"

#include <atomic>
#include <cstdio>

#include "core/base/num.hpp"

namespace tessivar::mlog {
namespace {
std::atomic<bool> verbose{false};
}

bool Enabled(int8_t level) { return level <= 2 || verbose.load(std::memory_order_relaxed); }
void SetVerbose(bool on) { verbose.store(on); }
bool Verbose() { return verbose.load(); }

std::string Text(double v) { return FormatFloat64(v); }
std::string Text(float v) { return FormatFloat32(v); }

void AddMessage(std::string_view module, int8_t level, std::string message) {
  std::fprintf(stderr, "{\"Layer\":\"0\",\"module\":\"%.*s\",\"level\":\"%d\",\"msg\":\"%s\"}\n",
               int(module.size()), module.data(), int(level), message.c_str());
}

std::string Display() { return {}; }

}  // namespace tessivar::mlog
