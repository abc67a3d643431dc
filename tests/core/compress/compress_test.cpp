/*
 * Writes archives in two ways and reads them back with libzip and the unzip program, so an error
 * in the writer cannot be hidden by a matching reader. A storage is created, filled with members
 * from one or more threads and closed once; closing finishes the archive and is where late write
 * errors appear. The folder streamer instead yields archive bytes as they are read, and its
 * fixture saves them to a file for the same checks. Raw DEFLATE text and the lookup of member
 * names are tested on their own.
 */
#include "core/compress/compress.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "../../common/temp_dir.hpp"

namespace tessivar::compress {
namespace {

namespace fs = std::filesystem;

struct Member {
  std::string name;
  std::string data;
  zip_uint16_t method;
  zip_uint32_t attrs;
  time_t mtime;
  // Two members are equal on name and data alone; method, attributes and time do not take part.
  bool operator==(const Member& o) const { return name == o.name && data == o.data; }
};

// Reads every member with libzip, in archive order.
// Its consistency check refuses duplicate names, which a flattened folder may hold.
std::vector<Member> readZip(const std::string& path, bool check = true) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY | (check ? ZIP_CHECKCONS : 0), &err);
  EXPECT_NE(za, nullptr) << "libzip cannot open " << path << ": error " << err;
  std::vector<Member> out;
  // The expectation above does not stop the function, so a failed open has to leave here before za
  // is used.
  if (!za) return out;
  const zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    // The raw flag returns the name bytes as stored, without converting their encoding.
    EXPECT_EQ(zip_stat_index(za, i, ZIP_FL_ENC_RAW, &st), 0);
    // The name belongs to the open archive, so it is copied into the member before the archive is
    // discarded.
    Member m{st.name, "", st.comp_method, 0, st.mtime};
    zip_uint8_t opsys;
    zip_file_get_external_attributes(za, i, 0, &opsys, &m.attrs);
    zip_file_t* f = zip_fopen_index(za, i, 0);
    EXPECT_NE(f, nullptr) << st.name;
    if (f) {
      // Sized up front from the directory entry, so that one read can fill it; a short read then
      // shows in the returned count.
      m.data.resize(st.size);
      EXPECT_EQ(zip_fread(f, m.data.data(), st.size), static_cast<zip_int64_t>(st.size));
      zip_fclose(f);
    }
    out.push_back(std::move(m));
  }
  // Releases the archive without writing anything back.
  zip_discard(za);
  return out;
}

// The archive passes the independent unzip's CRC and structure test.
bool unzipTest(const std::string& path) {
  // True only for exit status 0, so a machine without unzip fails these checks too.
  return std::system(("unzip -tqq '" + path + "' >/dev/null 2>&1").c_str()) == 0;
}

std::vector<std::string> names(const std::vector<Member>& ms) {
  std::vector<std::string> out;
  for (auto& m : ms) out.push_back(m.name);
  return out;
}

class CompressTest : public testing::TempDirTest {
 protected:
  // Creates the parent folders as needed and returns the full path. The stream is closed by the
  // end of its statement, so an archiver that runs next sees the whole file.
  std::string write(const fs::path& rel, const std::string& text) {
    fs::create_directories((dir / rel).parent_path());
    std::ofstream(dir / rel, std::ios::binary) << text;
    return (dir / rel).string();
  }
  std::string p(const fs::path& rel) { return (dir / rel).string(); }
};

// The same size and seed give the same bytes again, which lets a test rebuild the expected data
// instead of keeping it.
std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

