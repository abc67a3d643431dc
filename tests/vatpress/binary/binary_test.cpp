/*
 * Pins down the pieces that binary printer formats share: a hash, a stream cipher, 15-bit colour
 * runs, header defaults, preview placement, layer encoding, block sharing and the reader's checks.
 * Encoders are held to bytes worked out by hand and, where a decoder exists, their output is read
 * back, so an error made the same way on both sides still shows. Prints come from SamplePrint, and
 * a test overrides its default exposures where they would enter the result. The tests share no
 * state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sample_print.hpp"
#include "vatpress/binary/cipher.hpp"
#include "vatpress/binary/family.hpp"
#include "vatpress/binary/hash.hpp"
#include "vatpress/binary/rgb15.hpp"

namespace tessivar::vatpress::binary {
namespace {

using testing::Bytes;
using testing::GreyImage;
using testing::Hex;
using testing::RgbaImage;
using testing::SamplePrint;

TEST(Hash64Test, IsCrc64Xz) {
  EXPECT_EQ(hash64("123456789"), 0x995DC9BBDF1939FAull);
  // With no bytes the register keeps its starting value of all ones, and the final inversion turns
  // that into 0.
  EXPECT_EQ(hash64(""), 0u);
  // Lengths around the 8-byte stride agree with the byte-wise definition.
  std::string s;
  // The values wrap past 255 and many have the top bit set (i = 4 gives 149), so a coder that
  // reads char as signed would give another hash.
  for (int i = 0; i < 40; ++i) s += char(i * 37 + 1);
  auto bytewise = [](std::string_view b) {
    uint64_t c = ~uint64_t(0);
    for (unsigned char ch : b) {
      c ^= ch;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xC96C5795D7870F42ull : c >> 1;
    }
    return ~c;
  };
  // Lengths 0 to 40 cover no stride up to five whole ones, with each possible tail of 0 to 7
  // bytes.
  for (size_t n = 0; n <= s.size(); ++n) EXPECT_EQ(hash64(s.substr(0, n)), bytewise(s.substr(0, n))) << n;
}

TEST(CipherStreamTest, KeyBytesLeastSignificantFirstStepAfterEveryFourth) {
  const CipherKey k{0x04030201, 0x10101010};
  // Nine bytes are two whole key words and one byte of a third, enough to see the step added
  // twice: 0x04030201, 0x14131211, then 0x21 as the low byte of 0x24232221.
  const std::string plain(9, '\0');
  // Zero bytes show the key stream: K, then K + S, then K + 2S.
  EXPECT_EQ(Hex(CipherStream(plain, k)), "01 02 03 04 11 12 13 14 21");
  // Thirteen bytes, so the last key word is used in part, and the two bytes above 127 would show a
  // sign extension.
  const std::string data = "layer runs \x80\xff";
  const std::string enc = CipherStream(data, k);
  EXPECT_NE(enc, data);
  // Enciphering twice gives the data back because each call starts again from the same key; a key
  // position kept between calls would break this.
  EXPECT_EQ(CipherStream(enc, k), data);
  std::string inPlace = data;
  CipherInPlace(inPlace, k);
  EXPECT_EQ(inPlace, enc);
}

TEST(Rgb15Test, ColorWordTakesTheTopFiveBitsOfEachChannel) {
  // Red lands in bits 11 to 15, green in 6 to 10 and blue in 0 to 4. For (8, 8, 7) that is 1 << 11
  // plus 1 << 6, and blue 7 drops to 0, giving 0x0840. Bit 5 must stay free because the run coder
  // uses it as its flag.
  auto word = [](uint8_t r, uint8_t g, uint8_t b) { return ColorWord(image::Premultiply({r, g, b, 255})); };
  EXPECT_EQ(word(255, 0, 0), 0xF800);
  EXPECT_EQ(word(0, 255, 0), 0x07C0);
  EXPECT_EQ(word(0, 0, 255), 0x001F);
  EXPECT_EQ(word(255, 255, 255), 0xFFDF);  // bit 5 stays clear
  EXPECT_EQ(word(8, 8, 7), 0x0840);
  EXPECT_EQ(Widen5(31), 255);
  EXPECT_EQ(Widen5(1), 8);
}

// A run is the colour word with bit 5 set, then 0x3000 plus the length less one: three red pixels
// are 0xF820, 0x3002, low byte first. Two pixels stay as two plain words, as a run would take the
// same 4 bytes. The longest run is 4095 (0x3FFE), so 4096 pixels leave one plain word and 4098
// leave a run of three.
TEST(Rgb15Test, RunsOfOneTwoThreeAndPastTheLongest) {
  struct Case {
    int pixels;
    std::string runs;
  } cases[] = {
      {1, Bytes({0x00, 0xF8})},
      {2, Bytes({0x00, 0xF8, 0x00, 0xF8})},
      {3, Bytes({0x20, 0xF8, 0x02, 0x30})},
      {4095, Bytes({0x20, 0xF8, 0xFE, 0x3F})},
      {4096, Bytes({0x20, 0xF8, 0xFE, 0x3F, 0x00, 0xF8})},
      {4098, Bytes({0x20, 0xF8, 0xFE, 0x3F, 0x20, 0xF8, 0x02, 0x30})},
  };
  for (const auto& c : cases) {
    // One row, so a run that fills the image also shows the rows joining.
    const auto img = RgbaImage(c.pixels, 1, [](int, int) { return image::NRGBA{255, 0, 0, 255}; });
    const std::string runs = rleEncodeRGB15(img);
    EXPECT_EQ(Hex(runs), Hex(c.runs)) << c.pixels;
    auto back = rleDecodeRGB15(runs, uint32_t(c.pixels), 1);
    ASSERT_TRUE(back) << back.error().Message();
    // Channels come back with 16 bits, so full red is 0xffff and not 255.
    for (int x = 0; x < c.pixels; ++x) ASSERT_EQ(back->At(x, 0).R, 0xffffu) << x;
  }
}

TEST(Rgb15Test, RunsCrossRowsAndDecodeWithWidenedChannels) {
  // The channels 16, 128 and 200 shrink to 2, 16 and 25, which makes the word 0x1419, or 0x1439
  // once flagged as a run.
  const auto img = RgbaImage(3, 2, [](int x, int y) {
    return y == 1 && x == 2 ? image::NRGBA{0, 0, 255, 255} : image::NRGBA{16, 128, 200, 255};
  });
  const std::string runs = rleEncodeRGB15(img);
  // Five equal pixels over both rows, then one.
  EXPECT_EQ(Hex(runs), "39 14 04 30 1f 00");
  auto back = rleDecodeRGB15(runs, 3, 2);
  ASSERT_TRUE(back);
  // Pixel (1, 1) is the fifth and last of the run, in the second row. Its channels are the widened
  // 5-bit values, not the 16, 128 and 200 that went in.
  const image::NRGBA c = image::ToNRGBA(back->At(1, 1));
  EXPECT_EQ(c, (image::NRGBA{Widen5(2), Widen5(16), Widen5(25), 255}));
  EXPECT_EQ(image::ToNRGBA(back->At(2, 1)), (image::NRGBA{0, 0, 255, 255}));
}

TEST(Rgb15Test, DecodingDropsExtraPixelsAndRefusesBrokenRuns) {
  // A run of 10 into a 2 x 2 image: the rest is dropped.
  auto r = rleDecodeRGB15(Bytes({0x20, 0xF8, 0x09, 0x30}), 2, 2);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->At(1, 1).R, 0xffffu);
  // The count word of a flagged word is missing.
  auto cut = rleDecodeRGB15(Bytes({0x20, 0xF8, 0x09}), 2, 2);
  ASSERT_FALSE(cut);
  EXPECT_NE(cut.error().Message().find("cut short"), std::string::npos);
  // A size that 4 bytes of runs could never fill is refused before anything is allocated.
  EXPECT_FALSE(rleDecodeRGB15(Bytes({0x20, 0xF8, 0x09, 0x30}), 60000, 60000));
  // A side beyond an image's coordinates is refused also when the other side is 0.
  EXPECT_FALSE(rleDecodeRGB15("", 0x80000000u, 0));
  EXPECT_FALSE(rleDecodeRGB15("", 0, 0xFFFFFFFFu));
  // No pixels and no runs is a valid empty image, unlike the oversized sides above.
  auto none = rleDecodeRGB15("", 0, 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->Bounds().Empty());
}

TEST(DerivedValuesTest, HeaderValuesAndTheirDefaults) {
  // Each helper replaces just its own unset value: 0 for the PWM, a negative number for speed and
  // lift height. A speed of 0 is kept.
  EXPECT_EQ(HeaderPWM(0), 255);
  EXPECT_EQ(HeaderPWM(128), 128);
  EXPECT_EQ(SpeedOr300(-1), 300);
  EXPECT_EQ(SpeedOr300(0), 0);
  EXPECT_EQ(LiftHeightOr5(-0.5f), 5);
  EXPECT_EQ(LiftHeightOr5(3), 3);
  struct {
    float v;
    int want;
  } pwm[] = {{200.9f, 200}, {300, 44}, {-1, 255}, {std::nanf(""), 0}, {1e30f, 255},
             {-std::numeric_limits<float>::infinity(), 0}};
  // The fraction is cut and the low byte kept, so 300 gives 300 - 256 = 44 and -1 gives 255.
  // Values too large behave as if held at the integer limits, whose low bytes are 255 at the top
  // and 0 at the bottom; NaN gives 0.
  for (const auto& c : pwm) EXPECT_EQ(FloatMod256(c.v), c.want) << c.v;
  EXPECT_TRUE(Fit32(0xFFFFFFFFull, "offset"));
  auto big = Fit32(0x100000000ull, "layer offset");
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().Message().find("layer offset 4294967296"), std::string::npos);
  EXPECT_EQ(AlignUp(13, 4), 16u);
  EXPECT_EQ(AlignUp(16, 4), 16u);
}

TEST(DerivedValuesTest, PrintTimeTruncatesAndVolumeCountsLitPixels) {
  SamplePrint p(10, 10, {GreyImage(10, 10, [](int, int) { return 0; })});
  p.Properties.Bottom.Count = 0;
  // Clearing the exposure removes the sample's off time and lift moves, which would add seconds;
  // 59.9 s of light then truncates to 59.
  p.Properties.Exposure = {};
  p.Properties.Exposure.LightOnTime = 59.9f;
  EXPECT_EQ(PrintTimeSeconds(p), 59u);
  vatpress::Size s;
  s.X = 100;
  s.Y = 200;
  s.Millimeter = {10, 20};
  s.LayerHeight = 0.05f;
  // 20,000 lit pixels of 0.01 mm^2 at 0.05 mm: 10 mm^3.
  EXPECT_FLOAT_EQ(ResinVolume(20000, s), 0.01f);
  // A width of 0 leaves no pixel size to divide out, and the volume is then 0 rather than infinity
  // or NaN.
  s.X = 0;
  EXPECT_EQ(ResinVolume(20000, s), 0.0f);
}

TEST(PlacePreviewTest, EachPreviewGetsItsOwnRunsAndEmptyOnesFollowTheRules) {
  SamplePrint p(4, 4, {});
  // Two red pixels code to two plain words, 4 bytes, so a preview takes 32 bytes of record and 4
  // of runs without padding: 112 to 148 for the first.
  const auto pic = RgbaImage(2, 1, [](int, int) { return image::NRGBA{255, 0, 0, 255}; });
  p.Properties.Preview[PreviewType::Huge] = pic;
  p.Properties.Preview[PreviewType::Tiny] = pic;
  pack::BlockMap blocks;
  auto huge = PlacePreview(p, PreviewType::Huge, 112, {true, 4}, blocks);
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->RecordOffset, 112u);
  EXPECT_EQ(huge->Next, 112u + 32 + 4);
  auto tiny = PlacePreview(p, PreviewType::Tiny, huge->Next, {true, 4}, blocks);
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->RecordOffset, 148u);
  StringOutput out;
  ASSERT_TRUE(blocks.WriteTo(out));
  auto rec = pack::Unpack<PreviewRecord>(out.Bytes, 148);
  ASSERT_TRUE(rec);
  // The runs follow their record directly: 148 + 32 = 180.
  EXPECT_EQ(rec->ImageOffset, 180u);
  EXPECT_EQ(rec->ImageLength, 4u);
  EXPECT_EQ(rec->ResolutionX, 2u);

  Properties props;
  ASSERT_TRUE(ReadPreview(out.Bytes, 112, PreviewType::Huge, props));
  ASSERT_TRUE(ReadPreview(out.Bytes, 148, PreviewType::Tiny, props));
  EXPECT_EQ(props.Preview[PreviewType::Tiny].Pix(), props.Preview[PreviewType::Huge].Pix());

  // An empty preview: 32 zero bytes where the rules give it room, none where they do not;
  // an absent preview never takes room.
  p.Properties.Preview[PreviewType::Huge] = image::Image(image::Model::RGBA, image::Rect(0, 0, 0, 0));
  // A new map, because a record at 100 would run into the block the first map holds at 112.
  pack::BlockMap b2;
  auto room = PlacePreview(p, PreviewType::Huge, 100, {true, 4}, b2);
  ASSERT_TRUE(room);
  EXPECT_EQ(room->RecordOffset, 100u);
  EXPECT_EQ(room->Next, 132u);
  auto none = PlacePreview(p, PreviewType::Huge, 100, {false, 1}, b2);
  ASSERT_TRUE(none);
  // A record offset of 0 says there is no preview, and Next stays where it was, so the caller can
  // go on placing blocks from it.
  EXPECT_EQ(none->RecordOffset, 0u);
  EXPECT_EQ(none->Next, 100u);
  p.Properties.Preview.clear();
  auto absent = PlacePreview(p, PreviewType::Tiny, 100, {true, 4}, b2);
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->RecordOffset, 0u);
  EXPECT_EQ(absent->Next, 100u);
}

TEST(EncodeLayersTest, ResultsInLayerAndLevelOrderAndTheLowestFailureWins) {
  std::vector<image::Image> layers;
  for (int i = 0; i < 20; ++i) layers.push_back(GreyImage(3, 2, [i](int, int) { return uint8_t(i); }));
  SamplePrint p(3, 2, layers);
  auto coder = [](const image::Image& img, std::span<Runs> out) -> Status {
    for (size_t j = 0; j < out.size(); ++j) {
      // The layer's grey and the level number together mark each result, so one stored in the
      // wrong slot is noticed.
      out[j].Rle = std::string(1, char(img.Pix()[0])) + char(j);
      out[j].BitsOn = j;
    }
    return Ok();
  };
  auto r = EncodeLayers(p, 2, coder, {4, 0});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 40u);
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 2; ++j) {
      // Results are grouped by layer, with the levels inside: layer 3, level 1 is entry 7.
      const LayerResult& res = (*r)[size_t(2 * i + j)];
      EXPECT_EQ(res.Rle, std::string(1, char(i)) + char(j));
      EXPECT_EQ(res.Z, p.LayerZ(i));
      EXPECT_EQ(res.Exposure, p.LayerExposure(i));
    }
  // An image of the wrong shape fails its layer; the lowest of several failures is reported.
  layers[7] = GreyImage(2, 2, [](int, int) { return 0; });
  layers[12] = GreyImage(2, 2, [](int, int) { return 0; });
  // The coder above accepts an image of any shape, so the refusal has to come from EncodeLayers
  // itself.
  SamplePrint bad(3, 2, layers);
  auto f = EncodeLayers(bad, 1, coder, {4, 0});
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().Message().rfind("Layer 7: ", 0), 0u) << f.error().Message();
}

TEST(SharedBlocksTest, AKeyMatchWithOtherBytesIsNoMatch) {
  SharedBlocks t;
  const std::string a = "first", b = "other";
  t.Add(42, a, 100);
  // The key narrows the search and the bytes decide, so two blocks under one key keep their own
  // offsets.
  EXPECT_EQ(t.Find(42, "first"), 100u);
  EXPECT_FALSE(t.Find(42, b));  // a forged collision
  t.Add(42, b, 200);
  EXPECT_EQ(t.Find(42, "other"), 200u);
  EXPECT_EQ(t.Find(42, "first"), 100u);
  EXPECT_FALSE(t.Find(7, "first"));
}

TEST(ReaderTest, MagicAndLayerTableAreChecked) {
  auto m = CheckMagic(0, 0x12FD0086);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().Message(), "Unknown header magic: 0x00000000");
  EXPECT_EQ(CheckMagic(0xBD3C7AC8, 0x12FD0086).error().Message(), "Unknown header magic: 0xbd3c7ac8");

  LayerDef d;
  d.ImageOffset = 72;
  d.ImageLength = 4;
  // Two records of 36 bytes put the runs at 72, and the file ends at 76, exactly where the image
  // range ends.
  std::string file = pack::Pack(d) + pack::Pack(d) + "runs";
  auto ok = ReadLayerDefs(file, 0, 2);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 2u);
  // A count the file cannot hold, a table past the end, an image range past the end.
  EXPECT_FALSE(ReadLayerDefs(file, 0, 3));
  EXPECT_FALSE(ReadLayerDefs(file, 0, 0xFFFFFFFFull));
  EXPECT_FALSE(ReadLayerDefs(file, 1000, 0));
  // With a single record the file is 40 bytes long, while the range now runs from 72 to 77.
  d.ImageLength = 5;
  file = pack::Pack(d) + "runs";
  auto past = ReadLayerDefs(file, 0, 1);
  ASSERT_FALSE(past);
  EXPECT_NE(past.error().Message().find("outside the file"), std::string::npos);
  d.ImageOffset = 0xFFFFFFFF;
  d.ImageLength = 0xFFFFFFFF;
  file = pack::Pack(d);
  EXPECT_FALSE(ReadLayerDefs(file, 0, 1));  // the sum does not wrap in 64 bits
}

// A missing entry gives "default", a string is returned as it is, and a value of another type
// gives an empty name.
TEST(ReaderTest, MachineNameRules) {
  SamplePrint p(1, 1, {});
  EXPECT_EQ(MachineName(p), "default");
  p.Properties.Metadata["Machine"] = std::string("Sonic Mini");
  EXPECT_EQ(MachineName(p), "Sonic Mini");
  p.Properties.Metadata["Machine"] = 12;
  EXPECT_EQ(MachineName(p), "");
}

}  // namespace
}  // namespace tessivar::vatpress::binary
