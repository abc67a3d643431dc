/*
 * Checks how layer images and elevation grids are named, encoded, saved or uploaded, and read
 * back. Most tests build a small image with known bytes, pass it through a writer, then compare
 * the decoded pixels or the raw file bytes with values worked out by hand. File tests write under
 * the fixture's directory, while the upload test swaps in a process-wide post hook and must remove
 * it again. The round trips at the end stay in memory and also cover encoder state carried from
 * one layer to the next.
 */
#include "slicing/output/files/files.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/gob/gob.hpp"
#include "core/mlog/mlog.hpp"
#include "../../../common/temp_dir.hpp"

namespace tessivar::files {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using machine::LayerExport;

class ImgFiles : public testing::TempDirTest {
 protected:
  std::string at(const std::string& name) const { return file(name); }
  static Bytes read(const std::string& path) {
    // A file that can't be opened gives an empty vector and no error, so check the size before
    // indexing into the result.
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  }
};

// Colour bytes follow their index and wrap at 256, while each fourth byte is the given alpha.
// Alpha doesn't scale the colour, so canvas(6, 4, 0) still holds non-zero colour under zero alpha.
image::Image canvas(int w = 6, int h = 4, uint8_t alpha = 255) {
  image::Image m(image::Model::RGBA, image::Rect(0, 0, w, h));
  for (size_t i = 0; i < m.Pix().size(); ++i) m.Pix()[i] = i % 4 == 3 ? alpha : uint8_t(i * 5);
  return m;
}

// Alpha is left out on purpose, because a 24-bit BMP can't carry it. Both images need the red,
// green and blue bytes first in a pixel and bounds that start at 0,0. A failed ASSERT here leaves
// only this helper, and the calling test runs on.
void expectSameColour(const image::Image& got, const image::Image& want) {
  ASSERT_EQ(got.Bounds(), want.Bounds());
  for (int y = 0; y < want.Bounds().Dy(); ++y)
    for (int x = 0; x < want.Bounds().Dx(); ++x)
      for (int k = 0; k < 3; ++k)
        ASSERT_EQ(got.Pix()[got.View().Offset(x, y) + k], want.Pix()[want.View().Offset(x, y) + k]) << x << "," << y;
}

TEST(ImgNames, ExtensionRule) {
  EXPECT_EQ(WithExtension("dir/7", ".png"), "dir/7.png");
  EXPECT_EQ(WithExtension("dir/7.png", ".png"), "dir/7.png");
  // The match is case-sensitive, so an upper-case ending counts as part of the name and gets a
  // second extension.
  EXPECT_EQ(WithExtension("dir/7.PNG", ".png"), "dir/7.PNG.png");
  // A name that is nothing but the extension has no stem, so the extension is still added.
  EXPECT_EQ(WithExtension(".png", ".png"), ".png.png");
  EXPECT_EQ(WithExtension("a.bmp", ".bmp"), "a.bmp");
}

TEST_F(ImgFiles, LayerKindsAndNames) {
  const image::Image m = canvas();
  ASSERT_TRUE(TransferAndSaveLayer(LayerExport::kPNG, at("7"), m, ""));
  EXPECT_TRUE(fs::exists(at("7.png")));
  // The temporary name must be gone once a save succeeds; only a failed save leaves it behind.
  EXPECT_FALSE(fs::exists(at("7.png.tmp")));
  auto back = ReadImage(at("7.png"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->ColorModel(), image::Model::RGBA);
  expectSameColour(*back, m);

  ASSERT_TRUE(TransferAndSaveLayer(LayerExport::kPNG, at("8.png"), m, ""));
  EXPECT_TRUE(fs::exists(at("8.png")));
  ASSERT_TRUE(TransferAndSaveLayer(LayerExport::kPNG, at("9.PNG"), m, ""));
  EXPECT_TRUE(fs::exists(at("9.PNG.png")));
  ASSERT_TRUE(TransferAndSaveLayer(LayerExport::kArchive, at("10"), m, ""));
  EXPECT_TRUE(fs::exists(at("10.png")));
  // A kind read from a file that names none is saved as PNG, like the archive kind.
  ASSERT_TRUE(TransferAndSaveLayer(static_cast<LayerExport>(7), at("13"), m, ""));
  EXPECT_TRUE(fs::exists(at("13.png")));

  ASSERT_TRUE(TransferAndSaveLayer(LayerExport::kBMP, at("11"), m, ""));
  const Bytes bmp = read(at("11.bmp"));
  // The 14-byte file header and 40-byte info header make 54. This check also guards the indexing
  // below, where byte 28 is the low byte of the bits-per-pixel field.
  ASSERT_GE(bmp.size(), 54u);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[28], 24);  // opaque: 24 bits a pixel
  EXPECT_EQ(bmp.size(), 54u + 4 * 20);  // rows of 18 bytes padded to 20
  auto bback = ReadImage(at("11.bmp"));
  ASSERT_TRUE(bback);
  expectSameColour(*bback, m);
  ASSERT_TRUE(TransferAndSaveLayer(LayerExport::kBMP, at("12.bmp"), m, ""));
  EXPECT_TRUE(fs::exists(at("12.bmp")));
  EXPECT_FALSE(fs::exists(at("12.bmp.bmp")));
}

TEST_F(ImgFiles, BMPAlphaForms) {
  // Alpha never set: the stored colour, 24-bit, not black.
  const image::Image unset = canvas(6, 4, 0);
  ASSERT_TRUE(SaveBMP(at("unset"), unset));
  Bytes b = read(at("unset.bmp"));
  EXPECT_EQ(b[28], 24);
  auto back = ReadImage(at("unset.bmp"));
  ASSERT_TRUE(back);
  expectSameColour(*back, unset);
  // A real mix: 32-bit, colour divided back by alpha.
  image::Image mixed(image::Model::RGBA, image::Rect(0, 0, 2, 1));
  mixed.Pix() = {100, 50, 0, 200, 10, 20, 30, 255};
  ASSERT_TRUE(SaveBMP(at("mixed"), mixed));
  b = read(at("mixed.bmp"));
  EXPECT_EQ(b[28], 32);
  ASSERT_EQ(b.size(), 54u + 8);
  // Pixels are stored blue, green, red, alpha. The first one divides back as 100 × 255 / 200 = 127
  // and 50 × 255 / 200 = 63, both rounded down; the opaque one only changes order.
  EXPECT_EQ(Bytes(b.begin() + 54, b.end()), (Bytes{0, 63, 127, 200, 30, 20, 10, 255}));
  // Grey: 8 bits after a 256-entry grey palette, rows bottom-up.
  image::Image g(image::Model::Gray, image::Rect(0, 0, 3, 2));
  g.Pix() = {1, 2, 3, 4, 5, 6};
  ASSERT_TRUE(SaveBMP(at("grey"), g));
  b = read(at("grey.bmp"));
  EXPECT_EQ(b[28], 8);
  ASSERT_EQ(b.size(), 54u + 1024 + 8);
  // Palette entries take four bytes each, so grey 200 sits 800 bytes past the headers.
  EXPECT_EQ(Bytes(b.begin() + 54 + 4 * 200, b.begin() + 54 + 4 * 201), (Bytes{200, 200, 200, 0}));
  // Pixels start at 54 + 1024 = 1078. Each 3-byte row is padded to 4, and the lower row 4, 5, 6
  // comes first.
  EXPECT_EQ(Bytes(b.begin() + 1078, b.end()), (Bytes{4, 5, 6, 0, 1, 2, 3, 0}));
}

TEST_F(ImgFiles, NetworkTargetUploadsPNGBytes) {
  std::string url;
  Bytes body;
  // The hook captures locals by reference, so it has to be cleared before this test returns, or a
  // later upload would write to dead variables.
  SetPostFile([&](const std::string& u, Bytes b) {
    url = u;
    body = std::move(b);
  });
  const image::Image m = canvas();
  ASSERT_TRUE(TransferAndSaveLayer(LayerExport::kBMP, "dir/7", m, "http://127.0.0.1:9/up/"));
  // The target is put in front of the path as it stands. The BMP kind sets only the extension
  // here: the body is the same PNG that LayerString gives.
  EXPECT_EQ(url, "http://127.0.0.1:9/up/dir/7.bmp");
  EXPECT_EQ(body, *LayerString(m));
  EXPECT_EQ(Bytes(body.begin() + 1, body.begin() + 4), (Bytes{'P', 'N', 'G'}));
  auto n = SaveElevation("x/3d.png", {1.5f}, "http://127.0.0.1:9/");
  ASSERT_TRUE(n);
  EXPECT_EQ(url, "http://127.0.0.1:9/x/3d.png.meta");
  // For an upload the returned count is the number of bytes sent; the local save in ElevationGrid
  // expects 0.
  EXPECT_EQ(*n, int(body.size()));
  SetPostFile(nullptr);
  EXPECT_TRUE(dir.empty() || fs::is_empty(dir));
}

TEST_F(ImgFiles, FailedEncodeKeepsTheOldFile) {
  const image::Image m = canvas();
  ASSERT_TRUE(SaveLayer(at("7"), m));
  const Bytes before = read(at("7.png"));
  ASSERT_TRUE(SaveLayer(at("7"), canvas(9, 2)));  // an existing file is replaced
  EXPECT_NE(read(at("7.png")), before);
  const Bytes second = read(at("7.png"));
  // A zero-width image makes the PNG encoder itself fail, after a good file already exists under
  // the final name.
  auto s = SaveLayer(at("7"), image::Image(image::Model::RGBA, image::Rect(0, 0, 0, 3)));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "png: invalid format: invalid image size: 0x3");
  // Encoding goes to the temporary file and only a finished one takes the final name, so the
  // earlier layer survives byte for byte. The partial file stays on disk.
  EXPECT_EQ(read(at("7.png")), second);
  EXPECT_TRUE(fs::exists(at("7.png.tmp")));
  auto missing = SaveLayer(at("no/such/dir/7"), m);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().HasCode(ENOENT));
}

