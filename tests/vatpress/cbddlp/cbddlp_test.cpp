/*
 * Checks the .cbddlp and .photon coder from single bitmap runs up to whole files. Each grey image
 * is split into one lit-or-dark bitmap per anti-alias level, and the reader counts the lit levels
 * of a pixel to get a grey back; backOf predicts that grey for the round trips. The file tests
 * mostly start from greyPrint, pass it through encode and decode, and read header and table fields
 * at their byte offsets. Forged files are made by changing one field of a good file, so each
 * refusal has a single cause.
 */
#include "vatpress/cbddlp/cbddlp.hpp"

#include <gtest/gtest.h>

#include <set>

#include "../binary/sample_print.hpp"

namespace tessivar::vatpress::cbddlp {
namespace {

using testing::GreyImage;
using testing::Hex;
using testing::RgbaImage;
using testing::SamplePrint;
using testing::f32;
using testing::le32;
using testing::put32;


// What grey g reads back as with the given levels.
uint8_t backOf(uint8_t g, int levels) {
  // Counts the levels whose threshold the grey reaches. With 4 levels, 200 reaches 63, 127 and 191
  // but not 255, so c is 3 and the result is 64 * 3 - 1 = 191.
  int c = 0;
  for (int j = 0; j < levels; ++j) c += g >= LevelThreshold(j, levels);
  // Zero needs its own case, since 0 - 1 would wrap to 255 and turn black into white.
  return c == 0 ? 0 : uint8_t((256 / levels) * c - 1);
}

SamplePrint greyPrint() {
  std::vector<image::Image> layers;
  // Grey climbs from 0 to 9 * 28 + 3 = 255, so it uses the whole range without wrapping.
  layers.push_back(GreyImage(10, 4, [](int x, int y) { return uint8_t(x * 28 + y); }));
  layers.push_back(GreyImage(10, 4, [](int x, int) { return x < 5 ? 255 : 200; }));
  // 62 and 63 lie on the two sides of the lowest threshold for 4 levels.
  layers.push_back(GreyImage(10, 4, [](int, int y) { return y == 0 ? 62 : 63; }));
  // A repeat of layer 1 gives the writer equal runs to share, and both layers must still read back
  // in full.
  layers.push_back(layers[1]);
  SamplePrint p(10, 4, layers);
  p.Properties.Preview[PreviewType::Huge] =
      RgbaImage(3, 3, [](int x, int) { return image::NRGBA{uint8_t(x * 100), 0, 0, 255}; });
  p.Properties.Preview[PreviewType::Tiny] = p.Properties.Preview[PreviewType::Huge];
  return p;
}

Result<std::string> encode(const std::string& suffix, const std::vector<std::string>& args, const Printable& p) {
  Formatter f(suffix);
  // A refused argument list or a failed encode returns its error here, so callers see both in the
  // same way.
  TESSIVAR_TRY(f.Parse(args));
  StringOutput out;
  TESSIVAR_TRY(f.Encode(out, p));
  return out.Bytes;
}

// The .cbddlp formatter also reads the .photon files of these tests: the reader goes by the
// header, not by the suffix. The result is null when decoding fails, so callers assert it before
// use.
std::unique_ptr<Printable> decode(const std::string& file) { return testing::DecodeWith<Formatter>(".cbddlp", file); }

// With several levels, level 0 is the strictest at 255 and level j above it starts at j * 256 /
// levels - 1, for instance 16 * 15 - 1 = 239. A single level splits at half grey, 128.
TEST(CbddlpRunsTest, LevelThresholds) {
  EXPECT_EQ(LevelThreshold(0, 1), 128);
  const int four[] = {255, 63, 127, 191};
  for (int j = 0; j < 4; ++j) EXPECT_EQ(LevelThreshold(j, 4), four[j]);
  EXPECT_EQ(LevelThreshold(15, 16), 239);
}

TEST(CbddlpRunsTest, GoldenBitmapRuns) {
  struct {
    int width, height;
    uint8_t grey;
    int level, levels;
    const char* runs;
    uint64_t lit;
  } cases[] = {
      {300, 1, 255, 0, 1, "fd fd b2", 300},
      {300, 1, 128, 0, 1, "fd fd b2", 300},  // one level: lit from half grey up
      {300, 1, 127, 0, 1, "7d 7d 32", 0},
      {125, 2, 200, 1, 4, "fd fd", 250},    // runs go on into the next row
      {3, 1, 62, 1, 4, "03", 0},
      {3, 1, 63, 1, 4, "83", 3},
  };
  for (const auto& c : cases) {
    // Each byte holds the lit flag in its top bit and a length of up to 125 below it. 300 lit
    // pixels are 125 + 125 + 50, or fd fd b2, and the same length dark is 7d 7d 32.
    const auto img = GreyImage(c.width, c.height, [&](int, int) { return c.grey; });
    const binary::Runs r = rleEncodeBitmap(img, c.level, c.levels);
    EXPECT_EQ(Hex(r.Rle), c.runs);
    EXPECT_EQ(r.BitsOn, c.lit);
  }
}

// The level runs coded one pixel at a time, as the format describes them.
std::string plainRuns(const image::Image& img, int level, int levels) {
  const uint8_t t = LevelThreshold(level, levels);
  std::string out;
  bool lit = false;
  uint64_t n = 0;
  auto put = [&] {
    // Writes the pending run in pieces of at most 125 and leaves n at 0, ready for the next
    // colour.
    for (; n > 0; n -= std::min<uint64_t>(n, 125)) out += char((lit ? 0x80 : 0) | std::min<uint64_t>(n, 125));
  };
  for (uint8_t g : img.Pix()) {
    // The n > 0 check matters for an image that starts lit: lit begins as false, so the first
    // pixel looks like an edge with nothing to write yet.
    if ((g >= t) != lit && n > 0) put();
    lit = g >= t;
    ++n;
  }
  // The last run has no edge after it and must be written here.
  put();
  return out;
}

TEST(CbddlpRunsTest, RowCoderMatchesPixelByPixelRuns) {
  // Long dark and lit stretches that cross rows and the coder's 16-pixel steps, edges of every
  // grey and greys on both sides of each threshold.
  const auto img = GreyImage(203, 37, [](int x, int y) {
    // The pattern repeats every 611 pixels, three rows of 203 and 2 more, so each repeat starts
    // two columns further on and its edges meet the 16-pixel steps at different places.
    const int k = (x + 203 * y) % 611;
    if (k < 300) return uint8_t(0);
    if (k < 420) return uint8_t(255);
    if (k < 450) return uint8_t((x * 37 + y * 11) % 256);
    return uint8_t(k % 2 ? 127 + (y % 3) : 64 * (y % 4) - (x % 2));
  });
  for (int levels : {1, 2, 4, 8, 16})
    for (int j = 0; j < levels; ++j) {
      const std::string want = plainRuns(img, j, levels);
      BitmapRuns rows(j, levels);
      // Rows go in one at a time, from the top down, and a run stays open from one row to the
      // next; Finish writes the one still pending.
      for (int y = 0; y < 37; ++y) rows.Row(img.View().Row(y), 203);
      const binary::Runs got = rows.Finish();
      EXPECT_EQ(Hex(got.Rle), Hex(want)) << "level " << j << " of " << levels;
      uint64_t lit = 0;
      // The lit count is taken straight from the pixels, so it doesn't depend on either run coder.
      for (uint8_t g : img.Pix()) lit += g >= LevelThreshold(j, levels);
      EXPECT_EQ(got.BitsOn, lit) << "level " << j << " of " << levels;
    }
}

TEST(CbddlpRunsTest, LevelsCountedBackIntoGrey) {
  struct {
    uint8_t grey;
    int levels;
    uint8_t back;
  } cases[] = {{200, 4, 191}, {255, 4, 255}, {62, 4, 0}, {63, 4, 63}, {255, 1, 255}, {128, 1, 255}, {127, 1, 0},
               {128, 2, 127}, {17, 16, 15}};
  // Grey 17 with 16 levels reaches the threshold 15 but not 31, so it returns as 15; 128 with 2
  // levels reaches 127 but not 255 and returns as 127.
  for (const auto& c : cases) {
    const auto img = GreyImage(4, 1, [&](int, int) { return c.grey; });
    std::vector<std::string> runs;
    for (int j = 0; j < c.levels; ++j) runs.push_back(rleEncodeBitmap(img, j, c.levels).Rle);
    // The views are taken after all runs are stored, because a growing vector moves its strings
    // and would leave earlier views dangling.
    std::vector<std::string_view> views(runs.begin(), runs.end());
    auto back = rleDecodeBitmaps(img.Bounds(), views);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Pix()[3], c.back) << int(c.grey) << " with " << c.levels;
  }
  // An empty level block and runs past the image are refused.
  std::string_view empty[] = {""};
  auto e = rleDecodeBitmaps(image::Rect(0, 0, 4, 1), empty);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().Message(), "What? Bytes left: -1");
  // 0x85 is a lit run of 5 for an image of 4 pixels. Here the extra pixel is an error, while the
  // preview runs drop theirs.
  std::string_view past[] = {"\x85"};
  EXPECT_FALSE(rleDecodeBitmaps(image::Rect(0, 0, 4, 1), past));
}

