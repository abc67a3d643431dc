#include <gtest/gtest.h>
#include <spng.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "slicing/output/rgbpng/encoder.hpp"
#include "slicing/output/png/encoder.hpp"
#include "../../../common/temp_dir.hpp"

namespace tessivar {
namespace {

using Bytes = std::vector<uint8_t>;

struct Chunk {
  std::string name;
  Bytes data;
};

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// Splits a PNG into its chunks, checking the signature and every CRC.
std::vector<Chunk> chunks(const Bytes& png) {
  static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  EXPECT_TRUE(png.size() >= 8 && std::equal(sig, sig + 8, png.begin()));
  std::vector<Chunk> out;
  size_t at = 8;
  while (at + 12 <= png.size()) {
    const uint32_t n = be32(&png[at]);
    Chunk c{std::string(png.begin() + at + 4, png.begin() + at + 8),
            Bytes(png.begin() + at + 8, png.begin() + at + 8 + n)};
    const uint32_t crc = zstream::Crc32(zstream::Crc32(0, &png[at + 4], 4), c.data.data(), n);
    EXPECT_EQ(crc, be32(&png[at + 8 + n])) << c.name;
    out.push_back(std::move(c));
    at += 12 + n;
  }
  EXPECT_EQ(at, png.size());
  return out;
}

Bytes inflated(const std::vector<Chunk>& cs) {
  Bytes z;
  for (const Chunk& c : cs)
    if (c.name == "IDAT") z.insert(z.end(), c.data.begin(), c.data.end());
  auto r = zstream::Inflate(z);
  EXPECT_TRUE(r);
  return r ? *r : Bytes{};
}

struct Decoded {
  uint32_t w = 0, h = 0;
  uint8_t colorType = 0, depth = 0;
  Bytes pix;
};

// Decodes with libspng into the given output format; CRCs are checked by libspng.
Decoded spngDecode(const Bytes& png, int fmt) {
  Decoded d;
  spng_ctx* ctx = spng_ctx_new(0);
  EXPECT_EQ(spng_set_png_buffer(ctx, png.data(), png.size()), 0);
  spng_ihdr ihdr{};
  EXPECT_EQ(spng_get_ihdr(ctx, &ihdr), 0);
  d.w = ihdr.width;
  d.h = ihdr.height;
  d.colorType = ihdr.color_type;
  d.depth = ihdr.bit_depth;
  size_t size = 0;
  EXPECT_EQ(spng_decoded_image_size(ctx, fmt, &size), 0);
  d.pix.resize(size);
  const int rc = spng_decode_image(ctx, d.pix.data(), size, fmt, SPNG_DECODE_TRNS);
  EXPECT_EQ(rc, 0) << spng_strerror(rc);
  spng_ctx_free(ctx);
  return d;
}

// pngcheck, when the machine has it, must accept the file.
void pngcheckAccepts(const Bytes& png) {
  if (std::system("command -v pngcheck >/dev/null 2>&1") != 0) return;
  const testing::TempFolder folder;
  const std::string path = folder.file("check.png");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
  const std::string cmd = "pngcheck -q '" + path + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << path;
}

template <typename Enc>
Bytes encode(const image::ImageView& img, png::CompressionLevel level = png::BestSpeed,
             zstream::Backend backend = zstream::Backend::Auto) {
  Enc e;
  e.Level = level;
  e.Backend = backend;
  zstream::BufferSink out;
  auto s = e.Encode(out, img);
  EXPECT_TRUE(s) << (s ? "" : s.error().Message());
  return out.Bytes;
}

TEST(PngWriters, OneGreyPixel) {
  image::Image g(image::Model::Gray, image::Rect(0, 0, 1, 1));
  g.Pix()[0] = 7;
  const Bytes png = encode<png::Encoder>(g);
  auto cs = chunks(png);
  ASSERT_EQ(cs.size(), 3u);
  EXPECT_EQ(cs[0].name, "IHDR");
  EXPECT_EQ(cs[0].data, (Bytes{0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0}));
  EXPECT_EQ(cs[1].name, "IDAT");
  EXPECT_EQ(inflated(cs), (Bytes{0, 7}));
  EXPECT_EQ(cs[2].name, "IEND");
  EXPECT_TRUE(cs[2].data.empty());
  pngcheckAccepts(png);
}

image::Image rgbaCanvas() {
  image::Image m(image::Model::RGBA, image::Rect(0, 0, 3, 2));
  for (size_t i = 0; i < m.Pix().size(); ++i) m.Pix()[i] = uint8_t(i % 4 == 3 ? 255 : 10 + i);
  return m;
}

TEST(PngWriters, RGBWriterDropsAlpha) {
  image::Image m = rgbaCanvas();
  m.Pix()[4 * 4 + 3] = 128;  // pixel (1, 1) half transparent: written as stored
  const Bytes png = encode<rgbpng::Encoder>(m);
  auto cs = chunks(png);
  EXPECT_EQ(cs[0].data[8], 8);
  EXPECT_EQ(cs[0].data[9], 2);
  Bytes want;
  for (int y = 0; y < 2; ++y) {
    want.push_back(0);
    for (int x = 0; x < 3; ++x)
      for (int k = 0; k < 3; ++k) want.push_back(m.Pix()[y * 12 + x * 4 + k]);
  }
  EXPECT_EQ(inflated(cs), want);
  pngcheckAccepts(png);
}

// Rows of black runs of every length around the writer's four- and sixteen-pixel steps, lit
// pixels at every place among them (black with only alpha set too), at widths around those
// steps: the RGB rows are the pixels' first three bytes, however the row is scanned.
TEST(PngWriters, RGBRowsAreThePixelsWhateverTheirRuns) {
  std::mt19937 rng(17);
  for (int w : {1, 2, 3, 4, 5, 15, 16, 17, 19, 20, 31, 32, 33, 47, 64, 65, 130}) {
    image::Image m(image::Model::RGBA, image::Rect(0, 0, w, 9));
    for (size_t px = 0; px < m.Pix().size() / 4;) {
      px += rng() % 40;  // black
      for (int lit = 1 + int(rng() % 6); lit > 0 && px < m.Pix().size() / 4; --lit, ++px) {
        uint8_t* p = &m.Pix()[4 * px];
        const bool alphaOnly = rng() % 4 == 0;
        for (int k = 0; k < 3; ++k) p[k] = alphaOnly ? 0 : uint8_t(rng());
        p[3] = uint8_t(1 + rng() % 255);
      }
    }
    Bytes want;
    for (int y = 0; y < 9; ++y) {
      want.push_back(0);
      for (int x = 0; x < w; ++x)
        for (int k = 0; k < 3; ++k) want.push_back(m.Pix()[size_t(y * w + x) * 4 + k]);
    }
    EXPECT_EQ(inflated(chunks(encode<rgbpng::Encoder>(m))), want) << w;
  }
}

TEST(PngWriters, GeneralWriterUnpremultipliesRGBA) {
  image::Image m = rgbaCanvas();
  const size_t p = 4 * 4;  // pixel (1, 1)
  m.Pix()[p] = 100;
  m.Pix()[p + 1] = 0;
  m.Pix()[p + 2] = 128;
  m.Pix()[p + 3] = 128;
  auto cs = chunks(encode<png::Encoder>(m));
  EXPECT_EQ(cs[0].data[9], 6);
  const Bytes rows = inflated(cs);
  ASSERT_EQ(rows.size(), 2u * 13);
  // c × 16842495 / (128 × 257) >> 8: 100 → 199, 0 → 0, 128 → 255.
  EXPECT_EQ(Bytes(rows.begin() + 13 + 1 + 4, rows.begin() + 13 + 1 + 8), (Bytes{199, 0, 255, 128}));
  EXPECT_EQ(rows[0], 0);
  EXPECT_EQ(rows[13], 0);
}

TEST(PngWriters, EveryLevelLeavesRowsUnfiltered) {
  image::Image g(image::Model::Gray, image::Rect(0, 0, 40, 30));
  for (size_t i = 0; i < g.Pix().size(); ++i) g.Pix()[i] = uint8_t(i * 7);
  for (auto level : {png::DefaultCompression, png::NoCompression, png::BestSpeed,
                     png::BestCompression, png::CompressionLevel(5)}) {
    const Bytes rows = inflated(chunks(encode<png::Encoder>(g, level)));
    ASSERT_EQ(rows.size(), 30u * 41);
    for (int y = 0; y < 30; ++y) {
      EXPECT_EQ(rows[y * 41], 0);
      EXPECT_TRUE(std::equal(g.Pix().begin() + y * 40, g.Pix().begin() + y * 40 + 40, rows.begin() + y * 41 + 1));
    }
  }
}

TEST(PngWriters, Errors) {
  image::Image empty(image::Model::Gray, image::Rect(0, 0, 0, 5));
  png::Encoder e;
  zstream::BufferSink out;
  auto s = e.Encode(out, empty);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "png: invalid format: invalid image size: 0x5");
  EXPECT_TRUE(out.Bytes.empty());

