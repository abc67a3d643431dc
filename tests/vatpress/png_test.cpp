#include "vatpress/png.hpp"

#include <gtest/gtest.h>
#include <spng.h>
#include <zlib.h>

#include <functional>
#include <memory>
#include <random>

#include "slicing/output/files/files.hpp"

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
  EXPECT_EQ(h->ColorType, png::ColorType::kGrey);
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

// PNG data of w x h pixels of 8-bit grey (channels 1) or RGB (3), rows filtered by the given
// choice of the general encoder.
std::string filteredPng(int w, int h, int channels, const std::vector<uint8_t>& pix, int filters) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, filters);
  spng_ihdr ihdr{};
  ihdr.width = uint32_t(w);
  ihdr.height = uint32_t(h);
  ihdr.bit_depth = 8;
  ihdr.color_type = channels == 1 ? SPNG_COLOR_TYPE_GRAYSCALE : SPNG_COLOR_TYPE_TRUECOLOR;
  spng_set_ihdr(ctx.get(), &ihdr);
  EXPECT_EQ(spng_encode_image(ctx.get(), pix.data(), pix.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
  size_t n = 0;
  int err = 0;
  void* buf = spng_get_png_buffer(ctx.get(), &n, &err);
  std::string out(static_cast<char*>(buf), n);
  free(buf);
  return out;
}

// Grey and RGB layers take a fast path of their own: it must agree with the general decoder
// on every row filter and on damaged data, and so must its grey output for layer readers.
TEST(PngTest, FastPathAgreesWithTheGeneralDecoder) {
  std::mt19937 rng(7);
  int compared = 0;
  for (int channels : {1, 3}) {
    for (int filters : {SPNG_FILTER_CHOICE_NONE, SPNG_FILTER_CHOICE_SUB, SPNG_FILTER_CHOICE_UP,
                        SPNG_FILTER_CHOICE_AVG, SPNG_FILTER_CHOICE_PAETH, SPNG_FILTER_CHOICE_ALL}) {
      const int w = 37, h = 23;
      std::vector<uint8_t> pix(size_t(w * h * channels));
      // Busy rows above, rows mostly black (as layers are) with a few lit channels below.
      for (size_t i = 0; i < pix.size(); ++i) {
        if (i < pix.size() / 2) pix[i] = uint8_t(i % 97 < 40 ? rng() : (i * 13) & 0xff);
        else pix[i] = rng() % 23 == 0 ? uint8_t(1 + rng() % 255) : 0;
      }
      const std::string png = filteredPng(w, h, channels, pix, filters);
      std::vector<std::string> variants{png, png.substr(0, png.size() - 20), png.substr(0, 60)};
      for (int k = 0; k < 30; ++k) {
        std::string bad = png;
        bad[8 + rng() % (bad.size() - 8)] ^= char(1 + rng() % 255);
        variants.push_back(bad);
      }
      for (const std::string& v : variants) {
        auto fast = DecodePNG(v);
        auto general = files::DecodeImage(reinterpret_cast<const uint8_t*>(v.data()), v.size());
        ASSERT_EQ(bool(fast), bool(general)) << "channels " << channels << " filters " << filters;
        ASSERT_EQ(bool(DecodePNGToGray(v)), bool(general));
        if (!fast) continue;
        EXPECT_EQ(fast->ColorModel(), general->ColorModel());
        EXPECT_EQ(fast->Pix(), general->Pix());
        // The grey layer a reader gets equals the grey of the colour image; data the fast path
        // refuses comes back as the general decoder gives it.
        auto grey = DecodePNGToGray(v);
        ASSERT_TRUE(grey);
        if (grey->ColorModel() == image::Model::Gray) {
          EXPECT_EQ(grey->Pix(), AsGray(*general).Pix()) << "channels " << channels << " filters " << filters;
        } else {
          EXPECT_EQ(grey->ColorModel(), general->ColorModel());
          EXPECT_EQ(grey->Pix(), general->Pix());
        }
        ++compared;
      }
      auto first = DecodePNG(png);
      ASSERT_TRUE(first);
      auto firstGrey = DecodePNGToGray(png);
      ASSERT_TRUE(firstGrey);
      EXPECT_EQ(firstGrey->ColorModel(), image::Model::Gray);
      EXPECT_EQ(firstGrey->Pix(), AsGray(*first).Pix());
      if (channels == 1) {
        EXPECT_EQ(first->Pix(), pix);
      }
    }
  }
  EXPECT_GE(compared, 12);
}

// The PNG with its image data (the zlib stream of all IDAT chunks) changed by edit, in one
// IDAT chunk with its CRC made right, so that only the stream is damaged.
std::string withStream(const std::string& png, const std::function<void(std::string&)>& edit) {
  auto at32 = [&](size_t at) {
    return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 | uint32_t(uint8_t(png[at + 2])) << 8 |
           uint32_t(uint8_t(png[at + 3]));
  };
  std::string head, z, tail;
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t len = at32(at);
    const std::string type = png.substr(at + 4, 4), chunk = png.substr(at, 12 + len);
    if (type == "IDAT") z += png.substr(at + 8, len);
    else (z.empty() ? head : tail) += chunk;
    at += 12 + len;
  }
  edit(z);
  std::string idat = "IDAT" + z, out = png.substr(0, 8) + head;
  be32(out, uint32_t(z.size()));
  out += idat;
  be32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(idat.data()), uInt(idat.size()))));
  return out + tail;
}

