#include "slicing/raster/canvas/canvas.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "slicing/raster/coverage/painters.hpp"

namespace tessivar::canvas {
namespace {

using enum CanvasMode;

using Bytes = std::vector<uint8_t>;
using Poly = std::vector<std::pair<double, double>>;

struct Shape {
  std::vector<Poly> polys;
  paths::FillRule rule = paths::FillRuleEvenOdd;
};

// A square over printer pixels 1..4 of rows 0 and 1.
const Shape kSquare{{{{1, 0}, {5, 0}, {5, 2}, {1, 2}}}};
// Area per pixel, worked out by hand: row 0: 1/2, 7/8, 1/8; row 1: 3/8, 1/8.
// Coverage 4096 × area widened to 16 bits: 32776, 57358, 8194; 24582, 8194.
const Shape kTriangle{{{{0.5, 0}, {2.5, 0}, {0.5, 2}}}};
// An 8 × 2 frame with a 4 × 1 hole in its second row... drawn as one path of two squares.
const Shape kHoleEvenOdd{{{{0, 0}, {8, 0}, {8, 2}, {0, 2}}, {{2, 1}, {6, 1}, {6, 2}, {2, 2}}}};
const Shape kHoleNonZero{kHoleEvenOdd.polys, paths::FillRuleWinding};

Bytes paint(CanvasMode mode, int w, int h, const Shape& s, paths::Config cfg = {paths::Config::RGBA8888,
                                                                          paths::Config::Blended},
            uint8_t level = 255, Bytes start = {}) {
  auto img = DisplayDriverImg(mode, 0, 0, w, h);
  EXPECT_TRUE(img) << (img ? "" : img.error().Message());
  Bytes pix = start.empty() ? img->Pix() : start;
  auto gc = NewCanvas(mode, 0, 0, w, h, pix);
  EXPECT_TRUE(gc) << (gc ? "" : gc.error().Message());
  (*gc)->SetFillColor({level, level, level, 255});
  (*gc)->SetConfig(cfg);
  (*gc)->SetFillRule(s.rule);
  for (const Poly& p : s.polys) {
    (*gc)->MoveTo(p[0].first, p[0].second);
    for (size_t i = 1; i < p.size(); ++i) (*gc)->LineTo(p[i].first, p[i].second);
    (*gc)->Close();
  }
  (*gc)->Fill();
  return pix;
}

Bytes rows(std::initializer_list<Bytes> rs) {
  Bytes out;
  for (const Bytes& r : rs) out.insert(out.end(), r.begin(), r.end());
  return out;
}

TEST(Layouts, Gray8) {
  EXPECT_EQ(paint(kGray8, 6, 2, kSquare), rows({{0, 255, 255, 255, 255, 0}, {0, 255, 255, 255, 255, 0}}));
  // 255 × coverage / 65535, truncated: 127, 223, 31; 95, 31.
  EXPECT_EQ(paint(kGray8, 4, 2, kTriangle), rows({{127, 223, 31, 0}, {95, 31, 0, 0}}));
  EXPECT_EQ(paint(kGray8, 8, 2, kHoleEvenOdd),
            rows({Bytes(8, 255), {255, 255, 0, 0, 0, 0, 255, 255}}));
  EXPECT_EQ(paint(kGray8, 8, 2, kHoleNonZero), rows({Bytes(8, 255), Bytes(8, 255)}));
}

TEST(Layouts, PositiveWindingLightsTheUnionOfSolids) {
  // Clockwise on the screen (positive shoelace sum) counts +1, the other way -1.
  const Poly a{{0, 0}, {4.5, 0}, {4.5, 2}, {0, 2}}, b{{3, 0}, {8, 0}, {8, 2}, {3, 2}};
  const Poly holeInBoth{{3, 0}, {3, 2}, {4, 2}, {4, 0}};  // inside a and b: 1 + 1 - 1
  const Poly stray{{6, 0}, {6, 2}, {8, 2}, {8, 0}};       // a hole with no solid around it
  const Shape overlap{{a, b, holeInBoth}, paths::FillRulePositive};
  EXPECT_EQ(paint(kGray8, 8, 2, overlap), Bytes(16, 255));
  // The even-odd rule darkens where an even number of loops overlap: the left half of pixel 4.
  EXPECT_EQ(paint(kGray8, 8, 1, {{a, b, holeInBoth}}), (Bytes{255, 255, 255, 255, 127, 255, 255, 255}));
  // A stray hole stays dark (the non-zero rule would light it); half a pixel lights half.
  const Bytes want{255, 255, 255, 255, 127, 0, 0, 0};
  EXPECT_EQ(paint(kGray8, 8, 1, {{a, stray}, paths::FillRulePositive}), want);
  EXPECT_EQ(paint(kGray8, 8, 1, {{a, stray}, paths::FillRuleWinding}), (Bytes{255, 255, 255, 255, 127, 0, 255, 255}));
}

TEST(Layouts, RGBA) {
  const Bytes o{0, 0, 0, 0}, w{255, 255, 255, 0};  // over leaves alpha as it was
  auto px = [](std::initializer_list<Bytes> ps) { return rows(ps); };
  EXPECT_EQ(paint(kRGBA, 6, 1, {{{{1, 0}, {5, 0}, {5, 1}, {1, 1}}}}), px({o, w, w, w, w, o}));
  // (65535 × coverage / 65535) / 256: 128, 224, 32; 96, 32.
  EXPECT_EQ(paint(kRGBA, 3, 2, kTriangle),
            px({{128, 128, 128, 0}, {224, 224, 224, 0}, {32, 32, 32, 0}, {96, 96, 96, 0}, {32, 32, 32, 0}, o}));
  Bytes frame;
  for (int i = 0; i < 16; ++i) {
    const bool hole = i >= 10 && i < 14;
    const Bytes& p = hole ? o : w;
    frame.insert(frame.end(), p.begin(), p.end());
  }
  EXPECT_EQ(paint(kRGBA, 8, 2, kHoleEvenOdd), frame);
  Bytes full;
  for (int i = 0; i < 16; ++i) full.insert(full.end(), w.begin(), w.end());
  EXPECT_EQ(paint(kRGBA, 8, 2, kHoleNonZero), full);
}

TEST(Layouts, Packed3bitIsBlackAndWhite) {
  // Pixels 1..4 lit: 000 111 11|1 111 111 0|00 000 000.
  EXPECT_EQ(paint(kPacked3bit, 8, 2, kSquare), rows({{0x1F, 0xFE, 0x00}, {0x1F, 0xFE, 0x00}}));
  // 127 and 223 reach 100 and store 7; 31 and 95 store 0: 111 111 000 ...
  EXPECT_EQ(paint(kPacked3bit, 8, 2, kTriangle), rows({{0xFC, 0, 0}, {0, 0, 0}}));
  // Hole row: pixels 0, 1, 6, 7 lit; pixel 2 straddles bytes 0 and 1, pixel 5 bytes 1 and 2.
  EXPECT_EQ(paint(kPacked3bit, 8, 2, kHoleEvenOdd), rows({{0xFF, 0xFF, 0xFF}, {0xFC, 0x00, 0x3F}}));
  EXPECT_EQ(paint(kPacked3bit, 8, 2, kHoleNonZero), Bytes(6, 0xFF));
}

TEST(Layouts, Packed3bitAlphaKeepsEightLevels) {
  EXPECT_EQ(paint(kPacked3bitAlpha, 8, 2, kSquare), rows({{0x1F, 0xFE, 0, 0}, {0x1F, 0xFE, 0, 0}}));
  // Levels v / 32: 3, 6, 0; 2, 0: 011 110 000 ... and 010 000 ...
  EXPECT_EQ(paint(kPacked3bitAlpha, 8, 2, kTriangle), rows({{0x78, 0, 0, 0}, {0x40, 0, 0, 0}}));
  // Pixel 7 written in both rows sets both alpha bytes.
  EXPECT_EQ(paint(kPacked3bitAlpha, 8, 2, kHoleEvenOdd),
            rows({{0xFF, 0xFF, 0xFF, 0xFF}, {0xFC, 0x00, 0x3F, 0xFF}}));
  EXPECT_EQ(paint(kPacked3bitAlpha, 8, 2, kHoleNonZero), Bytes(8, 0xFF));
  // Level 96 stores 3 in all eight pixels: 011 repeated.
  EXPECT_EQ(paint(kPacked3bitAlpha, 8, 1, {{{{0, 0}, {8, 0}, {8, 1}, {0, 1}}}}, {}, 96),
            (Bytes{0x6D, 0xB6, 0xDB, 0xFF}));
}

TEST(Layouts, PPPAInBothPixelOrders) {
  const paths::Config rgba{paths::Config::RGBA8888, paths::Config::Blended};
  const paths::Config bgra{paths::Config::BGRA8888, paths::Config::Blended};
  // Printer pixels 1, 2 | 3, 4 of each row.
  EXPECT_EQ(paint(kPPPA, 6, 1, kSquare, rgba), (Bytes{0, 255, 255, 255, 255, 255, 0, 0}));
  EXPECT_EQ(paint(kPPPA, 6, 1, kSquare, bgra), (Bytes{255, 255, 0, 255, 0, 255, 255, 255}));
  // RGBA8888 blends each pixel into its own byte as the other layouts do: (p0, p1, p2); only
  // the write of p2 marks the triple.
  EXPECT_EQ(paint(kPPPA, 3, 2, kTriangle, rgba), (Bytes{127, 223, 31, 255, 95, 31, 0, 0}));
  // Blended over what an earlier span left: coverage 32776 of level 0 over 255 halves it.
  EXPECT_EQ(paint(kPPPA, 3, 2, kTriangle, rgba, 0, Bytes(8, 255)), (Bytes{128, 32, 224, 255, 160, 224, 255, 255}));
  // BGRA8888 blends each pixel into its own byte: (p2, p1, p0).
  EXPECT_EQ(paint(kPPPA, 3, 2, kTriangle, bgra), (Bytes{31, 223, 127, 255, 0, 31, 95, 255}));
  EXPECT_EQ(paint(kPPPA, 6, 2, kHoleEvenOdd, bgra),
            rows({Bytes(8, 255), {0, 255, 255, 255, 0, 0, 0, 0}}));
  EXPECT_EQ(paint(kPPPA, 6, 2, kHoleEvenOdd, rgba), rows({Bytes(8, 255), {255, 255, 0, 0, 0, 0, 0, 0}}));
  EXPECT_EQ(paint(kPPPA, 6, 2, kHoleNonZero, bgra), Bytes(16, 255));
  EXPECT_EQ(paint(kPPPA, 6, 2, kHoleNonZero, rgba), Bytes(16, 255));
}

TEST(Layouts, BGRA8888SharedTripleKeepsTheFirstSpan) {
  const paths::Config bgra{paths::Config::BGRA8888, paths::Config::Blended};
  auto full = paint(kPPPA, 6, 1, {{{{0, 0}, {6, 0}, {6, 1}, {0, 1}}}}, bgra, 200);
  EXPECT_EQ(full, (Bytes{200, 200, 200, 255, 200, 200, 200, 255}));
  auto middle = paint(kPPPA, 6, 1, {{{{1, 0}, {3, 0}, {3, 1}, {1, 1}}}}, bgra, 200);
  EXPECT_EQ(middle, (Bytes{200, 200, 0, 255, 0, 0, 0, 0}));
  // Pixels 0..1, then 2..5: pixel 0 stays lit.
  auto first = paint(kPPPA, 6, 1, {{{{0, 0}, {2, 0}, {2, 1}, {0, 1}}}}, bgra, 200);
  EXPECT_EQ(first, (Bytes{0, 200, 200, 255, 0, 0, 0, 0}));
  auto both = paint(kPPPA, 6, 1, {{{{2, 0}, {6, 0}, {6, 1}, {2, 1}}}}, bgra, 200, first);
  EXPECT_EQ(both, (Bytes{200, 200, 200, 255, 200, 200, 200, 255}));
}

TEST(Layouts, ThresholdedCoverage) {
  const paths::Config thr{paths::Config::RGBA8888, paths::Config::Thresholded};
  // Coverage 32776 and 57358 reach 30583 and paint fully; 8194 does not.
  EXPECT_EQ(paint(kGray8, 4, 2, kTriangle, thr), rows({{255, 255, 0, 0}, {0, 0, 0, 0}}));
  auto img = DisplayDriverImg(kGray8, 0, 0, 2, 1);
  auto gc = NewCanvas(kGray8, 0, 0, 2, 1, img->Pix());
  auto& painter = (*gc)->GetPainter();
  painter.SetColor({255, 255, 255, 255});
  painter.SetConfig(thr);
  coverage::Span spans[] = {{0, 0, 1, 30582}, {0, 1, 2, 30583}};
  painter.Paint(spans, true);
  EXPECT_EQ(img->Pix(), (Bytes{0, 255}));
}

TEST(Painters, BlendAndColourRules) {
  EXPECT_EQ(coverage::BlendGray(coverage::Op::Over, 255, 0, 32768), 128);
  EXPECT_EQ(coverage::BlendGray(coverage::Op::Over, 17, 200, 65535), 200);
  EXPECT_EQ(coverage::BlendGray(coverage::Op::Over, 17, 200, 0), 17);
  EXPECT_EQ(coverage::BlendGray(coverage::Op::Source, 17, 200, 65534), 0);
  EXPECT_EQ(coverage::GrayLevel({255, 0, 0, 255}), 85);
  EXPECT_EQ(coverage::GrayLevel({128, 128, 128, 255}), 128);
}

TEST(Painters, ThreeBitAccessAcrossByteBoundaries) {
  Bytes b(6, 0);
  for (size_t i = 0; i < 8; ++i) coverage::Set3bit(b, i, 255);
  EXPECT_EQ(b, (Bytes{0xFF, 0xFF, 0xFF, 0, 0, 0}));
  b.assign(6, 0);
  coverage::Set3bit(b, 2, 255);
  EXPECT_EQ(b, (Bytes{0x03, 0x80, 0, 0, 0, 0}));
  b.assign(6, 0);
  coverage::Set3bit(b, 5, 255);
  EXPECT_EQ(b, (Bytes{0, 0x01, 0xC0, 0, 0, 0}));
  coverage::Set3bit(b, 5, 99);  // below 100 stores 0
  EXPECT_EQ(b, Bytes(6, 0));
  coverage::Set3bit(b, 13, 100);  // pixel 5 of the second group
  EXPECT_EQ(b, (Bytes{0, 0, 0, 0, 0x01, 0xC0}));
  EXPECT_EQ(coverage::Get3bit(b, 13), 7);
  EXPECT_EQ(coverage::Get3bit(b, 12), 0);

  // With alpha: levels 1..7 in pixels 1..7 of group 1, each read back unchanged, neighbours kept.
  Bytes a(8, 0);
  for (size_t k = 0; k < 8; ++k) coverage::Set3bitAlpha(a, 8 + k, uint8_t(k * 32));
  for (size_t k = 0; k < 8; ++k) EXPECT_EQ(coverage::Get3bitAlpha(a, 8 + k), k);
  // 000 001 010 011 100 101 110 111 and the alpha byte.
  EXPECT_EQ(a, (Bytes{0, 0, 0, 0, 0x05, 0x39, 0x77, 0xFF}));
  coverage::Set3bitAlpha(a, 8 + 2, 255);  // offset 6: two bits in byte 4, one in byte 5
  EXPECT_EQ(a, (Bytes{0, 0, 0, 0, 0x07, 0xB9, 0x77, 0xFF}));
}

TEST(Canvas, SizeChecks) {
  struct Case {
    CanvasMode mode;
    int w, h;
    const char* err;  // nullptr: fine
  } cases[] = {
      {kPacked3bitAlpha, 12, 1,
       "3-bit renderer: image size should be divisible by 8 to avoid skewed distortions, off-by-one panics, "
       "and other side effects."},
      {kPacked3bitAlpha, 12, 2,
       "3-bit renderer: The pixel buffer length \"a\" must be divisible by image height \"y\". It is expected "
       "and is asserted by previous source code statements."},
      {kPPPA, 1000, 4,
       "PPPA renderer: image width should be divisible by 3 to avoid skewed distortions, off-by-one panics, "
       "and other side effects."},
      {CanvasMode(7), 8, 8, "canvas mode is not as expected"},
      {kPacked3bit, 16, 1, nullptr},
      {kPacked3bitAlpha, 24, 2, nullptr},
      {kPPPA, 999, 4, nullptr},
  };
  for (const Case& c : cases) {
    auto img = DisplayDriverImg(c.mode, 0, 0, c.w, c.h);
    if (c.err) {
      ASSERT_FALSE(img) << int(c.mode) << " " << c.w;
      EXPECT_EQ(img.error().Message(), c.err);
    } else {
      EXPECT_TRUE(img) << int(c.mode) << " " << c.w;
    }
  }
  EXPECT_EQ(DisplayDriverImg(kGray8, 5, 0, 0, 5).error().Message(), "rectangle has huge or negative dimensions");
  Bytes room(256);
  for (int unnamed : {0, 6, -1})
    EXPECT_EQ(NewCanvas(CanvasMode(unnamed), 0, 0, 8, 8, room).error().Message(), "canvas mode is not as expected");
  auto s = DisplayDriverImg(kPacked3bit, 0, 0, 16, 1);
  EXPECT_EQ(s->Pix().size(), 6u);
  EXPECT_EQ(s->Bounds(), image::Rect(0, 0, 6, 1));
  auto p = DisplayDriverImg(kPPPA, 0, 0, 999, 4);
  EXPECT_EQ(p->Pix().size(), 4u * 1332);
  EXPECT_EQ(p->Bounds(), image::Rect(0, 0, 333, 4));
  EXPECT_EQ(p->ColorModel(), image::Model::RGBA);
  auto sz = mul3bit(int64_t(1) << 62, 4);
  EXPECT_TRUE(sz && sz->Total == -1);
}

TEST(Canvas, BuffersAreCheckedAndReused) {
  Bytes small(10);
  for (int mode : {1, 2, 3, 4, 5}) EXPECT_FALSE(NewCanvas(CanvasMode(mode), 0, 0, 24, 4, small)) << mode;
  Bytes longer(100, 0);
  auto g = Gray3bit(0, 0, 16, 2, longer);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Pix.size(), 12u);
  EXPECT_EQ(g->Pix.data(), longer.data());
  EXPECT_TRUE(g->Buffer.empty());
  auto fresh = Gray3bit(0, 0, 16, 2, small);
  EXPECT_EQ(fresh->Pix.size(), 12u);
  EXPECT_NE(fresh->Pix.data(), small.data());
  using machine::DisplayControllerMode;
  EXPECT_EQ(ModeForDisplayController(DisplayControllerMode::kMonoRGBA), kPPPA);
  EXPECT_EQ(ModeForDisplayController(DisplayControllerMode::kMonoBGRA), kPPPA);
  EXPECT_EQ(ModeForDisplayController(DisplayControllerMode::k3bit), kPacked3bitAlpha);
  EXPECT_EQ(ModeForDisplayController(DisplayControllerMode::kRGBA), kRGBA);
  EXPECT_EQ(ModeForDisplayController(static_cast<DisplayControllerMode>(7)), kRGBA);  // unnamed
}

TEST(GraphicContext, FillStrokePaintsARingOverTheFill) {
  auto img = DisplayDriverImg(kGray8, 0, 0, 140, 140);
  auto gc = NewCanvas(kGray8, 0, 0, 140, 140, img->Pix());
  ASSERT_TRUE(gc);
  auto& c = **gc;
  c.SetFillColor({100, 100, 100, 255});
  c.SetStrokeColor({255, 255, 255, 255});
  c.SetLineWidth(10);
  c.MoveTo(20, 20);
  c.LineTo(120, 20);
  c.LineTo(120, 120);
  c.LineTo(20, 120);
  c.Close();
  c.FillStroke();
  auto at = [&](int x, int y) { return img->Pix()[y * 140 + x]; };
  EXPECT_EQ(at(70, 70), 100);   // fill
  EXPECT_EQ(at(70, 22), 255);   // ring inside the outline
  EXPECT_EQ(at(70, 17), 255);   // ring outside the outline
  EXPECT_EQ(at(70, 10), 0);     // beyond the ring
  EXPECT_EQ(at(16, 16), 0);     // the outer corner is cut off
  EXPECT_TRUE(c.Current.Path.Empty());
}

}  // namespace
}  // namespace tessivar::canvas

