#include "records/info/info.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "../../common/temp_dir.hpp"

namespace tessivar {
namespace {

TEST(Info, PlatformAnswers) {
  EXPECT_EQ(info::OSName(), "linux");
  EXPECT_TRUE(info::IsLinux());
  EXPECT_FALSE(info::IsLoadHigh());
#if defined(__x86_64__)
  EXPECT_EQ(info::ArchName(), "amd64");
  EXPECT_FALSE(info::IsARM());
#endif
  EXPECT_EQ(info::IsRPi(), info::IsRPi());  // computed once

  EXPECT_TRUE(info::IsRPiText("Hardware\t: BCM2711\n"));
  EXPECT_TRUE(info::IsRPiText("Model\t: Raspberry Pi 4\n"));
  EXPECT_FALSE(info::IsRPiText("model name\t: raspberry bcm\n"));  // case-sensitive
  EXPECT_FALSE(info::IsRPiText(""));
}

TEST(Info, DevCheck) {
  namespace fs = std::filesystem;
  const testing::TempFolder folder;
  const fs::path& dir = folder.path();
  EXPECT_FALSE(info::DevCheck(dir.string()));
  fs::create_directory(dir / "dev");
  EXPECT_TRUE(info::DevCheck(dir.string()));
}

}  // namespace
}  // namespace tessivar
