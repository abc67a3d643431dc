/*
 * Checks how values are saved as JSON files and loaded back. Save returns nothing to check, so its
 * failures are looked for in the log and in the old file, which must survive them; Load returns a
 * status whose message is compared. Each test has its own temporary folder and starts with an
 * empty log, and a listing of the folder shows whether a save left extra files behind.
 */
#include "records/setting/setting.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <limits>

#include "core/mlog/mlog.hpp"
#include "records/field/field.hpp"
#include "../../common/temp_dir.hpp"

namespace tessivar::setting {
namespace {

namespace fs = std::filesystem;

// A small record with one member for each kind of value under test. The order of the table is the
// order of the keys in the saved file.
struct Profile {
  std::string Name;
  int64_t Layers = 0;
  // As a float, 0.05 must be written as 0.05 and not with the extra digits it gets when widened to
  // double.
  float Pixel = 0;
  bool On = false;
  std::vector<int64_t> Box;
  std::vector<int64_t> Empty;
  static const field::Table<Profile>& Fields() {
    static const field::Table<Profile> t = field::Table<Profile>()
                                                .Add("Name", &Profile::Name)
                                                .Add("Layers", &Profile::Layers)
                                                .Add("Pixel", &Profile::Pixel)
                                                .Add("On", &Profile::On)
                                                .Add("Box", &Profile::Box)
                                                .Add("Empty", &Profile::Empty);
    return t;
  }
};

std::string readText(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

class SettingTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    mlog::ResetForTest();
    // The sink swallows the output, while the messages can still be read through Display.
    mlog::SetSink([](std::string_view) {});
    TempDirTest::SetUp();
  }
  void TearDown() override {
    TempDirTest::TearDown();
    // The log outlives a test, so the sink is removed and the messages are cleared for the next
    // one.
    mlog::SetSink(nullptr);
    mlog::ResetForTest();
  }
  std::string p(const std::string& name) { return file(name); }
  std::vector<std::string> entries() {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // A directory iterator gives no fixed order, so the names are sorted before they are compared.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(SettingTest, SaveWritesTheTabIndentedForm) {
  Profile v{"a<b & c>d", 3, 0.05f, true, {1, 2}, {}};
  Save(p("profile.json"), v);
  EXPECT_EQ(readText(p("profile.json")),
            "{\n"
            "\t\"Name\": \"a\\u003cb \\u0026 c\\u003ed\",\n"
            "\t\"Layers\": 3,\n"
            "\t\"Pixel\": 0.05,\n"
            "\t\"On\": true,\n"
            "\t\"Box\": [\n"
            "\t\t1,\n"
            "\t\t2\n"
            "\t],\n"
            "\t\"Empty\": null\n"
            "}");
  // A hand-written value and a parsed one give the same form; nested empties stay compact.
  Save(p("hand.json"), [](json::Writer& w) {
    // The calls nest as the file does: "Sub" holds one key, while "List" and "Obj" are closed as
    // soon as they are opened.
    w.BeginObject().Key("Sub").BeginObject().Key("K").String("v").EndObject();
    w.Key("List").BeginArray().EndArray().Key("Obj").BeginObject().EndObject().EndObject();
  });
  const std::string hand = "{\n\t\"Sub\": {\n\t\t\"K\": \"v\"\n\t},\n\t\"List\": [],\n\t\"Obj\": {}\n}";
  EXPECT_EQ(readText(p("hand.json")), hand);
  // The ordered type keeps the keys as parsed. One that sorts them would write "List" before "Sub"
  // and not match.
  Save(p("value.json"), json::OrderedJson::parse(R"({"Sub":{"K":"v"},"List":[],"Obj":{}})"));
  EXPECT_EQ(readText(p("value.json")), hand);
  EXPECT_EQ(*Encode([](json::Writer& w) { w.String("x>y"); }), "\"x\\u003ey\"");
  // New files get 0666 less the umask; only the target files remain.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // The umask can only be read by setting it, hence the two calls above. With a mask of 022 the
  // expected mode is 0644.
  EXPECT_EQ(fs::status(p("hand.json")).permissions(),
            static_cast<fs::perms>(0666 & ~mask));
  EXPECT_EQ(entries(), (std::vector<std::string>{"hand.json", "profile.json", "value.json"}));
  EXPECT_EQ(mlog::Display(), "");
}

TEST_F(SettingTest, SaveReplacesAndKeepsTheModeAndLinks) {
  Save(p("m.json"), json::Json{{"A", 1}});
  ::chmod(p("m.json").c_str(), 0600);
  fs::create_symlink("m.json", dir / "link.json");
  // Saving through the link must change m.json and leave the link a link. Putting a new file in
  // the link's place would break both checks.
  Save(p("link.json"), json::Json{{"A", 2}});
  EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
  EXPECT_EQ(readText(p("m.json")), "{\n\t\"A\": 2\n}");
  // The mode set by hand is kept, although a new file would get 0666 less the umask.
  EXPECT_EQ(fs::status(p("m.json")).permissions(), static_cast<fs::perms>(0600));
}

TEST_F(SettingTest, SaveFailuresAreLoggedAndLeaveTheOldFile) {
  // An empty path is skipped silently: no file and no log entry.
  Save("", json::Json{{"A", 1}});
  EXPECT_EQ(mlog::Display(), "");

  Save(p("s.json"), json::Json{{"A", 1}});
  const std::string old = readText(p("s.json"));
  // A value JSON cannot hold.
  Save(p("s.json"), [](json::Writer& w) {
    // JSON has no form for NaN, so encoding fails and the old file stays as it was.
    w.BeginObject().Key("X").Float64(std::numeric_limits<double>::quiet_NaN()).EndObject();
  });
  EXPECT_EQ(readText(p("s.json")), old);
  EXPECT_NE(mlog::Display().find("Could Not Encode JSON file " + p("s.json")), std::string::npos);

  // A write cut off part-way (the file size limit stands in for a full disk or a crash).
  struct rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // By default this signal ends the process when a write passes the size limit. Ignored, it lets
  // the write fail with an error that Save can report.
  auto prev = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Eight bytes are far less than the text of over 1000 that follows. Only the soft limit is
  // lowered, so it can be raised again afterwards.
  small.rlim_cur = 8;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Save(p("s.json"), json::Json{{"A", std::string(1000, 'x')}});
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, prev);
  EXPECT_EQ(readText(p("s.json")), old);
  // The cut-off write must not leave a partial file beside the old one.
  EXPECT_EQ(entries(), (std::vector<std::string>{"s.json"}));
  EXPECT_NE(mlog::Display().find("Could Not Write to JSON File " + p("s.json")), std::string::npos);
  EXPECT_NE(mlog::Display().find("\"level\":\"Error\""), std::string::npos);