namespace tessivar::canvas {
namespace {

TEST(GraphicContext, DashedStrokeAlternates) {
  auto img = DisplayDriverImg(kGray8, 0, 0, 40, 8);
  auto gc = NewCanvas(kGray8, 0, 0, 40, 8, img->Pix());
  ASSERT_TRUE(gc);
  auto& c = **gc;
  c.SetFillColor({0, 0, 0, 255});
  c.SetStrokeColor({255, 255, 255, 255});
  c.SetLineWidth(2);
  c.SetLineDash({4, 4}, 0);
  c.MoveTo(0, 4);
  c.LineTo(40, 4);
  c.FillStroke();
  // Row 3 and 4 hold the band; dashes cover x 0..4, 8..12, ...
  auto at = [&](int x, int y) { return img->Pix()[y * 40 + x]; };
  for (int x = 0; x < 40; ++x) {
    const bool dash = (x / 4) % 2 == 0;
    EXPECT_EQ(at(x, 3), dash ? 255 : 0) << x;
    EXPECT_EQ(at(x, 4), dash ? 255 : 0) << x;
    EXPECT_EQ(at(x, 1), 0) << x;
  }
  // A pattern of no length cannot advance: the stroke is solid.
  std::fill(img->Pix().begin(), img->Pix().end(), 0);
  c.SetLineDash({0, 0}, 0);
  c.MoveTo(0, 4);
  c.LineTo(40, 4);
  c.FillStroke();
  for (int x = 0; x < 40; ++x) EXPECT_EQ(at(x, 3), 255) << x;
}

}  // namespace
}  // namespace tessivar::canvas