TEST_F(ImgFiles, ElevationGrid) {
  auto n = SaveElevation(at("3d.png"), {}, "");
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0);
  // An empty grid still produces a file, holding the encoding of an empty vector.
  const std::string want = gob::Encode(std::vector<float>{});
  EXPECT_EQ(read(at("3d.png.meta")), Bytes(want.begin(), want.end()));
  EXPECT_FALSE(fs::exists(at("3d.png.meta.tmp")));
  EXPECT_EQ((fs::status(at("3d.png.meta")).permissions() & fs::perms::owner_write), fs::perms::owner_write);
  const std::vector<float> grid{0.f, 1.25f, -3.f};
  ASSERT_TRUE(SaveElevation(at("3d.png"), grid, ""));
  const std::string g = gob::Encode(grid);
  EXPECT_EQ(read(at("3d.png.meta")), Bytes(g.begin(), g.end()));
}

TEST_F(ImgFiles, ReadPixKeepsGreyAndConvertsTheRest) {
  image::Image g(image::Model::Gray, image::Rect(0, 0, 5, 3));
  for (size_t i = 0; i < g.Pix().size(); ++i) g.Pix()[i] = uint8_t(i * 9);
  ASSERT_TRUE(SavePNG(at("g"), g));
  // The log text is compared before and after, since reading a grey image must not report a
  // conversion.
  const std::string before = mlog::Display();
  auto p = ReadPix(at("g.png"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Bytes, g.Pix());
  EXPECT_EQ(p->Bounds, g.Bounds());
  EXPECT_EQ(mlog::Display(), before);

  image::Image n(image::Model::NRGBA, image::Rect(0, 0, 2, 1));
  // The half-transparent pixel keeps the PNG from being opaque, so it decodes as NRGBA and has to
  // be converted.
  n.Pix() = {200, 100, 50, 128, 1, 2, 3, 255};
  ASSERT_TRUE(SavePNG(at("n"), n));
  auto q = ReadPix(at("n.png"));
  ASSERT_TRUE(q);
  // Premultiplied: 200 × 128 / 255 and so on, via 16 bits.
  EXPECT_EQ(q->Bytes, (Bytes{100, 50, 25, 128, 1, 2, 3, 255}));
  EXPECT_NE(mlog::Display().find(at("n.png") + " converted to RGBA from *image.NRGBA"), std::string::npos);

  auto missing = ReadPix(at("none.png"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().HasCode(ENOENT));
}

TEST_F(ImgFiles, DecodersRefuseBadInput) {
  const Bytes png = *PNGString(canvas());
  // The cuts fall inside the 8-byte signature, inside the header chunk, halfway, and 20 bytes from
  // the end, which removes the 12-byte end chunk and bites into the one before it.
  for (size_t cut : {size_t(4), size_t(20), png.size() / 2, png.size() - 20}) {
    auto r = DecodeImage(png.data(), cut);
    EXPECT_FALSE(r) << cut;
  }
  Bytes bmp;
  {
    ASSERT_TRUE(SaveBMP(at("b"), canvas()));
    bmp = read(at("b.bmp"));
  }
  // These stop inside the file header, one byte short of the full headers, and one byte short of
  // the last row.
  for (size_t cut : {size_t(10), size_t(53), bmp.size() - 1}) EXPECT_FALSE(DecodeImage(bmp.data(), cut)) << cut;
  Bytes huge = bmp;
  // Height is little-endian at bytes 22 to 25. The file still holds four rows, so the claimed size
  // must be refused rather than believed.
  huge[22] = 0xff, huge[23] = 0xff, huge[24] = 0xff, huge[25] = 0x7f;  // height 2^31 - 1
  EXPECT_FALSE(DecodeImage(huge.data(), huge.size()));
  const Bytes jpeg{0xFF, 0xD8, 0xFF, 0xE0, 0, 0};
  auto j = DecodeImage(jpeg.data(), jpeg.size());
  ASSERT_FALSE(j);
  EXPECT_EQ(j.error().Message(), "image: unknown format");
}

TEST(ImgConvert, ToRGBAPremultiplies) {
  // The bounds start at 1,1 to show that the origin survives conversion. The single pixel gives
  // 255 × 128 / 255 = 128 and 128 × 128 / 255 = 64, rounded down.
  image::Image n(image::Model::NRGBA, image::Rect(1, 1, 2, 2));
  n.Pix() = {255, 0, 128, 128};
  const image::Image r = ToRGBA(n);
  EXPECT_EQ(r.Bounds(), n.Bounds());
  EXPECT_EQ(r.Pix(), (Bytes{128, 0, 64, 128}));
}

}  // namespace
}  // namespace tessivar::files