  image::Image pal(image::Model::Paletted, image::Rect(0, 0, 4, 4));
  pal.Palette().assign(300, {1, 2, 3, 255});
  zstream::BufferSink out2;
  s = e.Encode(out2, pal);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "png: invalid format: bad palette length: 300");
  auto cs = chunks(out2.Bytes);
  ASSERT_EQ(cs.size(), 1u);  // signature and IHDR only
  EXPECT_EQ(cs[0].name, "IHDR");

  // A failing output: the first error wins and nothing more is written.
  struct Failing final : zstream::Sink {
    int writes = 0;
    Status Write(const uint8_t*, size_t) override {
      ++writes;
      return Fail("disk full");
    }
  } failing;
  s = rgbpng::Encoder{}.Encode(failing, rgbaCanvas());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "disk full");
  EXPECT_EQ(failing.writes, 1);
}

TEST(PngWriters, PalettesPackBitsAndTrimTransparency) {
  image::Image pal(image::Model::Paletted, image::Rect(0, 0, 10, 2));
  pal.Palette() = {{0, 0, 0, 0}, {255, 255, 255, 255}};
  for (int x = 0; x < 10; ++x) pal.Pix()[x] = uint8_t(x % 2), pal.Pix()[10 + x] = 1;
  const Bytes png = encode<png::Encoder>(pal);
  auto cs = chunks(png);
  EXPECT_EQ(cs[0].data[8], 1);
  EXPECT_EQ(cs[0].data[9], 3);
  ASSERT_EQ(cs[1].name, "PLTE");
  EXPECT_EQ(cs[1].data, (Bytes{0, 0, 0, 255, 255, 255}));
  ASSERT_EQ(cs[2].name, "tRNS");
  EXPECT_EQ(cs[2].data, (Bytes{0}));
  // 0101010101 → 01010101 01000000; 1111111111 → 11111111 11000000.
  EXPECT_EQ(inflated(cs), (Bytes{0, 0x55, 0x40, 0, 0xFF, 0xC0}));
  pngcheckAccepts(png);
  const Decoded d = spngDecode(png, SPNG_FMT_RGBA8);
  EXPECT_EQ(Bytes(d.pix.begin(), d.pix.begin() + 8), (Bytes{0, 0, 0, 0, 255, 255, 255, 255}));
}