  // A folder that does not exist.
  Save(p("no/such.json"), json::Json{{"A", 1}});
  // Save does not create missing folders; it logs the failed write.
  EXPECT_NE(mlog::Display().find("Could Not Write to JSON File " + p("no/such.json")),
            std::string::npos);
}

TEST_F(SettingTest, LoadFillsAndReportsEachFailure) {
  Profile v{"a<b", 3, 0.05f, true, {1, 2}, {}};
  Save(p("ok.json"), v);
  Profile back;
  // A value that is not in the file, so the 3 expected further down can only come from loading
  // ok.json.
  back.Layers = 99;
  ASSERT_TRUE(Load(p("ok.json"), back));
  EXPECT_EQ(back.Name, "a<b");
  EXPECT_EQ(back.Pixel, 0.05f);
  EXPECT_EQ(back.Box, (std::vector<int64_t>{1, 2}));
  // Absent keys keep their values, unknown keys are ignored.
  std::ofstream(p("part.json")) << R"({"Name":"z","Unknown":[1]})";
  // The record still holds what ok.json gave it. The name is replaced, and Layers, absent here,
  // stays 3.
  ASSERT_TRUE(Load(p("part.json"), back));
  EXPECT_EQ(back.Name, "z");
  EXPECT_EQ(back.Layers, 3);

  std::ofstream(p("empty.json")).close();
  std::ofstream(p("array.json")) << "[1,2]";
  std::ofstream(p("broken.json")) << "{\"Name\":";
  struct Case {
    // An empty suffix means the prefix is the whole message. Otherwise the parser's own wording
    // stands between the two, so just the start and the closing space are checked.
    std::string path, prefix, suffix;
  } cases[] = {
      {p("missing.json"), "File " + p("missing.json") + " issue. stat " + p("missing.json") +
                              ": No such file or directory ", ""},
      {p("empty.json"), "File " + p("empty.json") + " is empty", ""},
      {p("array.json"), "Decoding " + p("array.json") + " JSON file issue. ", " "},
      {p("broken.json"), "Decoding " + p("broken.json") + " JSON file issue. ", " "},
      {dir.string(), "Read file " + dir.string() + " issue. read " + dir.string() +
                         ": Is a directory ", ""},
  };
  for (const auto& c : cases) {
    // A fresh record for each case, so nothing carries over. The last path is a folder: it exists,
    // so the failure comes from reading it.
    Profile t;
    Status s = Load(c.path, t);
    ASSERT_FALSE(s) << c.path;
    const std::string& m = s.error().Message();
    EXPECT_EQ(m.substr(0, c.prefix.size()), c.prefix);
    if (c.suffix.empty()) {
      EXPECT_EQ(m.size(), c.prefix.size()) << m;
    } else {
      EXPECT_EQ(m.back(), ' ') << m;
    }
  }
}

}  // namespace
}  // namespace tessivar::setting
