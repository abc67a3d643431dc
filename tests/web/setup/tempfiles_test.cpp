#include "web/setup/tempfiles.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>

#include "../../common/temp_dir.hpp"
#include "../../common/wait_until.hpp"
#include "web/setup/instance.hpp"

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

TEST_F(Cleanup, TakesOnlyTheTemporaryFoldersOwnEntriesByPrefixOrExactName) {
  file(root / "zuvo-slicer1" / "1.png");
  file(root / "zuvo-slicer1" / "deep" / "options.json");
  file(root / "zuvo-plate.stl");
  file(root / "tessivar-obj" / "object-store.json");
  file(root / "tessivar-upload-Ab12Cd");
  // Other programs' files that only look like ours: nested, or a longer name than the store's.
  file(root / "app" / "cache" / "zuvo-notes.txt");
  file(root / "unrelated" / "nested" / "zuvo-x" / "y");
  file(root / "tessivar-object-cache.db");
  file(root / "tessivar-obj2" / "z");
  file(root / "Zuvo-case");
  file(root / "ZUVO-case2");
  file(root / "zzz" / "keep");

  const std::string_view prefixes[] = {"zuvo-", "tessivar-upload-"};
  const std::string_view names[] = {"tessivar-obj"};
  EXPECT_TRUE(RemoveTempFilesIn(root, prefixes, names));
  for (const char* gone : {"zuvo-slicer1", "zuvo-plate.stl", "tessivar-obj", "tessivar-upload-Ab12Cd"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / gone))) << gone;
  for (const char* kept : {"app/cache/zuvo-notes.txt", "unrelated/nested/zuvo-x/y", "tessivar-object-cache.db",
                           "tessivar-obj2/z", "Zuvo-case", "ZUVO-case2", "zzz/keep"})
    EXPECT_TRUE(fs::exists(root / kept)) << kept;
}

// Makes path's parent known to be older: waits until an entry made now is younger than every
// entry made so far in root (the file system's clock has moved on).
void waitForNewerClock(const fs::path& root) {
  int64_t newest = 0;
  for (const auto& e : fs::directory_iterator(root))
    if (auto b = BornAt(e.path())) newest = std::max(newest, *b);
  int n = 0;
  ASSERT_TRUE(testing::WaitUntil([&] {
    // A new name each time: a name made again soon after its removal may get the old time.
    const fs::path probe = root / ("clock-probe-" + std::to_string(n++));
    std::ofstream(probe) << "x";
    const auto b = BornAt(probe);
    fs::remove(probe);
    return b && *b > newest;
  }));
}

TEST_F(Cleanup, KeepsWhatARunningInstanceMayOwnAndTakesStaleEntries) {
  // What a killed run left: its store, job folders, upload spools and its mark (nobody holds it;
  // a process id that no process has).
  file(root / "tessivar-obj" / "OLD-UUID");
  file(root / "zuvo-old-job" / "1.png");
  file(root / "tessivar-upload-old");
  file(root / "tessivar-live-2147483646-1");
  file(root / "app" / "cache" / "zuvo-notes.txt");
  file(root / "tessivar-object-cache.db");
  waitForNewerClock(root);
  // Then another instance started (it holds its mark) and made its store and a job folder.
  Result<HeldFile> other = CreateHeld(root / "tessivar-live-1-42");
  ASSERT_TRUE(other) << other.error().what();
  fs::remove_all(root / "tessivar-obj");  // the other instance's start took the old store...
  file(root / "tessivar-obj" / "LIVE-UUID");  // ...and made its own
  file(root / "zuvo-live-job" / "1.png");
  file(root / "tessivar-upload-live");

  const std::string_view prefixes[] = {"zuvo-", "tessivar-upload-"};
  const std::string_view names[] = {"tessivar-obj"};
  EXPECT_TRUE(RemoveTempFilesIn(root, prefixes, names));
  EXPECT_FALSE(fs::exists(root / "zuvo-old-job"));
  EXPECT_FALSE(fs::exists(root / "tessivar-upload-old"));
  EXPECT_FALSE(fs::exists(root / "tessivar-live-2147483646-1"));
  EXPECT_TRUE(fs::exists(root / "tessivar-obj" / "LIVE-UUID"));
  EXPECT_TRUE(fs::exists(root / "zuvo-live-job" / "1.png"));
  EXPECT_TRUE(fs::exists(root / "tessivar-upload-live"));
  EXPECT_TRUE(fs::exists(root / "tessivar-live-1-42"));
  EXPECT_TRUE(fs::exists(root / "app" / "cache" / "zuvo-notes.txt"));
  EXPECT_TRUE(fs::exists(root / "tessivar-object-cache.db"));

  // Once that instance has ended, its leftovers are stale for the next start.
  other = HeldFile();
  EXPECT_TRUE(RemoveTempFilesIn(root, prefixes, names));
  EXPECT_FALSE(fs::exists(root / "tessivar-obj"));
  EXPECT_FALSE(fs::exists(root / "zuvo-live-job"));
  EXPECT_FALSE(fs::exists(root / "tessivar-upload-live"));
#ifndef _WIN32
  // Its mark names process 1, which runs: a mark is made a moment before it is locked, so only
  // a mark of a process that is gone is taken.
  EXPECT_TRUE(fs::exists(root / "tessivar-live-1-42"));
#endif
}

