/*
 * Tests a .ctb writer and reader from the smallest part up: the layer cipher, the run-length
 * coder, then whole files held in memory. The format tests build a sample print, encode it to a
 * string, and either decode that string or read its fields at byte offsets. Some offsets are found
 * by following others: the header gives the parameter record P and the layer table T, and T gives
 * the place and length of the layer images. The forged-file tests patch fields of a well-formed
 * file and look for the reader's error.
 */
#include "vatpress/ctb/ctb.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../binary/sample_print.hpp"
#include "vatpress/binary/hash.hpp"
#include "vatpress/binary/rgb15.hpp"

namespace tessivar::vatpress::ctb {
namespace {

using testing::Bytes;
using testing::GreyImage;
using testing::Hex;
using testing::RgbaImage;
using testing::SamplePrint;
using testing::f32;
using testing::le32;
using testing::put32;


// What a grey level reads back as: 7 bits, 0 stays 0, v becomes 2v + 1.
uint8_t backOf(uint8_t g) { return (g >> 1) == 0 ? 0 : uint8_t(2 * (g >> 1) + 1); }

// The four layers cover different run patterns: a gradient whose neighbours in a row all differ, a
// half-lit layer, a black one, and a repeat that shows whether equal images get equal bytes. With
// Bottom.Count at 2, layers 0 and 1 are bottom layers and layers 2 and 3 are normal ones.
SamplePrint greyPrint() {
  std::vector<image::Image> layers;
  layers.push_back(GreyImage(8, 6, [](int x, int y) { return uint8_t(x * 32 + y); }));
  layers.push_back(GreyImage(8, 6, [](int x, int) { return x < 4 ? 255 : 1; }));
  layers.push_back(GreyImage(8, 6, [](int, int) { return 0; }));
  layers.push_back(layers[1]);  // the same as layer 1
  SamplePrint p(8, 6, layers);
  p.Properties.Bottom.Count = 2;
  p.Properties.Exposure.LightPWM = 200;
  p.Properties.Preview[PreviewType::Huge] =
      RgbaImage(5, 3, [](int x, int y) { return image::NRGBA{uint8_t(x * 60), uint8_t(y * 100), 40, 255}; });
  p.Properties.Preview[PreviewType::Tiny] =
      RgbaImage(2, 2, [](int, int) { return image::NRGBA{255, 255, 255, 255}; });
  return p;
}

// EXPECT_TRUE records a failed encode without stopping, so the caller still gets whatever bytes
// were written and goes on with them.
std::string encode(Formatter& f, const Printable& p) {
  StringOutput out;
  auto s = f.Encode(out, p);
  EXPECT_TRUE(s) << s.error().Message();
  return out.Bytes;
}

std::unique_ptr<Printable> decode(const std::string& file) { return testing::DecodeWith<Formatter>(".ctb", file); }

// Fixed values are needed because a round trip uses the same key derivation on both sides: if that
// derivation changed, files would still decode here but would no longer match ones written before.
TEST(CtbCipherTest, GoldenBytes) {
  testing::CheckCipher(cipherKey, cipher, {
      {0x12345678, 0, 0xced1c527, 0x547864c3, "a6 d5 d1 b1 15 2c 6a 61 34"},
      {0x12345678, 5, 0x794f05ea, 0x547864c3, "6b 15 4f 06 52 6f e7 8f e9"},
      {1, 1000, 0x3fada57b, 0x062c01cf, "fa b5 ad 40 b5 a2 f9 07 80"},
  });
}

// A run starts with its 7-bit level. A single pixel is that byte alone; longer runs set its top
// bit and add a length, high byte first. So grey 100 is level 50 (0x32) and becomes 0xB2 in a run.
// The cases sit at the edges of the length codes: 127 is the last one-byte length, 128 needs two
// bytes marked 0x80, 0x4000 needs three marked 0xC0, and 0x200000 needs four marked 0xE0.
TEST(CtbRunsTest, GoldenRunsAndLengthCodes) {
  struct {
    int pixels;
    uint8_t grey;
    std::string runs;
  } cases[] = {
      {1, 100, Bytes({50})},
      {16, 255, Bytes({0xFF, 16})},
      {127, 100, Bytes({0xB2, 127})},
      {128, 100, Bytes({0xB2, 0x80, 0x80})},
      {0x3FFF, 100, Bytes({0xB2, 0xBF, 0xFF})},
      {0x4000, 100, Bytes({0xB2, 0xC0, 0x40, 0x00})},
      {0x200000, 6, Bytes({0x83, 0xE0, 0x20, 0x00, 0x00})},
      {3, 0, Bytes({0x80, 3})},
  };
  for (const auto& c : cases) {
    const auto img = GreyImage(c.pixels, 1, [&](int, int) { return c.grey; });
    const binary::Runs r = rleEncodeGraymap(img);
    EXPECT_EQ(Hex(r.Rle), Hex(c.runs)) << c.pixels;
    // The hash covers the plain runs, before any enciphering, so it does not depend on seed or
    // layer.
    EXPECT_EQ(r.Hash, binary::hash64(c.runs));
    // A pixel counts as lit only if its 7-bit level is above 0, so grey 1 counts as dark.
    EXPECT_EQ(r.BitsOn, c.grey >> 1 ? uint64_t(c.pixels) : 0u);
    auto back = rleDecodeGraymap(img.Bounds(), r.Rle);
    ASSERT_TRUE(back);
    // The last pixel shows that the whole length was read back: a lit run decoded too short would
    // leave it at 0.
    EXPECT_EQ(back->Pix()[size_t(c.pixels - 1)], backOf(c.grey));
  }
  // Runs go on from one row into the next.
  EXPECT_EQ(Hex(rleEncodeGraymap(GreyImage(3, 2, [](int, int) { return 40; })).Rle), "94 06");
}

// Runs are scanned eight pixels at a time: breaks at every place within such a block, levels
// whose bytes differ only in the dropped low bit, and rows of widths around the block size
// give the runs a pixel-by-pixel scan gives.
TEST(CtbRunsTest, RunsBreakWhereverTheLevelChanges) {
  // The expected bytes come from a plain pixel-by-pixel scan that shares rleAppendRun with the
  // encoder, so a mismatch points at how the encoder finds run ends and not at how it writes
  // lengths.
  auto check = [](const image::Image& img, const std::string& what) {
    std::string want;
    uint64_t bitsOn = 0, n = 0;
    uint8_t cur = 0;
    for (uint8_t px : img.Pix()) {
      // The scan starts at level 0 with no pixels counted. Without the n > 0 test, an image whose
      // first pixel is lit would begin with an empty black run.
      if ((px >> 1) != cur && n > 0) {
        rleAppendRun(want, cur, n);
        if (cur) bitsOn += n;
        n = 0;
      }
      cur = px >> 1;
      ++n;
    }
    // The loop closes a run only when the next level arrives, so the last run is still open here.
    rleAppendRun(want, cur, n);
    if (cur) bitsOn += n;
    const binary::Runs r = rleEncodeGraymap(img);
    EXPECT_EQ(Hex(r.Rle), Hex(want)) << what;
    EXPECT_EQ(r.BitsOn, bitsOn) << what;
  };
  for (int w : {7, 8, 9, 23, 64, 67}) {
    for (int brk = 0; brk < 9; ++brk) {
      check(GreyImage(w, 3, [&](int x, int y) {
              if (y == 1) return uint8_t(x & 1);  // 0 and 1: one level
              // The pattern repeats every 8 + brk pixels, so its breaks drift across the
              // eight-pixel blocks. With brk 3 in row 0, pixels 0 to 2 are white, pixel 3 is 200,
              // pixels 4 to 10 are black, and white returns at pixel 11, the fourth place of the
              // second block.
              const int at = (x + 8 * y) % (8 + brk);
              return uint8_t(at == brk ? 200 + y : (at < brk ? 254 + (x & 1) : 0));
            }),
            "width " + std::to_string(w) + " break " + std::to_string(brk));
    }
  }
  // Long runs broken by the next level only (grey 2 in black, 252 in white) anywhere along
  // them, past the scans of sixteen and eight pixels at a time.
  for (int w : {40, 67}) {
    // Each position gets one odd pixel just one level away from its run: grey 2 is level 1 against
    // 0, and 252 is level 126 against 127. The changing low bits around it must not end a run.
    for (int at = 1; at < w; ++at) {
      check(GreyImage(w, 2, [&](int x, int y) {
              if (y == 0) return uint8_t(x == at ? 2 : x % 3 == 0 ? 1 : 0);
              return uint8_t(x == at ? 252 : 254 + (x & 1));
            }),
            "width " + std::to_string(w) + " next level at " + std::to_string(at));
    }
  }
}

// The longest length code holds 28 bits, so 0x0FFFFFFF pixels fit in one run. Six pixels over
// leave a second run "85 06"; one pixel over leaves a run of one, which is the bare level byte 05
// with no top bit and no length.
TEST(CtbRunsTest, RunsPastTheLongestLengthCodeAreSplit) {
  std::string out;
  rleAppendRun(out, 5, 0x0FFFFFFFull + 6);
  EXPECT_EQ(Hex(out), "85 ef ff ff ff 85 06");
  out.clear();
  rleAppendRun(out, 5, 0x0FFFFFFFull + 1);
  EXPECT_EQ(Hex(out), "85 ef ff ff ff 05");
}

// Two greys share each level: 254 and 255 both read back as 255, and 2 and 3 both as 3. Grey 1
// falls to level 0 and reads back as 0, not 1, which keeps black fully dark.
TEST(CtbRunsTest, GreyLevelsReadBackAsSevenBits) {
  const auto img = GreyImage(5, 1, [](int x, int) { return std::array<uint8_t, 5>{254, 255, 1, 2, 3}[size_t(x)]; });
  auto back = rleDecodeGraymap(img.Bounds(), rleEncodeGraymap(img).Rle);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Pix(), (std::vector<uint8_t>{255, 255, 0, 3, 3}));
}

// The image has 16 pixels. 0xF0 starts with four set bits, which is no length code. The cut-off
// cases end before the bytes their prefix calls for: 0xE0 needs three more and gets two. A run of
// 17 overshoots at once, while 16 pixels fill the image and the single pixel after them is the one
// too many.
TEST(CtbRunsTest, BrokenRunsAreErrors) {
  const auto b = image::Rect(0, 0, 4, 4);
  struct {
    std::string runs;
    const char* message;
  } cases[] = {
      {Bytes({0x85, 0xF0}), "corrupted RLE data"},
      {Bytes({0x85}), "cut off"},
      {Bytes({0x85, 0x80}), "cut off"},
      {Bytes({0x85, 0xE0, 0x00, 0x00}), "cut off"},
      {Bytes({0x85, 17}), "past the image"},
      {Bytes({0x85, 16, 0x01}), "past the image"},
  };
  for (const auto& c : cases) {
    auto r = rleDecodeGraymap(b, c.runs);
    ASSERT_FALSE(r) << Hex(c.runs);
    EXPECT_NE(r.error().Message().find(c.message), std::string::npos) << r.error().Message();
    EXPECT_EQ(r.error().Kind(), ErrorKind::kBadInput);
  }
  // Runs that stop short leave the rest dark.
  auto shortRuns = rleDecodeGraymap(b, Bytes({0xFF, 3}));
  ASSERT_TRUE(shortRuns);
  EXPECT_EQ(shortRuns->Pix()[2], 255);
  EXPECT_EQ(shortRuns->Pix()[3], 0);
}

TEST(CtbFormatTest, RoundTripsBothVersions) {
  for (int version : {2, 3}) {
    SCOPED_TRACE(version);
    SamplePrint p = greyPrint();
    Formatter f(".ctb");
    // The seed is given in hexadecimal here and in decimal in other tests; both spellings must
    // parse. A fixed seed also keeps the enciphered bytes the same from run to run.
    ASSERT_TRUE(f.Parse({"--version=" + std::to_string(version), "-e", "0x1234"}));
    const std::string file = encode(f, p);
    auto back = decode(file);
    ASSERT_TRUE(back);
    const auto s = back->Size();
    EXPECT_EQ(s.X, 8);
    EXPECT_EQ(s.Y, 6);
    EXPECT_EQ(s.Layers, 4);
    EXPECT_EQ(s.LayerHeight, 0.05f);
    EXPECT_EQ(s.Millimeter.X, 68.04f);
    for (int64_t i = 0; i < 4; ++i) {
      auto img = back->LayerImage(i);
      ASSERT_TRUE(img) << img.error().Message();
      const auto want = *p.LayerImage(i);
      // Decoded pixels are compared through backOf because the low bit is lost in the file;
      // comparing with the source greys directly would fail on the gradient.
      for (size_t k = 0; k < want.Pix().size(); ++k) ASSERT_EQ(img->Pix()[k], backOf(want.Pix()[k])) << i << " " << k;
      EXPECT_EQ(back->LayerZ(i), p.LayerZ(i));
      const Exposure e = back->LayerExposure(i), w = p.LayerExposure(i);
      EXPECT_EQ(e.LightOnTime, w.LightOnTime);
      EXPECT_EQ(e.LightOffTime, w.LightOffTime);
      EXPECT_EQ(e.LiftHeight, w.LiftHeight);
      EXPECT_EQ(e.LiftSpeed, w.LiftSpeed);
      EXPECT_EQ(e.RetractSpeed, w.RetractSpeed);
      EXPECT_EQ(e.RetractHeight, 6);
      // Light power per layer sits in the 84-byte image information, which a version 2 file does
      // not have, so the value is compared for version 3 only.
      if (version == 3) {
        EXPECT_EQ(e.LightPWM, w.LightPWM);
      }
    }
    EXPECT_EQ(back->Bottom().Count, 2);
    EXPECT_EQ(back->Exposure().LightPWM, 200);
    EXPECT_EQ(back->Bottom().LightPWM, 255);
    ASSERT_NE(back->Metadata("Machine"), nullptr);
    EXPECT_EQ(*MetadataText(*back->Metadata("Machine")), "default");
    const image::Image* huge = back->Preview(PreviewType::Huge);
    ASSERT_NE(huge, nullptr);
    EXPECT_EQ(huge->Bounds(), image::Rect(0, 0, 5, 3));
    // Preview colours keep five bits per channel. Pixel (4, 2) is 240, 200, 40, so its red is cut
    // to 240 >> 3 = 30 and then widened to eight bits again.
    EXPECT_EQ(image::ToNRGBA(huge->At(4, 2)), (image::NRGBA{binary::Widen5(240 >> 3), binary::Widen5(200 >> 3), binary::Widen5(40 >> 3), 255}));
    ASSERT_NE(back->Preview(PreviewType::Tiny), nullptr);
  }
}

// Blocks follow each other without gaps: a 112-byte header, two previews (a 32-byte record plus
// its data each), the 60-byte parameter record at P, the 76-byte slicer record, the machine name,
// the layer table at T, then the images. Resizing one block moves all that come after it.
TEST(CtbFormatTest, HeaderAndLayoutFields) {
  for (int version : {2, 3}) {
    SCOPED_TRACE(version);
    SamplePrint p = greyPrint();
    p.Properties.Exposure.LiftSpeed = -1;
    p.Properties.Bottom.LiftHeight = -1;
    p.Properties.Exposure.LightOnTime = 10;
    p.Properties.Exposure.LightOffTime = 0;
    p.Properties.Exposure.LiftHeight = 0;
    p.Properties.Exposure.RetractSpeed = 0;
    p.Properties.Bottom.LightOnTime = 49.7f;
    p.Properties.Bottom.LightOffTime = 0;
    p.Properties.Bottom.LiftSpeed = 0;
    p.Properties.Bottom.RetractSpeed = 0;
    Formatter f(".ctb");
    ASSERT_TRUE(f.Parse({"--version=" + std::to_string(version), "--encryption-seed=7"}));
    const std::string b = encode(f, p);
    EXPECT_EQ(Hex(b.substr(0, 8)), "86 00 fd 12 0" + std::to_string(version) + " 00 00 00");
    EXPECT_EQ(f32(b, 16), 155);
    EXPECT_EQ(f32(b, 28), 4 * 0.05f);
    EXPECT_EQ(le32(b, 60), 112u);  // PreviewHigh
    const uint32_t tiny = le32(b, 72);
    EXPECT_EQ(tiny, 112u + 32 + le32(b, 112 + 12));
    EXPECT_EQ(le32(b, 76), 119u);  // print time: 2 x 49.7 + 2 x 10 s, no lifts
    EXPECT_EQ(le32(b, 80), 1u);
    EXPECT_EQ(le32(b, 88), 60u);
    EXPECT_EQ(le32(b, 92), 1u);
    EXPECT_EQ(pack::Le16(b.data() + 96), 200);
    EXPECT_EQ(pack::Le16(b.data() + 98), 255);  // 0 is written as 255
    EXPECT_EQ(le32(b, 100), 7u);
    const uint32_t P = le32(b, 84);
    EXPECT_EQ(P, tiny + 32 + le32(b, tiny + 12));
    EXPECT_EQ(le32(b, 104), P + 60);
    EXPECT_EQ(le32(b, 108), 76u);
    // The layer table follows the name directly: 60 + 76 + 7 = 143 bytes after P.
    EXPECT_EQ(le32(b, 64), P + 143);  // "default" is 7 bytes
    EXPECT_EQ(b.substr(P + 136, 7), "default");
    // Parameter record: negative lift values take their defaults, zeros stay.
    EXPECT_EQ(f32(b, P + 0), 5);
    EXPECT_EQ(f32(b, P + 4), 0);
    EXPECT_EQ(f32(b, P + 8), 0);
    EXPECT_EQ(f32(b, P + 12), 300);
    EXPECT_EQ(le32(b, P + 40), 2u);
    // Lit pixels: layer 0 has 46 of 48 above grey 1, layers 1 and 3 half of 48 each.
    EXPECT_FLOAT_EQ(f32(b, P + 20), float((46 + 24 + 24) * 0.05 * double(68.04f * 120.96f) / 48 / 1000));
    // Slicer record.
    EXPECT_EQ(le32(b, P + 60 + 28), P + 136);
    EXPECT_EQ(le32(b, P + 60 + 32), 7u);
    EXPECT_EQ(le32(b, P + 60 + 36), version == 2 ? 7u : 0x2000000Fu);
    EXPECT_EQ(le32(b, P + 60 + 40), 0x12345678u);
    EXPECT_EQ(Hex(b.substr(P + 60 + 48, 4)), "00 00 07 01");
    // Layer records and image information.
    const uint32_t T = P + 143;
    for (uint32_t i = 0; i < 4; ++i) {
      const uint32_t rec = T + 36 * i;
      // A layer record holds its image's offset at 12 and length at 16. The offset points at the
      // enciphered runs themselves, past any image information.
      const uint32_t off = le32(b, rec + 12), len = le32(b, rec + 16);
      EXPECT_EQ(le32(b, rec + 24), version == 3 ? 84u : 0u);
      if (i == 0) {
        EXPECT_EQ(off, T + 36 * 4 + (version == 3 ? 84u : 0u));
      }
      if (version == 3) {
        // In version 3 the image information precedes the runs and opens with a copy of the
        // 36-byte table record. The field after that copy counts the information and the runs
        // together, so a change to a record must be made in both places.
        EXPECT_EQ(b.substr(off - 84, 36), b.substr(rec, 36));
        EXPECT_EQ(le32(b, off - 84 + 36), 84 + len);
      }
      EXPECT_EQ(f32(b, rec), p.LayerZ(i));
    }
    // Layers 1 and 3 encode the same but are enciphered under their own keys.
    EXPECT_NE(le32(b, T + 36 + 12), le32(b, T + 3 * 36 + 12));
    // The last layer's runs end the file; nothing is written after them.
    EXPECT_EQ(b.size(), le32(b, T + 3 * 36 + 12) + le32(b, T + 3 * 36 + 16));
  }
}

TEST(CtbFormatTest, TheSeedIsNeverZero) {
  SamplePrint p = greyPrint();
  Formatter a(".ctb"), b(".ctb");
  int draws = 0;
  // The first two draws give 0 and the third 99, so the encoder has to draw again until it gets a
  // non-zero seed. 99 in the header shows that it did.
  a.SetRandom([&] { return draws++ < 2 ? 0u : 99u; });
  b.SetRandom([] { return 100u; });
  const std::string fa = encode(a, p), fb = encode(b, p);
  EXPECT_EQ(le32(fa, 100), 99u);
  EXPECT_EQ(le32(fb, 100), 100u);
  const uint32_t T = le32(fa, 64);
  // Offsets and lengths taken from the first file serve for the second as well, because the seed
  // changes the bytes of a layer but not their number.
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t off = le32(fa, T + 36 * i + 12), len = le32(fa, T + 36 * i + 16);
    EXPECT_NE(fa.substr(off, len), fb.substr(off, len)) << i;
  }
  // Both read back the same.
  auto ra = decode(fa), rb = decode(fb);
  ASSERT_TRUE(ra && rb);
  EXPECT_EQ(ra->LayerImage(1)->Pix(), rb->LayerImage(1)->Pix());
}

