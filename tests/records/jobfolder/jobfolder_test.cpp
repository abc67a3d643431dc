#include "records/jobfolder/jobfolder.hpp"

#include <gtest/gtest.h>

#include "../../common/temp_dir.hpp"

namespace tessivar::jobfolder {
namespace {

namespace fs = std::filesystem;

class JobFolders : public testing::TempDirTest {};

TEST_F(JobFolders, OnlyRegisteredFoldersAndWhatLiesInThem) {
  fs::create_directories(dir / "zuvo-a" / "inner");
  fs::create_directories(dir / "zuvo-ab");
  fs::create_directory_symlink(dir / "zuvo-a", dir / "alias");
  EXPECT_FALSE(Registered(dir / "zuvo-a"));
  Register(dir / "zuvo-a" / ".." / "zuvo-a");
  EXPECT_TRUE(Registered(dir / "zuvo-a"));
  EXPECT_TRUE(Registered(dir / "alias"));  // the same folder, by its canonical path
  EXPECT_FALSE(Registered(dir / "zuvo-ab"));
  EXPECT_FALSE(Registered(dir / "zuvo-a" / "inner"));

  const fs::path a = fs::canonical(dir / "zuvo-a");
  EXPECT_TRUE(Contains(a / "1.png"));
  EXPECT_TRUE(Contains(a / "inner" / "x"));
  EXPECT_FALSE(Contains(a));  // the folder itself is not inside it
  EXPECT_FALSE(Contains(fs::canonical(dir / "zuvo-ab") / "1.png"));  // a name that only begins alike

  Forget(dir / "zuvo-a");
  EXPECT_FALSE(Registered(dir / "zuvo-a"));
  EXPECT_FALSE(Contains(a / "1.png"));
  Register(dir / "missing");  // nothing there: nothing registered
  EXPECT_FALSE(Registered(dir / "missing"));
}

TEST_F(JobFolders, TheSlicingsTemporaryOutputIsRegistered) {
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", dir.c_str(), 1);
  const auto made = MakeTemporary();
  const auto other = MakeTemporary();
  if (old) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");
  ASSERT_TRUE(made) << made.error().Message();
  ASSERT_TRUE(other) << other.error().Message();
  EXPECT_NE(*made, *other);
  EXPECT_NE(made->find("zuvo-slicer"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(*made));
  EXPECT_EQ(fs::status(*made).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::canonical(*made).parent_path(), fs::canonical(dir));
  EXPECT_TRUE(Registered(*made));
  // The folder it was made in is not one that was made here.
  EXPECT_FALSE(Registered(dir));
}

}  // namespace
}  // namespace tessivar::jobfolder