// Layer-sized canvases: the RGB writer's file decodes to exactly the canvas bytes, with igzip
// and with zlib, and the stream is split over many IDAT chunks.
// A grey image written row by row is the file the encoder writes for the image, at every level
// and compressor, for images of one row run and of several (the compressors' output depends on
// how their input is split).
TEST(PngWriters, GreyRowWriterWritesTheEncodersBytes) {
  std::mt19937 rng(5);
  struct Size {
    int w, h;
  } sizes[] = {{1, 1}, {7, 3}, {203, 1337}, {3001, 211}};
  for (const Size& sz : sizes) {
    image::Image g(image::Model::Gray, image::Rect(0, 0, sz.w, sz.h));
    for (size_t i = 0; i < g.Pix().size(); ++i) g.Pix()[i] = (i / 61) % 3 == 0 ? uint8_t(rng()) : uint8_t((i / 90) % 2 ? 255 : 0);
    for (auto level : {png::BestSpeed, png::DefaultCompression, png::NoCompression})
      for (auto backend : {zstream::Backend::Auto, zstream::Backend::Zlib, zstream::Backend::Isal}) {
        png::Encoder e;
        e.Level = level;
        e.Backend = backend;
        zstream::BufferSink whole, rows;
        const Status encoded = e.Encode(whole, g);
        png::GreyRowWriter w(e, rows);
        Status written = w.Begin(sz.w, sz.h);
        if (written) {
          for (int y = 0; y < sz.h; ++y) w.Row(g.View().Row(y));
          written = w.Finish();
        }
        // A level the compressor does not have fails both ways alike.
        ASSERT_EQ(bool(encoded), bool(written)) << int(level) << " " << int(backend);
        if (!encoded) {
          EXPECT_EQ(encoded.error().Message(), written.error().Message());
          continue;
        }
        EXPECT_TRUE(rows.Bytes == whole.Bytes) << sz.w << "x" << sz.h << " level " << int(level) << " backend " << int(backend);
      }
  }
  zstream::BufferSink out;
  png::GreyRowWriter empty(png::Encoder{}, out);
  EXPECT_EQ(empty.Begin(0, 5).error().Message(), "png: invalid format: invalid image size: 0x5");
}

