/*
 * Checks the Zcodex format against exact documents, round trips and hand-made archives. A print is
 * written as numbered slice pictures followed by two JSON records, UserSettingsData and
 * ResinMetadata, plus one optional preview. Both records are computed from the print's properties,
 * on top of records kept in its metadata, so a decoded print can be written again without losing
 * foreign fields. On reading, a ResinGCodeData member decides which slice belongs to which layer;
 * without one, slices are taken by layer number.
 */
#include "vatpress/zcodex/zcodex.hpp"

#include <gtest/gtest.h>

#include "../archive_util.hpp"
#include "vatpress/png.hpp"

namespace tessivar::vatpress::zcodex {
namespace {

using testing::Archive;
using testing::EncodeBytes;
using testing::ErrorOf;
using testing::GreyPrint;
using testing::Member;
using testing::MemberNames;

// Pins both records to the byte, including the closing newline. Times are stored in milliseconds,
// so 8 seconds of light become 8000 and a 1.5 second pause 1500. Empty lists such as Pauses and
// LayerThicknessesDisplayTime are written as null.
TEST(ZcodexTest, GoldenDocumentsAndMembers) {
  auto p = GreyPrint(4, 2, 2);
  ZcodexFormat f(".zcodex");
  const std::string zip = EncodeBytes(f, p);
  EXPECT_EQ(MemberNames(zip), (std::vector<std::string>{"ResinSlicesData/Slice00000.png", "ResinSlicesData/Slice00001.png",
                                                        "UserSettingsData", "ResinMetadata"}));
  EXPECT_EQ(Member(zip, "UserSettingsData"),
            "{\"MaxLayer\":2,\"PrintTime\":\"\",\"MaterialVolume\":0,\"IsAdvanced\":0,\"Printer\":\"\",\"MaterialType\":\"\","
            "\"MaterialId\":\"\",\"LayerThickness\":\"0.05 mm\",\"RaftEnabled\":0,\"RaftHeight\":0,\"RaftOffset\":0,"
            "\"ModelLiftEnabled\":0,\"ModelLiftHeight\":0,\"CrossSupportEnabled\":0,\"LayerExposureTime\":8000,"
            "\"LayerThicknessesDisplayTime\":null,\"ExposureOffTime\":1500,\"BottomLayerExposureTime\":40000,"
            "\"BottomLayersCount\":1,\"SupportAdditionalExposureEnabled\":0,\"SupportAdditionalExposureTime\":0,"
            "\"ZLiftDistance\":6,\"ZLiftRetractRate\":150,\"ZLiftFeedRate\":60,\"AntiAliasing\":0,\"XCorrection\":0,"
            "\"YCorrection\":0,\"HollowEnabled\":0,\"HollowThickness\":0,\"InfillDensity\":0}\n");
  EXPECT_EQ(Member(zip, "ResinMetadata"),
            "{\"Guid\":\"\",\"Material\":\"\",\"MaterialId\":0,\"LayerThickness\":0.05,\"PrintTime\":0,\"LayerTime\":8000,"
            "\"BottomLayersTime\":40000,\"AdditionalSupportLayerTime\":0,\"BottomLayersNumber\":1,\"BlankingLayerTime\":1500,"
            "\"TotalMaterialVolumeUsed\":0,\"TotalMaterialWeightUsed\":0,\"TotalLayersCount\":2,"
            "\"DisableSettingsChanges\":false,\"Pauses\":null,"
            "\"Layers\":[{\"Layer\":0,\"UsedMaterialVolume\":0},{\"Layer\":1,\"UsedMaterialVolume\":0}]}\n");
}

TEST(ZcodexTest, ValuesAndPreviews) {
  auto p = GreyPrint(2, 2, 0);
  p.Properties.Exposure.LightOnTime = 0.0019f;
  // Milliseconds are truncated, not rounded: 0.0019 s is 1.9 ms and is stored as 1.
  EXPECT_EQ(ResinMetadataOf(p).LayerTime, 1);
  // An empty layer list is written as [], unlike the other lists, which become null. The searched
  // text has 11 characters, and the closing brace and newline make 13, so the match must be the
  // last field.
  EXPECT_EQ(ResinMetadataJSON(ResinMetadataOf(p)).find("\"Layers\":[]"), ResinMetadataJSON(ResinMetadataOf(p)).size() - 13);
  p.Properties.Exposure.LightOnTime = 2.5f;
  EXPECT_EQ(UserSettingsOf(p).LayerExposureTime, 2500);
  EXPECT_EQ(UserSettingsOf(p).MaxLayer, 0);

  const image::Image tiny = testing::RgbaImage(3, 2, [](int, int) { return image::NRGBA{9, 9, 9, 255}; });
  const image::Image huge = testing::RgbaImage(6, 4, [](int, int) { return image::NRGBA{200, 9, 9, 255}; });
  ZcodexFormat f(".zcodex");
  // The archive has a single preview member. With only the huge picture set, that one is stored
  // and is 6 pixels wide; once a tiny one exists it takes precedence, at 3 pixels.
  p.Properties.Preview[PreviewType::Huge] = huge;
  auto only = EncodeBytes(f, p);
  EXPECT_EQ(MemberNames(only), (std::vector<std::string>{"UserSettingsData", "ResinMetadata", "Preview.png"}));
  EXPECT_EQ(ReadPngHeader(Member(only, "Preview.png"))->Width, 6u);
  p.Properties.Preview[PreviewType::Tiny] = tiny;
  auto both = EncodeBytes(f, p);
  EXPECT_EQ(ReadPngHeader(Member(both, "Preview.png"))->Width, 3u);
  auto r = DecodeBytes(both);
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_NE((*r)->Preview(PreviewType::Tiny), nullptr);
  ASSERT_NE((*r)->Preview(PreviewType::Huge), nullptr);
  // The one stored picture serves both preview types after decoding, so the huge preview is now 3
  // pixels wide too.
  EXPECT_EQ((*r)->Preview(PreviewType::Huge)->Bounds().Dx(), 3);
}

TEST(ZcodexTest, RoundTripCarriesTheRecordsOver) {
  auto p = GreyPrint(5, 3, 3);
  UserSettingsData u;
  u.Printer = "Inkspire <2> & co";
  u.LayerThicknessesDisplayTime = {"a", "b"};
  u.HollowThickness = 1.5f;
  u.MaxLayer = 99;  // set over by the print's own value
  ResinMetadata m;
  m.Guid = "g-1";
  m.Pauses = {4, 9};
  m.DisableSettingsChanges = true;
  m.Layers = {{7, 1}};  // replaced by the print's layers
  // Records placed under these keys are the starting point for the writer. It keeps foreign fields
  // such as Printer, Guid and Pauses and sets the ones the print itself determines.
  p.Properties.Metadata[kUserSettingsKey] = u;
  p.Properties.Metadata[kResinMetadataKey] = m;
  ZcodexFormat f(".zcodex");
  const std::string zip = EncodeBytes(f, p);
  EXPECT_NE(Member(zip, "UserSettingsData").find("\"Printer\":\"Inkspire \\u003c2\\u003e \\u0026 co\""), std::string::npos);
  auto r = DecodeBytes(zip);
  ASSERT_TRUE(r) << r.error().Message();
  const Zcodex& got = **r;
  EXPECT_EQ(got.Size().X, 5);
  EXPECT_EQ(got.Size().Y, 3);
  // 0.25 for 5 pixels is 0.05 per pixel. The two records have no field for the plate's width.
  EXPECT_FLOAT_EQ(got.Size().Millimeter.X, 0.25f);
  EXPECT_EQ(got.Size().Layers, 3);
  EXPECT_FLOAT_EQ(got.Size().LayerHeight, 0.05f);
  EXPECT_EQ(got.Exposure(), (Exposure{8, 1.5f, 255, 6, 60, 0, 150}));
  Bottom b = got.Bottom();
  // The records hold a separate light-on time for bottom layers but only one set of pause and lift
  // values, so the bottom exposure differs from the normal one in its first field alone.
  EXPECT_EQ(static_cast<Exposure&>(b), (Exposure{40, 1.5f, 255, 6, 60, 0, 150}));
  EXPECT_EQ(b.Count, 1);
  testing::ExpectSameLayers(p, got);
  // Written again from the decoded print: the same two documents.
  const std::string again = EncodeBytes(f, got);
  EXPECT_EQ(Member(again, "UserSettingsData"), Member(zip, "UserSettingsData"));
  EXPECT_EQ(Member(again, "ResinMetadata"), Member(zip, "ResinMetadata"));
  EXPECT_NE(Member(again, "ResinMetadata").find("\"Guid\":\"g-1\""), std::string::npos);
}

TEST(ZcodexTest, SlicesComeFromTheGcodeWhenThereIsOne) {
  // The two slices have different greys, 7 and 1, so the pixels alone tell which file a layer was
  // read from.
  const std::string png7 = *EncodePNG(testing::GreyImage(2, 1, [](int, int) { return 7; }));
  const std::string png0 = *EncodePNG(testing::GreyImage(2, 1, [](int, int) { return 1; }));
  // The lower-case layers key must fill the record as well; if it were ignored, the print would
  // have no layers.
  const std::string meta = "{\"LayerThickness\":0.1,\"layers\":[{\"Layer\":0},{\"Layer\":1}]}";
  auto r = DecodeBytes(Archive({{"ResinGCodeData", "<Delay_model>\n<Slice>  7 \r\nG1\n<Delay_model>\n"},
                                {"UserSettingsData", "{}"},
                                {"ResinMetadata", meta},
                                {"ResinSlicesData/Slice00000.png", png0},
                                {"ResinSlicesData/Slice00007.png", png7}}));
  ASSERT_TRUE(r) << r.error().Message();
  // Each <Delay_model> line stands for one layer and takes the latest <Slice> number, starting
  // from 0. The first therefore uses slice 0 and the second slice 7; blanks and the carriage
  // return around the number do not matter.
  EXPECT_EQ((*r)->Size().Layers, 2);
  EXPECT_EQ((*r)->LayerImage(0)->Pix(), (std::vector<uint8_t>{1, 1}));
  EXPECT_EQ((*r)->LayerImage(1)->Pix(), (std::vector<uint8_t>{7, 7}));

  // A stored RGBA layer comes back grey by the luma weights.
  const std::string rgba = *EncodePNG(testing::RgbaImage(2, 1, [](int x, int) {
    return x ? image::NRGBA{255, 0, 0, 255} : image::NRGBA{0, 0, 255, 255};
  }));
  r = DecodeBytes(Archive({{"UserSettingsData", "{}"},
                           {"ResinMetadata", "{\"Layers\":[{}]}"},
                           {"ResinSlicesData/Slice00000.png", rgba}}));
  ASSERT_TRUE(r) << r.error().Message();
  auto img = (*r)->LayerImage(0);
  ASSERT_TRUE(img) << img.error().Message();
  // Blue at full strength weighs 0.114 x 255, about 29, and red 0.299 x 255, about 76.
  EXPECT_EQ(img->Pix(), (std::vector<uint8_t>{29, 76}));
}

TEST(ZcodexTest, BrokenArchivesFailWithTheirReason) {
  const std::string png = *EncodePNG(testing::GreyImage(2, 1, [](int, int) { return 9; }));
  const std::string two = "{\"Layers\":[{},{}]}";
  // An empty error means that any failure will do. The bad slice case has neither record, yet the
  // G-code error is the one reported, so the G-code is parsed before the records are required. In
  // the few slices case one <Delay_model> line gives one slice, while the metadata lists two
  // layers.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> members;
    std::string error;
  } cases[] = {
      {"bad slice", {{"ResinGCodeData", "<Slice> 7 a\n"}}, "ResinGCodeData: Invalid slice load: '<Slice> 7 a'"},
      {"no settings", {{"ResinMetadata", two}}, "UserSettingsData not found in archive"},
      {"no metadata", {{"UserSettingsData", "{}"}}, "ResinMetadata not found in archive"},
      {"wrong type", {{"UserSettingsData", "{\"MaxLayer\":\"x\"}"}, {"ResinMetadata", two}}, ""},
      {"few slices",
       {{"ResinGCodeData", "<Delay_model>\n"}, {"UserSettingsData", "{}"}, {"ResinMetadata", two}},
       "ResinGCodeData: 1 slices for 2 layers"},
      {"missing",
       {{"UserSettingsData", "{}"}, {"ResinMetadata", two}, {"ResinSlicesData/Slice00000.png", png}},
       "ResinSlicesData/Slice00001.png: Missing from archive"},
  };
  for (const Case& c : cases) {
    auto r = DecodeBytes(Archive(c.members));
    ASSERT_FALSE(r) << c.name;
    if (!c.error.empty()) { EXPECT_EQ(r.error().Message(), c.error) << c.name; }
  }
  // Only the first JSON value is read.
  auto r = DecodeBytes(Archive({{"UserSettingsData", "{} trailing"}, {"ResinMetadata", "{\"Layers\":[]}\n{"}}));
  // This also shows that a print without layers opens although the archive holds no slice
  // pictures.
  EXPECT_TRUE(r) << r.error().Message();
}

}  // namespace
}  // namespace tessivar::vatpress::zcodex
