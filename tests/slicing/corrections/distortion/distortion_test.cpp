#include "slicing/corrections/distortion/distortion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "slicing/corrections/mask/mask.hpp"

namespace tessivar::distortion {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes pattern(int w, int h) {
  Bytes b(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &b[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(x * 13 + y * 7);
      p[1] = uint8_t(x * 3 + y * 29);
      p[2] = uint8_t((x ^ y) * 17);
      p[3] = 0;
    }
  return b;
}

// The correction as a list of source coordinates per target pixel, built and applied the
// plain way.
Bytes plainFix(int w, int h, int cx, int cy, double k, const Bytes& in) {
  const double r = std::sqrt(double(int64_t(w) * w + int64_t(h) * h) / std::fabs(k));
  std::vector<std::pair<double, double>> src;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto [sx, sy] = fromWhere(x, y, cx, cy, r);
      src.push_back((sx < 0 || sx >= w || sy < 0 || sy >= h) ? std::pair{-1.0, -1.0} : std::pair{sx, sy});
    }
  Bytes out(in.size(), 0);
  if (k < 0)
    for (size_t o = 3; o < out.size(); o += 4) out[o] = 255;
  layer l{in, w};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto [sx, sy] = src[size_t(y) * w + x];
      uint8_t* t = &out[(size_t(y) * w + x) * 4];
      if (sx < 0 || sy < 0) {
        t[0] = t[1] = t[2] = 0, t[3] = 255;
      } else if (k > 0) {
        l.getAAPix(sx, sy, t);
      } else {
        uint8_t v[4];
        l.getAAPix(x, y, v);
        std::memcpy(&out[(size_t(int(sy)) * w + size_t(int(sx))) * 4], v, 4);
      }
    }
  return out;
}

TEST(Barrel, GetAAPix) {
  const int w = 6, h = 5;
  const Bytes in = pattern(w, h);
  layer l{in, w};
  uint8_t p[4];
  l.getAAPix(2, 3, p);
  const uint8_t* a = &in[(3 * w + 2) * 4];
  const uint8_t* b = &in[(3 * w + 3) * 4];
  EXPECT_EQ((Bytes{p, p + 4}), (Bytes{a[0], a[1], a[2], 255}));
  l.getAAPix(2.5, 3, p);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(p[c], int(0.5 * b[c] + int(0.5 * a[c]))) << c;
  EXPECT_EQ(p[3], 255);
}

TEST(Barrel, MapsMatchThePlainCorrection) {
  struct Case {
    int w, h, cx, cy;
    double k;
  };
  for (Case c : {Case{24, 18, 12, 9, 0.4}, Case{24, 18, 12, 9, -0.4}, Case{21, 16, 3, 12, 1.5},
                 Case{21, 16, 30, -4, -0.8}, Case{9, 9, 4, 4, 3}}) {
    const Bytes in = pattern(c.w, c.h);
    auto m = Calc(c.w, c.h, c.cx, c.cy, c.k);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->ApplyFix(in), plainFix(c.w, c.h, c.cx, c.cy, c.k, in)) << c.w << " " << c.k;
  }
}

TEST(Barrel, CentreAndRadius) {
  auto m = Calc(101, 81, 50, 40, 1);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Source(50, 40), (std::pair{50.0, 40.0}));
  // A pixel at 0.5 r from the centre samples at atan(0.5) / 0.5 of its distance.
  const double r = std::sqrt(101.0 * 101 + 81 * 81);
  auto [sx, sy] = fromWhere(50 + int64_t(std::lround(0.5 * r)), 40, 50, 40, r);
  const double d = std::lround(0.5 * r) / r;
  EXPECT_NEAR((sx - 50) / std::lround(0.5 * r), std::atan(d) / d, 1e-12);
  EXPECT_NEAR(std::atan(0.5) / 0.5, 0.927, 0.001);
  EXPECT_EQ(sy, 40);
  // The centre pixel keeps its value with k > 0.
  Bytes in = pattern(101, 81);
  Bytes out = m->ApplyFix(in);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(out[(40 * 101 + 50) * 4 + c], in[(40 * 101 + 50) * 4 + c]);
}