TEST_F(CompressTest, StorageFilledByEightThreads) {
  auto st = NewStorage(p("slice.zip"));
  ASSERT_TRUE(st) << st.error().Message();
  // Filled completely before the threads start and only read while they run, so it needs no lock.
  std::vector<Member> want;
  for (int t = 0; t < 8; ++t)
    for (int i = 0; i < 40; ++i) {
      // Numbers from different threads never meet, since i stays below 40 and t is scaled by 100:
      // t = 1, i = 5 gives t105.bin.
      std::string name = std::to_string(t * 100 + i);
      name.insert(0, 1, 't');
      name.append(".bin");
      // One member in three is random and hardly shrinks; the others repeat one letter. Sizes
      // differ too, so the threads finish their members at uneven times.
      std::string data = (i % 3 == 0) ? randomBytes(20000 + 997 * i, t * 100 + i)
                                      : std::string(50000 + i, static_cast<char>('a' + t));
      want.push_back({name, data, 0, 0, 0});
    }
  std::vector<std::thread> ts;
  // Each thread takes its own copy of t, because the loop variable moves on while the threads run.
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        const Member& m = want[t * 40 + i];
        EXPECT_TRUE((*st)->AddStringFile(m.name, m.data));
      }
    });
  for (auto& t : ts) t.join();
  ASSERT_TRUE((*st)->Close());
  // A second Close reports failure instead of writing another end record.
  EXPECT_FALSE((*st)->Close());

  auto got = readZip(p("slice.zip"));
  ASSERT_EQ(got.size(), want.size());
  // The order in the archive depends on how the threads were scheduled, so both lists are sorted
  // by name before they are compared.
  std::sort(got.begin(), got.end(), [](auto& a, auto& b) { return a.name < b.name; });
  std::sort(want.begin(), want.end(), [](auto& a, auto& b) { return a.name < b.name; });
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].name, want[i].name);
    EXPECT_TRUE(got[i].data == want[i].data) << got[i].name;
    EXPECT_EQ(got[i].method, ZIP_CM_DEFLATE);
  }
  EXPECT_TRUE(unzipTest(p("slice.zip")));
  // Members carry no time and no extra fields: the local header's date, time and extra
  // length are zero.
  std::ifstream f(p("slice.zip"), std::ios::binary);
  // The fixed part of a zip local header is 30 bytes, and the first member's header starts at
  // offset 0.
  unsigned char h[30];
  f.read(reinterpret_cast<char*>(h), 30);
  EXPECT_EQ(h[0], 'P');
  EXPECT_EQ(h[8], 8);                          // DEFLATE
  EXPECT_EQ(h[10] | h[11] | h[12] | h[13], 0);  // time, date
  EXPECT_EQ(h[28] | h[29], 0);                  // extra length
}

TEST_F(CompressTest, StorageMembersOfEveryKind) {
  write("layer.png", "PNGDATA");
  auto st = NewStorage(p("a.zip"));
  ASSERT_TRUE(st);
  json::OrderedJson v = {{"Name", "a<b & c>d"}, {"Layers", 3}};
  EXPECT_TRUE((*st)->AddJSON("options.json", v));
  // NaN has no JSON form, so encoding fails.
  json::Json bad = {{"x", std::nan("")}};
  auto badJson = (*st)->AddJSON("bad.json", bad);
  ASSERT_FALSE(badJson);
  EXPECT_NE(badJson.error().Message().find("unsupported value"), std::string::npos);
  EXPECT_TRUE((*st)->AddFile("1.png", p("layer.png")));
  auto missing = (*st)->AddFile("2.png", p("nope.png"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Message().find("nope.png"), std::string::npos);
  EXPECT_TRUE((*st)->AddStruct("3d.png.meta", std::vector<float>{1.0f, 2.5f}));
  EXPECT_TRUE((*st)->AddStringFile("empty", ""));
  ASSERT_TRUE((*st)->Close());
  auto got = readZip(p("a.zip"));
  // Neither bad.json nor 2.png is listed: a failed add leaves no member behind, and the storage
  // remains usable for the adds that follow.
  ASSERT_EQ(names(got), (std::vector<std::string>{"options.json", "1.png", "3d.png.meta", "empty"}));
  EXPECT_EQ(got[0].data, "{\"Name\":\"a\\u003cb \\u0026 c\\u003ed\",\"Layers\":3}\n");
  EXPECT_EQ(got[1].data, "PNGDATA");
  EXPECT_EQ(got[2].data, gob::Encode(std::vector<float>{1.0f, 2.5f}));
  EXPECT_EQ(got[3].data, "");
  EXPECT_TRUE(unzipTest(p("a.zip")));
}

TEST_F(CompressTest, NewStorageTruncatesOrMakesATempFile) {
  // Longer than the archive that replaces it, so any bytes left from the old file would show in
  // the size.
  write("old.zip", std::string(5000, 'x'));
  auto st = NewStorage(p("old.zip"));
  ASSERT_TRUE(st);
  ASSERT_TRUE((*st)->Close());
  EXPECT_EQ(fs::file_size(p("old.zip")), 22u);  // just the end record
  EXPECT_TRUE(readZip(p("old.zip")).empty());

  auto tmp = NewStorage("");
  ASSERT_TRUE(tmp);
  const std::string path = (*tmp)->Path();
  const std::string file = fs::path(path).filename().string();
  // The name must be export, six characters, followed by at least one digit and nothing but
  // digits.
  EXPECT_TRUE(file.size() > 6 && file.rfind("export", 0) == 0 &&
              file.find_first_not_of("0123456789", 6) == std::string::npos)
      << path;
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE((*tmp)->Close());
  fs::remove(path);

  auto bad = NewStorage(p("no/such/folder/x.zip"));
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Message().find("x.zip"), std::string::npos);
}

