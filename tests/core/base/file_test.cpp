/*
 * Checks whole-file reads, atomic writes and reads at an offset on real files, in a folder made
 * fresh for each test. Contents go out through WriteFileAtomic and come back through ReadFile or
 * ReadFileAt. Failures are matched by how the message starts and by the system's error code, so
 * the system's own wording stays free.
 */
#include "core/base/file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "core/os/os.hpp"

#include "../../common/temp_dir.hpp"

namespace tessivar {
namespace {

namespace fs = std::filesystem;

class FileTest : public testing::TempDirTest {
 protected:
  std::string p(const char* name) const { return file(name); }
  // Counts the folder's direct entries only, so a leftover beside the target shows up as one more.
  size_t entries() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), {}));
  }
};

TEST_F(FileTest, WriteAtomicThenReadBack) {
  // Larger than one read, with a zero byte inside.
  std::string big(200000, 'a');
  big[100] = '\0';
  ASSERT_TRUE(WriteFileAtomic(p("f"), big));
  auto back = ReadFile(p("f"));
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, big);

#ifndef _WIN32  // Windows keeps no permission bits but the read-only one
  ::chmod(p("f").c_str(), 0640);
#endif
  // Replaces an existing file: the 200000 old bytes must go while the 0640 mode stays. The
  // fallback "x" keeps a failed read from passing as empty.
  ASSERT_TRUE(WriteFileAtomic(p("f"), ""));
  EXPECT_EQ(ReadFile(p("f")).value_or("x"), "");
#ifndef _WIN32
  EXPECT_EQ(fs::status(p("f")).permissions(), static_cast<fs::perms>(0640));
#endif
  EXPECT_EQ(entries(), 1u);  // no temporary file left

  // A relative path in the working folder.
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  const Status rel = WriteFileAtomic("rel", "r");
  // The working folder is shared by the whole process, so it is restored before the ASSERT, which
  // may leave the test early.
  fs::current_path(old);
  ASSERT_TRUE(rel) << rel.error().Message();
  EXPECT_EQ(ReadFile(p("rel")).value_or(""), "r");
}

TEST_F(FileTest, ErrorsNameThePathAndKeepTheCode) {
  auto missing = ReadFile(p("none"));
  ASSERT_FALSE(missing);
  // rfind from position 0 can match only at the start, so 0 means the message has this prefix.
  EXPECT_EQ(missing.error().Message().rfind("open " + p("none") + ": ", 0), 0u);
  EXPECT_TRUE(missing.error().HasCode(ENOENT));
  EXPECT_EQ(missing.error().Kind(), ErrorKind::kNotFound);

  auto folder = ReadFile(dir.string());
  ASSERT_FALSE(folder);
#ifdef _WIN32
  const char* step = "open ";  // a folder cannot be opened as a file there
#else
  const char* step = "read ";
#endif
  EXPECT_EQ(folder.error().Message().rfind(step + dir.string() + ": ", 0), 0u);

  const Status s = WriteFileAtomic(p("no/such"), "x");
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().HasCode(ENOENT));
  // Neither the absent parent "no" nor a temporary file was created.
  EXPECT_EQ(entries(), 0u);

  const Status w = WriteAll(-1, "x", 1, "nowhere");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Message().rfind("write nowhere: ", 0), 0u);
  EXPECT_TRUE(w.error().HasCode(EBADF));
}

TEST_F(FileTest, ReadAtAnOffsetStopsAtTheEnd) {
  ASSERT_TRUE(WriteFileAtomic(p("f"), "0123456789"));
  auto opened = os::OpenFile(p("f"), os::Open::kRead);
  ASSERT_TRUE(opened);
  const int fd = opened->Fd();
  struct Case {
    uint64_t offset;
    size_t n;
    // From offset 7 of 10 bytes only 3 remain, giving "789"; at or past the end the read succeeds
    // with nothing.
    std::string want;
  } cases[] = {{0, 4, "0123"}, {7, 10, "789"}, {10, 5, ""}, {1000, 3, ""}, {3, 0, ""}};
  for (const Case& c : cases) {
    auto got = ReadFileAt(fd, c.offset, c.n, "f");
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.offset << " + " << c.n;
  }
  char buf[4];
  auto n = ReadFileAt(fd, 8, buf, sizeof buf, "f");
  ASSERT_TRUE(n);
  // Only 2 of the buffer's 4 bytes were filled, so the count sets the length.
  EXPECT_EQ(std::string(buf, *n), "89");
  ASSERT_TRUE(opened->Close());

  auto bad = ReadFileAt(-1, 0, 1, "nowhere");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message().rfind("read nowhere: ", 0), 0u);
  EXPECT_TRUE(bad.error().HasCode(EBADF));
}

}  // namespace
}  // namespace tessivar
