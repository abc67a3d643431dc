// Fresh folders for tests under the system's temporary folder, named after the test and the
// process so that parallel runs never share one, and removed after the test even when it fails.
// TempDirTest gives each test of a fixture one folder; TempFolder is the same folder as an
// object, for a plain test or a helper that needs one or several of its own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace tessivar::testing {

// "<suite>-<pid>-<test>" for the running test ("tessivar-<pid>" outside one). The slashes of
// parameterised names become underscores: the folder is one level, so removing it removes all.
inline std::string TestFolderName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "-" +
                                std::to_string(::getpid()) + "-" + info->name()
                          : "tessivar-" + std::to_string(::getpid());
  std::replace(name.begin(), name.end(), '/', '_');
  return name;
}

// "<suite>-<pid>-<n>", n counting the folders of the process: for a folder that holds a Unix
// socket (a browser given it as TMPDIR makes one there), whose path may not pass 107 bytes.
inline std::string ShortTestFolderName() {
  static std::atomic<int> seq{0};
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info ? info->test_suite_name() : "tessivar") + "-" +
                     std::to_string(::getpid()) + "-" + std::to_string(++seq);
  std::replace(name.begin(), name.end(), '/', '_');
  return name;
}

// Removes the folder and everything in it. A process the test started (a browser's helpers)
// may still be writing there for a moment after it ended, so a failed removal is tried again
// for a few seconds; a folder that still cannot be removed is left behind.
inline void RemoveTestFolder(const std::filesystem::path& dir) {
  std::error_code ec;
  for (int i = 0; i < 50; ++i) {
    std::filesystem::remove_all(dir, ec);
    if (!ec) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// A fresh, empty folder of its own.
inline std::filesystem::path MakeTestFolder(const std::string& name) {
  const auto dir = std::filesystem::temp_directory_path() / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = MakeTestFolder(FolderName()); }
  // A fixture whose folder must have a short path returns ShortTestFolderName().
  virtual std::string FolderName() const { return TestFolderName(); }
  void TearDown() override { RemoveTestFolder(dir); }
  // The path of a file in the folder.
  std::string file(const std::string& name) const { return (dir / name).string(); }

  std::filesystem::path dir;
};

// A folder of the running test, removed when the object goes (at the end of the test or of
// the helper that owns it). Several in one test are told apart by a number.
class TempFolder {
 public:
  TempFolder() {
    static std::atomic<int> seq{0};
    path_ = MakeTestFolder(TestFolderName() + "-" + std::to_string(++seq));
  }
  ~TempFolder() { RemoveTestFolder(path_); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of a file in the folder.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace tessivar::testing