TEST(CtbFormatTest, RefusedOptionsAndPrints) {
  SamplePrint p = greyPrint();
  Formatter f(".ctb");
  // Parse accepts the number 4; it is Encode that refuses it, before a single byte reaches the
  // output.
  ASSERT_TRUE(f.Parse({"-v", "4"}));
  StringOutput out;
  auto s = f.Encode(out, p);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "unsupported version 4");
  EXPECT_TRUE(out.Bytes.empty());

  Formatter g(".ctb");
  SamplePrint empty(8, 6, {});
  EXPECT_FALSE(g.Encode(out, empty));
  // A layer count beyond the 32-bit field fails before any layer is asked for.
  SamplePrint huge(8, 6, {});
  huge.Properties.Size.Layers = int64_t(1) << 33;
  auto big = g.Encode(out, huge);
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().Message().find("32-bit"), std::string::npos);
  EXPECT_TRUE(out.Bytes.empty());
}

TEST(CtbFormatTest, MachineNameFromMetadata) {
  SamplePrint p = greyPrint();
  p.Properties.Metadata["Machine"] = std::string("Sonic Mini 4K");
  Formatter f(".ctb");
  auto back = decode(encode(f, p));
  ASSERT_TRUE(back);
  EXPECT_EQ(*MetadataText(*back->Metadata("Machine")), "Sonic Mini 4K");
  // A value that is not text gives an empty name, so the layer table moves up to P + 136 and the
  // reader reports no Machine entry at all.
  p.Properties.Metadata["Machine"] = 3;
  const std::string b = encode(f, p);
  EXPECT_EQ(le32(b, 64), le32(b, 84) + 136);  // m = 0
  auto none = decode(b);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Metadata("Machine"), nullptr);
}

