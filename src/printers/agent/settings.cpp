#include "printers/agent/settings.hpp"

#include <mutex>

namespace tessivar::agent {
namespace {

std::mutex settingsMu;
Settings& settingsLocked() {
  static Settings s;
  return s;
}

}  // namespace

network::Client& Settings::HTTP() const {
  if (Client) return *Client;
  static const std::shared_ptr<network::Client> curl = network::Curl();
  return *curl;
}

Settings Current() {
  std::lock_guard lk(settingsMu);
  return settingsLocked();
}

void Configure(Settings s) {
  std::lock_guard lk(settingsMu);
  settingsLocked() = std::move(s);
}

}  // namespace tessivar::agent
