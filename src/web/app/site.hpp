// Where the makers' web site is (change log, version file, debug uploads) and which public site
// tells whether the machine is online. Both are settings with these defaults; tests aim them at
// a fake site on the loopback interface.
#pragma once

#include <string>

namespace tessivar::app {

inline constexpr const char* kDefaultSiteBase = "https://www.tessivar.com/";
inline constexpr const char* kDefaultOnlineProbe = "https://www.wikipedia.org/";

struct Site {
  std::string Base = kDefaultSiteBase;  // ends with "/"; paths are appended to it
  std::string OnlineProbe = kDefaultOnlineProbe;
};

Site MakersSite();
void SetMakersSite(Site s);

// The site's base address joined with a path below it ("download/version.json").
std::string SiteURL(const std::string& path);

}  // namespace tessivar::app
