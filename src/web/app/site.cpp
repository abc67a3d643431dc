/*
 * Keeps the site settings in one mutex-guarded record and hands out copies.
 */
#include "web/app/site.hpp"

#include <mutex>

namespace tessivar::app {

namespace {
std::mutex mu;
Site& current() {
  static Site s;
  return s;
}
}  // namespace

Site MakersSite() {
  std::lock_guard lk(mu);
  return current();
}

void SetMakersSite(Site s) {
  // SiteURL only concatenates, so a missing final slash is added here.
  if (!s.Base.empty() && s.Base.back() != '/') s.Base += '/';
  std::lock_guard lk(mu);
  current() = std::move(s);
}

std::string SiteURL(const std::string& path) { return MakersSite().Base + path; }

}  // namespace tessivar::app
