/*
 * Checks one profile record and the list that stores such records. The record tests cover its JSON
 * form, colour parsing, the resolution formulas and the migration of old fields, all in memory
 * apart from golden files. The list tests work on a profiles.json in a temporary folder: Init
 * reads it and writes it back, changes to the list are saved there, and a second list opened on
 * the same path shows what reached the disk.
 */
#include "records/profile/profile.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "../common/fake_host.hpp"
#include "../common/golden.hpp"
#include "../../common/temp_dir.hpp"

namespace tessivar::profile {
namespace {

namespace fs = std::filesystem;
using testing::ExpectGolden;
using testing::ExpectGoldenRoundTrip;
using testing::GoldenPath;
using testing::ReadText;

// The values are picked to strain the JSON writer and reader: characters that need escaping,
// negative numbers, fractions held as float and as double, and a map. XYRes and YRes differ so
// that a mix-up would show.
Struct filled() {
  Struct p;
  p.ResinID = 3;
  p.ProfileID = 12;
  p.Title = "Grey & <tough>";
  p.Color = "#808080";
  p.ResinPrice = 39.99;
  p.Depth = 50;
  p.SupportWaitHeight = 0.05;
  p.TransitionalLayer = 4;
  p.Updated = 1700000000;
  p.CustomValues = std::map<std::string, std::string>{{"k", "v"}};
  p.Type = 2;
  p.LiftSpeed = 60;
  p.CureTime = 2.5;
  p.SupportLayerNumber = 5;
  p.FillColor = "#fff";
  p.BlankColor = "#000000";
  p.DimBorder = 0.05f;
  // The largest unsigned 64-bit value fits neither a signed 64-bit integer nor, exactly, a double,
  // so a round trip through either would change it.
  p.DimSkip = 18446744073709551615ull;
  p.ElephantThickness = 0.1f;
  p.HatchingBottom = 1e-7f;
  p.AntiAlias = 8;
  p.XYRes = 35;
  p.YRes = 36;
  p.ZResPerc = -2.5;
  p.LaserCode = "M3 S255";
  p.DynamicWait = "a<b";
  p.SlowSectionStepWait = -7;
  p.XYResPerc = 1.5;
  return p;
}

TEST(Profile, GoldenJsonAndRoundTrip) {
  Struct back;
  ASSERT_NO_FATAL_FAILURE(ExpectGoldenRoundTrip("profile.json", filled(), back));
  auto keys = Struct::Fields().Keys();
  // adjacent_find compares neighbours, so the keys must be sorted for a duplicate anywhere in the
  // table to be found.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
  // The sum is 93, so adding or removing a field in the table means changing a term here.
  EXPECT_EQ(keys.size(), 18u + 10 + 39 + 12 + 5 + 2 + 7);
}

TEST(Profile, UnknownAndMissingKeys) {
  Struct p;
  p.Title = "kept";
  p.CureTime = 9;
  Status s = field::FromJson(p, ReadText(GoldenPath("profile_partial.json")));
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(p.Title, "kept");
  EXPECT_EQ(p.CureTime, 9);
  EXPECT_EQ(p.Depth, 25);
  EXPECT_EQ(p.DimBorder, 0.05f);
  EXPECT_FALSE(p.CustomValues);
  // A wrong type is reported and the rest is still read.
  Struct q;
  Status bad = field::FromJson(q, R"({"Depth":"fifty","Title":"t","AntiAlias":256})");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Message().find("Depth"), std::string::npos);
  EXPECT_EQ(q.Title, "t");
}

TEST(Profile, UnnamedCorrectionModesAreKept) {
  // A profile may hold a dimming or hatching code this build does not name: it reads and is
  // written back as the same number; past the byte it is refused as before.
  SliceOptions o;
  Status s = field::FromJson(o, R"({"PixelDiming":9,"HatchingType":3,"ElephantType":200})");
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(int(o.PixelDiming), 9);
  EXPECT_EQ(int(o.HatchingType), 3);
  EXPECT_EQ(int(o.ElephantType), 200);
  const std::string back = field::ToJson(o);
  // The trailing comma closes the number, so 9 cannot match the start of 90.
  for (const char* kv : {R"("PixelDiming":9,)", R"("HatchingType":3,)", R"("ElephantType":200,)"})
    EXPECT_NE(back.find(kv), std::string::npos) << kv << " in " << back;
  SliceOptions q;
  EXPECT_FALSE(field::FromJson(q, R"({"ElephantType":256})"));
  // The refused value leaves the field as it was: 200 fits in a byte, 256 does not.
  EXPECT_EQ(q.ElephantType, DimmingMode::kOff);
}

TEST(Profile, Colours) {
  struct Case {
    const char* text;
    uint8_t r, g, b;
  };
  // Three digits are doubled each, so "#1a3" gives 0x11, 0xaa, 0x33. Other lengths are read in
  // pairs and a missing pair becomes 255: "#12" gives 18, 255, 255. A pair is read up to its first
  // non-hex character, so "eg" gives 0xe. Empty text and text without "#" give white.
  const Case cases[] = {
      {"", 255, 255, 255},        {"#ffffff", 255, 255, 255}, {"#000000", 0, 0, 0},
      {"#fff", 255, 255, 255},    {"#000", 0, 0, 0},          {"#1a3", 0x11, 0xaa, 0x33},
      {"#12", 18, 255, 255},      {"red", 255, 255, 255},     {"#10ff", 16, 255, 255},
      {"#abcdeg", 0xab, 0xcd, 0xe}, {"#FF8000", 255, 128, 0},
  };
  for (const Case& c : cases) {
    auto [r, g, b] = StrToRGB(c.text);
    EXPECT_EQ(r, c.r) << c.text;
    EXPECT_EQ(g, c.g) << c.text;
    EXPECT_EQ(b, c.b) << c.text;
  }
  Struct p;
  // Spaces alone count as no colour. The fallbacks differ: white for the fill, black for the
  // blank.
  p.FillColor = "  ";
  EXPECT_EQ(p.FillRGB(), (RGBA{255, 255, 255, 255}));
  EXPECT_EQ(p.BlankRGB(), (RGBA{0, 0, 0, 255}));
  p.FillColor = " #f00 ";
  EXPECT_EQ(p.FillRGB(), (RGBA{255, 0, 0, 255}));
}

TEST(Profile, Resolutions) {
  testing::ScopedHost host;
  Struct p;
  // The percentage divides: 100 / 1.25 is 80, and with -25 below 100 / 0.75 is 133.33. A second
  // argument other than zero is returned as given, so 47 stays 47.
  p.XYResPerc = 25;
  EXPECT_DOUBLE_EQ(p.HRes(100, 0), 80);
  EXPECT_DOUBLE_EQ(p.HRes(100, 47), 47);
  p.XYResPerc = -25;
  EXPECT_NEAR(p.HRes(100, 0), 133.333333, 1e-5);
  // On this build the sign of the percentage makes no difference here: -25 gives 80, the same as
  // +25 above.
  host.fake->build = "quendrix";
  EXPECT_DOUBLE_EQ(p.HRes(100, 0), 80);
  host.fake->build = "";
  p.XYResPerc = 0;
  EXPECT_DOUBLE_EQ(p.VRes(50, 0, 0), 50);
  EXPECT_DOUBLE_EQ(p.VRes(50, 40, 0), 40);
  // The profile's own YRes wins over the 40 passed in.
  p.YRes = 30;
  EXPECT_DOUBLE_EQ(p.VRes(50, 40, 0), 30);
  p.XYRes = 20;
  EXPECT_DOUBLE_EQ(p.HRes(100, 0), 20);
  p.Depth = 50;
  EXPECT_DOUBLE_EQ(p.ZRes(0), 50);
  EXPECT_DOUBLE_EQ(p.ZRes(20), 20);
  // -100 % would divide by zero: 0, never infinity.
  p.XYResPerc = -100;
  // Depth, XYRes and YRes are still set from the steps above, so the zeros below come from the
  // percentages and not from missing sizes.
  p.ZResPerc = -100;
  EXPECT_EQ(p.HRes(100, 0), 0);
  EXPECT_EQ(p.VRes(100, 0, 0), 0);
  EXPECT_EQ(p.ZRes(0), 0);
}

TEST(Profile, Migrate) {
  Struct p;
  p.ElephantWall = 10;
  p.DimWall = 3;
  // DimBorder already has a value, so migration keeps 1.5 and does not derive one from DimWall.
  // HatchingGap 7 becomes a HatchingSpace of 0.7.
  p.DimBorder = 1.5f;
  p.HatchingGap = 7;
  p.HatchingTopCap = 0;
  p.Migrate();
  EXPECT_EQ(p.ElephantBorder, 2);
  EXPECT_EQ(p.DimBorder, 1.5f);
  EXPECT_EQ(p.HatchingSpace, 0.7f);
  EXPECT_EQ(p.HatchingTop, 0);
}

class ProfileList : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // This only names the file; a test that needs content writes it before calling Init.
    path = file("profiles.json");
  }
  std::string path;
};

