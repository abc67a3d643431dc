// Where the window looks for a browser on Windows: the per-user and per-machine program folders
// that the environment names, in order, and nothing for a folder variable that is not set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "../common/temp_dir.hpp"
#include "web/appwindow/appwindow.hpp"

namespace tessivar::appwindow {
namespace {

namespace fs = std::filesystem;

// Sets (or, with nullopt, removes) an environment variable for the test and puts it back after.
class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
    _putenv_s(name, value ? value->c_str() : "");
  }
  ~EnvVar() { _putenv_s(name_, old_ ? old_->c_str() : ""); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(WindowsBrowserSearch, ProgramFoldersInOrder) {
  const EnvVar local("LocalAppData", "C:\\u\\local");
  const EnvVar pf("ProgramFiles", "C:\\pf");
  {
    const EnvVar x86("ProgramFiles(x86)", std::nullopt);
    EXPECT_EQ(platform::DefaultSearch().paths,
              (std::vector<std::string>{"C:\\u\\local/Google/Chrome/Application/chrome.exe",
                                        "C:\\pf/Google/Chrome/Application/chrome.exe",
                                        "C:\\u\\local/Chromium/Application/chrome.exe",
                                        "C:\\pf/Chromium/Application/chrome.exe"}));
  }
  const EnvVar x86("ProgramFiles(x86)", "C:\\pf86");
  const BrowserSearch s = platform::DefaultSearch();
  ASSERT_EQ(s.paths.size(), 7u);
  EXPECT_EQ(s.paths[2], "C:\\pf86/Google/Chrome/Application/chrome.exe");
  EXPECT_EQ(s.paths[6], "C:\\pf86/Microsoft/Edge/Application/msedge.exe");
  EXPECT_TRUE(s.pathNames.empty());  // no search of PATH on Windows
  EXPECT_TRUE(platform::ExtraBrowserFlags().empty());
}

TEST(WindowsBrowserSearch, LocateChromeFindsTheFirstInstalledBrowser) {
  const testing::TempFolder folder;
  const std::string root = folder.path().string();
  const EnvVar override("TESSIVARCHROME", std::nullopt);
  const EnvVar local("LocalAppData", root + "\\local");
  const EnvVar pf("ProgramFiles", root + "\\pf");
  const EnvVar x86("ProgramFiles(x86)", root + "\\pf86");
  EXPECT_EQ(LocateChrome(), "");
  const fs::path edge = folder.path() / "pf86" / "Microsoft" / "Edge" / "Application" / "msedge.exe";
  const fs::path chromium = folder.path() / "pf" / "Chromium" / "Application" / "chrome.exe";
  for (const fs::path& p : {edge, chromium}) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "MZ";
  }
  EXPECT_TRUE(fs::equivalent(LocateChrome(), chromium));  // before Edge
  const EnvVar mine("TESSIVARCHROME", edge.string());
  EXPECT_EQ(LocateChrome(), edge.string());
}

}  // namespace
}  // namespace tessivar::appwindow
