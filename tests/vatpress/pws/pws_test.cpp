/*
 * Pins the byte format of the two pws suffixes and checks that the reader takes back what the
 * writer makes. The run tests call the coders directly: EncodeLevels and DecodeLevels for the
 * one-bit levels of ".pws", EncodeNibbles, NibbleRuns and DecodeNibbles for the 4-bit greys of
 * ".pw0". The format tests go through a Format and DecodeBytes, so headers, addresses and layer
 * records take part too. Their offsets build on one another: the layout test states where the
 * fields lie, and the forged files overwrite those same places.
 */
#include "vatpress/pws/pws.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "../archive_util.hpp"
#include "vatpress/text.hpp"

namespace tessivar::vatpress::pws {
namespace {

using testing::Bytes;
using testing::ErrorOf;
using testing::f32;
using testing::GreyImage;
using testing::GreyPrint;
using testing::Hex;
using testing::le32;
using testing::SamplePrint;

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros cannot return from a function with
// a value. After a failure the test is marked failed but the caller still gets whatever bytes were
// written.
std::string encode(const Printable& p, const std::string& suffix, std::vector<std::string> args = {}) {
  Format f(suffix);
  EXPECT_TRUE(f.Parse(args));
  StringOutput out;
  Status s = f.Encode(out, p);
  EXPECT_TRUE(s) << ErrorOf(s);
  return out.Bytes;
}

// Grey of value v after L one-bit levels: the number of level thresholds it reaches.
uint8_t levelled(uint8_t v, int L) {
  // Tops out at the highest threshold, 255, which the loop leaves out; a single level uses 128
  // instead. With L = 4 the thresholds are 63, 127, 191 and 255, so 200 reaches three of them and
  // comes back as 3 * 64 - 1 = 191.
  int c = v >= (L == 1 ? 128 : 255) ? 1 : 0;
  for (int k = 1; k < L; ++k) c += v >= k * (256 / L) - 1;
  // Zero needs its own case: 0 * step - 1 would wrap to 255 and turn black into white.
  return c ? uint8_t(c * (256 / L) - 1) : 0;
}

TEST(PwsRunsTest, GoldenBytes) {
  // A fixed value matters here because the other tests compute their expected trailers with
  // Checksum itself and would not notice if it changed.
  EXPECT_EQ(Checksum("abc"), 0x7BC0);
  EXPECT_EQ(Checksum(""), 0);

  // A run byte holds the lit bit on top and the length below, at most 125: 300 = 125 + 125 + 50
  // gives fd, fd and 80 + 32 hex = b2. At 126 pixels the one left over needs a byte of its own,
  // 81.
  const image::Image white = GreyImage(300, 1, [](int, int) { return 255; });
  EXPECT_EQ(Hex(EncodeLevels(white, 1)), "fd fd b2");
  EXPECT_EQ(Hex(EncodeLevels(GreyImage(126, 1, [](int, int) { return 255; }), 1)), "fd 81");

  // Nibble 0 has a 12-bit length, so a run holds up to 4095 pixels: 5000 = 0xfff + 0x389.
  const std::string black = EncodeNibbles(GreyImage(5000, 1, [](int, int) { return 0; }));
  EXPECT_EQ(Hex(black.substr(0, 4)), "0f ff 03 89");
  const uint16_t sum = Checksum(black.substr(0, 4));
  // The checksum covers the run bytes alone and follows them high byte first, unlike the
  // little-endian fields of the file's headers.
  EXPECT_EQ(black.substr(4), Bytes({sum >> 8, sum & 0xFF}));
  // Nibbles 1 to 14 share one byte with a 4-bit length, so 20 pixels split into 15 + 5.
  EXPECT_EQ(Hex(EncodeNibbles(GreyImage(20, 1, [](int, int) { return 0x80; })).substr(0, 2)), "8f 85");
  // 15 of 0xF0 and up is a 2-byte run as 0 is.
  EXPECT_EQ(Hex(EncodeNibbles(GreyImage(3, 1, [](int x, int) { return x ? 0xF5 : 0x10; })).substr(0, 3)), "11 f0 02");
}

TEST(PwsRunsTest, NibbleRowCoderMatchesPixelByPixelRuns) {
  // Long runs of 0 and 15 past the 2-byte length, short ones of the other nibbles, runs that
  // cross rows and the coder's 16-pixel steps, and greys on both sides of each nibble's edge.
  constexpr int kW = 203, kH = 61;
  // The pattern repeats every 5011 of the 12383 pixels. Its 4200 zeros exceed 4095 and must split,
  // and 0x70 and 0x71 alternate without ending the run, since both have nibble 7. A width of 203
  // leaves 11 pixels after the last full step of 16.
  const auto img = GreyImage(kW, kH, [](int x, int y) {
    const int k = (x + kW * y) % 5011;
    if (k < 4200) return uint8_t(0);
    if (k < 4700) return uint8_t(0xF3);
    if (k < 4800) return uint8_t(0x70 + (k / 20) % 2);
    return uint8_t(k % 3 ? (x * 37 + y * 11) % 256 : 0x0F + 0x10 * (y % 2));
  });
  std::string want;
  unsigned cur = 0;
  uint64_t n = 0;
  // Writes the pending run of cur in pieces of at most the length its form can hold, and leaves n
  // at 0 ready for the next run.
  auto put = [&] {
    const uint64_t most = cur == 0 || cur == 15 ? 4095 : 15;
    for (uint64_t m; n > 0; n -= m) {
      m = std::min(n, most);
      if (most == 15) want += char(cur << 4 | m);
      else want += char((cur << 12 | m) >> 8), want += char(m & 0xFF);
    }
  };
  for (uint8_t g : img.Pix()) {
    if (n > 0 && unsigned(g >> 4) != cur) put();
    cur = g >> 4;
    ++n;
  }
  // The last run has no change of nibble after it to trigger the write.
  put();
  const uint16_t sum = Checksum(want);
  want += char(sum >> 8), want += char(sum & 0xFF);

  // Feeding row by row must give the same bytes as the whole image, so a run stays open between
  // Row calls and is closed by Finish.
  NibbleRuns rows;
  for (int y = 0; y < kH; ++y) rows.Row(img.View().Row(y), kW);
  EXPECT_EQ(Hex(rows.Finish()), Hex(want));
  EXPECT_EQ(Hex(EncodeNibbles(img)), Hex(want));
}

TEST(PwsRunsTest, DecodingRefusesBrokenRuns) {
  struct Case {
    const char* name;
    std::string data;
    int levels, w, h;
    std::string error;
  } cases[] = {
      {"short", Bytes({0x85}), 1, 10, 1, "antialias 0/1: image ended short: 5 of 10"},
      {"short level 2", Bytes({0x8a, 0x05}), 2, 10, 1, "antialias 1/2: image ended short: 5 of 10"},
      {"run off", Bytes({0x85, 0x86}), 1, 10, 1, "antialias 0/1: image ran off the end: 5(6) of 10"},
      {"levels", Bytes({0x8a}), 3, 10, 1, "invalid Anti-Alias image set: 3 levels"},
  };
  // In the messages the count before the bracket is the pixels already placed and the one inside
  // it is the run that did not fit: 5 placed, then a run of 6, in an image of 10.
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(DecodeLevels(c.data, c.levels, c.w, c.h)), c.error) << c.name;
  // Zero-length runs are allowed; bytes after the last level are ignored.
  auto img = DecodeLevels(Bytes({0x80, 0x8a, 0x00, 0x85, 0x05, 0x33}), 2, 10, 1);
  ASSERT_TRUE(img) << ErrorOf(img);
  // The first level lights all ten pixels and the second only the first five. Two levels make 255,
  // one makes 1 * 128 - 1 = 127.
  EXPECT_EQ(img->Pix(), (std::vector<uint8_t>{255, 255, 255, 255, 255, 127, 127, 127, 127, 127}));

