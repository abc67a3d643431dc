#include "vatpress/fdg/fdg.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "../binary/sample_print.hpp"

namespace tessivar::vatpress::fdg {
namespace {

using testing::Bytes;
using testing::GreyImage;
using testing::Hex;
using testing::RgbaImage;
using testing::SamplePrint;
using testing::f32;
using testing::le32;
using testing::put32;


// What grey g reads back as: 7 bits of g x 257 >> 9 capped at 124, widened again.
uint8_t backOf(uint8_t g) {
  const uint32_t v = std::min<uint32_t>((uint32_t(g) * 257) >> 9, 124);
  return uint8_t((v << 1) | (v & 1));
}

SamplePrint greyPrint() {
  std::vector<image::Image> layers;
  layers.push_back(GreyImage(9, 5, [](int x, int y) { return uint8_t(x * 31 + y * 3); }));
  layers.push_back(GreyImage(9, 5, [](int x, int) { return x < 3 ? 255 : 2; }));
  layers.push_back(layers[1]);
  SamplePrint p(9, 5, layers);
  p.Properties.Preview[PreviewType::Huge] =
      RgbaImage(4, 2, [](int x, int) { return image::NRGBA{0, uint8_t(x * 80), 0, 255}; });
  return p;
}

std::string encode(const std::vector<std::string>& args, const Printable& p) {
  Formatter f(".fdg");
  EXPECT_TRUE(f.Parse(args));
  f.SetClock([] { return WallClock::time_point(std::chrono::seconds(1700000000)); });
  StringOutput out;
  auto s = f.Encode(out, p);
  EXPECT_TRUE(s) << s.error().Message();
  return out.Bytes;
}

std::unique_ptr<Printable> decode(const std::string& file) { return testing::DecodeWith<Formatter>(".fdg", file); }

TEST(FdgCipherTest, GoldenBytes) {
  testing::CheckCipher(cipherKey, cipher, {
      {0x12345678, 0, 0x1b9459e4, 0xd116fb84, "65 49 94 64 97 50 8b ae 75"},
      {0x12345678, 5, 0x47b02aa0, 0xd116fb84, "21 3a b0 38 db 23 e7 5a 31"},
      {1, 1000, 0xc3b9067f, 0xc74aad0f, "fe 16 b9 bc 71 b6 23 c9 04"},
  });
}

TEST(FdgRunsTest, GoldenRowRuns) {
  struct {
    int width, height;
    uint8_t grey;
    const char* runs;
    uint64_t lit;
  } cases[] = {
      {10, 1, 255, "fc 04 fc 04", 10},       // 124, broken at column 5
      {300, 1, 100, "b2 7d 18 b2 7d 18", 300},  // runs of 150: 125 + 24 after the value byte
      {1, 3, 255, "fc fc fc", 3},            // runs never cross rows
      {4, 1, 1, "80 01 80 01", 0},
      {3, 1, 2, "81 81 01", 3},              // width 3: the middle is column 1
  };
  for (const auto& c : cases) {
    const auto img = GreyImage(c.width, c.height, [&](int, int) { return c.grey; });
    const binary::Runs r = rleEncodeGraymap(img);
    EXPECT_EQ(Hex(r.Rle), c.runs) << c.width;
    EXPECT_EQ(r.BitsOn, c.lit);
    auto back = rleDecodeGraymap(img.Bounds(), r.Rle);
    ASSERT_TRUE(back);
    for (uint8_t px : back->Pix()) ASSERT_EQ(px, backOf(c.grey));
  }
  // A dark field of greys 0 and 1 (both 0) is one run a half row, however it is scanned;
  // grey 2 (value 1) breaks it.
  const auto field = GreyImage(40, 1, [](int x, int) { return uint8_t(x == 30 ? 2 : x % 5 == 0 ? 1 : 0); });
  const binary::Runs f = rleEncodeGraymap(field);
  EXPECT_EQ(Hex(f.Rle), "80 13 80 09 81 80 08");
  EXPECT_EQ(f.BitsOn, 1u);
  EXPECT_EQ(backOf(255), 248);
  EXPECT_EQ(backOf(1), 0);
  EXPECT_EQ(backOf(3), 3);
  // Value bytes above 251 read back as 255.
  auto hi = rleDecodeGraymap(image::Rect(0, 0, 2, 1), Bytes({0xFE, 0x01}));
  ASSERT_TRUE(hi);
  EXPECT_EQ(hi->Pix(), (std::vector<uint8_t>{255, 255}));
}

// The runs coded one pixel at a time, as the format describes them.
std::string runsPixelByPixel(const image::Image& img, uint64_t& lit) {
  const int w = img.Bounds().Dx(), h = img.Bounds().Dy();
  auto level = [](uint8_t g) { return uint8_t(std::min<uint32_t>((uint32_t(g) * 257) >> 9, 124)); };
  std::string out;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = img.Pix().data() + size_t(y) * size_t(img.Stride());
    for (int x = 0; x < w;) {
      const uint8_t v = level(row[x]);
      int e = x + 1;
      while (e < w && e != w / 2 && level(row[e]) == v) ++e;
      out += char(0x80 | v);
      for (int left = e - x - 1; left > 0; left -= std::min(left, 125)) out += char(std::min(left, 125));
      if (v) lit += uint64_t(e - x);
      x = e;
    }
  }
  return out;
}

// Rows of runs of every level, each pixel any grey of its run's level, runs of every length
// up to several full counts, at widths around the sixteen- and thirty-two-pixel steps.
TEST(FdgRunsTest, RowCoderMatchesPixelByPixelCoding) {
  std::mt19937 rng(11);
  auto level = [](int g) { return std::min((g * 257) >> 9, 124); };
  for (int width : {1, 2, 3, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 97, 257, 1000, 3840}) {
    for (int trial = 0; trial < 6; ++trial) {
      const int height = 7;
      std::vector<uint8_t> pix(size_t(width) * height);
      for (size_t at = 0; at < pix.size();) {
        const int g0 = trial % 3 == 0 ? int(rng() % 2) * 255 : int(rng() % 256);  // mostly dark and lit
        const size_t len = std::min<size_t>(pix.size() - at, 1 + rng() % (trial < 3 ? 40 : 700));
        for (size_t k = 0; k < len; ++k) {
          int g = g0;
          for (int tries = 0; tries < 4; ++tries) {  // another grey of the same level, where there is one
            const int c = std::clamp(g0 + int(rng() % 7) - 3, 0, 255);
            if (level(c) == level(g0)) g = c;
          }
          pix[at + k] = uint8_t(g);
        }
        at += len;
      }
      const auto img = GreyImage(width, height, [&](int x, int y) { return pix[size_t(y) * width + x]; });
      uint64_t lit = 0;
      const std::string want = runsPixelByPixel(img, lit);
      const binary::Runs r = rleEncodeGraymap(img);
      ASSERT_EQ(Hex(r.Rle), Hex(want)) << width << " trial " << trial;
      EXPECT_EQ(r.BitsOn, lit);
    }
  }
}

TEST(FdgRunsTest, RunsThatDoNotFillTheImageAreErrors) {
  auto more = rleDecodeGraymap(image::Rect(0, 0, 2, 2), Bytes({0xFC, 0x04}));
  ASSERT_FALSE(more);
  EXPECT_EQ(more.error().Message(), "expected 4 pixels, saw 5");
  auto fewer = rleDecodeGraymap(image::Rect(0, 0, 2, 2), Bytes({0xFC}));
  ASSERT_FALSE(fewer);
  EXPECT_EQ(fewer.error().Message(), "expected 4 pixels, saw 1");
}

TEST(FdgFormatTest, RoundTripsBothVersions) {
  for (int version : {2, 3}) {
    SCOPED_TRACE(version);
    SamplePrint p = greyPrint();
    const std::string file = encode({"-v", std::to_string(version)}, p);
    auto back = decode(file);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Size().Layers, 3);
    EXPECT_EQ(back->Size().Millimeter.Y, 120.96f);
    for (int64_t i = 0; i < 3; ++i) {
      auto img = back->LayerImage(i);
      ASSERT_TRUE(img) << img.error().Message();
      const auto want = *p.LayerImage(i);
      for (size_t k = 0; k < want.Pix().size(); ++k) ASSERT_EQ(img->Pix()[k], backOf(want.Pix()[k])) << i << " " << k;
      EXPECT_EQ(back->LayerZ(i), p.LayerZ(i));
      const Exposure e = back->LayerExposure(i), w = p.LayerExposure(i);
      EXPECT_EQ(e.LightOnTime, w.LightOnTime);
      EXPECT_EQ(e.LightOffTime, w.LightOffTime);
      EXPECT_EQ(e.LiftHeight, w.LiftHeight);
      EXPECT_EQ(e.LiftSpeed, w.LiftSpeed);
    }
    EXPECT_EQ(back->Bottom().LightOffTime, 2);
    EXPECT_EQ(back->Exposure().LightOffTime, 1.5f);
    EXPECT_EQ(back->Bottom().RetractHeight, 6);
    EXPECT_EQ(back->Metadata("Machine"), nullptr);
    ASSERT_NE(back->Preview(PreviewType::Huge), nullptr);
    EXPECT_EQ(back->Preview(PreviewType::Tiny), nullptr);
  }
}

