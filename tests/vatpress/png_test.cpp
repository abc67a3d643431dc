#include "vatpress/png.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

namespace tessivar::vatpress {
namespace {

void be32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s += char((v >> (8 * i)) & 0xff);
}

// A PNG header that claims a w x h grey image, followed by no image data.
std::string claim(uint32_t w, uint32_t h) {
  std::string s("\x89PNG\r\n\x1a\n", 8);
  std::string chunk = "IHDR";
  be32(chunk, w);
  be32(chunk, h);
  chunk += std::string("\x08\x00\x00\x00\x00", 5);
  be32(s, 13);
  s += chunk;
  be32(s, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), uInt(chunk.size()))));
  return s;
}

TEST(PngTest, GreyRoundTrip) {
  image::Image img(image::Model::Gray, image::Rect(0, 0, 7, 3));
  for (size_t i = 0; i < img.Pix().size(); ++i) img.Pix()[i] = uint8_t(i * 11);
  auto bytes = EncodePNG(img);
  ASSERT_TRUE(bytes);
  auto h = ReadPngHeader(*bytes);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->Width, 7u);
  EXPECT_EQ(h->BitDepth, 8);
  EXPECT_EQ(h->ColorType, 0);
  auto back = DecodePNG(*bytes);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->ColorModel(), image::Model::Gray);
  EXPECT_EQ(back->Pix(), img.Pix());
}

TEST(PngTest, HugeClaimsAreRefusedBeforeDecoding) {
  auto r = DecodePNG(claim(100000, 100000));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "png: image of 100000 x 100000 pixels is too large");
  EXPECT_FALSE(DecodePNG(claim(64, 64), 64 * 63));
  EXPECT_FALSE(DecodePNG(claim(4, 4)));  // the header alone: no image data
  EXPECT_FALSE(DecodePNG("BM not a png"));
  EXPECT_FALSE(DecodePNG(std::string("\x89PNG\r\n\x1a\n", 8)));
}

TEST(PngTest, AsGrayUsesLuma) {
  image::Image rgb(image::Model::RGBA, image::Rect(0, 0, 3, 1));
  const uint8_t px[] = {255, 255, 255, 255, 255, 0, 0, 255, 0, 0, 0, 255};
  std::copy(std::begin(px), std::end(px), rgb.Pix().begin());
  const image::Image g = AsGray(rgb);
  EXPECT_EQ(g.Pix(), (std::vector<uint8_t>{255, 76, 0}));
}

}  // namespace
}  // namespace tessivar::vatpress