TEST_F(Cleanup, ThisProcesssOwnMarkKeepsWhatItMadeAfterItsStart) {
  file(root / "zuvo-before");
  waitForNewerClock(root);
  ASSERT_TRUE(HoldInstanceMark(root));
  ASSERT_TRUE(HoldInstanceMark(root));  // once a root
  file(root / "zuvo-mine");
  EXPECT_TRUE(RemoveTempFilesIn(root, "zuvo-"));
  EXPECT_FALSE(fs::exists(root / "zuvo-before"));
  EXPECT_TRUE(fs::exists(root / "zuvo-mine"));
  size_t marks = 0;
  for (const auto& e : fs::directory_iterator(root))
    if (e.path().filename().string().starts_with(kInstancePrefix)) {
      ++marks;
      EXPECT_TRUE(IsHeld(e.path()));
    }
  EXPECT_EQ(marks, 1u);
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

// Permission bits, process ids and TMPDIR are the POSIX systems' own; Windows has its own
// temporary-folder test in tests/windows.
#ifndef _WIN32
TEST_F(Cleanup, OtherProgramsFoldersAreNeverListedAndARootThatCannotBeFailsAtOnce) {
  if (::geteuid() == 0) GTEST_SKIP() << "root lists every folder";
  file(root / "b-locked" / "zuvo-inside");
  file(root / "zuvo-after");
  fs::permissions(root / "b-locked", fs::perms::none);
  EXPECT_TRUE(RemoveTempFilesIn(root, "zuvo-"));
  EXPECT_FALSE(fs::exists(root / "zuvo-after"));

  file(root / "zuvo-again");
  fs::permissions(root, fs::perms::owner_write | fs::perms::owner_exec);
  EXPECT_FALSE(RemoveTempFilesIn(root, "zuvo-"));
  fs::permissions(root, fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(root / "zuvo-again"));
}

TEST_F(Cleanup, StaleSiblingsOfInterruptedWritesGoWhenTheirWriterIsGone) {
  const fs::path db = base / "db";
  file(db / "printers.json");
  file(db / ".printers.json.tmp2147483646_0");  // a process that does not run
  file(db / (".printers.json.tmp" + std::to_string(::getpid()) + "_3"));  // a write under way
  file(db / ".printers.json.tmpx_1");   // not the writer's pattern
  file(db / ".printers.json.tmp12_");   // nor this
  file(db / "printers.json.tmp5_1");    // nor a visible name
  file(db / "sub" / ".a.tmp2147483646_0");  // nested: not looked at
  fs::create_directories(db / ".dir.tmp2147483646_0");  // a folder: not the writer's
  EXPECT_TRUE(RemoveStaleWrites(db));
  EXPECT_FALSE(fs::exists(db / ".printers.json.tmp2147483646_0"));
  for (const std::string& kept : std::vector<std::string>{"printers.json", ".printers.json.tmp" + std::to_string(::getpid()) + "_3",
                                 ".printers.json.tmpx_1", ".printers.json.tmp12_", "printers.json.tmp5_1",
                                 "sub/.a.tmp2147483646_0", ".dir.tmp2147483646_0"})
    EXPECT_TRUE(fs::exists(db / kept)) << kept;
  EXPECT_TRUE(RemoveStaleWrites(base / "missing"));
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
