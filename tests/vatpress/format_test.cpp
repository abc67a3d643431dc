#include "vatpress/format.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../common/temp_dir.hpp"

namespace tessivar::vatpress {
namespace {

// A format that writes its layer count as text and reads it back.
class FakeFormatter : public Formatter {
 public:
  explicit FakeFormatter(std::string_view ext) : Formatter(ext), suffix(ext) {
    Options().Uint32(&seed, "encryption-seed", "e", 0, "Specify a specific encryption seed");
    Options().Int(&version, "version", "v", 3, "Format version");
    Options().String(&material, "material-name", "m", "3DM-ABS @", "config.init entry 'materialName'");
    Options().Bool(&flag, "flag", "", false, "A switch");
  }
  Result<std::unique_ptr<Printable>> Decode(const Input& in, int64_t size) override {
    auto data = ReadAll(in, size);
    if (!data) return data.error();
    Properties p;
    p.Size.Layers = std::stoll(*data);
    return std::unique_ptr<Printable>(new Print(p));
  }
  Status Encode(Output& out, const Printable& p) override {
    if (fail) return Fail("no");
    return out.Write(std::to_string(p.Size().Layers));
  }
  std::string suffix;
  uint32_t seed = 0;
  int64_t version = 0;
  std::string material;
  bool flag = false;
  bool fail = false;
};

class FormatTest : public testing::TempDirTest {
 protected:
  static void SetUpTestSuite() {
    for (const char* s : {".fk", ".fk30"})
      RegisterFormatter(s, [](std::string_view suffix) { return std::make_unique<FakeFormatter>(suffix); });
  }
  static FakeFormatter& fake(Format& f) { return static_cast<FakeFormatter&>(f.Formatter()); }
};

TEST_F(FormatTest, SuffixPicksTheFormatByteForByte) {
  struct Case {
    const char* name;
    const char* suffix;  // "" when unknown
  };
  for (const Case& c : {Case{"part.fk30", ".fk30"}, Case{"part.fk", ".fk"}, Case{".fk", ".fk"},
                        Case{"part.FK", ""}, Case{"part.fk.png", ""}, Case{"fk", ""}}) {
    auto f = NewFormat(c.name, {});
    if (*c.suffix == 0) {
      ASSERT_FALSE(f) << c.name;
      EXPECT_EQ(f.error().Message(), std::string(c.name) + ": File extension unknown");
      EXPECT_EQ(f.error().Kind(), ErrorKind::kBadInput);
      continue;
    }
    ASSERT_TRUE(f) << c.name;
    EXPECT_EQ(f->Suffix, c.suffix);
    EXPECT_EQ(f->Filename, c.name);
    EXPECT_EQ(fake(*f).suffix, c.suffix);  // the constructor learns its suffix
    EXPECT_TRUE(f->Formatter().Parsed());
  }
}

TEST_F(FormatTest, OptionForms) {
  struct Case {
    std::vector<std::string> args;
    uint32_t seed;
    int64_t version;
    std::string material;
    bool flag;
    std::vector<std::string> rest;
  };
  const Case cases[] = {
      {{}, 0, 3, "3DM-ABS @", false, {}},
      {{"--encryption-seed=7", "out.ctb"}, 7, 3, "3DM-ABS @", false, {"out.ctb"}},
      {{"--encryption-seed", "0x10", "-v", "2"}, 16, 2, "3DM-ABS @", false, {}},
      {{"-e=9", "-m", "Grey", "--flag", "a", "-v", "2"}, 9, 3, "Grey", true, {"a", "-v", "2"}},
      {{"-version=-1", "--", "-e"}, 0, -1, "3DM-ABS @", false, {"-e"}},
      {{"-flag=false", "-e", "017"}, 15, 3, "3DM-ABS @", false, {}},
  };
  for (const Case& c : cases) {
    auto f = NewFormat("x.fk", c.args);
    ASSERT_TRUE(f) << f.error().Message();
    FakeFormatter& ff = fake(*f);
    EXPECT_EQ(ff.seed, c.seed);
    EXPECT_EQ(ff.version, c.version);
    EXPECT_EQ(ff.material, c.material);
    EXPECT_EQ(ff.flag, c.flag);
    EXPECT_EQ(ff.Args(), c.rest);
    EXPECT_EQ(ff.NArg(), c.rest.size());
  }
}

TEST_F(FormatTest, OptionErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--anti-alias=2"}, "flag provided but not defined: -anti-alias"},
      {{"-e"}, "flag needs an argument: -e"},
      {{"-e", "abc"}, "invalid value \"abc\" for flag -e: parse error"},
      {{"-e", "-1"}, "invalid value \"-1\" for flag -e: parse error"},
      {{"-e", "4294967296"}, "invalid value \"4294967296\" for flag -e: value out of range"},
      {{"--version=1.5"}, "invalid value \"1.5\" for flag -version: parse error"},
      {{"---e=1"}, "bad flag syntax: ---e=1"},
      {{"-flag=maybe"}, "invalid boolean value \"maybe\" for -flag: parse error"},
  };
  for (const Case& c : cases) {
    auto f = NewFormat("x.fk", c.args);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().Message(), c.message);
  }
}