TEST_F(ProfileList, StoreOperationsSaveTheList) {
  ProfilesStruct list;
  list.Init(path);  // no file yet: nothing saved
  EXPECT_FALSE(fs::exists(path));
  Struct a;
  a.ProfileID = 3;
  a.Title = "b";
  ASSERT_TRUE(list.SetProfile(a));
  EXPECT_FALSE(fs::exists(path));  // SetProfile does not save
  Status dup = list.SetProfile(a);
  ASSERT_FALSE(dup);
  // Comparing with ErrSameID tells a taken id apart from other failures. The list keeps the first
  // entry.
  EXPECT_TRUE(dup.error().Is(ErrSameID()));
  Struct b;
  b.ProfileID = 7;
  b.Title = "a";
  ASSERT_TRUE(list.SetProfile(b));
  Struct c;
  // Add does not keep the id it is given. It takes one more than the largest of that id and those
  // in the list: 3, 7 and 2 give 8. The new id and the update time are written back into the
  // argument.
  c.ProfileID = 2;
  c.Title = "c";
  list.Add(c);
  EXPECT_EQ(c.ProfileID, 8);
  EXPECT_GT(c.Updated, 0u);
  Struct d;
  // Here the argument's own id is the largest, so 12 gives 13 and not 9.
  d.ProfileID = 12;
  list.Add(d);
  EXPECT_EQ(d.ProfileID, 13);
  Struct e;  // id 0: added
  list.Update(e);
  EXPECT_EQ(e.ProfileID, 14);

  // Update keeps the old custom values when the new profile has none.
  list.List[0].CustomValues = std::map<std::string, std::string>{{"x", "1"}};
  Struct upd;
  upd.ProfileID = 3;
  upd.Title = "b2";
  list.Update(upd);
  EXPECT_EQ(list.List[0].Title, "b2");
  ASSERT_TRUE(list.List[0].CustomValues);
  // An empty map is a value, unlike no map at all, so this update clears the custom values that
  // the previous one kept.
  upd.CustomValues = std::map<std::string, std::string>{};
  list.Update(upd);
  EXPECT_TRUE(list.List[0].CustomValues->empty());
  // An id the list does not know is appended, not dropped.
  Struct stray;
  stray.ProfileID = 99;
  stray.Title = "stray";
  list.Update(stray);
  EXPECT_EQ(list.List.back().ProfileID, 99);

  list.Delete(8);
  auto [ids, titles] = list.ListNames();
  // Names come in list order, and the argument of Delete was an id, not a position.
  EXPECT_EQ(ids, (std::vector<std::string>{"3", "7", "13", "14", "99"}));
  EXPECT_EQ(titles[0], "b2");
  auto sorted = list.Array();
  // Array orders by title: the two untitled profiles come first, then "a", "b2" and "stray".
  EXPECT_EQ(sorted.front().Title, "");
  EXPECT_EQ(sorted.back().Title, "stray");

  // What was saved reads back as the list.
  ProfilesStruct again;
  again.Init(path);
  EXPECT_EQ(field::ToJson(again.List), field::ToJson(list.List));
}

