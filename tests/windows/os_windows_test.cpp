// The Windows file and folder calls: the same numbers as on Linux for the same failures,
// atomic replacement of a file that is open elsewhere, long paths, device names and mapped
// files.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "../common/temp_dir.hpp"
#include "core/base/file.hpp"
#include "core/base/mapped.hpp"
#include "core/os/os.hpp"

namespace tessivar::os {
namespace {

namespace fs = std::filesystem;

class WindowsOs : public testing::TempDirTest {
 protected:
  void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  std::string content(const std::string& path) {
    auto r = tessivar::ReadFile(path);
    return r ? *r : "<" + r.error().Message() + ">";
  }
};

TEST_F(WindowsOs, OpenHonoursItsFlagsAndFailsWithTheSystemNumber) {
  struct Case {
    const char* name;
    Open how;
    int err;            // 0: opens
    const char* after;  // the file's content afterwards
  } cases[] = {
      {"old", Open::kRead, 0, "12345"},
      {"old", Open::kWrite | Open::kTruncate, 0, ""},
      {"old", Open::kWrite | Open::kCreate, 0, "12345"},
      {"old", Open::kWrite | Open::kCreate | Open::kTruncate, 0, ""},
      {"old", Open::kWrite | Open::kCreate | Open::kExclusive, EEXIST, "12345"},
      {"missing", Open::kRead, ENOENT, nullptr},
      {"no/such/folder", Open::kWrite | Open::kCreate, ENOENT, nullptr},
      {"new", Open::kReadWrite | Open::kCreate | Open::kExclusive, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(file("old"), "12345");
    std::error_code ec;
    fs::remove(file("new"), ec);
    auto f = OpenFile(file(c.name), c.how, 0640);
    if (c.err) {
      ASSERT_FALSE(f);
      EXPECT_EQ(f.error().Code(), c.err);
      EXPECT_EQ(f.error().Message(), std::strerror(c.err));
    } else {
      ASSERT_TRUE(f) << f.error().Message();
      // Not inherited by child processes.
      DWORD flags = 0;
      ASSERT_TRUE(GetHandleInformation(HANDLE(_get_osfhandle(f->Fd())), &flags));
      EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
      EXPECT_TRUE(f->Close());
      EXPECT_TRUE(f->Close());  // a second close is a no-op
    }
    if (c.after) {
      EXPECT_EQ(content(file(c.name)), c.after);
    }
  }
  EXPECT_EQ(OpenFile(dir.string(), Open::kRead).error().Code(), EISDIR);
}

TEST_F(WindowsOs, ReadAtLeavesThePositionAlone) {
  auto f = OpenFile(file("f"), Open::kReadWrite | Open::kCreate | Open::kTruncate);
  ASSERT_TRUE(f);
  ASSERT_EQ(Write(f->Fd(), "hello world", 11).value_or(0), 11u);
  ASSERT_TRUE(Seek(f->Fd(), 0));
  char buf[16] = {};
  struct Case {
    uint64_t offset;
    const char* want;
  } cases[] = {{6, "world"}, {0, "hello world"}, {11, ""}, {100, ""}};
  for (const Case& c : cases) {
    auto at = ReadAt(f->Fd(), c.offset, buf, sizeof buf);
    ASSERT_TRUE(at) << at.error().Message();
    EXPECT_EQ(std::string(buf, *at), c.want) << c.offset;
  }
  auto r = Read(f->Fd(), buf, 5);  // still at the start
  ASSERT_TRUE(r);
  EXPECT_EQ(std::string(buf, *r), "hello");
  EXPECT_EQ(SeekEnd(f->Fd()).value_or(0), 11u);
  EXPECT_TRUE(Sync(f->Fd()));

  const int fd = f->Fd();
  ASSERT_TRUE(f->Close());
  EXPECT_EQ(ReadAt(fd, 0, buf, 1).error().Code(), EBADF);
  EXPECT_EQ(StatOf(fd).error().Code(), EBADF);
}

TEST_F(WindowsOs, StatTellsKindsSizesTimesAndTheReadOnlyBit) {
  put(file("f"), "abc");
  ASSERT_TRUE(MakeFolder(file("d"), 0700));
  auto f = Stat(file("f"));
  ASSERT_TRUE(f) << f.error().Message();
  EXPECT_EQ(f->kind, Kind::kFile);
  EXPECT_EQ(f->size, 3u);
  EXPECT_EQ(f->mode & 0777, 0666u);
  EXPECT_GT(f->mtime, 1500000000);  // seconds since 1970, not since 1601
  EXPECT_EQ(LinkStat(file("f"))->kind, Kind::kFile);
  EXPECT_EQ(Stat(file("d"))->kind, Kind::kFolder);
  EXPECT_EQ(Stat(file("none")).error().Code(), ENOENT);
  EXPECT_EQ(Stat(file("none/deeper")).error().Code(), ENOENT);

  ASSERT_TRUE(SetMode(file("f"), 0444));
  struct Writable {  // read-only files would stop the folder's removal
    std::string a, b;
    ~Writable() { (void)SetMode(a, 0644), (void)SetMode(b, 0644); }
  } writable{file("f"), file("ro")};
  EXPECT_EQ(Stat(file("f"))->mode & 0777, 0444u);
  ASSERT_TRUE(SetMode(file("f"), 0644));
  auto o = OpenFile(file("f"), Open::kWrite);
  ASSERT_TRUE(o) << o.error().Message();
  EXPECT_EQ(StatOf(o->Fd())->size, 3u);
  // A file made without the owner's write bit is read-only.
  ASSERT_TRUE(OpenFile(file("ro"), Open::kWrite | Open::kCreate, 0444));
  EXPECT_EQ(Stat(file("ro"))->mode & 0222, 0u);
}

TEST_F(WindowsOs, RenameReplacesAnExistingFile) {
  put(file("target"), "old");
  put(file("other"), "x");
  ASSERT_TRUE(WriteFileAtomic(file("target"), "new content"));
  EXPECT_EQ(content(file("target")), "new content");
  ASSERT_TRUE(Rename(file("other"), file("target")));
  EXPECT_EQ(content(file("target")), "x");
  EXPECT_EQ(Rename(file("other"), file("target")).error().Code(), ENOENT);
  EXPECT_EQ(ListFolder(dir.string()).value_or(std::vector<std::string>{}),
            std::vector<std::string>{"target"});  // no temporary file left

  // A reader holds the target while it is replaced, as a served file may be. Windows 10 on
  // NTFS replaces the name at once; older systems and Wine refuse while the file is open.
  auto reader = OpenFile(file("target"), Open::kRead);
  ASSERT_TRUE(reader);
  const Status s = WriteFileAtomic(file("target"), "newer");
  if (!s && s.error().HasCode(EACCES)) {
    EXPECT_EQ(content(file("target")), "x");  // left as it was
    EXPECT_EQ(ListFolder(dir.string()).value_or(std::vector<std::string>{}), std::vector<std::string>{"target"});
    GTEST_SKIP() << "this system does not rename over an open file: " << s.error().Message();
  }
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(content(file("target")), "newer");
  char buf[8];
  EXPECT_EQ(std::string(buf, Read(reader->Fd(), buf, sizeof buf).value_or(0)), "x");  // the old file lives on
}

TEST_F(WindowsOs, FolderCallsAndTemporaryNames) {
  ASSERT_TRUE(MakeFolder(file("d"), 0700));
  EXPECT_EQ(MakeFolder(file("d"), 0700).error().Code(), EEXIST);
  put(file("d/a"), "1");
  put(file("d/b"), "2");
  auto names = ListFolder(file("d"));
  ASSERT_TRUE(names);
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"a", "b"}));
  auto missing = ListFolder(file("none"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "open " + file("none") + ": " + std::strerror(ENOENT));
  ASSERT_TRUE(Remove(file("d/b")));
  EXPECT_EQ(Remove(file("d/b")).error().Code(), ENOENT);

  auto t = MakeTempFolder(file("t-XXXXXX"));
  ASSERT_TRUE(t) << t.error().Message();
  EXPECT_NE(*t, file("t-XXXXXX"));
  EXPECT_EQ(Stat(*t)->kind, Kind::kFolder);
  auto tf = MakeTempFile(file("f-XXXXXX.uvj"), 4);
  ASSERT_TRUE(tf) << tf.error().Message();
  EXPECT_EQ(tf->second.size(), file("f-XXXXXX.uvj").size());
  EXPECT_EQ(tf->second.substr(tf->second.size() - 4), ".uvj");
  EXPECT_FALSE(MakeTempFolder(file("none/t-XXXXXX")));
  EXPECT_EQ(ProcessId(), int(GetCurrentProcessId()));
  EXPECT_GE(AffinityProcessors(), 1);
  EXPECT_FALSE(StackFrames(3).empty());
}

TEST_F(WindowsOs, NamesInUtf8AndPathsPastTheOldLimit) {
  // Non-ASCII names reach the system as they are, not through the code page.
  const std::string name = dir.string() + "\\gr\xc3\xbc\xc3\x9f \xe6\x97\xa5\xe6\x9c\xac.txt";
  ASSERT_TRUE(WriteFileAtomic(name, "u"));
  EXPECT_EQ(content(name), "u");
  WIN32_FIND_DATAW found;
  const HANDLE h = FindFirstFileW((dir.wstring() + L"\\gr\u00fc\u00df \u65e5\u672c.txt").c_str(), &found);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);  // the name the system shows
  if (h != INVALID_HANDLE_VALUE) FindClose(h);
  EXPECT_EQ(OpenFile(dir.string() + "\\bad\xff", Open::kWrite | Open::kCreate).error().Code(), EINVAL);