  std::string good = EncodeNibbles(GreyImage(4, 1, [](int x, int) { return uint8_t(x * 60); }));
  std::string bad = good;
  bad.back() ^= 1;
  const uint16_t sum = Checksum(good.substr(0, good.size() - 2));
  // "Expected" is the sum computed from the runs and "got" is the stored one, here with its lowest
  // bit flipped.
  EXPECT_EQ(ErrorOf(DecodeNibbles(bad, 4, 1)), Sprintf("checksum expected %04x, got %04x", sum, sum ^ 1));
  EXPECT_EQ(ErrorOf(DecodeNibbles(good + "\x01", 4, 1)), "extra data after compressed image: []byte{0x1}");
  // Cutting one byte leaves just the high half of the checksum, which the message prints without
  // padding.
  EXPECT_EQ(ErrorOf(DecodeNibbles(good.substr(0, good.size() - 1), 4, 1)),
            "missing expected checksum len(2), got: []byte{" + Sprintf("0x%x", unsigned(uint8_t(good[good.size() - 2]))) + "}");
  // A run of nibble 0 takes two bytes; with the second one absent no pixel is counted.
  EXPECT_EQ(ErrorOf(DecodeNibbles(Bytes({0x00}), 4, 1)), "image ended short: 0 of 4");
  // The run of 5 is refused for its length before the zero checksum behind it is looked at.
  EXPECT_EQ(ErrorOf(DecodeNibbles(Bytes({0x35, 0, 0}), 4, 1)), "image ran off the end: 0(5) of 4");
}

TEST(PwsFormatTest, LayoutWithAndWithoutPreview) {
  auto p = GreyPrint(4, 2, 2);
  const std::string plain = encode(p, ".pws");
  EXPECT_EQ(plain.substr(0, 12), std::string("ANYCUBIC\0\0\0\0", 12));
  EXPECT_EQ(le32(plain, 12), 1u);   // Version
  EXPECT_EQ(le32(plain, 16), 4u);   // AreaNum
  EXPECT_EQ(le32(plain, 20), 48u);  // HeaderAddr
  EXPECT_EQ(le32(plain, 28), 144u); // PreviewAddr
  EXPECT_EQ(le32(plain, 36), 188u); // LayerDefAddr: the preview record alone
  // The image data starts after the layer section's 12-byte mark and 4-byte length, the 4-byte
  // layer count and two 32-byte records.
  EXPECT_EQ(le32(plain, 44), 188u + 16 + 4 + 64);
  EXPECT_EQ(plain.substr(48, 12), std::string("HEADER\0\0\0\0\0\0", 12));
  EXPECT_EQ(le32(plain, 60), 80u);
  EXPECT_FLOAT_EQ(f32(plain, 64), 68.04f / 4 * 1000);  // pixel pitch, micrometres
  EXPECT_FLOAT_EQ(f32(plain, 64 + 4), 0.05f);
  EXPECT_FLOAT_EQ(f32(plain, 64 + 20), 1);   // BottomLayers
  EXPECT_FLOAT_EQ(f32(plain, 64 + 28), 1);   // LiftSpeed 60 mm/min as mm/s
  EXPECT_FLOAT_EQ(f32(plain, 64 + 32), 2.5f);  // RetractSpeed 150 mm/min
  EXPECT_EQ(le32(plain, 64 + 40), 1u);        // AntiAlias
  EXPECT_EQ(le32(plain, 64 + 64), 1u);        // PerLayerOverride
  EXPECT_EQ(plain.substr(144, 12), std::string("PREVIEW\0\0\0\0\0", 12));
  EXPECT_EQ(le32(plain, 156), 28u);
  EXPECT_EQ(plain.substr(160, 28), std::string(28, '\0'));
  EXPECT_EQ(le32(plain, 188 + 16), 2u);  // layer count
  // Layer 0 (bottom) record: its image right after the table, its own lift and time.
  const size_t rec = 188 + 20;
  EXPECT_EQ(le32(plain, rec), 188u + 16 + 4 + 64);
  // Images lie back to back: the second record's address is the first one's address plus its
  // length, and the file ends with the last image.
  EXPECT_EQ(le32(plain, rec + 32), le32(plain, rec) + le32(plain, rec + 4));
  EXPECT_FLOAT_EQ(f32(plain, rec + 8), 7);
  EXPECT_FLOAT_EQ(f32(plain, rec + 12), 40.0f / 60);
  EXPECT_FLOAT_EQ(f32(plain, rec + 16), 40);
  EXPECT_FLOAT_EQ(f32(plain, rec + 20), 0.05f);
  EXPECT_EQ(plain.size(), le32(plain, rec + 32) + le32(plain, rec + 36));
  auto r = DecodeBytes(plain, ".pws");
  ASSERT_TRUE(r) << ErrorOf(r);
  // The preview section is written even without a preview, as 28 zero bytes, and must read back as
  // none rather than as an empty image.
  EXPECT_EQ((*r)->Preview(PreviewType::Tiny), nullptr);

  p.Properties.Preview[PreviewType::Tiny] = testing::RgbaImage(448, 336, [](int x, int) {
    return x < 224 ? image::NRGBA{255, 0, 0, 255} : image::NRGBA{0, 0, 255, 255};
  });
  const std::string shown = encode(p, ".pws");
  // The 448x336 preview is stored at half size: 28 bytes of record plus 224 * 168 pixels of 2
  // bytes. The sections behind it move by those 75264 bytes, from 188 to 75452.
  EXPECT_EQ(le32(shown, 156), 75292u);
  EXPECT_EQ(le32(shown, 160), 224u);
  EXPECT_EQ(le32(shown, 164), 42u);
  EXPECT_EQ(le32(shown, 168), 168u);
  EXPECT_EQ(le32(shown, 36), 75452u);
  EXPECT_EQ(le32(shown, 44), 75536u);
  EXPECT_EQ(Hex(shown.substr(188, 2)), "00 f8");            // red, RGB565 little-endian
  EXPECT_EQ(Hex(shown.substr(188 + 2 * 223, 2)), "1f 00");  // blue: the right half
  r = DecodeBytes(shown, ".pws");
  ASSERT_TRUE(r) << ErrorOf(r);
  const image::Image* pv = (*r)->Preview(PreviewType::Tiny);
  ASSERT_NE(pv, nullptr);
  EXPECT_EQ(pv->Bounds(), image::Rect(0, 0, 224, 168));
  EXPECT_EQ(image::ToNRGBA(pv->At(0, 0)), (image::NRGBA{255, 0, 0, 255}));
  EXPECT_EQ(image::ToNRGBA(pv->At(223, 167)), (image::NRGBA{0, 0, 255, 255}));
}

TEST(PwsFormatTest, RoundTripsWithGreyLevels) {
  auto p = GreyPrint(7, 3, 3);
  struct Case {
    const char* suffix;
    int levels;
  } cases[] = {{".pws", 1}, {".pws", 2}, {".pws", 4}, {".pws", 8}, {".pw0", 1}, {".pw0", 8}};
  for (const Case& c : cases) {
    const std::string file = encode(p, c.suffix, {"-a", std::to_string(c.levels)});
    // The reader gets only the bytes and the suffix, so it has to find the number of levels in the
    // file.
    auto r = DecodeBytes(file, c.suffix);
    ASSERT_TRUE(r) << ErrorOf(r);
    const Print& got = **r;
    EXPECT_EQ(got.Size().X, 7);
    EXPECT_EQ(got.Size().Y, 3);
    EXPECT_EQ(got.Size().Layers, 3);
    EXPECT_NEAR(got.Size().Millimeter.X, 68.04f, 1e-3);
    EXPECT_NEAR(got.Size().Millimeter.Y, 3 * 68.04f / 7, 1e-3);  // one pixel pitch for both axes
    EXPECT_EQ(got.Exposure(), (Exposure{8, 1.5f, 255, 6, 60, 0, 150}));
    EXPECT_EQ(got.Bottom().Count, 1);
    EXPECT_FLOAT_EQ(got.Bottom().LightOnTime, 40);
    // Per-layer values: the bottom layer keeps its own lift.
    EXPECT_FLOAT_EQ(got.LayerExposure(0).LiftHeight, 7);
    EXPECT_FLOAT_EQ(got.LayerExposure(0).LiftSpeed, 40);
    EXPECT_FLOAT_EQ(got.LayerExposure(1).LightOnTime, 8);
    for (int64_t i = 0; i < 3; ++i) {
      auto want = p.LayerImage(i);
      auto img = got.LayerImage(i);
      ASSERT_TRUE(img) << ErrorOf(img);
      for (size_t k = 0; k < want->Pix().size(); ++k) {
        const uint8_t v = want->Pix()[k];
        // A ".pw0" file keeps the upper nibble whatever level count was asked for, and 17 spreads
        // it over the full range: 0x8 becomes 136 and 0xF becomes 255.
        const uint8_t expect = std::string(c.suffix) == ".pw0" ? uint8_t((v >> 4) * 17) : levelled(v, c.levels);
        ASSERT_EQ(img->Pix()[k], expect) << c.suffix << " " << c.levels << " value " << int(v);
      }
    }
  }
  // The worked values.
  SamplePrint four(4, 1, {GreyImage(4, 1, [](int x, int) { return std::array<uint8_t, 4>{62, 63, 200, 255}[x]; })});
  auto r = DecodeBytes(encode(four, ".pws", {"--anti-alias=4"}), ".pws");
  ASSERT_TRUE(r);
  // 62 falls just short of the first threshold, 63, and goes black, while 200 drops to 191.
  EXPECT_EQ(r.value()->LayerImage(0)->Pix(), (std::vector<uint8_t>{0, 63, 191, 255}));
  // One level: lit from half grey up.
  SamplePrint half(3, 1, {GreyImage(3, 1, [](int x, int) { return std::array<uint8_t, 3>{0, 127, 128}[x]; })});
  r = DecodeBytes(encode(half, ".pws"), ".pws");
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value()->LayerImage(0)->Pix(), (std::vector<uint8_t>{0, 0, 255}));
}