// The fast path checks the zlib header and checksum itself: on every damage to them it must
// answer as the general decoder does, on small images and on layer-sized ones whose long zero
// runs the checksum passes over (and whose rows come in several pieces).
TEST(PngTest, FastPathChecksTheStreamAsTheGeneralDecoderDoes) {
  auto setFcheck = [](std::string& z) {  // keeps the header's check right after an edit
    const uint32_t cmfFlg = uint32_t(uint8_t(z[0])) << 8 | (uint8_t(z[1]) & 0xE0);
    z[1] = char((cmfFlg | (31 - cmfFlg % 31) % 31) & 0xff);
  };
  const std::vector<std::pair<const char*, std::function<void(std::string&)>>> edits = {
      {"unchanged", [](std::string&) {}},
      {"checksum first byte", [](std::string& z) { z[z.size() - 4] ^= 1; }},
      {"checksum last byte", [](std::string& z) { z[z.size() - 1] ^= 0x80; }},
      {"checksum cut short", [](std::string& z) { z.resize(z.size() - 1); }},
      {"no checksum", [](std::string& z) { z.resize(z.size() - 4); }},
      {"header check wrong", [](std::string& z) { z[1] ^= 1; }},
      {"not deflate", [&](std::string& z) { z[0] = char((z[0] & 0xF0) | 7); setFcheck(z); }},
      {"window too large", [&](std::string& z) { z[0] = char(0x88); setFcheck(z); }},
      {"smaller window", [&](std::string& z) { z[0] = char(0x68); setFcheck(z); }},
      {"preset dictionary", [&](std::string& z) { z[1] = char(z[1] | 0x20); setFcheck(z); }},
      {"stream only", [](std::string& z) { z.resize(2); }},
  };
  std::mt19937 rng(5);
  struct Image {
    int w, h, channels;
  };
  for (const Image& im : {Image{37, 23, 1}, Image{29, 11, 3}, Image{3840, 90, 1}, Image{1280, 90, 3}}) {
    std::vector<uint8_t> pix(size_t(im.w) * im.h * im.channels, 0);
    for (size_t i = 0; i < pix.size(); i += 1 + rng() % 2000) pix[i] = uint8_t(1 + rng() % 255);
    const std::string png = filteredPng(im.w, im.h, im.channels, pix, SPNG_FILTER_CHOICE_NONE);
    for (const auto& [name, edit] : edits) {
      const std::string v = withStream(png, edit);
      auto general = files::DecodeImage(reinterpret_cast<const uint8_t*>(v.data()), v.size());
      auto fast = DecodePNG(v);
      auto grey = DecodePNGToGray(v);
      ASSERT_EQ(bool(fast), bool(general)) << name << " " << im.w;
      ASSERT_EQ(bool(grey), bool(general)) << name << " " << im.w;
      if (!general) continue;
      EXPECT_EQ(fast->Pix(), general->Pix()) << name;
      // Data the fast path refuses comes back as the general decoder gives it.
      if (grey->ColorModel() == image::Model::Gray) {
        EXPECT_EQ(grey->Pix(), AsGray(*general).Pix()) << name;
      } else {
        EXPECT_EQ(grey->Pix(), general->Pix()) << name;
      }
      // Row by row the same grey rows, or none where the fast path steps aside.
      std::vector<uint8_t> rows;
      if (DecodePNGGrayRows(v, [&](int64_t, const uint8_t* r) { rows.insert(rows.end(), r, r + im.w); })) {
        EXPECT_EQ(rows, grey->Pix()) << name;
      }
    }
    // Undamaged data takes the fast path.
    EXPECT_TRUE(DecodePNGGrayRows(png, [](int64_t, const uint8_t*) {}));
  }
}

}  // namespace
}  // namespace tessivar::vatpress
