/*
 * Checks the .phz format by encoding a small print in memory, reading fields at fixed header
 * offsets and decoding the bytes again. The header points to the previews, the machine name and
 * the layer table, whose 36-byte entries in turn hold the offset and length of the layer data. The
 * number given with -e is stored at offset 88 and has the layers enciphered; a 0 there goes with
 * plain data. The test of damaged files spoils one place at a time and expects Decode itself to
 * fail.
 */
#include "vatpress/phz/phz.hpp"

#include <gtest/gtest.h>

#include "../binary/sample_print.hpp"
#include "vatpress/fdg/fdg.hpp"

namespace tessivar::vatpress::phz {
namespace {

using testing::Bytes;
using testing::GreyImage;
using testing::Hex;
using testing::RgbaImage;
using testing::SamplePrint;
using testing::f32;
using testing::le32;
using testing::put32;


// The third layer is a copy of the second, which gives the writer an identical pair to store once.
// Both previews are the same three blue pixels, so their data is equally long.
SamplePrint greyPrint() {
  std::vector<image::Image> layers;
  layers.push_back(GreyImage(7, 3, [](int x, int y) { return uint8_t(x * 40 + y); }));
  layers.push_back(GreyImage(7, 3, [](int x, int) { return x == 3 ? 255 : 0; }));
  layers.push_back(layers[1]);
  SamplePrint p(7, 3, layers);
  p.Properties.Preview[PreviewType::Tiny] =
      RgbaImage(3, 1, [](int, int) { return image::NRGBA{0, 0, 255, 255}; });
  p.Properties.Preview[PreviewType::Huge] = p.Properties.Preview[PreviewType::Tiny];
  return p;
}

// The options go in through Parse, which has to come before Encode to have an effect on the file.
std::string encode(const std::vector<std::string>& args, const Printable& p) {
  Formatter f(".phz");
  EXPECT_TRUE(f.Parse(args));
  StringOutput out;
  auto s = f.Encode(out, p);
  EXPECT_TRUE(s) << s.error().Message();
  return out.Bytes;
}

std::unique_ptr<Printable> decode(const std::string& file) { return testing::DecodeWith<Formatter>(".phz", file); }

TEST(PhzCipherTest, GoldenBytes) {
  // The first two rows differ only in their second input, 0 against 5: the third number and the
  // bytes change with it, while the fourth number stays the same.
  testing::CheckCipher(cipherKey, cipher, {
      {0x12345678, 0, 0x05636408, 0x4de8a274, "89 74 63 7a 83 03 6c 11 69"},
      {0x12345678, 5, 0xa7b6967c, 0x4de8a274, "fd 86 b6 d8 0f 3d bf b7 fd"},
      {1, 1000, 0xa61fb292, 0x34a32231, "13 a2 1f d9 3c d1 e2 98 6d"},
  });
}

TEST(PhzFormatTest, PlainFilesShareIdenticalLayersAndEncipheredOnesDoNot) {
  SamplePrint p = greyPrint();
  const std::string plain = encode({}, p);
  const std::string ciphered = encode({"-e", "1"}, p);
  EXPECT_EQ(le32(plain, 88), 0u);
  EXPECT_EQ(le32(ciphered, 88), 1u);
  // T is the start of the layer table, so T + 36 and T + 72 are the entries of layers 1 and 2, the
  // identical pair. Within an entry, +12 is the offset of the data and +16 its length.
  const uint32_t T = le32(plain, 36);
  EXPECT_EQ(le32(plain, T + 36 + 12), le32(plain, T + 72 + 12));
  // The plain block is the runs themselves.
  const uint32_t off = le32(plain, T + 12), len = le32(plain, T + 16);
  EXPECT_EQ(plain.substr(off, len), fdg::rleEncodeGraymap(*p.LayerImage(0)).Rle);
  // Blocks follow each other without gaps: layer 0, then the one shared block.
  EXPECT_EQ(le32(plain, T + 36 + 12), off + len);
  EXPECT_EQ(plain.size(), le32(plain, T + 36 + 12) + le32(plain, T + 36 + 16));
  const uint32_t Tc = le32(ciphered, 36);
  EXPECT_NE(le32(ciphered, Tc + 36 + 12), le32(ciphered, Tc + 72 + 12));

  auto a = decode(plain), b = decode(ciphered);
  ASSERT_TRUE(a && b);
  for (int64_t i = 0; i < 3; ++i) {
    auto ia = a->LayerImage(i), ib = b->LayerImage(i);
    ASSERT_TRUE(ia && ib);
    EXPECT_EQ(ia->Pix(), ib->Pix());
    const auto want = *p.LayerImage(i);
    for (size_t k = 0; k < want.Pix().size(); ++k) {
      // Greys survive with 7 bits, capped at 124, and the lowest bit is doubled on the way back.
      // 81 gives 40 and returns as 80, 82 gives 41 and returns as 83, and 255 gives 127, is capped
      // to 124 and returns as 248.
      const uint32_t v = std::min<uint32_t>((uint32_t(want.Pix()[k]) * 257) >> 9, 124);
      ASSERT_EQ(ia->Pix()[k], uint8_t((v << 1) | (v & 1)));
    }
    EXPECT_EQ(a->LayerZ(i), p.LayerZ(i));
    EXPECT_EQ(a->LayerExposure(i).LightOnTime, p.LayerExposure(i).LightOnTime);
  }
}

TEST(PhzFormatTest, HeaderFieldsAndBottomValuesSurvive) {
  SamplePrint p = greyPrint();
  p.Properties.Bottom.LightOffTime = 4.5f;
  p.Properties.Bottom.LiftSpeed = -3;
  p.Properties.Bottom.LightPWM = 100;
  const std::string b = encode({}, p);
  EXPECT_EQ(Hex(b.substr(0, 8)), "ae 83 da 9f 02 00 00 00");
  EXPECT_EQ(le32(b, 32), 216u);
  EXPECT_EQ(le32(b, 44), 216u + 32 + 4);
  EXPECT_EQ(le32(b, 52), 1u);
  EXPECT_EQ(le32(b, 56), 1u);
  // The normal PWM comes first and the bottom one second; the light-off times at 92 and 96 stand
  // the other way round.
  EXPECT_EQ(pack::Le16(b.data() + 60), 255);
  EXPECT_EQ(pack::Le16(b.data() + 62), 100);
  EXPECT_EQ(f32(b, 92), 4.5f);
  EXPECT_EQ(f32(b, 96), 1.5f);
  EXPECT_EQ(le32(b, 100), 1u);
  EXPECT_EQ(f32(b, 112), 300);
  EXPECT_EQ(le32(b, 176), 28u);
  EXPECT_EQ(Hex(b.substr(188, 4)), "00 03 06 01");
  // The parts follow each other without gaps: previews of 32 + 4 bytes at 216 and 252, the 7
  // letters of the name at 288, and the layer table at 295.
  const uint32_t G = le32(b, 144);
  EXPECT_EQ(G, 216u + 2 * 36);
  EXPECT_EQ(le32(b, 148), 7u);
  EXPECT_EQ(b.substr(G, 7), "default");
  EXPECT_EQ(le32(b, 36), G + 7);
  auto back = decode(b);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Bottom().LightOffTime, 4.5f);
  EXPECT_EQ(back->Exposure().LightOffTime, 1.5f);
  // The -3 set above does not come back: the speed reads as 300, while the bottom light-off time
  // and PWM return as they were set.
  EXPECT_EQ(back->Bottom().LiftSpeed, 300);
  EXPECT_EQ(back->Bottom().LightPWM, 100);
  EXPECT_EQ(back->Bottom().RetractHeight, 6);
  EXPECT_EQ(*MetadataText(*back->Metadata("Machine")), "default");
}

TEST(PhzFormatTest, MachineNamesAndTheEmptyPrint) {
  SamplePrint p = greyPrint();
  // A number is not a text, so the name gets length 0 and the table starts right where the name
  // would. Reading gives an empty text, not a missing key.
  p.Properties.Metadata["Machine"] = 5;
  const std::string b = encode({}, p);
  EXPECT_EQ(le32(b, 148), 0u);
  EXPECT_EQ(le32(b, 36), le32(b, 144));
  auto back = decode(b);
  ASSERT_TRUE(back);
  ASSERT_NE(back->Metadata("Machine"), nullptr);
  EXPECT_EQ(*MetadataText(*back->Metadata("Machine")), "");

  // Without layers there are no table entries and no layer data, even with -e. The table offset
  // then equals the file size, and the reader has to accept that.
  SamplePrint empty(7, 3, {});
  empty.Properties.Metadata["Machine"] = std::string("Sonic Mini");
  const std::string e = encode({"-e", "9"}, empty);
  EXPECT_EQ(le32(e, 40), 0u);
  EXPECT_EQ(e.size(), le32(e, 36));  // the file ends where the empty table would start
  auto none = decode(e);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Size().Layers, 0);
  EXPECT_EQ(*MetadataText(*none->Metadata("Machine")), "Sonic Mini");
}

