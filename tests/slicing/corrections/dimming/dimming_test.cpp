/*
 * Checks two darkening corrections on small RGBA images held as flat byte vectors, four bytes a
 * pixel. The interior dimming is compared with a slow search written from its definition, then
 * with expected pixels for layer, mode and fill. The elephant correction is compared first with a
 * band given by coordinates and then with four directional scans followed by a separate darkening
 * loop. Random images use fixed seeds, so a failure repeats.
 */
#include "slicing/corrections/dimming/dimming.hpp"

#include <gtest/gtest.h>

#include <random>

#include "slicing/corrections/elephant/elephant.hpp"

namespace tessivar::dimming {
namespace {

using Bytes = std::vector<uint8_t>;
using enum profile::DimmingMode;

// Both corners are inclusive: 4 to 35 covers 32 pixels. Alpha stays 0 everywhere, which lets the
// tests notice a change to it.
Bytes square(int w, int h, int x0, int y0, int x1, int y1, uint8_t v = 255) {
  Bytes b(size_t(w) * h * 4, 0);
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x)
      for (int c = 0; c < 3; ++c) b[(size_t(y) * w + x) * 4 + c] = v;
  return b;
}

// The dimmable set worked out pixel by pixel straight from its definition: blocks of f × f
// on the block grid, fully at the level, and the ±s square of 255 around the pixel.
std::vector<size_t> naive(int w, int h, int border, int m, uint8_t level, const Bytes& pix) {
  std::vector<size_t> out;
  // Border 5 gives blocks of 2 × 2 and a reach of 5 pixels; border 1 would give an empty block, so
  // both block and reach are held at 1.
  const int f = std::max(border / 2, 1), s = border / 2 > 0 ? border : 1;
  // Blocks start at the fourth one and stop two short of the last whole one. With border 5 and
  // width 70, x runs from 6 to below 66.
  for (int x = 3 * f; x < f * (w / f - 2); x += f)
    for (int y = 3 * f; y < f * (h / f - 2); y += f) {
      bool solid = true;
      for (int yy = y; yy < y + f; ++yy)
        for (int xx = x; xx < x + f; ++xx) solid &= pix[(size_t(yy) * w + xx) * 4 + m] == level;
      if (!solid) continue;
      for (int yy = y; yy < y + f; ++yy)
        for (int xx = x; xx < x + f; ++xx) {
          const int64_t o = (int64_t(yy) * w + xx) * 4;
          bool ok = true;
          for (int dy = -s; dy <= s && ok; ++dy)
            for (int dx = -s; dx <= s && ok; ++dx) {
              // The offset is flat, so only an offset outside the buffer counts as past the image.
              // It discards everything found so far, not just this pixel; a dark pixel met earlier
              // in the square ends the loops before that can happen.
              const int64_t q = o + (int64_t(dy) * w + dx) * 4 + m;
              if (q < 0 || q >= int64_t(pix.size())) return {};
              ok = pix[size_t(q)] == 255;
            }
          if (ok) out.push_back(size_t(o));
        }
    }
  // Blocks are visited column by column, so the offsets come out unordered; the caller sorts the
  // other list too before comparing.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Dimming, DimmablePositionsMatchTheirDefinition) {
  std::mt19937 rng(7);
  for (int border : {1, 2, 3, 4, 5, 7, 10}) {
    for (int round = 0; round < 4; ++round) {
      const int w = 70 + round * 13, h = 60 + round * 7;
      // Solid rectangles with dark holes, some touching the image edge.
      Bytes pix = square(w, h, 0, 0, w - 1, h - 1, 0);
      for (int k = 0; k < 6; ++k) {
        const int x0 = int(rng() % w), y0 = int(rng() % h);
        const int x1 = std::min(w - 1, x0 + 25 + int(rng() % 50)), y1 = std::min(h - 1, y0 + 25 + int(rng() % 40));
        // The last two rectangles are dark and drawn over the first four, which cuts the holes.
        const uint8_t v = k < 4 ? 255 : 0;
        for (int y = y0; y <= y1; ++y)
          for (int x = x0; x <= x1; ++x)
            for (int c = 0; c < 3; ++c) pix[(size_t(y) * w + x) * 4 + c] = v;
      }
      if (round % 2 == 1)  // a dark margin at the bottom: no read past the image
        for (int y = h - 12; y < h; ++y)
          for (int x = 0; x < w; ++x) pix[(size_t(y) * w + x) * 4 + 1] = 0;
      std::vector<size_t> got = DimmablePos(w, h, border, 1, 255, pix);
      // Two empty lists would also compare equal, so these rounds require that something was
      // found.
      if (round % 2 == 1 && border <= 4) {
        EXPECT_FALSE(got.empty()) << "border " << border;
      }
      std::sort(got.begin(), got.end());
      ASSERT_EQ(got, naive(w, h, border, 1, 255, pix)) << "border " << border << " round " << round;
    }
  }
}

TEST(Dimming, AmountSkipAndColour) {
  const int w = 40, h = 40;
  const Bytes sq = square(w, h, 4, 4, 35, 35);
  // Border 2: a pixel is dimmed when its ±2 square lies inside the square (6..33).
  auto deep = [](int x, int y) { return x >= 6 && x <= 33 && y >= 6 && y <= 33; };
  // Layer n is dimmed only when it is greater than skip: with skip 10, layer 11 changes and layer
  // 10 does not.
  struct Case {
    const char* name;
    int n;
    uint64_t skip;
    profile::DimmingMode mode;
    profile::RGBA fill;
    bool dims;
  };
  const Case cases[] = {
      {"layer above the skipped ones", 11, 10, kAll, {255, 255, 255, 255}, true},
      {"skipped layer", 10, 10, kAll, {255, 255, 255, 255}, false},
      {"off", 11, 0, kOff, {255, 255, 255, 255}, false},
      {"unnamed mode 7 dims them all", 11, 0, profile::DimmingMode(7), {255, 255, 255, 255}, true},
      {"grey fill below 255", 11, 0, kAll, {200, 200, 200, 255}, false},
  };
  for (const Case& c : cases) {
    // The grey case draws its square at 200 to match its fill. The surrounding square has to be
    // 255, so no pixel qualifies and the image must stay unchanged.
    Bytes pix = c.fill.R == 255 ? sq : square(w, h, 4, 4, 35, 35, 200);
    const Bytes before = pix;
    Dimming(w, h, c.n, 2, c.skip, c.mode, 204, c.fill, pix);  // DimAmount 20
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t o = (size_t(y) * w + x) * 4;
        const uint8_t want = c.dims && deep(x, y) ? 204 : before[o];
        ASSERT_EQ(pix[o], want) << c.name << " at " << x << "," << y;
        ASSERT_EQ(pix[o + 2], want) << c.name;
        ASSERT_EQ(pix[o + 3], before[o + 3]) << c.name;
      }
  }
}