// A PNG given fewer or more rows than its height is refused, not written short or long.
TEST(PngWriters, GreyRowWriterRefusesAWrongRowCount) {
  const uint8_t row[4] = {1, 2, 3, 4};
  for (int given : {0, 2, 4}) {
    zstream::BufferSink out;
    png::GreyRowWriter w(png::Encoder{}, out);
    ASSERT_TRUE(w.Begin(4, 3));
    for (int y = 0; y < given; ++y) w.Row(row);
    const Status st = w.Finish();
    ASSERT_FALSE(st) << given;
    EXPECT_EQ(st.error().Message(), "png: invalid format: got " + std::to_string(given) + " rows for an image of 3");
  }
  zstream::BufferSink out;
  png::GreyRowWriter w(png::Encoder{}, out);
  ASSERT_TRUE(w.Begin(4, 3));
  for (int y = 0; y < 3; ++y) w.Row(row);
  EXPECT_TRUE(w.Finish());
}

TEST(PngWriters, LayerCanvasesDecodeToTheirPixels) {
  std::mt19937 rng(3);
  struct Size {
    int w, h;
  } sizes[] = {{1, 1}, {7, 3}, {333, 97}, {640, 400}};
  for (const Size& sz : sizes) {
    image::Image m(image::Model::RGBA, image::Rect(0, 0, sz.w, sz.h));
    // Runs of lit pixels with noisy edges, as layers look, plus random alpha bytes.
    for (size_t i = 0; i < m.Pix().size(); ++i) {
      const size_t px = i / 4;
      m.Pix()[i] = (px / 37) % 3 == 0 ? uint8_t(rng()) : uint8_t((px / 50) % 2 ? 255 : 0);
    }
    for (auto backend : {zstream::Backend::Auto, zstream::Backend::Zlib}) {
      const Bytes png = encode<rgbpng::Encoder>(m, png::BestSpeed, backend);
      const Decoded d = spngDecode(png, SPNG_FMT_RGB8);
      ASSERT_EQ(d.w, uint32_t(sz.w));
      ASSERT_EQ(d.h, uint32_t(sz.h));
      EXPECT_EQ(d.colorType, 2);
      Bytes want;
      for (size_t i = 0; i < m.Pix().size(); ++i)
        if (i % 4 != 3) want.push_back(m.Pix()[i]);
      ASSERT_EQ(d.pix, want) << sz.w << "x" << sz.h;
      if (sz.w == 640) {
        auto cs = chunks(png);
        size_t idats = 0;
        for (auto& c : cs) idats += c.name == "IDAT";
        EXPECT_GT(idats, 2u);
        pngcheckAccepts(png);
      }
    }
  }
}