TEST(Barrel, PushLeavesUnreachedPixelsBlack) {
  auto m = Calc(30, 20, 15, 10, -2);
  ASSERT_TRUE(m);
  Bytes in(30 * 20 * 4, 200);
  Bytes out = m->ApplyFix(in);
  for (size_t o = 3; o < out.size(); o += 4) ASSERT_EQ(out[o], 255);
  // The corners pull inward: the image corners are reached by no pixel.
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[(20 * 30 - 1) * 4], 0);
  EXPECT_EQ(out[(10 * 30 + 15) * 4], 200);
}

TEST(Barrel, MapsPerParameterSetAndRefusals) {
  EXPECT_EQ(Calc(30, 20, 15, 10, 0), nullptr);
  auto a = Calc(30, 20, 15, 10, 0.5), b = Calc(30, 20, 15, 10, 0.5), c = Calc(40, 20, 15, 10, 0.5);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(a->W(), 30);  // another printer's map did not replace this job's
  // An image of another size than the map is left as it is.
  Bytes big(40 * 20 * 4, 9);
  EXPECT_TRUE(a->ApplyFix(big).empty());
  EXPECT_FALSE(a->Correct(big));
  EXPECT_EQ(big, Bytes(40 * 20 * 4, 9));
}

TEST(Barrel, ThreePixelsPerStoredPixelAreCorrectedAsPrinterPixels) {
  const int w = 24, h = 12;
  auto m = Calc(w, h, 11, 6, 0.7);
  ASSERT_TRUE(m);
  const Bytes rgba = pattern(w, h);
  // The same printer pixels packed three to a 4-byte pixel, in both orders.
  for (bool bgra : {false, true}) {
    Bytes packed(size_t(w / 3) * h * 4, 255);
    for (int p = 0; p < w * h; ++p) packed[size_t(4 * (p / 3) + (bgra ? 2 - p % 3 : p % 3))] = rgba[size_t(p) * 4];
    ASSERT_TRUE(m->CorrectPPPA(packed, bgra));
    const Bytes want = m->ApplyFix(rgba);
    for (int p = 0; p < w * h; ++p)
      ASSERT_EQ(packed[size_t(4 * (p / 3) + (bgra ? 2 - p % 3 : p % 3))], want[size_t(p) * 4]) << p;
    for (size_t o = 3; o < packed.size(); o += 4) ASSERT_EQ(packed[o], 255);
  }
}

TEST(Mask, OffsetAndLayouts) {
  Bytes px = {255, 100, 2, 77};
  mask::Offset(px, Bytes{128, 255, 128, 0});
  EXPECT_EQ(px, (Bytes{128, 100, 1, 77}));
  // A grey mask of one byte a printer pixel on an RGBA layer.
  Bytes rgba(4 * 4, 200);
  EXPECT_TRUE(mask::Apply(rgba, Bytes{255, 128, 0, 51}, {2, 2, false, false}));
  EXPECT_EQ(rgba, (Bytes{200, 200, 200, 200, 100, 100, 100, 200, 0, 0, 0, 200, 40, 40, 40, 200}));
  // On three printer pixels per 4-byte pixel each printer pixel has its own mask byte.
  Bytes pppa = {200, 200, 200, 255};
  EXPECT_TRUE(mask::Apply(pppa, Bytes{255, 128, 0}, {3, 1, true, true}));
  EXPECT_EQ(pppa, (Bytes{0, 100, 200, 255}));
  // Other sizes are skipped.
  Bytes keep(16, 200);
  EXPECT_FALSE(mask::Apply(keep, Bytes(7, 0), {2, 2, false, false}));
  EXPECT_EQ(keep, Bytes(16, 200));
}

}  // namespace
}  // namespace tessivar::distortion