TEST(CtbFormatTest, ReaderRefusesForgedFiles) {
  SamplePrint p = greyPrint();
  Formatter f(".ctb");
  ASSERT_TRUE(f.Parse({"-e", "5"}));
  const std::string good = encode(f, p);
  const uint32_t P = le32(good, 84), T = le32(good, 64);
  struct {
    const char* name;
    std::string file;
    const char* message;
  } cases[] = {
      {"truncated header", good.substr(0, 100), "outside the file"},
      {"zero magic", put32(good, 0, 0), "Unknown header magic: 0x00000000"},
      {"layer count too large", put32(good, 68, 0x10000000), "more than the file can hold"},
      {"layer table past the end", put32(good, 64, 0xFFFFFFF0), "outside the file"},
      {"image past the end", put32(good, T + 12, uint32_t(good.size() - 2)), "outside the file"},
      {"image length wraps", put32(put32(good, T + 12, 0xFFFFFFFF), T + 16, 0xFFFFFFFF), "outside the file"},
      {"short parameter record", put32(good, 88, 59), "shorter than 60"},
      {"parameter record past the end", put32(good, 84, uint32_t(good.size() - 30)), "outside the file"},
      {"slicer record past the end", put32(good, 104, uint32_t(good.size())), "outside the file"},
      {"machine name past the end", put32(good, P + 60 + 32, 0x7FFFFFFF), "outside the file"},
      {"info larger than its offset", put32(good, T + 24, 0xFFFFFF00), "does not fit"},
      {"preview past the end", put32(good, 60, uint32_t(good.size() - 4)), "outside the file"},
  };
  for (const auto& c : cases) {
    Formatter r(".ctb");
    auto d = r.Decode(MemoryInput(c.file), int64_t(c.file.size()));
    ASSERT_FALSE(d) << c.name;
    EXPECT_NE(d.error().Message().find(c.message), std::string::npos) << c.name << ": " << d.error().Message();
    EXPECT_EQ(d.error().Kind(), ErrorKind::kBadInput) << c.name;
  }
}