TEST_F(CompressTest, StorageReportsAFailedFinish) {
  // This device opens normally but refuses writes with a no-space error, which is what the test
  // needs.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  auto st = NewStorage("/dev/full");
  ASSERT_TRUE(st);
  EXPECT_TRUE((*st)->AddStringFile("small", "fits in the write buffer"));
  // The data and the central directory reach the device only when the archive is finished.
  auto s = (*st)->Close();
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().Message().find("No space"), std::string::npos) << s.error().Message();
}

TEST_F(CompressTest, ManyMembersUseZip64EndRecords) {
  auto st = NewStorage(p("many.zip"));
  ASSERT_TRUE(st);
  // The plain end record counts members in 16 bits, up to 65535, so 70000 members need the Zip64
  // records.
  for (int i = 0; i < 70000; ++i) ASSERT_TRUE((*st)->AddStringFile(std::to_string(i), ""));
  ASSERT_TRUE((*st)->Close());
  int err = 0;
  zip_t* za = zip_open(p("many.zip").c_str(), ZIP_RDONLY, &err);
  ASSERT_NE(za, nullptr) << err;
  EXPECT_EQ(zip_get_num_entries(za, 0), 70000);
  EXPECT_EQ(zip_name_locate(za, "69999", 0), 69999);
  zip_discard(za);
}


// Provides a tree with files whose endings are skipped, a folder with such an ending, and two
// files named a.png at different depths. The stream helper reads a whole archive, saves it and
// returns its members.
class FolderStreamTest : public CompressTest {
 protected:
  void SetUp() override {
    CompressTest::SetUp();
    write("job/a.png", "top png");
    write("job/b.zip", "inner zip");
    write("job/c.obrelux", "printer file");
    write("job/sub/d.txt", std::string(200000, 'd'));
    write("job/sub/a.png", "nested png");
    // Only the folder's own entry is dropped for its ending; the walk still enters it, so f.txt is
    // archived.
    write("job/x.zip/f.txt", "in a skipped folder");
    write("other/e.txt", randomBytes(300000, 7));
    ::chmod(p("job/a.png").c_str(), 0640);
  }
  std::vector<Member> stream(std::vector<std::string> sources, bool check = true) {
    auto r = ZipFoldersOnFly(std::move(sources));
    auto all = r->ReadAll();
    EXPECT_TRUE(all) << all.error().Message();
    // The check above does not stop the function, and the result may only be dereferenced when it
    // holds data.
    if (!all) return {};
    std::ofstream(dir / "out.zip", std::ios::binary) << *all;
    EXPECT_TRUE(unzipTest(p("out.zip")));
    return readZip(p("out.zip"), check);
  }
};

TEST_F(FolderStreamTest, OneSourceFlattensAndSkips) {
  auto got = stream({p("job")}, /*check=*/false);
  // Members follow the sorted walk, a.png, then sub, then x.zip, with the folder part removed, so
  // the second a.png is the one from sub.
  EXPECT_EQ(names(got), (std::vector<std::string>{"a.png", "a.png", "d.txt", "f.txt"}));
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].data, "top png");
  EXPECT_EQ(got[1].data, "nested png");
  EXPECT_EQ(got[2].data, std::string(200000, 'd'));
  // Mode and time come from the file system.
  struct stat st{};
  ::stat(p("job/a.png").c_str(), &st);
  // The upper 16 bits of the external attributes hold the Unix mode, including the file type bits.
  EXPECT_EQ(got[0].attrs >> 16, st.st_mode);
  // Zip's basic time field counts in steps of two seconds, so the stored time may be slightly off.
  EXPECT_LE(std::abs(got[0].mtime - st.st_mtime), 2);
  // One folder read through FolderAsReader must give the same bytes as the stream above, so the
  // output may not vary from run to run.
  EXPECT_EQ(FolderAsReader(p("job"))->ReadAll().value(), [&] {
    std::ifstream f(dir / "out.zip", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }());
}

TEST_F(FolderStreamTest, SeveralSourcesKeepTheirFolders) {
  write("single.txt", "alone");
  auto got = stream({p("job"), p("other"), p("single.txt")});
  EXPECT_EQ(names(got), (std::vector<std::string>{"job/", "job/a.png", "job/sub/", "job/sub/a.png",
                                                  "job/sub/d.txt", "job/x.zip/f.txt", "other/",
                                                  "other/e.txt", "single.txt"}));
  ASSERT_EQ(got.size(), 9u);
  // A folder entry has no data to compress and is stored; the file after it is deflated.
  EXPECT_EQ(got[0].method, ZIP_CM_STORE);
  EXPECT_EQ(got[1].method, ZIP_CM_DEFLATE);
  EXPECT_EQ(got[7].data, randomBytes(300000, 7));
  EXPECT_EQ(got[8].data, "alone");
}