TEST(Dimming, CheckerboardMovesWithRowAndLayer) {
  const int w = 40, h = 40;
  for (int n : {11, 12}) {
    Bytes pix = square(w, h, 4, 4, 35, 35);
    Dimming(w, h, n, 2, 0, kCheckerboard, 204, {255, 255, 255, 255}, pix);
    for (int y = 6; y <= 33; ++y)
      for (int x = 6; x <= 33; ++x) {
        // Even pixel numbers are dimmed on rows of the layer's parity, odd ones on the others.
        const bool even = ((y * w + x) % 2) == 0;
        // With a width of 40 the pixel number has the parity of x. On row 7, layer 11 dims the
        // even columns and layer 12 the odd ones, so the pattern swaps between layers.
        const bool dim = (y % 2 == n % 2) ? even : !even;
        ASSERT_EQ(pix[(size_t(y) * w + x) * 4], dim ? 204 : 255) << n << " " << x << "," << y;
      }
  }
}

TEST(Dimming, ReadsPastTheImageAbandonTheLayer) {
  // Border 3 reaches one row past the bottom for the last block row: the search stops and
  // nothing is dimmed.
  const int w = 12, h = 12;
  Bytes pix = square(w, h, 0, 0, w - 1, h - 1);
  // The block size is 1, so the last row searched is 9; a reach of 3 leads to row 12, while the
  // image ends at row 11.
  EXPECT_TRUE(DimmablePos(w, h, 3, 0, 255, pix).empty());
  // Ten bytes are far fewer than the 576 this size needs, and the result must again be empty.
  EXPECT_TRUE(DimmablePos(w, h, 3, 0, 255, Bytes(10)).empty());
}