TEST(CtbFormatTest, ForgedLayerValuesAreReadSafely) {
  SamplePrint p = greyPrint();
  Formatter f(".ctb");
  ASSERT_TRUE(f.Parse({"-e", "5"}));
  std::string b = encode(f, p);
  const uint32_t T = le32(b, 64);
  // The image information ends where the runs begin, so its field at byte 80 is the last four
  // bytes before off.
  const uint32_t off = le32(b, T + 12);
  // The image information's LightPWM as NaN, then as a huge value.
  for (float pwm : {std::nanf(""), 1e30f, 300.0f}) {
    const uint32_t bits = std::bit_cast<uint32_t>(pwm);
    for (int k = 0; k < 4; ++k) b[off - 84 + 80 + k] = char(bits >> (8 * k));
    auto back = decode(b);
    ASSERT_TRUE(back);
    // Converting NaN or an out-of-range float straight to an integer is undefined in C++, so the
    // reader must reduce the value first, and the test expects the result of FloatMod256.
    EXPECT_EQ(back->LayerExposure(0).LightPWM, binary::FloatMod256(pwm));
  }
  // A layer whose deciphered runs are corrupt fails only its own image.
  b[off] = char(uint8_t(b[off]) ^ 0x80);
  // Layer 0 starts with a single black pixel, plain byte 0x00. Flipping its top bit makes it 0x80,
  // a run with a length to follow. This byte is set so that it deciphers to 0xF7, which is no
  // length code. Seed 5 and layer 0 must match the file's.
  b[off + 1] = char(0xF7 ^ uint8_t(cipherKey(5, 0).Key >> 8));
  auto back = decode(b);
  ASSERT_TRUE(back);
  auto img = back->LayerImage(0);
  // Decode succeeds because runs are deciphered and expanded only when LayerImage asks for them,
  // so one bad layer leaves the others readable.
  ASSERT_FALSE(img);
  EXPECT_EQ(img.error().Message().rfind("Layer 0: ", 0), 0u);
  EXPECT_TRUE(back->LayerImage(1));
  EXPECT_FALSE(back->LayerImage(4));
}

TEST(CtbFormatTest, RegisteredWithItsMachines) {
  auto f = NewFormat("part.ctb", {"--version=2"});
  ASSERT_TRUE(f) << f.error().Message();
  const auto machines = Machines();
  ASSERT_TRUE(machines.count("sonic-mini-4k"));
  EXPECT_EQ(machines.at("sonic-mini-4k").Extension, ".ctb");
  // A machine brings its own default arguments, so choosing this one by name selects version 3
  // without an option from the user.
  EXPECT_EQ(machines.at("sonic-mini-4k").Args, std::vector<std::string>{"--version=3"});
  EXPECT_EQ(machines.at("ld-002r").Size.Xmm, 68.04f);
}

}  // namespace
}  // namespace tessivar::vatpress::ctb