TEST(CbddlpFormatTest, RoundTripsEveryVersionAndLevelCount) {
  struct {
    std::string suffix;
    std::vector<std::string> args;
    int levels;
  } cases[] = {
      {".cbddlp", {}, 1}, {".cbddlp", {"-a", "4"}, 4}, {".cbddlp", {"--anti-alias=16"}, 16}, {".photon", {}, 1},
      {".photon", {"--version=2", "-a", "2"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suffix + " " + std::to_string(c.levels));
    SamplePrint p = greyPrint();
    auto file = encode(c.suffix, c.args, p);
    ASSERT_TRUE(file) << file.error().Message();
    auto back = decode(*file);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Size().Layers, 4);
    EXPECT_EQ(back->Size().X, 10);
    for (int64_t i = 0; i < 4; ++i) {
      auto img = back->LayerImage(i);
      ASSERT_TRUE(img) << img.error().Message();
      // Copied out of the returned temporary, as a reference into it would dangle after this line.
      const auto want = *p.LayerImage(i);
      for (size_t k = 0; k < want.Pix().size(); ++k) {
        // The grey is compared with what its level count can hold, not with the original: with one
        // level, 200 comes back as 255.
        ASSERT_EQ(img->Pix()[k], backOf(want.Pix()[k], c.levels)) << i << " " << k;
      }
      EXPECT_EQ(back->LayerZ(i), p.LayerZ(i));
      EXPECT_EQ(back->LayerExposure(i).LightOnTime, p.LayerExposure(i).LightOnTime);
      EXPECT_EQ(back->LayerExposure(i).LightOffTime, p.LayerExposure(i).LightOffTime);
    }
    ASSERT_NE(back->Preview(PreviewType::Huge), nullptr);
    ASSERT_NE(back->Preview(PreviewType::Tiny), nullptr);
    EXPECT_EQ(back->Preview(PreviewType::Tiny)->Pix(), back->Preview(PreviewType::Huge)->Pix());
    // Every block and the end of every preview's runs sit on multiples of 4.
    const std::string& b = *file;
    // Offset 68 holds the layer count and 64 the start of the layer table. The table has 36-byte
    // entries, one per layer and level, with the image offset at byte 12 of each.
    const uint32_t n = le32(b, 68), T = le32(b, 64);
    EXPECT_EQ(T % 4, 0u);
    EXPECT_EQ(le32(b, 84) % 4, 0u);
    for (uint32_t k = 0; k < n * uint32_t(c.levels); ++k) EXPECT_EQ(le32(b, T + 36 * k + 12) % 4, 0u);
  }
}