// A view told where its ink lies writes the rows the whole image gives, whether the ink is
// the lit box itself, overhangs the bounds, is the bounds, or (for a black image) is empty.
TEST(PngWriters, InkedViewsWriteTheRowsOfTheWholeImage) {
  std::mt19937 rng(9);
  image::Image m(image::Model::RGBA, image::Rect(0, 0, 301, 203));
  const image::Rectangle lit = image::Rect(17, 40, 250, 131);
  for (int y = lit.Min.Y; y < lit.Max.Y; ++y)
    for (int x = lit.Min.X; x < lit.Max.X; ++x)
      for (int k = 0; k < 4; ++k) m.Pix()[m.View().Offset(x, y) + size_t(k)] = uint8_t(rng() | 1);
  const image::Image black(image::Model::RGBA, m.Bounds());
  struct Case {
    const image::Image* img;
    image::Rectangle ink;
  } cases[] = {{&m, lit},
               {&m, image::Rect(-5, 30, 400, 131)},
               {&m, m.Bounds()},
               {&black, image::Rect(0, 0, 0, 0)},
               {&black, image::Rect(500, 500, 600, 600)}};
  // Through a pool whose staging rows last held a noisy image: nothing of it may show.
  struct Pool final : png::EncoderBufferPool {
    std::unique_ptr<png::EncoderBuffer> kept;
    std::unique_ptr<png::EncoderBuffer> Get() override { return std::move(kept); }
    void Put(std::unique_ptr<png::EncoderBuffer> b) override { kept = std::move(b); }
  } pool;
  image::Image noise(image::Model::RGBA, m.Bounds());
  for (uint8_t& v : noise.Pix()) v = uint8_t(rng() | 1);
  for (auto backend : {zstream::Backend::Auto, zstream::Backend::Zlib})
    for (const Case& c : cases) {
      rgbpng::Encoder e;
      e.Level = png::BestSpeed;
      e.Backend = backend;
      e.BufferPool = &pool;
      zstream::BufferSink plain, inked, before;
      ASSERT_TRUE(e.Encode(plain, c.img->View()));
      ASSERT_TRUE(e.Encode(before, noise));
      ASSERT_TRUE(e.Encode(inked, c.img->View().WithInk(c.ink)));
      const std::string at = std::to_string(c.ink.Min.X) + "," + std::to_string(c.ink.Min.Y);
      EXPECT_EQ(inflated(chunks(inked.Bytes)), inflated(chunks(plain.Bytes))) << at;
      // zlib's bytes follow from its input alone.
      if (backend == zstream::Backend::Zlib) {
        EXPECT_TRUE(inked.Bytes == plain.Bytes) << at;
      }
    }
}

