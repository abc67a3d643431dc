// Layer images true to the model: generated solids are sliced and drawn as the render engine
// does, and every layer's lit area (the sum of its levels / 255, in pixels) is held against
// the exact area of the model's cross-section at that height.
#include <gtest/gtest.h>

#include "drawer_of.hpp"

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "../../../common/models.hpp"
#include "../../cut/slice/models.hpp"
#include "slicing/corrections/smoothing/smoothing.hpp"
#include "slicing/job/layer/layer.hpp"
#include "slicing/cut/slice/slice.hpp"

namespace tessivar::layer {
namespace {

using machine::DisplayControllerMode;
using tri::Vertex;
using Ring = std::vector<std::array<double, 2>>;  // counter-clockwise, mm

constexpr double kPixel = 0.05;       // mm
constexpr int kWidth = 420, kHeight = 330;  // 21 x 16.5 mm; the width divides by 3
constexpr double kPx2 = kPixel * kPixel;

double area(const Ring& r) {
  double s = 0;
  for (size_t i = 0; i < r.size(); ++i) {
    const auto& a = r[i];
    const auto& b = r[(i + 1) % r.size()];
    s += a[0] * b[1] - b[0] * a[1];
  }
  return s / 2;
}

Ring circle(double cx, double cy, double r, int n = 96) {
  Ring c;
  for (int k = 0; k < n; ++k) c.push_back({cx + r * std::cos(2 * M_PI * k / n), cy + r * std::sin(2 * M_PI * k / n)});
  return c;
}

Ring rect(double cx, double cy, double w, double h, double degrees = 0) {
  const double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
  Ring r;
  for (auto [u, v] : {std::pair{-w / 2, -h / 2}, {w / 2, -h / 2}, {w / 2, h / 2}, {-w / 2, h / 2}})
    r.push_back({cx + u * c - v * s, cy + u * s + v * c});
  return r;
}

Vertex at(const std::array<double, 2>& p, double z) { return {float(p[0]), float(p[1]), float(z)}; }

// The walls between ring a at z0 and ring b at z1 (same corner count), facing away from
// (cx, cy) or towards it.
void walls(std::vector<Vertex>& t, const Ring& a, const Ring& b, double z0, double z1, bool outward) {
  for (size_t i = 0; i < a.size(); ++i) {
    const size_t j = (i + 1) % a.size();
    // The outward normal of a counter-clockwise ring's edge.
    const double dx = a[j][0] - a[i][0], dy = a[j][1] - a[i][1];
    const Vertex out = Vertex{float(dy), float(-dx), 0}.MulScalar(outward ? 1.0f : -1.0f);
    testmodels::Quad(t, at(a[i], z0), at(a[j], z0), at(b[j], z1), at(b[i], z1), out);
  }
}

// A flat cap of a convex ring, facing up or down.
void cap(std::vector<Vertex>& t, const Ring& r, double z, bool up) {
  for (size_t i = 1; i + 1 < r.size(); ++i) {
    Vertex p = at(r[0], z), q = at(r[i], z), s = at(r[i + 1], z);
    if (!up) std::swap(q, s);
    t.insert(t.end(), {p, q, s});
  }
}

// A flat ring between two counter-clockwise rings of equal corner count.
void annulus(std::vector<Vertex>& t, const Ring& outer, const Ring& inner, double z, bool up) {
  for (size_t i = 0; i < outer.size(); ++i) {
    const size_t j = (i + 1) % outer.size();
    testmodels::Quad(t, at(outer[i], z), at(outer[j], z), at(inner[j], z), at(inner[i], z), {0, 0, up ? 1.0f : -1.0f});
  }
}

constexpr double kTall = 2;

void prism(std::vector<Vertex>& t, const Ring& r) {
  walls(t, r, r, 0, kTall, true);
  cap(t, r, 0, false);
  cap(t, r, kTall, true);
}

struct Model {
  const char* name;
  std::vector<Vertex> corners;
  std::function<double(double z)> exact;  // mm²
  std::vector<double> heights;
};

std::vector<Model> models() {
  const std::vector<double> z{0.31, 0.77, 1.23, 1.69};
  std::vector<Model> ms;
  {
    Model m{"square rotated 30 degrees", {}, nullptr, z};
    const Ring r = rect(10.5, 8.25, 10, 10, 30);
    prism(m.corners, r);
    m.exact = [a = area(r)](double) { return a; };
    ms.push_back(std::move(m));
  }
  {
    Model m{"cylinder", {}, nullptr, z};
    const Ring r = circle(10.37, 8.19, 6);
    prism(m.corners, r);
    m.exact = [a = area(r)](double) { return a; };
    ms.push_back(std::move(m));
  }
  {
    // A cone cut short of its tip: radius 7 at the bottom, 0.4 at the top.
    Model m{"cone", {}, nullptr, {0.05, 0.4, 0.8, 1.2, 1.6, 1.95}};
    const Ring lo = circle(10.41, 8.23, 7), hi = circle(10.41, 8.23, 0.4);
    walls(m.corners, lo, hi, 0, kTall, true);
    cap(m.corners, lo, 0, false);
    cap(m.corners, hi, kTall, true);
    m.exact = [](double zz) {
      const double r = 7 + (0.4 - 7) * zz / kTall;
      return area(circle(10.41, 8.23, r));
    };
    ms.push_back(std::move(m));
  }
  {
    // A wall 1.5 pixels thick running at 45 degrees.
    Model m{"thin wall at 45 degrees", {}, nullptr, z};
    const Ring r = rect(10.5, 8.25, 13, 1.5 * kPixel, 45);
    prism(m.corners, r);
    m.exact = [a = area(r)](double) { return a; };
    ms.push_back(std::move(m));
  }
  {
    Model m{"two overlapping cubes", {}, nullptr, z};
    prism(m.corners, rect(7.02, 6.53, 9, 9));
    prism(m.corners, rect(12.88, 9.91, 9, 9));
    // 81 each, the overlap (9 - 5.86) x (9 - 3.38).
    m.exact = [](double) { return 2 * 81 - (9 - 5.86) * (9 - 3.38); };
    ms.push_back(std::move(m));
  }
  {
    // A tube (bore 2.5) with a cylinder of radius 4.2 in it: the cylinder fills the bore and
    // more, so the section is the tube's whole disc.
    Model m{"cylinder in a tube with a smaller bore", {}, nullptr, z};
    const Ring outer = circle(10.43, 8.27, 7), bore = circle(10.43, 8.27, 2.5), rod = circle(10.43, 8.27, 4.2);
    walls(m.corners, outer, outer, 0, kTall, true);
    walls(m.corners, bore, bore, 0, kTall, false);
    annulus(m.corners, outer, bore, 0, false);
    annulus(m.corners, outer, bore, kTall, true);
    prism(m.corners, rod);
    m.exact = [a = area(outer)](double) { return a; };
    ms.push_back(std::move(m));
  }
  {
    // Two boxes touching along a face at x = 10.013 mm, a quarter into a pixel column; the
    // boxes differ in depth, so their faces share no edge and each box keeps its own loop.
    Model m{"two boxes touching along a face", {}, nullptr, z};
    const Ring a{{3.013, 3.1}, {10.013, 3.1}, {10.013, 12.3}, {3.013, 12.3}};
    const Ring b{{10.013, 2.05}, {17.013, 2.05}, {17.013, 13.4}, {10.013, 13.4}};
    prism(m.corners, a);
    prism(m.corners, b);
    m.exact = [s = area(a) + area(b)](double) { return s; };
    ms.push_back(std::move(m));
  }
  return ms;
}

struct Layout {
  const char* name;
  DisplayControllerMode controller;
};

// The level of printer pixel (x, y).
int level(LayerDrawer& d, DisplayControllerMode controller, int x, int y) {
  const std::span<uint8_t> pix = d.Pix();
  const size_t i = size_t(y) * kWidth + size_t(x);
  if (controller == DisplayControllerMode::kRGBA) return pix[4 * i];
  // Three printer pixels a 4-byte pixel, in RGBA or BGRA order.
  const bool rgba = controller == DisplayControllerMode::kMonoRGBA;
  return pix[4 * (i / 3) + (rgba ? i % 3 : 2 - i % 3)];
}

// The lit area of the drawn layer in square pixels.
double litPixels(LayerDrawer& d, DisplayControllerMode controller) {
  double sum = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) sum += level(d, controller, x, y);
  return sum / 255;
}

// A w x h screen of kPixel mm pixels, white on black, in the layout of controller, with no X
// offset and the screen's height as the Y offset.
void setScreen(JobSettings& o, int w, int h, DisplayControllerMode controller) {
  o.PWidth = w;
  o.PHeight = h;
  o.XPixelSize = o.YPixelSize = kPixel;
  o.XOffset = 0;
  o.YOffset = float(h);
  o.FillColorRGB = {255, 255, 255, 255};
  o.BlankColorRGB = {0, 0, 0, 255};
  o.DisplayController = controller;
}

TEST(LayerImages, LitAreaMatchesTheExactSection) {
  const Layout layouts[] = {{"RGBA", DisplayControllerMode::kRGBA},
                            {"three pixels, RGBA8888", DisplayControllerMode::kMonoRGBA},
                            {"three pixels, BGRA8888", DisplayControllerMode::kMonoBGRA}};
  for (const Model& m : models()) {
    mesh::Mesh mesh = testmodels::MakeMesh(m.corners);
    mesh.SortByZ();
    for (const Layout& l : layouts)
      for (int thresholded : {0, 1}) {
        JobSettings o;
        setScreen(o, kWidth, kHeight, l.controller);
        o.AntiAlias = thresholded;
        slice::Slicer s(mesh);
        int layer = 0;
        for (double z : m.heights) {
          SCOPED_TRACE(std::string(m.name) + ", " + l.name + (thresholded ? ", thresholded" : ", blended") +
                       ", z " + std::to_string(z));
          LayerDrawer d = DrawerOf(++layer, o);
          auto [a, b] = s.AtHeight(float(z), 0, 0);
          s.SliceLayer(d, [&](point::Points p, bool f, bool x) { d.SegmentRaster(p, f, x); }, layer, float(z), a, b);
          smoothing::AntiAlias aa(kWidth, kHeight, 8, 2, 255, nullptr);
          ASSERT_TRUE(d.Draw(aa));
          const double want = m.exact(z) / kPx2, got = litPixels(d, l.controller);
          double tol = std::max(0.003 * want, 1.0);
          const bool wall = std::string(m.name).starts_with("thin wall");
          // Thresholded coverage lights a pixel from 46.7 % coverage: a wall 1.5 pixels wide
          // at 45 degrees crosses every row at the same offset, and may gain or lose a pixel
          // in each row.
          if (wall && thresholded) tol = std::ceil(d.MaxY - d.MinY);
          EXPECT_NEAR(got, want, tol) << "error " << (got - want) / want * 100 << " %";
          if (wall) {
            // Lit in every row it crosses.
            for (int y = int(std::ceil(d.MinY)) + 1; y < int(d.MaxY) - 1; ++y) {
              int row = 0;
              for (int x = 0; x < kWidth; ++x) row += level(d, l.controller, x, y);
              ASSERT_GT(row, 255 * 3 / 4) << "row " << y;
            }
          }
          if (std::string(m.name).starts_with("two boxes")) {
            // No seam: the column the two faces share is fully lit where both boxes are.
            const int x = int(10.013 / kPixel);
            for (int y = int((16.5 - 12.3) / kPixel) + 1; y < int((16.5 - 3.1) / kPixel); ++y)
              ASSERT_EQ(level(d, l.controller, x, y), 255) << "row " << y;
          }
        }
      }
  }
}

// Two boxes touching along a vertical edge that four facets share: the lit area is the two
// boxes' 200 mm2 on every layer, whatever the order of the facets.
TEST(LayerImages, PartsTouchingAlongAnEdgeAreBothLit) {
  constexpr int w = 441, h = 441;  // 22.05 mm square; the width divides by 3
  std::vector<Vertex> base = slicetest::TwoBoxesOnAnEdge();
  for (Vertex& v : base) v = {v.X + 1.013f, v.Y + 1.027f, v.Z};
  for (unsigned seed = 0; seed <= 40; ++seed) {
    mesh::Mesh mesh = testmodels::MakeMesh(seed == 0 ? base : slicetest::ShuffledFacets(base, seed));
    mesh.SortByZ();
    for (auto controller : {DisplayControllerMode::kRGBA, DisplayControllerMode::kMonoRGBA}) {
      JobSettings o;
      setScreen(o, w, h, controller);
      slice::Slicer s(mesh);
      int layer = 0;
      for (double z : {0.05, 0.77, 1.0, 1.69}) {
        SCOPED_TRACE("order " + std::to_string(seed) + ", z " + std::to_string(z));
        LayerDrawer d = DrawerOf(++layer, o);
        auto [a, b] = s.AtHeight(float(z), 0, 0);
        s.SliceLayer(d, [&](point::Points p, bool f, bool x) { d.SegmentRaster(p, f, x); }, layer, float(z), a, b);
        smoothing::AntiAlias aa(w, h, 8, 2, 255, nullptr);
        ASSERT_TRUE(d.Draw(aa));
        const std::span<uint8_t> pix = d.Pix();
        double lit = 0;
        for (size_t i = 0; i < size_t(w) * h; ++i)
          lit += controller == DisplayControllerMode::kRGBA ? pix[4 * i] : pix[4 * (i / 3) + i % 3];
        const double want = 200 / kPx2, got = lit / 255;
        EXPECT_NEAR(got, want, 0.003 * want) << "error " << (got - want) / want * 100 << " %";
      }
    }
  }
}

}  // namespace
}  // namespace tessivar::layer