TEST(CbddlpFormatTest, PhotonDefaultsAndCbddlpHeader) {
  SamplePrint p = greyPrint();
  p.Properties.Exposure.LightPWM = 128;
  p.Properties.Exposure.LiftSpeed = -1;
  auto photon = encode(".photon", {}, p);
  ASSERT_TRUE(photon);
  const std::string& b = *photon;
  EXPECT_EQ(Hex(b.substr(0, 8)), "19 00 fd 12 01 00 00 00");
  // Version 1 has no parameter record, so its fields in the header stay 0, and the PWM of 128 set
  // above is not stored either.
  for (size_t at : {84, 88, 92}) EXPECT_EQ(le32(b, at), 0u) << at;
  EXPECT_EQ(le32(b, 96), 0u);  // both PWM fields
  // The layer table follows the previews: two records of 32 bytes, each with 3 x 3 pixels
  // whose colour changes every column (9 words, 18 bytes, padded to 20).
  EXPECT_EQ(le32(b, 60), 112u);
  EXPECT_EQ(le32(b, 72), 112u + 52);
  EXPECT_EQ(le32(b, 64), 112u + 104);
  auto back = decode(b);
  ASSERT_TRUE(back);
  // What a version 1 file leaves out is filled with fixed values on reading: PWM 255, lift height
  // 5 and lift speed 300, whatever the print had.
  EXPECT_EQ(back->Exposure().LightPWM, 255);
  EXPECT_EQ(back->Bottom().LightPWM, 255);
  EXPECT_EQ(back->Exposure().LiftHeight, 5);
  EXPECT_EQ(back->Exposure().LiftSpeed, 300);
  EXPECT_EQ(back->Exposure().RetractHeight, 6);

  auto cb = encode(".cbddlp", {"-a", "4"}, p);
  ASSERT_TRUE(cb);
  const std::string& c = *cb;
  EXPECT_EQ(le32(c, 4), 2u);
  const uint32_t P = le32(c, 84);
  // The parameter record follows the two previews of 52 bytes each, at 216, and its 60 bytes put
  // the layer table at 276.
  EXPECT_EQ(P, 112u + 104);
  EXPECT_EQ(le32(c, 88), 60u);
  EXPECT_EQ(le32(c, 92), 4u);
  EXPECT_EQ(pack::Le16(c.data() + 96), 128);
  EXPECT_EQ(pack::Le16(c.data() + 98), 255);
  EXPECT_EQ(le32(c, 64), P + 60);
  EXPECT_EQ(f32(c, P + 12), 300);  // lift speed -1
  EXPECT_EQ(le32(c, P + 40), 1u);
  auto back2 = decode(c);
  ASSERT_TRUE(back2);
  // With the parameter record present, the print's own values return instead of the defaults seen
  // for .photon.
  EXPECT_EQ(back2->Exposure().LightPWM, 128);
  EXPECT_EQ(back2->Exposure().LiftHeight, 6);
  EXPECT_EQ(back2->Bottom().LiftSpeed, 40);
}