namespace tessivar::files {
namespace {

// What the general writer writes, the reader reads back as the same colour model and bytes.
TEST(ImgRoundTrip, EveryModelReadsBackAsWritten) {
  struct Case {
    image::Model written, read;
  } cases[] = {
      {image::Model::Gray, image::Model::Gray},         {image::Model::Gray16, image::Model::Gray16},
      {image::Model::NRGBA, image::Model::NRGBA},       {image::Model::NRGBA64, image::Model::NRGBA64},
      {image::Model::Paletted, image::Model::Paletted},
  };
  for (const Case& c : cases) {
    image::Image m(c.written, image::Rect(0, 0, 7, 5));
    // The pattern also runs through the alpha bytes (the first 8-bit alpha is 3 × 37 + 11 = 122),
    // so the NRGBA images are not opaque and should keep their model.
    for (size_t i = 0; i < m.Pix().size(); ++i) m.Pix()[i] = uint8_t(i * 37 + 11);
    if (c.written == image::Model::Paletted) {
      // Entry 2 is half transparent, so palette alpha has to survive too. Taking indexes modulo 5
      // keeps them within the five entries.
      for (int i = 0; i < 5; ++i) m.Palette().push_back({uint8_t(i * 40), 7, 9, uint8_t(i == 2 ? 128 : 255)});
      for (auto& b : m.Pix()) b %= 5;
    }
    auto png = PNGString(m);
    ASSERT_TRUE(png);
    auto back = DecodeImage(png->data(), png->size());
    ASSERT_TRUE(back) << image::ModelName(c.written);
    EXPECT_EQ(back->ColorModel(), c.read) << image::ModelName(c.written);
    EXPECT_EQ(back->Pix(), m.Pix()) << image::ModelName(c.written);
    EXPECT_EQ(back->Palette(), m.Palette());
  }
  // Opaque 16-bit colour comes back as RGBA64, big-endian like the writer's input.
  image::Image wide(image::Model::RGBA64, image::Rect(0, 0, 3, 2));
  // Bytes 6 and 7 of each 8-byte pixel are its alpha; 0xFFFF there makes the image opaque, which
  // is what selects RGBA64 on reading.
  for (size_t i = 0; i < wide.Pix().size(); ++i) wide.Pix()[i] = i % 8 >= 6 ? 0xFF : uint8_t(i * 29);
  auto png = PNGString(wide);
  auto back = DecodeImage(png->data(), png->size());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->ColorModel(), image::Model::RGBA64);
  EXPECT_EQ(back->Pix(), wide.Pix());
}

// Layers written one after another on a thread share its kept encoder state: each must read
// back as itself whatever came before (a noisy image taller than the staging run, then
// smaller, narrower, mostly black and grey ones, then the first again).
TEST(ImgRoundTrip, LayersInTurnReadBackAsWritten) {
  // The bytes depend only on index and seed, so the first and last layers below are identical.
  // RGBA alpha is forced to 255 to keep those layers opaque.
  auto noisy = [](image::Model m, int w, int h, uint32_t seed) {
    image::Image img(m, image::Rect(0, 0, w, h));
    for (size_t i = 0; i < img.Pix().size(); ++i) img.Pix()[i] = uint8_t((i * 2654435761u + seed) >> 13);
    if (m == image::Model::RGBA)
      for (size_t i = 3; i < img.Pix().size(); i += 4) img.Pix()[i] = 255;
    return img;
  };
  auto dark = [](int w, int h) {
    image::Image img(image::Model::RGBA, image::Rect(0, 0, w, h));
    // For 211 × 500 the patch covers columns 52 to 69 and rows 166 to 249. Its alpha is 200 like
    // its colour, and the check expects 200 back, not the 255 that dividing by alpha would give.
    for (int y = h / 3; y < h / 2; ++y)
      for (int x = w / 4; x < w / 3; ++x) std::fill_n(&img.Pix()[img.View().Offset(x, y)], 4, 200);
    return img;
  };
  const std::vector<image::Image> layers = {
      noisy(image::Model::RGBA, 300, 400, 1), noisy(image::Model::Gray, 50, 30, 2), dark(211, 500),
      noisy(image::Model::Gray, 900, 700, 3),   dark(300, 400),                      noisy(image::Model::RGBA, 300, 400, 1),
  };
  for (size_t k = 0; k < layers.size(); ++k) {
    const image::Image& m = layers[k];
    auto png = LayerString(m);
    ASSERT_TRUE(png) << k;
    auto back = DecodeImage(png->data(), png->size());
    ASSERT_TRUE(back) << k;
    // Grey has one byte a pixel, so whole buffers are compared; the colour helper would read past
    // a pixel.
    if (m.ColorModel() == image::Model::Gray) {
      EXPECT_EQ(back->Pix(), m.Pix()) << k;
    } else {
      expectSameColour(*back, m);
    }
  }
}

}  // namespace
}  // namespace tessivar::files