TEST_F(FormatTest, DefaultsListEveryName) {
  auto f = NewFormat("x.fk", {});
  ASSERT_TRUE(f);
  const std::string d = f->Formatter().Options().Defaults();
  EXPECT_NE(d.find("  -e uint\n    \tSpecify a specific encryption seed\n"), std::string::npos) << d;
  EXPECT_NE(d.find("  -version int\n    \tFormat version (default 3)\n"), std::string::npos) << d;
  EXPECT_NE(d.find("(default \"3DM-ABS @\")"), std::string::npos) << d;
  EXPECT_NE(d.find("  -flag\n    \tA switch\n"), std::string::npos) << d;
}

TEST_F(FormatTest, WriteTruncatesAndReadsBack) {
  const std::string path = file("job.fk");
  { std::ofstream(path) << "a much longer content than the new one"; }
  Properties p;
  p.Size.Layers = 42;
  auto f = NewFormat(path, {});
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->SetPrintable(Print(p)));
  std::stringstream ss;
  ss << std::ifstream(path).rdbuf();
  EXPECT_EQ(ss.str(), "42");
  auto back = f->Printable();
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ((*back)->Size().Layers, 42);
}

TEST_F(FormatTest, FailuresAreReported) {
  auto missing = NewFormat(file("none.fk"), {});
  ASSERT_TRUE(missing);
  auto r = missing->Printable();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message().find("No such file"), std::string::npos);
  EXPECT_EQ(r.error().Kind(), ErrorKind::kNotFound);

  // A full disk: the bytes the writer buffered cannot be written, which is a failure.
  auto full = NewFormat("/dev/full.fk", {});
  ASSERT_TRUE(full);
  full->Filename = "/dev/full";
  Status s = full->SetPrintable(Print());
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().Message().find("/dev/full"), std::string::npos) << s.error().Message();

  auto failing = NewFormat(file("x.fk"), {});
  ASSERT_TRUE(failing);
  fake(*failing).fail = true;
  EXPECT_FALSE(failing->SetPrintable(Print()));
}

TEST_F(FormatTest, MachineNamesAreUnique) {
  ASSERT_TRUE(RegisterMachine("fake-mini", "Vendor", "Mini", 1080, 1920, 68.04f, 120.96f, ".fk"));
  Status again = RegisterMachine("fake-mini", "Other", "Mini", 1, 1, 1, 1, ".fk");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "name already exists in Machine list");
  const auto m = Machines();
  ASSERT_TRUE(m.count("fake-mini"));
  EXPECT_EQ(m.at("fake-mini").Vendor, "Vendor");
  EXPECT_EQ(m.at("fake-mini").Size.X, 1080);
}

TEST_F(FormatTest, ClockAndRandomAreReplaceable) {
  auto f = NewFormat("x.fk", {});
  ASSERT_TRUE(f);
  const auto t = WallClock::from_time_t(1700000000);  // 2023-11-14 22:13:20 UTC
  f->Formatter().SetClock([t] { return t; });
  f->Formatter().SetRandom([] { return 1234u; });
  EXPECT_EQ(f->Formatter().Now(), t);
  EXPECT_EQ(f->Formatter().Random32(), 1234u);
  const CivilTime c = UtcTime(t);
  EXPECT_EQ((std::vector<int>{c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second}),
            (std::vector<int>{2023, 11, 14, 22, 13, 20}));
}

}  // namespace
}  // namespace tessivar::vatpress
