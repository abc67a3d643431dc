/*
 * Exercises file, folder and calendar calls against a real file system, with failures compared by
 * errno number and strerror text. The fixture prepares and inspects files through iostreams, a
 * route apart from the descriptor calls under test. Calls such as OpenFile and ReadAt return
 * either a value or an error, both held in one result. Steps inside one test build on each other:
 * the position of an open descriptor and the names in the folder carry over from step to step.
 */
#include "core/os/os.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "../../common/temp_dir.hpp"

namespace tessivar::os {
namespace {

namespace fs = std::filesystem;

class OsTest : public testing::TempDirTest {
 protected:
  void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  std::string content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The empty braces are the end-of-stream iterator, so the whole file is read; a file that
    // cannot be opened gives an empty string.
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

TEST_F(OsTest, OpenHonoursItsFlagsAndFailsWithTheSystemNumber) {
  put(file("old"), "12345");
  fs::create_symlink(file("old"), file("link"));
  struct Case {
    const char* name;
    Open how;
    int err;               // 0: opens
    const char* after;     // the file's content afterwards
  } cases[] = {
      {"old", Open::kRead, 0, "12345"},
      {"old", Open::kWrite | Open::kTruncate, 0, ""},
      {"old", Open::kWrite | Open::kCreate | Open::kExclusive, EEXIST, "12345"},
      {"link", Open::kRead | Open::kNoFollow, ELOOP, "12345"},
      {"missing", Open::kRead, ENOENT, nullptr},
      {"new", Open::kReadWrite | Open::kCreate | Open::kExclusive, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rewritten for each case, because the truncating case empties old and the exclusive one after
    // it expects 12345 again.
    put(file("old"), "12345");
    auto f = OpenFile(file(c.name), c.how, 0640);
    if (c.err) {
      ASSERT_FALSE(f);
      EXPECT_EQ(f.error().Code(), c.err);
      EXPECT_EQ(f.error().Message(), std::strerror(c.err));
      // Named puts a prefix before the text and keeps the number, so callers can still branch on
      // it.
      const Error named = Named("open x: ", f.error());
      EXPECT_EQ(named.Message(), std::string("open x: ") + std::strerror(c.err));
      EXPECT_TRUE(named.HasCode(c.err));
      // Only a missing file is told apart by its kind; the other numbers stay plain.
      EXPECT_EQ(named.Kind(), c.err == ENOENT ? ErrorKind::kNotFound : ErrorKind::kUnspecified);
    } else {
      ASSERT_TRUE(f) << f.error().Message();
      EXPECT_EQ(::fcntl(f->Fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);  // not inherited
      EXPECT_TRUE(f->Close());
      EXPECT_FALSE(f->IsOpen());
      EXPECT_TRUE(f->Close());  // a second close is a no-op
    }
    // Null marks the case that leaves no file to read; for link the stream follows the link and
    // finds the text of old.
    if (c.after) {
      EXPECT_EQ(content(file(c.name)), c.after);
    }
  }
  // umask can be read only by setting it, so it is set to 0 and restored at once. A mask of 077
  // turns the expected 0640 into 0600.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(unsigned(fs::status(file("new")).permissions()) & 0777u, 0640u & ~unsigned(mask));
}

TEST_F(OsTest, ReadsWritesAndPositions) {
  auto f = OpenFile(file("f"), Open::kReadWrite | Open::kCreate | Open::kTruncate);
  ASSERT_TRUE(f);
  auto w = Write(f->Fd(), "hello world", 11);
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, 11u);
  auto end = SeekEnd(f->Fd());
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, 11u);
  char buf[16] = {};
  auto at = ReadAt(f->Fd(), 6, buf, sizeof buf);  // short at the end, position untouched
  ASSERT_TRUE(at);
  EXPECT_EQ(std::string(buf, *at), "world");
  auto past = ReadAt(f->Fd(), 100, buf, sizeof buf);
  ASSERT_TRUE(past);
  EXPECT_EQ(*past, 0u);
  auto none = Read(f->Fd(), buf, sizeof buf);  // still at the end
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
  ASSERT_TRUE(Seek(f->Fd(), 0));
  auto r = Read(f->Fd(), buf, 5);
  ASSERT_TRUE(r);
  EXPECT_EQ(std::string(buf, *r), "hello");
  EXPECT_TRUE(Sync(f->Fd()));
  EXPECT_TRUE(SetMode(f->Fd(), 0600));

  // A closed descriptor fails with EBADF everywhere.
  const int fd = f->Fd();
  // The number was copied out beforehand because the calls below need it after the close. Nothing
  // may open a file in between: the system could hand out the same number again, and EBADF would
  // not come.
  ASSERT_TRUE(f->Close());
  EXPECT_EQ(Read(fd, buf, 1).error().Code(), EBADF);
  EXPECT_EQ(Write(fd, buf, 1).error().Code(), EBADF);
  EXPECT_EQ(StatOf(fd).error().Code(), EBADF);
}

TEST_F(OsTest, StatTellsKindsSizesModesAndOwner) {
  put(file("f"), "abc");
  // Set explicitly, since the mode a new stream file gets depends on the umask.
  ASSERT_TRUE(SetMode(file("f"), 0604));
  fs::create_symlink(file("f"), file("l"));
  fs::create_directory(file("d"));

  auto f = Stat(file("f"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, Kind::kFile);
  EXPECT_EQ(f->size, 3u);
  EXPECT_EQ(f->mode & 07777, 0604u);
  EXPECT_TRUE(S_ISREG(f->mode));
  EXPECT_EQ(f->owner, EffectiveUser());
  EXPECT_GT(f->mtime, 0);
  EXPECT_EQ(Stat(file("l"))->kind, Kind::kFile);  // followed
  EXPECT_EQ(LinkStat(file("l"))->kind, Kind::kLink);
  EXPECT_EQ(Stat(file("d"))->kind, Kind::kFolder);
  EXPECT_EQ(Stat(file("none")).error().Code(), ENOENT);
  auto o = OpenFile(file("f"), Open::kRead);
  ASSERT_TRUE(o);
  EXPECT_EQ(StatOf(o->Fd())->size, 3u);
}

TEST_F(OsTest, FolderAndNameCalls) {
  ASSERT_TRUE(MakeFolder(file("d"), 0700));
  EXPECT_EQ(MakeFolder(file("d"), 0700).error().Code(), EEXIST);
  put(file("d/a"), "1");
  put(file("d/b"), "2");
  auto names = ListFolder(file("d"));
  ASSERT_TRUE(names);
  // Sorted first, since the order in which a folder lists its names is unspecified.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"a", "b"}));
  auto missing = ListFolder(file("none"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "open " + file("none") + ": " + std::strerror(ENOENT));

  ASSERT_TRUE(Rename(file("d/a"), file("d/b")));  // replaces
  EXPECT_EQ(content(file("d/b")), "1");
  EXPECT_EQ(Rename(file("d/a"), file("d/c")).error().Code(), ENOENT);
  ASSERT_TRUE(Remove(file("d/b")));
  EXPECT_EQ(Remove(file("d/b")).error().Code(), ENOENT);
  SyncFolder(file("d"));
  SyncFolder(file("none"));  // ignored

  auto t = MakeTempFolder(file("t-XXXXXX"));
  ASSERT_TRUE(t);
  EXPECT_NE(*t, file("t-XXXXXX"));
  EXPECT_EQ(Stat(*t)->kind, Kind::kFolder);
  EXPECT_EQ(Stat(*t)->mode & 0777, 0700u);
  // The 4 is the length of .uvj: the X's before the suffix are replaced, while the suffix and the
  // total length stay.
  auto tf = MakeTempFile(file("f-XXXXXX.uvj"), 4);
  ASSERT_TRUE(tf);
  EXPECT_EQ(tf->second.size(), file("f-XXXXXX.uvj").size());
  EXPECT_EQ(tf->second.substr(tf->second.size() - 4), ".uvj");
  EXPECT_EQ(StatOf(tf->first.Fd())->mode & 0777, 0600u);
  EXPECT_FALSE(MakeTempFolder(file("none/t-XXXXXX")));
  EXPECT_GT(ProcessId(), 0);
  const auto frames = StackFrames(3);
  EXPECT_FALSE(frames.empty());
  EXPECT_LE(frames.size(), 3u);
}

TEST(OsCalendar, RoundTripsAndReadsWholeTextsOnly) {
  const std::time_t t = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
  const std::tm utc = UtcCalendar(t);
  // tm_year counts from 1900.
  EXPECT_EQ(utc.tm_year, 94);
  EXPECT_EQ(utc.tm_hour, 8);
  EXPECT_EQ(FromUtcCalendar(utc), t);
  const char* kFormat = "%a, %d %b %Y %H:%M:%S GMT";
  std::tm read{};
  ASSERT_TRUE(ParseCalendar("Sun, 06 Nov 1994 08:49:37 GMT", kFormat, read));
  EXPECT_EQ(FromUtcCalendar(read), t);
  std::tm more{};
  EXPECT_FALSE(ParseCalendar("Sun, 06 Nov 1994 08:49:37 GMT!", kFormat, more));
  EXPECT_FALSE(ParseCalendar("yesterday", kFormat, more));
  // 1e400 is beyond the range of a double and gives infinity. Trailing text merely ends the number
  // here, whereas ParseCalendar refuses a text it cannot use up.
  EXPECT_EQ(ParseDoubleC("1e400"), HUGE_VAL);
  EXPECT_EQ(ParseDoubleC("2.5x"), 2.5);
}

}  // namespace
}  // namespace tessivar::os