TEST(CbddlpFormatTest, SharedLevelZeroKeepsEachLayersOtherLevels) {
  // Both layers are unlit at level 0 (below 255), so they share that block; level 1 differs.
  SamplePrint p(6, 2, {GreyImage(6, 2, [](int, int) { return 200; }), GreyImage(6, 2, [](int, int) { return 0; })});
  auto file = encode(".cbddlp", {"-a", "2"}, p);
  ASSERT_TRUE(file);
  const std::string& b = *file;
  const uint32_t T = le32(b, 64);
  EXPECT_EQ(le32(b, T + 12), le32(b, T + 36 + 12));                    // level 0 shared
  // The table lists all layers of level 0 before those of level 1, so with two layers entries 2
  // and 3 are level 1 of layers 0 and 1.
  EXPECT_NE(le32(b, T + 2 * 36 + 12), le32(b, T + 3 * 36 + 12));       // level 1 not
  auto back = decode(b);
  ASSERT_TRUE(back);
  // Layer 0 is lit at one level of two, 128 * 1 - 1 = 127. A reader that took a shared first block
  // to mean equal layers would return the same image for both.
  EXPECT_EQ(back->LayerImage(0)->Pix()[0], 127);
  EXPECT_EQ(back->LayerImage(1)->Pix()[0], 0);
}

TEST(CbddlpFormatTest, EmptyPreviewTakesARecordOfZeros) {
  SamplePrint p = greyPrint();
  p.Properties.Preview[PreviewType::Huge] = image::Image(image::Model::RGBA, image::Rect(0, 0, 0, 0));
  p.Properties.Preview.erase(PreviewType::Tiny);
  auto file = encode(".cbddlp", {}, p);
  ASSERT_TRUE(file);
  EXPECT_EQ(le32(*file, 60), 112u);
  // The absent preview gets offset 0 and no room, so the parameter record starts right after the
  // 32 zero bytes, at 112 + 32 = 144.
  EXPECT_EQ(le32(*file, 72), 0u);
  EXPECT_EQ(file->substr(112, 32), std::string(32, '\0'));
  EXPECT_EQ(le32(*file, 84), 144u);
}