TEST(PngWriters, EveryColourModelDecodesToItsColours) {
  std::mt19937 rng(11);
  const image::Rectangle r = image::Rect(2, 3, 19, 12);  // bounds off the origin
  for (image::Model model : {image::Model::Gray, image::Model::Gray16, image::Model::RGBA, image::Model::NRGBA,
                             image::Model::RGBA64, image::Model::NRGBA64, image::Model::Alpha,
                             image::Model::Alpha16, image::Model::Paletted}) {
    image::Image m(model, r);
    for (auto& b : m.Pix()) b = uint8_t(rng());
    if (model == image::Model::Paletted) {
      for (int i = 0; i < 40; ++i) m.Palette().push_back({uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 255});
      for (auto& b : m.Pix()) b %= 40;
    }
    if (model == image::Model::RGBA) {  // keep premultiplied colour valid
      for (size_t i = 0; i < m.Pix().size(); i += 4)
        for (int k = 0; k < 3; ++k) m.Pix()[i + k] = std::min(m.Pix()[i + k], m.Pix()[i + 3]);
    }
    if (model == image::Model::RGBA64) {
      for (size_t i = 0; i < m.Pix().size(); i += 8)
        for (int k = 0; k < 6; k += 2)
          if ((m.Pix()[i + k] << 8 | m.Pix()[i + k + 1]) > (m.Pix()[i + 6] << 8 | m.Pix()[i + 7]))
            m.Pix()[i + k] = m.Pix()[i + 6], m.Pix()[i + k + 1] = m.Pix()[i + 7];
    }
    const Bytes png = encode<png::Encoder>(m);
    pngcheckAccepts(png);
    const Decoded d = spngDecode(png, SPNG_FMT_RGBA16);
    ASSERT_EQ(d.w, 17u);
    ASSERT_EQ(d.h, 9u);
    // Each decoded pixel is the image's colour in straight 16-bit form, at the file's depth.
    const bool wide = d.depth == 16;
    for (int y = r.Min.Y; y < r.Max.Y; ++y)
      for (int x = r.Min.X; x < r.Max.X; ++x) {
        const image::RGBA64 c = m.At(x, y);
        uint32_t want[4];
        if (wide) {
          uint32_t rr = c.R, g = c.G, b = c.B;
          if (c.A != 0 && c.A != 0xffff) rr = rr * 0xffff / c.A, g = g * 0xffff / c.A, b = b * 0xffff / c.A;
          if (c.A == 0) rr = g = b = 0;
          if (model == image::Model::Gray16) rr = g = b = image::Gray16Of(c);
          want[0] = rr, want[1] = g, want[2] = b, want[3] = c.A;
          if (model == image::Model::NRGBA64) {  // written as stored
            const uint8_t* p = m.Pix().data() + m.View().Offset(x, y);
            for (int k = 0; k < 4; ++k) want[k] = uint32_t(p[2 * k]) << 8 | p[2 * k + 1];
          }
        } else {
          image::NRGBA n = image::ToNRGBA(c);
          if (model == image::Model::Gray) n = {image::GrayOf(c), image::GrayOf(c), image::GrayOf(c), 255};
          if (model == image::Model::NRGBA) {
            const uint8_t* p = m.Pix().data() + m.View().Offset(x, y);
            n = {p[0], p[1], p[2], p[3]};
          }
          if (model == image::Model::RGBA && c.A == 0xffff) n = {uint8_t(c.R >> 8), uint8_t(c.G >> 8), uint8_t(c.B >> 8), 255};
          if (model == image::Model::RGBA && c.A != 0xffff && c.A != 0) {
            const uint8_t* p = m.Pix().data() + m.View().Offset(x, y);
            for (int k = 0; k < 3; ++k) (&n.R)[k] = uint8_t((uint32_t(p[k]) * 16842495u / (p[3] * 257u)) >> 8);
          }
          want[0] = n.R * 257u, want[1] = n.G * 257u, want[2] = n.B * 257u, want[3] = n.A * 257u;
        }
        const size_t o = (size_t(y - r.Min.Y) * 17 + size_t(x - r.Min.X)) * 8;
        for (int k = 0; k < 4; ++k) {
          const uint32_t got = uint32_t(d.pix[o + 2 * k]) | uint32_t(d.pix[o + 2 * k + 1]) << 8;
          ASSERT_EQ(got, want[k]) << image::ModelName(model) << " " << x << "," << y << " ch " << k;
        }
      }
  }
}

TEST(PngWriters, PoolReusesEncoderState) {
  struct Pool final : png::EncoderBufferPool {
    std::unique_ptr<png::EncoderBuffer> kept;
    int gets = 0, puts = 0;
    std::unique_ptr<png::EncoderBuffer> Get() override {
      ++gets;
      return std::move(kept);
    }
    void Put(std::unique_ptr<png::EncoderBuffer> b) override {
      ++puts;
      kept = std::move(b);
    }
  } pool;
  rgbpng::Encoder e{png::BestSpeed, &pool};
  image::Image m = rgbaCanvas();
  zstream::BufferSink a, b;
  ASSERT_TRUE(e.Encode(a, m));
  ASSERT_TRUE(pool.kept && pool.kept->zw);
  auto* writer = pool.kept->zw.get();
  ASSERT_TRUE(e.Encode(b, m));
  EXPECT_EQ(pool.kept->zw.get(), writer);
  EXPECT_EQ(a.Bytes, b.Bytes);
  EXPECT_EQ(pool.gets, 2);
  EXPECT_EQ(pool.puts, 2);
}

