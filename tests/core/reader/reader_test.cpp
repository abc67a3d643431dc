/*
 * Exercises byte conversion, buffered reading, batched writing and reading across shared string
 * parts. Expected content is written to a temporary folder or kept in memory, read back in pieces
 * and compared with the source string. Calls on one reader share its position, so their order
 * matters: a peek leaves the position alone, while lines and full reads move it on.
 */
#include "core/reader/reader.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "../../common/temp_dir.hpp"

namespace tessivar::reader {
namespace {

// A file holding content in the test's folder.
std::string TempFile(const testing::TempFolder& folder, const std::string& content) {
  const std::string path = folder.file("data");
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

TEST(Reader, ByteHelpers) {
  const unsigned char b[4] = {0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(BytesToUInt32(b), 0x12345678u);
  EXPECT_EQ(UInt32ToStr(0x12345678u), std::string("\x78\x56\x34\x12", 4));
  // The explicit length 4 matters: without it the string would end at the first zero byte. 1.0f is
  // 0x3f800000, stored lowest byte first.
  EXPECT_EQ(Float32ToStr(1.0f), std::string("\x00\x00\x80\x3f", 4));
  EXPECT_EQ(BytesToFloat32(Float32ToStr(-2.5f).data()), -2.5f);
}

TEST(Reader, FileReaderReadsAndReportsMissingFiles) {
  std::string content(10000, 'x');
  // Three line endings are covered: a bare newline, a carriage return plus newline, and none at
  // all.
  content += "\nline two\r\nlast";
  const testing::TempFolder folder;
  const std::string path = TempFile(folder, content);
  auto f = FileReader(path);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->size, int64_t(content.size()));
  auto peek = f->reader->Peek(3);
  ASSERT_TRUE(peek);
  EXPECT_EQ(*peek, "xxx");
  std::string line;
  // The star unwraps the result and leaves the bool, which says whether a line was read; an
  // unterminated last line still counts as one.
  ASSERT_TRUE(*f->reader->ReadLine(line));
  EXPECT_EQ(line, std::string(10000, 'x'));
  ASSERT_TRUE(*f->reader->ReadLine(line));
  EXPECT_EQ(line, "line two");
  ASSERT_TRUE(*f->reader->ReadLine(line));
  EXPECT_EQ(line, "last");
  EXPECT_FALSE(*f->reader->ReadLine(line));

  auto missing = FileReader("/nonexistent/model.stl");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message().rfind("error opening file for reader ", 0), 0u);
  EXPECT_TRUE(missing.error().HasCode(ENOENT));
}

TEST(Reader, ReadFullAndLargeReads) {
  std::string content;
  for (int i = 0; i < 20000; ++i) content += char('a' + i % 26);
  const testing::TempFolder folder;
  const std::string path = TempFile(folder, content);
  auto f = FileReader(path);
  ASSERT_TRUE(f);
  std::string head(10, '\0'), big(15000, '\0');
  ASSERT_TRUE(f->reader->ReadFull(head.data(), head.size()));
  ASSERT_TRUE(f->reader->ReadFull(big.data(), big.size()));
  EXPECT_EQ(head + big, content.substr(0, 15010));
  // 20000 - 15010 leaves 4990 bytes, so a request for 10000 must fail rather than return a short
  // count.
  std::string rest(10000, '\0');
  auto st = f->reader->ReadFull(rest.data(), rest.size());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "unexpected EOF");
}

TEST(Reader, BufReaderOverBytes) {
  std::string content = "first\r\nsecond\nlast";
  for (int i = 0; i < 9000; ++i) content += char('a' + i % 26);
  auto r = BufReader::FromBytes(content, 16);
  auto p = r.Peek(5);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, "first");
  std::string line;
  ASSERT_TRUE(*r.ReadLine(line));
  EXPECT_EQ(line, "first");
  ASSERT_TRUE(*r.ReadLine(line));
  EXPECT_EQ(line, "second");
  // 14 is the two consumed lines with their endings: "first\r\n" is 7 bytes and "second\n" is 7.
  std::string rest(content.size() - 14, '\0');
  ASSERT_TRUE(r.ReadFull(rest.data(), rest.size()));  // large reads bypass the buffer
  EXPECT_EQ(rest, content.substr(14));
  EXPECT_FALSE(*r.ReadLine(line));
  // Read reports the end as success with a count of 0, unlike ReadFull, which makes it an error.
  auto end = r.Read(rest.data(), 1);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, 0u);
}

TEST(Reader, BufWriterBatchesAndSticksToErrors) {
  std::vector<size_t> writes;
  std::string out;
  BufWriter w(
      [&](const char* p, size_t n) {
        writes.push_back(n);
        out.append(p, n);
        return Ok();
      },
      8);
  w.Write("abc");
  w.Write("defgh");  // fills the buffer: one write of 8
  w.Write(std::string(20, 'z'));  // larger than the buffer with an empty buffer: direct
  ASSERT_TRUE(w.Flush());
  EXPECT_EQ(out, "abcdefgh" + std::string(20, 'z'));
  // Flush adds no third entry, because nothing is pending after the direct write.
  EXPECT_EQ(writes, (std::vector<size_t>{8, 20}));

  int calls = 0;
  BufWriter bad([&](const char*, size_t) { ++calls; return Status(Error("disk gone")); }, 4);
  // Eight bytes exceed the capacity of 4, so the sink is called and fails here; the error is kept,
  // and the next Write and Flush must not call the sink again.
  bad.Write("12345678");
  bad.Write("more");
  auto st = bad.Flush();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "disk gone");
  EXPECT_EQ(calls, 1);
}

TEST(Reader, PartsReader) {
  PartsReader r({std::make_shared<const std::string>("ab"), std::make_shared<const std::string>(""),
                 std::make_shared<const std::string>("cdef")});
  EXPECT_EQ(r.Size(), 6u);
  char buf[3];
  // Three bytes take "ab", pass over the empty part and take "c" from the next one.
  EXPECT_EQ(*r.Read(buf, 3), 3u);
  EXPECT_EQ(std::string(buf, 3), "abc");
  EXPECT_EQ(*r.ReadAll(), "def");
  EXPECT_EQ(*r.Read(buf, 3), 0u);
}

TEST(Reader, RecordCopiesKeepTheFile) {
  Reader a;
  a.File = "model.stl";
  a.FileSize = 84;
  Reader b = a;
  EXPECT_EQ(b.FilePath(), "model.stl");
  EXPECT_EQ(b.FileSize, 84);
}

}  // namespace
}  // namespace tessivar::reader