TEST(FdgFormatTest, HeaderAndLayoutFields) {
  for (int version : {2, 3}) {
    SCOPED_TRACE(version);
    SamplePrint p = greyPrint();
    p.Properties.Metadata["Machine"] = std::string("Some Other Printer");
    p.Properties.Preview[PreviewType::Tiny] = image::Image(image::Model::RGBA, image::Rect(0, 0, 0, 0));
    const std::string b = encode({"--version", std::to_string(version), "-e", "3"}, p);
    EXPECT_EQ(Hex(b.substr(0, 4)), "c8 7a 3c bd");
    EXPECT_EQ(le32(b, 4), uint32_t(version));
    EXPECT_EQ(le32(b, 8), 3u);
    EXPECT_EQ(le32(b, 44), 216u);
    const uint32_t tiny = le32(b, 48);
    EXPECT_EQ(tiny, 216 + 32 + le32(b, 216 + 12));
    EXPECT_EQ(b.substr(tiny, 32), std::string(32, '\0'));  // the empty preview's record
    const uint32_t G = le32(b, 116);
    EXPECT_EQ(G, tiny + 32);
    EXPECT_EQ(le32(b, 120), 15u);
    EXPECT_EQ(b.substr(G, 15), "Voxelab Polaris");
    EXPECT_EQ(le32(b, 52), G + 15);
    EXPECT_EQ(le32(b, 92), 3u);
    EXPECT_EQ(le32(b, 96), 4u);
    EXPECT_EQ(le32(b, 100), 0x4Cu);
    EXPECT_EQ(le32(b, 184), 1700000000u / 60);
    EXPECT_EQ(Hex(b.substr(188, 4)), "00 00 07 01");
    EXPECT_EQ(f32(b, 76), 3 * 0.05f);
    EXPECT_EQ(f32(b, 88), 155);
    // 200 times the CTB volume; weight and cost follow it.
    const vatpress::Size s = p.Size();
    const float vol = f32(b, 104);
    uint64_t lit = 0;
    for (int64_t i = 0; i < 3; ++i) lit += rleEncodeGraymap(*p.LayerImage(i)).BitsOn;
    EXPECT_FLOAT_EQ(vol, 200 * binary::ResinVolume(lit, s));
    EXPECT_EQ(f32(b, 108), 1.1f * vol);
    EXPECT_EQ(f32(b, 112), 0.1f * (1.1f * vol));
    const uint32_t T = G + 15;
    for (uint32_t i = 0; i < 3; ++i) {
      const uint32_t off = le32(b, T + 36 * i + 12), len = le32(b, T + 36 * i + 16);
      EXPECT_EQ(le32(b, T + 36 * i + 24), version == 3 ? 84u : 0u);
      if (version == 3) {
        EXPECT_EQ(le32(b, off - 84 + 36), 84 + len);
      }
    }
    // Layers 1 and 2 are alike but each has its own block.
    EXPECT_NE(le32(b, T + 36 + 12), le32(b, T + 72 + 12));
  }
}

