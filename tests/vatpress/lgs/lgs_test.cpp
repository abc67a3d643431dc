/*
 * Checks the run-length coder for 4-bit greys, the 15-bit colour coder and the .lgs and .lgs30
 * files built from them. The run coder is held against runs counted pixel by pixel and against
 * fixed bytes, and the file tests then use Rle4Encode as the yardstick for a layer block. Those
 * tests encode a small print to a string, read fields at fixed offsets, and decode the string as
 * it is or with a few bytes overwritten. Without a preview the layer blocks start at offset 180,
 * each a 32-bit length followed by its runs.
 */
#include "vatpress/lgs/lgs.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "../archive_util.hpp"

namespace tessivar::vatpress::lgs {
namespace {

using testing::Bytes;
using testing::ErrorOf;
using testing::f32;
using testing::GreyImage;
using testing::GreyPrint;
using testing::Hex;
using testing::le32;
using testing::SamplePrint;

// Encodes in memory; the suffix given to the Formatter picks the model. A failed encode is
// reported but does not stop the test, so the caller still gets whatever bytes were written.
std::string encode(const Printable& p, const std::string& suffix) {
  Formatter f(suffix);
  StringOutput out;
  Status s = f.Encode(out, p);
  EXPECT_TRUE(s) << ErrorOf(s);
  return out.Bytes;
}

TEST(LgsRunsTest, RowCoderMatchesPixelByPixelRuns) {
  // Runs that cross rows and the coder's 16-pixel steps, long ones of several digits, greys on
  // both sides of each nibble's edge; one image starts lit (no digits for the empty black run).
  constexpr int kW = 203, kH = 41;
  for (int lead : {0, 1}) {
    const auto img = GreyImage(kW, kH, [&](int x, int y) {
      // The pattern repeats every 3001 pixels and ignores row ends, so 2400 black pixels span
      // almost 12 rows of 203. 0xE1 loses its low nibble, while 0x3F and 0x40, chosen by row,
      // differ by one and still fall into nibbles 3 and 4.
      const int k = (x + kW * y) % 3001;
      if (k < 40 * lead) return uint8_t(0xFF);
      if (k < 2400) return uint8_t(0);
      if (k < 2700) return uint8_t(0xE1);
      return uint8_t(k % 3 ? (x * 37 + y * 11) % 256 : 0x3F + (y % 2));
    });
    std::string want;
    uint8_t cur = 0;
    uint64_t n = 0;
    // Writes the run length in hex digits, highest first, each in a byte whose high nibble is the
    // grey: 300 is 0x12C, so 300 pixels of 0xF0 become f1 f2 fc. A length of 0 writes nothing.
    auto put = [&] {
      std::string digits;
      for (uint64_t m = n; m > 0; m >>= 4) digits.insert(digits.begin(), char(cur | (m & 0xF)));
      want += digits;
    };
    for (uint8_t g : img.Pix()) {
      if ((g & 0xF0) != cur) put(), cur = g & 0xF0, n = 0;
      ++n;
    }
    // The loop writes a run only when the grey changes, so the last run is still open here.
    put();
    Rle4Runs rows;
    // One coder takes all the rows, so a run that goes on over a row end has to stay open until
    // Finish.
    for (int y = 0; y < kH; ++y) rows.Row(img.View().Row(y), kW);
    EXPECT_EQ(Hex(rows.Finish()), Hex(want)) << lead;
    EXPECT_EQ(Hex(Rle4Encode(img)), Hex(want)) << lead;
  }
}

TEST(LgsRunsTest, GoldenBytes) {
  EXPECT_EQ(Hex(Rle4Encode(GreyImage(300, 1, [](int, int) { return 255; }))), "f1 f2 fc");
  EXPECT_EQ(Hex(Rle4Encode(GreyImage(16, 1, [](int, int) { return 0; }))), "01 00");
  // 140 is 0x8C and keeps only its nibble 8, which the decoder below spreads to 8 * 17 = 136.
  EXPECT_EQ(Hex(Rle4Encode(GreyImage(3, 1, [](int x, int) { return x ? 140 : 0; }))), "01 82");
  auto img = Rle4Decode(Bytes({0x01, 0x82}), 3, 1);
  ASSERT_TRUE(img) << ErrorOf(img);
  EXPECT_EQ(img->Pix(), (std::vector<uint8_t>{0, 136, 136}));

  const image::Image red = testing::RgbaImage(1, 1, [](int, int) { return image::NRGBA{255, 0, 0, 255}; });
  // Red's five bits are the top of the first byte. Decoding fills the three lost low bits with
  // ones, so 31 becomes 255 and 0 becomes 7.
  EXPECT_EQ(Hex(RGB15Encode(red)), "f8 00");
  auto back = RGB15Decode(1, 1, Bytes({0xf8, 0x00}));
  ASSERT_TRUE(back);
  EXPECT_EQ(image::ToNRGBA(back->At(0, 0)), (image::NRGBA{255, 7, 7, 255}));

  // The digits 1 and 0 make 16 pixels, 6 more than the image's 10. Forty digits of f would need
  // 160 bits; the expected surplus counts from 2^40 instead.
  struct Case {
    std::string runs;
    int w;
    std::string error;
  } cases[] = {
      {Bytes({0x01, 0x00}), 10, "6 bytes too many"},
      {Bytes({0x05}), 10, "5 bytes missing of 10\n"},
      {"", 3, "3 bytes missing of 3\n"},
      // A run of many digits is capped at the image, not wrapped.
      {std::string(40, '\x0f'), 10, std::to_string((uint64_t(1) << 40) - 10) + " bytes too many"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(Rle4Decode(c.runs, c.w, 1)), c.error) << Hex(c.runs);
}

TEST(LgsFormatTest, HeaderOfBothModels) {
  auto p = GreyPrint(4, 2, 2);
  // In float32, 15 * 0.01 lies just below 0.15, so dividing by the layer height and cutting off
  // the fraction would give 14.
  p.Properties.Bottom.Count = 15;
  p.Properties.Size.LayerHeight = 0.01f;
  const std::string ten = encode(p, ".lgs"), thirty = encode(p, ".lgs30");
  EXPECT_EQ(ten.substr(0, 8), "Longer3D");
  EXPECT_EQ(le32(ten, 8), 0xFF000001u);
  EXPECT_EQ(le32(ten, 16), 10u);
  EXPECT_FLOAT_EQ(f32(ten, 148), 140);
  EXPECT_EQ(le32(thirty, 16), 30u);
  EXPECT_FLOAT_EQ(f32(thirty, 148), 170);
  EXPECT_EQ(le32(ten, 24), 34u);
  EXPECT_FLOAT_EQ(f32(ten, 32), 4 / 68.04f);  // PixelPerMmX
  EXPECT_FLOAT_EQ(f32(ten, 40), 4);            // ImageX
  EXPECT_FLOAT_EQ(f32(ten, 48), 8000);         // ExposureTimeMs
  EXPECT_FLOAT_EQ(f32(ten, 68), 0.15f);        // BottomHeight
  EXPECT_FLOAT_EQ(f32(ten, 84), 60);           // LiftSpeed, mm/min as given
  EXPECT_FLOAT_EQ(f32(ten, 88), 60);
  EXPECT_EQ(le32(ten, 164), 2u);  // LayerCount
  EXPECT_EQ(le32(ten, 168), 4u);
  EXPECT_EQ(le32(ten, 172), 0u);  // no preview
  EXPECT_EQ(le32(ten, 176), 0u);
  // The first layer block right after the header.
  const uint32_t len = le32(ten, 180);
  EXPECT_EQ(ten.substr(184, len), Rle4Encode(*p.LayerImage(0)));
  // Two blocks and nothing after them: the second length stands right behind the first block's
  // runs.
  EXPECT_EQ(ten.size(), 184 + len + 4 + le32(ten, 184 + len));

  // 15 bottom layers of 0.01 mm read back as 15, not 14.
  auto r = DecodeBytes(ten);
  ASSERT_TRUE(r) << ErrorOf(r);
  EXPECT_EQ((*r)->Bottom().Count, 15);
}

TEST(LgsFormatTest, RoundTripWithGreyLevelsAndPreview) {
  auto p = GreyPrint(9, 4, 3);
  p.Properties.Preview[PreviewType::Tiny] = testing::RgbaImage(3, 2, [](int x, int y) {
    return image::NRGBA{uint8_t(x * 100), uint8_t(y * 200), uint8_t(40 + x), 255};
  });
  const std::string file = encode(p, ".lgs30");
  EXPECT_EQ(le32(file, 172), 3u);
  EXPECT_EQ(le32(file, 176), 2u);
  auto r = DecodeBytes(file);
  ASSERT_TRUE(r) << ErrorOf(r);
  const Print& got = **r;
  EXPECT_EQ(got.Size().X, 9);
  EXPECT_EQ(got.Size().Y, 4);
  EXPECT_FLOAT_EQ(got.Size().Millimeter.X, 68.04f);
  EXPECT_FLOAT_EQ(got.Size().Millimeter.Y, 120.96f);
  EXPECT_EQ(got.Size().Layers, 3);
  EXPECT_EQ(got.Exposure(), (Exposure{8, 1.5f, 255, 6, 60, 0, 0}));
  // A named copy, because the cast to Exposure& needs an lvalue. It narrows the comparison to the
  // exposure part, so Count is checked on its own.
  Bottom b = got.Bottom();
  EXPECT_EQ(static_cast<Exposure&>(b), (Exposure{40, 2, 255, 7, 40, 0, 0}));
  EXPECT_EQ(b.Count, 1);
  const image::Image* pv = got.Preview(PreviewType::Tiny);
  ASSERT_NE(pv, nullptr);
  // Five bits per channel survive: 200 (0xC8) comes back as 207, and the blue 42 drops to 40 and
  // comes back as 47.
  EXPECT_EQ(image::ToNRGBA(pv->At(2, 1)), (image::NRGBA{200 | 7, 200 | 7, 40 | 7, 255}));
  for (int64_t i = 0; i < 3; ++i) {
    auto want = p.LayerImage(i);
    auto img = got.LayerImage(i);
    ASSERT_TRUE(img) << ErrorOf(img);
    // Four bits per pixel survive: 156 is 0x9C and comes back as 9 * 17 = 153.
    for (size_t k = 0; k < want->Pix().size(); ++k) ASSERT_EQ(img->Pix()[k], (want->Pix()[k] >> 4) * 17) << k;
  }
}

TEST(LgsFormatTest, ForgedFiles) {
  auto p = GreyPrint(4, 2, 2);
  const std::string good = encode(p, ".lgs");
  EXPECT_EQ(ErrorOf(DecodeBytes("Longer")), "unexpected header magic number");
  // Nine characters replace nine, so the file keeps its length and is refused for its magic alone.
  EXPECT_EQ(ErrorOf(DecodeBytes("Shorter3D" + good.substr(9))), "unexpected header magic number");
  EXPECT_FALSE(DecodeBytes(good.substr(0, 100)));  // too short for the header
  std::string b = good;
  b.replace(172, 8, Bytes({0xff, 0xff, 0, 0, 0xff, 0xff, 0, 0}));  // a preview past the end
  EXPECT_FALSE(DecodeBytes(b));
  b = good;
  b.replace(180, 4, Bytes({0xff, 0xff, 0xff, 0x7f}));  // a block past the end
  EXPECT_FALSE(DecodeBytes(b));

  // More layers promised than blocks found: those layers fail, the others read.
  b = good;
  b.replace(164, 4, Bytes({5, 0, 0, 0}));
  auto r = DecodeBytes(b);
  ASSERT_TRUE(r) << ErrorOf(r);
  // The layer count is the header's, not the number of blocks found, so a caller must expect
  // LayerImage to fail even after a successful decode.
  EXPECT_EQ((*r)->Size().Layers, 5);
  EXPECT_TRUE((*r)->LayerImage(1));
  EXPECT_EQ(ErrorOf((*r)->LayerImage(2)), "Layer 2: the file holds 2 layer blocks");
}

}  // namespace
}  // namespace tessivar::vatpress::lgs