TEST(PhzFormatTest, ReaderRefusesForgedFiles) {
  const std::string good = encode({"-e", "77"}, greyPrint());
  const uint32_t T = le32(good, 36);
  // Each row spoils one place of the good file, so the message tells which check caught it. 200
  // bytes end before the first preview at 216, and 0xFFFFFFFF table entries of 36 bytes cannot
  // fit.
  struct {
    const char* name;
    std::string file;
    const char* message;
  } cases[] = {
      {"four zero bytes", std::string(4, '\0') + good.substr(4), "Unknown header magic: 0x00000000"},
      {"truncated header", good.substr(0, 200), "outside the file"},
      {"machine name past the end", put32(good, 148, 0xFFFFFFFF), "outside the file"},
      {"layer count too large", put32(good, 40, 0xFFFFFFFF), "more than the file can hold"},
      {"image past the end", put32(good, T + 12, 0xFFFFFFFF), "outside the file"},
  };
  for (const auto& c : cases) {
    Formatter r(".phz");
    auto d = r.Decode(MemoryInput(c.file), int64_t(c.file.size()));
    // A bad image offset in the table also has to fail here, in Decode, and not first when that
    // layer is read.
    ASSERT_FALSE(d) << c.name;
    EXPECT_NE(d.error().Message().find(c.message), std::string::npos) << c.name << ": " << d.error().Message();
    EXPECT_EQ(d.error().Kind(), ErrorKind::kBadInput) << c.name;
  }
  EXPECT_TRUE(NewFormat("x.phz", {"-e", "4"}));
  EXPECT_EQ(Machines().at("sonic-mini").Size.X, 1080);
}

}  // namespace
}  // namespace tessivar::vatpress::phz