TEST_F(ProfileList, AddPastTheLargestPossibleIDTakesTheSmallestFree) {
  ProfilesStruct list;
  list.Init(path);
  // Nothing fits above the largest 64-bit id, so adding one would overflow. Add then looks for the
  // lowest unused id: 1 is taken, so it hands out 2 and then 3.
  for (int64_t id : {int64_t(1), std::numeric_limits<int64_t>::max()}) {
    Struct s;
    s.ProfileID = id;
    list.Update(s);  // an id the list does not know is kept
  }
  Struct next;
  list.Add(next);
  EXPECT_EQ(next.ProfileID, 2);
  Struct after;
  list.Add(after);
  EXPECT_EQ(after.ProfileID, 3);
}

TEST_F(ProfileList, ProfileCorrectsColoursOfTheCopy) {
  ProfilesStruct list;
  Struct p;
  p.ProfileID = 1;
  p.FillColor = p.BlankColor = "#123456";
  ASSERT_TRUE(list.SetProfile(p));
  // Profile returns a copy. The stored entry keeps "#123456" for both colours, while the copy has
  // white and black.
  Struct got = list.Profile(1);
  EXPECT_EQ(got.FillColor, "#ffffff");
  EXPECT_EQ(got.BlankColor, "#000000");
  EXPECT_EQ(list.List[0].FillColor, "#123456");
  EXPECT_EQ(list.Profile(5).FillColor, "");  // unknown: empty, uncorrected
}

TEST_F(ProfileList, InitAfterFailedReadDoesNotOverwrite) {
  // The text breaks off inside the second record, after a first one that is complete. Saving what
  // had been read so far would lose the rest of the file.
  const std::string broken = R"([{"ProfileID": 1, "Title": "a", "ElephantWall": 10}, {"ProfileID": )";
  std::ofstream(path) << broken;
  ProfilesStruct list;
  list.Init(path);
  EXPECT_EQ(ReadText(path), broken);
  // A good file is migrated and saved back.
  std::ofstream(path, std::ios::trunc) << R"([{"ProfileID": 1, "ElephantWall": 10}])";
  list.Init(path);
  // The same list object went through the failed read, so a size of 1 also shows that nothing from
  // it is left over.
  ASSERT_EQ(list.List.size(), 1u);
  EXPECT_EQ(list.List[0].ElephantBorder, 2);
  ProfilesStruct again;
  again.Init(path);
  // Reading the migrated file again must not change the value a second time.
  EXPECT_EQ(again.List[0].ElephantBorder, 2);
  EXPECT_NE(ReadText(path).find("\n\t{\n\t\t\"ResinID\": 0,"), std::string::npos);
}

TEST_F(ProfileList, EmptyListIsSavedAsArray) {
  ProfilesStruct list;
  std::ofstream(path) << "[]";
  list.Init(path);
  // An empty vector field is written as null in setting_test, but the list itself must stay an
  // array.
  EXPECT_EQ(ReadText(path), "[]");
}

}  // namespace
}  // namespace tessivar::profile
