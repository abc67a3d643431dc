#include "web/setup/tempfiles.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>

#include "../../common/temp_dir.hpp"

namespace tessivar::setup {
namespace {

namespace fs = std::filesystem;

// The cleanup walks root, a stand-in for the system's temporary folder inside the test's.
class Cleanup : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    base = dir;
    root = base / "tmp";
    fs::create_directories(root);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(root / "b-locked", fs::perms::owner_all, ec);
    TempDirTest::TearDown();
  }
  void file(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  fs::path base, root;
};

TEST_F(Cleanup, RemovesMatchingEntriesAtAnyDepthAndKeepsTheRest) {
  file(root / "zuvo-slicer1" / "1.png");
  file(root / "zuvo-slicer1" / "deep" / "options.json");
  file(root / "zuvo-plate.stl");
  file(root / "unrelated" / "zuvo-inner.txt");
  file(root / "unrelated" / "keep.txt");
  file(root / "unrelated" / "nested" / "zuvo-x" / "y");
  file(root / "Zuvo-case");
  file(root / "ZUVO-case2");
  file(root / "zzz" / "keep");

  EXPECT_TRUE(RemoveTempFilesIn(root, "zuvo-"));
  EXPECT_FALSE(fs::exists(root / "zuvo-slicer1"));
  EXPECT_FALSE(fs::exists(root / "zuvo-plate.stl"));
  EXPECT_FALSE(fs::exists(root / "unrelated" / "zuvo-inner.txt"));
  EXPECT_FALSE(fs::exists(root / "unrelated" / "nested" / "zuvo-x"));
  EXPECT_TRUE(fs::exists(root / "unrelated" / "keep.txt"));
  EXPECT_TRUE(fs::exists(root / "Zuvo-case"));
  EXPECT_TRUE(fs::exists(root / "ZUVO-case2"));
  EXPECT_TRUE(fs::exists(root / "zzz" / "keep"));  // entries after a removed folder are still visited
}

TEST_F(Cleanup, TheEmptyPrefixMeansZuvoAndOtherPrefixesWork) {
  file(root / "zuvo-a");
  file(root / "tessivar-obj" / "object-store.json");
  EXPECT_TRUE(RemoveTempFilesIn(root, ""));
  EXPECT_FALSE(fs::exists(root / "zuvo-a"));
  EXPECT_TRUE(fs::exists(root / "tessivar-obj"));
  EXPECT_TRUE(RemoveTempFilesIn(root, "tessivar-obj"));
  EXPECT_FALSE(fs::exists(root / "tessivar-obj"));
}

TEST_F(Cleanup, SeveralPrefixesInOneWalkTakeUploadSpoolsToo) {
  file(root / "zuvo-a");
  file(root / "tessivar-upload-Ab12Cd");
  file(root / "tessivar-uploads-kept" / "x");  // another prefix: only the exact one is taken
  file(root / "keep");
  const std::string_view prefixes[] = {"zuvo-", "tessivar-upload-"};
  EXPECT_TRUE(RemoveTempFilesIn(root, prefixes));
  EXPECT_FALSE(fs::exists(root / "zuvo-a"));
  EXPECT_FALSE(fs::exists(root / "tessivar-upload-Ab12Cd"));
  EXPECT_TRUE(fs::exists(root / "tessivar-uploads-kept" / "x"));
  EXPECT_TRUE(fs::exists(root / "keep"));
}

TEST_F(Cleanup, NeverFollowsLinksOutOfTheTemporaryFolder) {
  const fs::path outside = base / "outside";
  file(outside / "zuvo-precious");
  file(outside / "keep");
  std::error_code ec;
  fs::create_directory_symlink(outside, root / "zuvo-link", ec);  // matching link: the link goes
  // The C++ library of the Windows cross build makes no symbolic links.
  if (ec == std::errc::function_not_supported) GTEST_SKIP() << "no symbolic links: " << ec.message();
  ASSERT_FALSE(ec) << ec.message();
  fs::create_directory_symlink(outside, root / "a-link");     // other link: not walked into
  file(root / "zuvo-real" / "x");
  fs::create_directory_symlink(outside, root / "zuvo-real" / "inner-link");

  EXPECT_TRUE(RemoveTempFilesIn(root, "zuvo-"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "zuvo-link")));
  EXPECT_FALSE(fs::exists(root / "zuvo-real"));
  EXPECT_TRUE(fs::exists(fs::symlink_status(root / "a-link")));
  EXPECT_TRUE(fs::exists(outside / "zuvo-precious"));
  EXPECT_TRUE(fs::exists(outside / "keep"));
}

TEST_F(Cleanup, TheRootItselfIsNeverRemoved) {
  const fs::path odd = base / "zuvo-root";
  file(odd / "zuvo-a");
  file(odd / "b");
  EXPECT_TRUE(RemoveTempFilesIn(odd, "zuvo-"));
  EXPECT_TRUE(fs::exists(odd / "b"));
  EXPECT_FALSE(fs::exists(odd / "zuvo-a"));
}

// Permission bits and TMPDIR are the POSIX systems' own; Windows has its own temporary-folder
// test in tests/windows.
#ifndef _WIN32
TEST_F(Cleanup, AFolderThatCannotBeListedEndsTheWalk) {
  if (::geteuid() == 0) GTEST_SKIP() << "root lists every folder";
  file(root / "b-locked" / "zuvo-inside");
  file(root / "c" / "zuvo-after");
  file(root / "a" / "zuvo-before");
  fs::permissions(root / "b-locked", fs::perms::none);
  EXPECT_FALSE(RemoveTempFilesIn(root, "zuvo-"));
  EXPECT_FALSE(fs::exists(root / "a" / "zuvo-before"));
  EXPECT_TRUE(fs::exists(root / "c" / "zuvo-after"));
}

TEST(TempDir, FollowsTMPDIR) {
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", "/some/where", 1);
  EXPECT_EQ(TempDir(), fs::path("/some/where"));
  ::setenv("TMPDIR", "", 1);
  EXPECT_EQ(TempDir(), fs::path("/tmp"));
  if (old)
    ::setenv("TMPDIR", saved.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}
#endif

}  // namespace
}  // namespace tessivar::setup
