// A fresh folder for each test under the system's temporary folder, named after the test and
// the process so that parallel runs never share one, and removed after the test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace tessivar::testing {

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = std::filesystem::temp_directory_path() /
          (std::string(info->test_suite_name()) + "-" + std::to_string(::getpid()) + "-" +
           info->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // The path of a file in the folder.
  std::string file(const std::string& name) const { return (dir / name).string(); }

  std::filesystem::path dir;
};

}  // namespace tessivar::testing