TEST(FdgFormatTest, RefusedOptionsAndForgedFiles) {
  SamplePrint p = greyPrint();
  Formatter f(".fdg");
  ASSERT_TRUE(f.Parse({"-v", "1"}));
  StringOutput out;
  auto s = f.Encode(out, p);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "unsupported version 1");
  EXPECT_TRUE(out.Bytes.empty());
  SamplePrint empty(4, 4, {});
  Formatter g(".fdg");
  EXPECT_FALSE(g.Encode(out, empty));

  const std::string good = encode({"-v", "3"}, p);
  const uint32_t T = le32(good, 52);
  struct {
    const char* name;
    std::string file;
    const char* message;
  } cases[] = {
      {"truncated header", good.substr(0, 215), "outside the file"},
      {"zero magic", put32(good, 0, 0), "Unknown header magic: 0x00000000"},
      {"layer count too large", put32(good, 8, 0x01000000), "more than the file can hold"},
      {"image past the end", put32(good, T + 16, 0x7FFFFFFF), "outside the file"},
      {"info larger than its offset", put32(good, T + 24, 0xFFFFFFF0), "does not fit"},
      {"info shorter than its record", put32(good, T + 24, 20), "outside the file"},
      {"preview past the end", put32(good, 44, uint32_t(good.size() - 31)), "outside the file"},
  };
  for (const auto& c : cases) {
    Formatter r(".fdg");
    auto d = r.Decode(MemoryInput(c.file), int64_t(c.file.size()));
    ASSERT_FALSE(d) << c.name;
    EXPECT_NE(d.error().Message().find(c.message), std::string::npos) << c.name << ": " << d.error().Message();
    EXPECT_EQ(d.error().Kind(), ErrorKind::kBadInput) << c.name;
  }
  // A layer length one byte short fails that layer's image with the pixel counts.
  auto back = decode(put32(good, T + 16, le32(good, T + 16) - 1));
  ASSERT_TRUE(back);
  auto img = back->LayerImage(0);
  ASSERT_FALSE(img);
  EXPECT_NE(img.error().Message().find("expected 45 pixels, saw"), std::string::npos) << img.error().Message();
}

TEST(FdgFormatTest, Registered) {
  auto f = NewFormat("x.fdg", {});
  ASSERT_TRUE(f);
  EXPECT_EQ(dynamic_cast<Formatter*>(&f->Formatter())->Version, 2);
  EXPECT_EQ(Machines().at("polaris").Extension, ".fdg");
}

}  // namespace
}  // namespace tessivar::vatpress::fdg