// Layer-like content: rings of lit pixels with a soft edge, in every byte of the pixel.
image::Image rings(image::Model model, int w, int h) {
  image::Image m(model, image::Rect(0, 0, w, h));
  const size_t bpp = size_t(image::BytesPerPixel(model));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int64_t d = (int64_t(x - w / 3) * (x - w / 3) + int64_t(y - h / 2) * (y - h / 2)) / 61;
      const uint8_t v = d % 7 < 3 ? 255 : d % 7 == 3 ? uint8_t(d * 37) : 0;
      std::memset(m.Pix().data() + size_t(y) * size_t(m.Stride()) + size_t(x) * bpp, v, bpp);
    }
  return m;
}

// A pooled encoder's state must not reach the stream: after images of other sizes, and after an
// image whose rows are longer than a staging run (which leaves a larger staging buffer behind),
// a reused encoder writes what a fresh one writes, at every level and on both compressors.
TEST(PngWriters, ReusedStateWritesTheBytesOfAFreshEncoder) {
  struct Pool final : png::EncoderBufferPool {
    std::unique_ptr<png::EncoderBuffer> kept;
    std::unique_ptr<png::EncoderBuffer> Get() override { return std::move(kept); }
    void Put(std::unique_ptr<png::EncoderBuffer> b) override { kept = std::move(b); }
  };
  struct Case {
    image::Model model;
    bool rgbWriter;
    int wideWidth;  // one row of this many pixels exceeds a staging run
    int w, h;       // between one and two staging runs of rows
  } cases[] = {
      {image::Model::Gray, false, 300000, 1000, 420},
      {image::Model::RGBA, true, 100000, 640, 210},
      {image::Model::NRGBA64, false, 40000, 640, 90},
  };
  struct Level {
    png::CompressionLevel level;
    zstream::Backend backend;
  } levels[] = {
      {png::BestSpeed, zstream::Backend::Auto},  // igzip
      {png::BestSpeed, zstream::Backend::Zlib},
      {png::NoCompression, zstream::Backend::Auto},
      {png::DefaultCompression, zstream::Backend::Auto},
      {png::BestCompression, zstream::Backend::Auto},
  };
  for (const Case& c : cases) {
    std::vector<image::Image> images;
    images.push_back(rings(c.model, 211, 97));
    images.push_back(rings(c.model, c.wideWidth, 1));
    images.push_back(rings(c.model, c.w, c.h));
    for (const Level& l : levels) {
      Pool pool;
      for (size_t i = 0; i < images.size(); ++i) {
        zstream::BufferSink fresh, reused;
        if (c.rgbWriter) {
          ASSERT_TRUE((rgbpng::Encoder{l.level, nullptr, l.backend}.Encode(fresh, images[i])));
          ASSERT_TRUE((rgbpng::Encoder{l.level, &pool, l.backend}.Encode(reused, images[i])));
        } else {
          ASSERT_TRUE((png::Encoder{l.level, nullptr, l.backend}.Encode(fresh, images[i])));
          ASSERT_TRUE((png::Encoder{l.level, &pool, l.backend}.Encode(reused, images[i])));
        }
        ASSERT_TRUE(pool.kept);
        // igzip may pick another equally valid match where its state lies elsewhere in memory
        // (see zstream.hpp), so its streams are compared inflated; zlib's bytes are fixed.
        const bool fixedBytes =
            l.backend == zstream::Backend::Zlib || l.level != png::BestSpeed;
        if (fixedBytes) {
          EXPECT_TRUE(reused.Bytes == fresh.Bytes)
              << image::ModelName(c.model) << " level " << int(l.level) << " backend "
              << int(l.backend) << " image " << i << ": " << reused.Bytes.size()
              << " bytes reused, " << fresh.Bytes.size() << " fresh";
        } else {
          EXPECT_TRUE(inflated(chunks(reused.Bytes)) == inflated(chunks(fresh.Bytes)))
              << image::ModelName(c.model) << " image " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tessivar