  // A folder chain of more than 260 characters, every call through it.
  std::string deep = dir.string();
  for (int i = 0; deep.size() < 300; ++i) {
    deep += "\\" + std::string(40, char('a' + i));
    ASSERT_TRUE(MakeFolder(deep, 0700)) << deep.size();
  }
  const std::string f = deep + "\\file.bin";
  ASSERT_GT(f.size(), 300u);
  ASSERT_TRUE(WriteFileAtomic(f, "deep"));
  EXPECT_EQ(content(f), "deep");
  EXPECT_EQ(Stat(f).value_or(Info{}).size, 4u);
  {
    auto m = MappedFile::Open(f);
    ASSERT_TRUE(m) << m.error().Message();
    EXPECT_EQ(m->Bytes(), "deep");
  }
  EXPECT_EQ(ListFolder(deep).value_or(std::vector<std::string>{}), std::vector<std::string>{"file.bin"});
  ASSERT_TRUE(Rename(f, deep + "\\moved.bin"));
  EXPECT_TRUE(Remove(deep + "\\moved.bin"));
  // Forward slashes too, as portable code joins paths with them.
  std::string slashed = deep;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  ASSERT_TRUE(WriteFileAtomic(slashed + "/s", "s"));
  EXPECT_EQ(content(deep + "\\s"), "s");
  EXPECT_TRUE(Remove(deep + "\\s"));
  // The test folder's removal cannot take such paths: the chain goes here, as far as it can.
  while (deep.size() > dir.string().size()) {
    RemoveDirectoryW((L"\\\\?\\" + fs::path(deep).wstring()).c_str());
    deep.resize(deep.rfind('\\'));
  }
}