TEST(CbddlpFormatTest, RefusedOptions) {
  SamplePrint p = greyPrint();
  struct {
    std::string suffix;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {".photon", {"-a", "2"}, "illegal --anti-alias setting: must be '1' for Version 1 files"},
      {".cbddlp", {"-a", "17"}, "illegal --anti-alias setting: 17 (must be from 1..16)"},
      {".cbddlp", {"-a", "0"}, "illegal --anti-alias setting: 0 (must be from 1..16)"},
      {".cbddlp", {"-v", "3"}, "illegal version: 3"},
  };
  for (const auto& c : cases) {
    Formatter f(c.suffix);
    // Parsing accepts these values; the check comes in Encode, when version and level count are
    // both known, and before a byte is written.
    ASSERT_TRUE(f.Parse(c.args));
    StringOutput out;
    auto s = f.Encode(out, p);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Message(), c.message);
    EXPECT_TRUE(out.Bytes.empty());
  }
  // A print without layers is refused as well.
  SamplePrint empty(4, 4, {});
  EXPECT_FALSE(encode(".photon", {}, empty));
}

TEST(CbddlpFormatTest, ReaderRefusesForgedFiles) {
  SamplePrint p = greyPrint();
  auto good = encode(".cbddlp", {"-a", "2"}, p);
  ASSERT_TRUE(good);
  const std::string& g = *good;
  const uint32_t T = le32(g, 64);
  // One field is changed per case. The header is cut one byte short of its 112. 0x40000000 layers
  // of 36 bytes make 9 * 2^32, which is 0 in 32 bits, so a size worked out that narrowly would
  // look like an empty table. Table entry 5 is level 1 of layer 1, pointed at the end of the file,
  // and the parameter record is left 10 of its 60 bytes.
  struct {
    const char* name;
    std::string file;
    const char* message;
  } cases[] = {
      {"truncated header", g.substr(0, 111), "outside the file"},
      {"other magic", put32(g, 0, 0x12FD0086), "Unknown header magic: 0x12fd0086"},
      {"levels beyond the file", put32(g, 92, 0xFFFFFFFF), "more than the file can hold"},
      {"layers beyond the file", put32(g, 68, 0x40000000), "more than the file can hold"},
      {"level block past the end", put32(g, T + 36 * 5 + 12, uint32_t(g.size())), "outside the file"},
      {"parameter record past the end", put32(g, 84, uint32_t(g.size() - 10)), "outside the file"},
  };
  for (const auto& c : cases) {
    Formatter r(".cbddlp");
    auto d = r.Decode(MemoryInput(c.file), int64_t(c.file.size()));
    ASSERT_FALSE(d) << c.name;
    EXPECT_NE(d.error().Message().find(c.message), std::string::npos) << c.name << ": " << d.error().Message();
    EXPECT_EQ(d.error().Kind(), ErrorKind::kBadInput) << c.name;
  }
  // An empty level block fails that layer's image only.
  auto back = decode(put32(g, T + 36 * 4 + 16, 0));
  // Entry 4 is level 1 of layer 0 and now has length 0. The file as a whole still decodes; the
  // error appears when that layer's image is asked for.
  ASSERT_TRUE(back);
  auto img = back->LayerImage(0);
  ASSERT_FALSE(img);
  EXPECT_EQ(img.error().Message(), "Layer 0: What? Bytes left: -1");
  EXPECT_TRUE(back->LayerImage(1));
}

TEST(CbddlpFormatTest, RegisteredUnderBothSuffixes) {
  auto photon = NewFormat("a.photon", {});
  ASSERT_TRUE(photon);
  auto* f = dynamic_cast<Formatter*>(&photon->Formatter());
  ASSERT_NE(f, nullptr);
  // The suffix alone picks the default version: 1 for .photon and 2 for .cbddlp.
  EXPECT_EQ(f->Version, 1);
  auto cb = NewFormat("a.cbddlp", {});
  ASSERT_TRUE(cb);
  EXPECT_EQ(dynamic_cast<Formatter*>(&cb->Formatter())->Version, 2);
  EXPECT_EQ(Machines().at("photon").Extension, ".photon");
  EXPECT_EQ(Machines().at("x156").Size.Ymm, 345);
}

}  // namespace
}  // namespace tessivar::vatpress::cbddlp