TEST_F(FolderStreamTest, MissingSourceFailsTheStream) {
  // Creating the reader reports nothing; the missing source shows up only at the first read.
  auto r = ZipFoldersOnFly({p("gone")});
  char buf[100];
  auto n = r->Read(buf, sizeof buf);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().Message(), "stat " + p("gone") + ": No such file or directory");
  // After good data, a later missing source still ends the stream with its error.
  auto r2 = ZipFoldersOnFly({p("job"), p("gone")});
  auto all = r2->ReadAll();
  ASSERT_FALSE(all);
  EXPECT_NE(all.error().Message().find("gone"), std::string::npos);
}

TEST_F(FolderStreamTest, ReaderClosingEarlyEndsTheWriter) {
  for (int i = 0; i < 3; ++i) {
    auto r = ZipFoldersOnFly({p("job"), p("other")});
    // Ten bytes are far less than the archive, so the writer still has output pending when the
    // reader closes. Nothing is checked afterwards: the test passes by coming to an end.
    char buf[10];
    ASSERT_TRUE(r->Read(buf, sizeof buf));
    r->Close();  // the writer task's next write fails and it ends
  }
}

TEST(Deflate, RoundTripsAndErrors) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "layer " + std::to_string(i % 37) + "\n";
  // The inputs cover no data, a single byte, text that repeats every 37 lines, and 1 MiB that
  // hardly compresses.
  const std::string inputs[] = {"", "a", text, randomBytes(1 << 20, 3)};
  for (int level : {-2, -1, 0, 1, 5, 9}) {
    for (const auto& in : inputs) {
      auto d = Deflate(in, level);
      ASSERT_TRUE(d) << level;
      auto back = Inflate(*d);
      ASSERT_TRUE(back) << back.error().Message();
      EXPECT_TRUE(*back == in) << "level " << level << " size " << in.size();
    }
  }
  // The length is given explicitly because the text contains a zero byte, which would otherwise
  // end it early.
  EXPECT_EQ(*Deflate("", 1), std::string("\x03\x00", 2));
  EXPECT_LT(Deflate(text, 1)->size(), text.size() / 10);
  // "hello" as a fixed-Huffman raw DEFLATE stream.
  EXPECT_EQ(*Inflate(std::string("\xcb\x48\xcd\xc9\xc9\x07\x00", 7)), "hello");

  struct Case {
    Result<std::string> got;
    std::string want;
  } cases[] = {
      {Deflate("x", 10), "cannot use flate invalid compression level 10: want value in range [-2, 9]"},
      {Deflate("x", -3), "cannot use flate invalid compression level -3: want value in range [-2, 9]"},
      {Inflate(""), "cannot decompress buffer unexpected EOF"},
      {Inflate(Deflate(text, 1)->substr(0, 100)), "cannot decompress buffer unexpected EOF"},
      {Inflate(std::string("\xff\xff\xff\xff", 4)), "cannot decompress buffer corrupt input: "},
  };
  for (auto& c : cases) {
    ASSERT_FALSE(c.got) << c.want;
    // Compared only up to the length of the expected text, since the corrupt input message goes on
    // with details.
    EXPECT_EQ(c.got.error().Message().substr(0, c.want.size()), c.want);
  }
  // Random bytes are almost never a valid stream; whichever error comes, it is wrapped.
  for (unsigned seed = 0; seed < 20; ++seed) {
    // Either outcome is accepted, as a random stream might happen to be valid; only the form of
    // the error is fixed.
    auto r = Inflate(randomBytes(64, seed));
    if (!r) {
      EXPECT_EQ(r.error().Message().rfind("cannot decompress buffer ", 0), 0u);
    }
  }
}

TEST_F(CompressTest, ContainsFileMatchesWholeNamesExactly) {
  {
    auto st = NewStorage(p("c.zip"));
    ASSERT_TRUE(st);
    ASSERT_TRUE((*st)->AddStringFile("sub/x.txt", "1"));
    ASSERT_TRUE((*st)->AddStringFile("A.txt", "2"));
    ASSERT_TRUE((*st)->Close());
  }
  write("not.zip", "plain text");
  EXPECT_TRUE(ContainsFile(p("c.zip"), "sub/x.txt"));
  EXPECT_TRUE(ContainsFile(p("c.zip"), "A.txt"));
  // The full stored path must match, so a bare file name does not find a member in a folder; on
  // the next line case matters too.
  EXPECT_FALSE(ContainsFile(p("c.zip"), "x.txt"));
  EXPECT_FALSE(ContainsFile(p("c.zip"), "a.txt"));
  // An archive that is missing or unreadable counts as not containing the file, with no separate
  // error.
  EXPECT_FALSE(ContainsFile(p("missing.zip"), "A.txt"));
  EXPECT_FALSE(ContainsFile(p("not.zip"), "A.txt"));
}

}  // namespace
}  // namespace tessivar::compress