TEST_F(WindowsOs, DeviceNamesAreRefusedForNewFilesAndFolders) {
  for (const char* n : {"CON", "nul", "Aux.txt", "com1", "LPT9.log", "prn .stl", "NUL."}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(OpenFile(file(n), Open::kWrite | Open::kCreate).error().Code(), EINVAL);
    EXPECT_EQ(MakeFolder(file(n), 0700).error().Code(), EINVAL);
    EXPECT_FALSE(WriteFileAtomic(file(n), "x"));
  }
  put(file("a"), "a");
  EXPECT_EQ(Rename(file("a"), file("con.json")).error().Code(), EINVAL);
  EXPECT_EQ(content(file("a")), "a");
  // Names that only look alike are ordinary.
  for (const char* n : {"console", "com10", "nul_x", "lpt0", "my con"}) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(WriteFileAtomic(file(n), n));
    EXPECT_EQ(content(file(n)), n);
  }
}

TEST_F(WindowsOs, MappedFileErrorsNameTheStep) {
  auto missing = MappedFile::Open(file("none"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "open " + file("none") + ": " + std::strerror(ENOENT));
  put(file("empty"), "");
  auto empty = MappedFile::Open(file("empty"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->Bytes().empty());
  // The file can be replaced and removed while it is mapped.
  put(file("m"), std::string("a\0b", 3));
  auto m = MappedFile::Open(file("m"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Bytes(), std::string("a\0b", 3));
  EXPECT_TRUE(Remove(file("m")));
}

TEST(WindowsCalendar, RoundTripsAndReadsInTheCLocale) {
  const std::time_t t = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
  const std::tm utc = UtcCalendar(t);
  EXPECT_EQ(utc.tm_year, 94);
  EXPECT_EQ(utc.tm_hour, 8);
  EXPECT_EQ(FromUtcCalendar(utc), t);
  std::tm read{};
  ASSERT_TRUE(ParseCalendar("Sun, 06 Nov 1994 08:49:37 GMT", "%a, %d %b %Y %H:%M:%S GMT", read));
  EXPECT_EQ(FromUtcCalendar(read), t);
  EXPECT_FALSE(ParseCalendar("Sun, 06 Nov 1994 08:49:37 GMT!", "%a, %d %b %Y %H:%M:%S GMT", read));
  EXPECT_EQ(ParseDoubleC("1e400"), HUGE_VAL);
  EXPECT_EQ(ParseDoubleC("2.5x"), 2.5);
}

}  // namespace
}  // namespace tessivar::os