TEST(Elephant, BandAlongEveryEdge) {
  const int w = 20, h = 16;
  Bytes pix = square(w, h, 3, 2, 14, 12);
  const Bytes before = pix;
  // An unnamed mode darkens the whole band, as kAll does.
  for (profile::DimmingMode mode : {kAll, profile::DimmingMode(7)}) {
    pix = before;
    elephant::Dimming(w, h, 1, 2, 5, mode, pix, 127.5f);  // factor 0.5
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t o = (size_t(y) * w + x) * 4;
        const bool in = x >= 3 && x <= 14 && y >= 2 && y <= 12;
        // Border 2 gives a band three pixels wide, the edge pixel and two more: columns 3 to 5 on
        // the left and 12 to 14 on the right.
        const bool band = in && (x <= 5 || x >= 12 || y <= 4 || y >= 10);
        // Half of 255 is 127.5, which is cut to 127. Alpha becomes 255 inside the band and stays 0
        // elsewhere.
        ASSERT_EQ(pix[o], band ? 127 : before[o]) << int(mode) << " at " << x << "," << y;
        ASSERT_EQ(pix[o + 3], band ? 255 : 0) << int(mode) << " at " << x << "," << y;
      }
  }
  // Layers above the count are left alone, and so is kOff.
  Bytes up = before;
  elephant::Dimming(w, h, 6, 2, 5, kAll, up, 127.5f);
  EXPECT_EQ(up, before);
  elephant::Dimming(w, h, 1, 2, 5, kOff, up, 127.5f);
  EXPECT_EQ(up, before);
}

TEST(Elephant, OnePassMatchesTheFourScans) {
  std::mt19937 rng(3);
  const int w = 37, h = 29;
  Bytes pix(size_t(w) * h * 4, 0);
  // About one pixel in five stays black and the rest get a grey from 100 to 255, so edges occur
  // all over the image.
  for (size_t i = 0; i < pix.size(); i += 4)
    if (rng() % 5 != 0) pix[i] = pix[i + 1] = pix[i + 2] = uint8_t(100 + rng() % 156);
  for (profile::DimmingMode mode : {kCheckerboard, kAll}) {
    Bytes ref = pix;
    elephant::scanLTR(w, h, 3, ref);
    elephant::scanRTL(w, h, 3, ref);
    elephant::scanTTB(w, h, 3, ref);
    elephant::scanBTT(w, h, 3, ref);
    const float t = 90.0f / 255;
    for (size_t o = 0; o < ref.size(); o += 4) {
      // Alpha 127 marks a band pixel. Darkening waits until all four scans have run, so a pixel
      // reached from several sides is darkened once.
      if (ref[o + 3] != 127) continue;
      const float k = Factor(o, int64_t(o / 4 / w), 2, mode, t);
      // The product is truncated, not rounded: 101 × 90/255 is about 35.6 and gives 35. The
      // comparison is exact, so rounding here would make it fail.
      for (int c = 0; c < 3; ++c) ref[o + c] = uint8_t(int(float(ref[o + c]) * k));
      ref[o + 3] = 255;
    }
    Bytes got = pix;
    elephant::Dimming(w, h, 2, 3, 4, mode, got, 90);
    EXPECT_EQ(got, ref) << "mode " << int(mode);
  }
}

}  // namespace
}  // namespace tessivar::dimming