TEST(PwsFormatTest, RefusedOptionsAndForgedFiles) {
  auto p = GreyPrint(4, 2, 1);
  for (const char* a : {"0", "3", "16"}) {
    Format f(".pws");
    // Parse accepts these numbers; the refusal comes from Encode, and it must come before the
    // first byte is written.
    ASSERT_TRUE(f.Parse({"-a", a}));
    StringOutput out;
    EXPECT_EQ(ErrorOf(f.Encode(out, p)), std::string("illegal --anti-alias setting: ") + a + " (must be 1, 2, 4 or 8)");
    EXPECT_TRUE(out.Bytes.empty());
  }

  const std::string good = encode(p, ".pw0");
  // Overwrites in place without changing the file's length, so the addresses not being forged
  // still hold.
  auto forged = [&](size_t at, std::string bytes) {
    std::string b = good;
    b.replace(at, bytes.size(), bytes);
    return b;
  };
  auto le = [](uint32_t v) {
    std::string s;
    pack::PutLe32(s, v);
    return s;
  };
  struct Case {
    const char* name;
    std::string data;
    std::string error;
  } cases[] = {
      {"mark", forged(0, "ANYCUBIX"),
       "invalid Filemark mark [65 78 89 67 85 66 73 88 0 0 0 0], expected [65 78 89 67 85 66 73 67 0 0 0 0]"},
      {"version", forged(12, le(2)), "invalid Version 2, exepcted 1"},
      {"section", forged(48, "HEADEX"),
       "section mark expected [72 69 65 68 69 82 0 0 0 0 0 0], got [72 69 65 68 69 88 0 0 0 0 0 0]"},
      {"preview bytes", forged(156, le(30)), "preview image 0x0: Expected 0 bytes of image, got 2"},
      {"short", good.substr(0, 40), ""},
      {"header addr", forged(20, le(0xFFFFFFF0)), ""},
      {"section length", forged(60, le(0xFFFFFF)), ""},
      {"layer count", forged(188 + 16, le(1000)), ""},
      {"image addr", forged(188 + 20, le(uint32_t(good.size()))), ""},
  };
  for (const Case& c : cases) {
    auto r = DecodeBytes(c.data, ".pw0");
    ASSERT_FALSE(r) << c.name;
    // An empty error means that the file must be refused, with no fixed wording for the message.
    if (!c.error.empty()) { EXPECT_EQ(r.error().Message(), c.error) << c.name; }
  }

  // A layer that does not decode fails that layer only; no per-layer override uses the header.
  std::string b = forged(good.size() - 1, std::string(1, char(good.back() ^ 0xFF)));
  // Clears the PerLayerOverride field of the header, whose contents begin at 64.
  b.replace(64 + 64, 4, le(0));
  auto r = DecodeBytes(b, ".pw0");
  ASSERT_TRUE(r) << ErrorOf(r);
  // The message counts layers from 1 while LayerImage counts from 0. Only the prefix is compared,
  // as the sums that follow depend on the image.
  EXPECT_EQ(ErrorOf((*r)->LayerImage(0)).rfind("pws: layer 1: checksum expected ", 0), 0u) << ErrorOf((*r)->LayerImage(0));
  EXPECT_FLOAT_EQ((*r)->LayerExposure(0).LiftHeight, 6);  // the header's, not the layer's 7
  // Read as ".pws", the same layers are one-bit levels and fail as such.
  r = DecodeBytes(good, ".pws");
  ASSERT_TRUE(r);
  EXPECT_FALSE((*r)->LayerImage(0));
}

}  // namespace
}  // namespace tessivar::vatpress::pws
