/*
 * Checks the software rasteriser from colour parsing up to the drawing of whole meshes. The
 * colour, grid-crop and Phong cases call their functions directly. The drawing cases go through a
 * Context with a FlatShader, which passes world X and Y on as clip coordinates, so the pixels a
 * triangle should cover can be worked out by hand. Results are read back from the context's
 * buffers: colour bytes, depths and the PixElev heights with their running maximum. These buffers
 * keep what earlier draws left, so a case that needs a blank picture makes a new context.
 */
#include "slicing/preview/gl/context.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "slicing/preview/gl/color.hpp"
#include "slicing/preview/gl/pixelgrid/pixelgrid.hpp"

namespace tessivar::gl {
namespace {

// The table fixes the accepted forms: # signs are dropped at both ends, and 3, 4, 6 or 8 digits
// remain. A short digit is doubled, so the 8 in #0f08 becomes 0x88 = 136. Five digits or none give
// opaque black.
TEST(GlColor, HexColorForms) {
  struct Case {
    const char* text;
    Color want;
  } cases[] = {
      {"#CCCCCC", {0.8f, 0.8f, 0.8f, 1}},
      {"fff", {1, 1, 1, 1}},
      {"#0f08", {0, 1, 0, 136 / 255.0f}},
      {"#11223344#", {17 / 255.0f, 34 / 255.0f, 51 / 255.0f, 68 / 255.0f}},
      {"##000000", {0, 0, 0, 1}},
      {"12345", {0, 0, 0, 1}},
      {"", {0, 0, 0, 1}},
      // A digit that does not parse leaves its channel and the following ones at their start.
      {"#1g3", {17 / 255.0f, 0, 0, 1}},
      {"#12zz5678", {18 / 255.0f, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    const Color got = HexColor(c.text);
    EXPECT_FLOAT_EQ(got.R, c.want.R) << c.text;
    EXPECT_FLOAT_EQ(got.G, c.want.G) << c.text;
    EXPECT_FLOAT_EQ(got.B, c.want.B) << c.text;
    EXPECT_FLOAT_EQ(got.A, c.want.A) << c.text;
  }
  EXPECT_EQ(HexColor("#CCCCCC").NRGBA(), (image::NRGBA{204, 204, 204, 255}));
  // Channels are clamped and then truncated, not rounded: 0.5 × 255 = 127.5 becomes 127. NaN has
  // to be mapped to 0 explicitly, because converting it to an integer is undefined.
  EXPECT_EQ((Color{1.5f, -0.2f, 0.5f, NAN}).NRGBA(), (image::NRGBA{255, 0, 127, 0}));
}

TEST(GlPixelGrid, CropKeepsEdgesAndRefusesBadRectangles) {
  pixelgrid::PixAttr g = pixelgrid::New(4, 3);
  for (int i = 0; i < 12; ++i) g.Elevs[size_t(i)] = float(i);
  g.ElevMax = 11;
  // A rectangle touching the left and top edge (and the whole grid) is fine.
  auto c = pixelgrid::Crop(g, 0, 0, 2, 2);
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->Dx, 2);
  EXPECT_EQ(c->Dy, 2);
  EXPECT_EQ(c->Elevs, (std::vector<float>{0, 1, 4, 5}));
  // The maximum is carried over from the source grid, not recomputed: the cropped cells reach just
  // 5.
  EXPECT_EQ(c->ElevMax, 11);
  auto whole = pixelgrid::Crop(g, 0, 0, 4, 3);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->Elevs, g.Elevs);
  // Right and bottom are exclusive. Cell (x, y) sits at x + 4y, so the crop starts at 1 + 4 = 5
  // and takes three cells from each of rows 1 and 2.
  auto inner = pixelgrid::Crop(g, 1, 1, 4, 3);
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->Elevs, (std::vector<float>{5, 6, 7, 9, 10, 11}));
  // In order: no width, no height, a negative left edge, too wide, too tall, and left beyond
  // right.
  const int bad[][4] = {{1, 0, 1, 2}, {0, 2, 2, 2}, {-1, 0, 2, 2}, {0, 0, 5, 2}, {0, 0, 2, 4}, {3, 0, 2, 2}};
  for (const auto& b : bad) {
    auto r = pixelgrid::Crop(g, b[0], b[1], b[2], b[3]);
    ASSERT_FALSE(r) << b[0] << " " << b[1] << " " << b[2] << " " << b[3];
    EXPECT_EQ(r.error().Message(), "crop dimensions are not valid");
  }
}

// Clip space straight from world X, Y (Z scaled into -1..1 and used as depth); a plain colour.
class FlatShader : public Shader {
 public:
  Color c{1, 0, 0, 1};
  Color Fragment(tri::Vertex, tri::Vertex) const override { return c; }
  // W is 1, so there is no perspective. Dividing Z by 100 puts heights from -100 to 100 inside the
  // clip range, and a smaller Z is nearer.
  VectorW Vertex(tri::Vertex v) const override { return {v.X, v.Y, v.Z / 100, 1}; }
};

std::unique_ptr<Context> flatContext(int w, int h, CancelToken stop = {}) {
  auto ctx = NewContext(w, h, std::move(stop));
  ctx->Shader = std::make_shared<FlatShader>();
  return ctx;
}

int litPixels(const Context& ctx) {
  int n = 0;
  // Starts at byte 3 and steps by 4, so it reads just the alpha bytes. A pixel drawn in opaque
  // black would still count.
  for (size_t i = 3; i < ctx.ColorBuffer.Pix().size(); i += 4) n += ctx.ColorBuffer.Pix()[i] != 0;
  return n;
}

TEST(GlContext, NewContextDefaults) {
  auto ctx = NewContext(8, 4);
  EXPECT_EQ(ctx->BufferLen, 32);
  EXPECT_EQ(ctx->ColorBuffer.ColorModel(), image::Model::NRGBA);
  EXPECT_EQ(ctx->ColorBuffer.Bounds(), image::Rect(0, 0, 8, 4));
  // Depths start at the largest float, so the first surface on a pixel passes the depth test.
  EXPECT_EQ(ctx->DepthBuffer, std::vector<float>(32, std::numeric_limits<float>::max()));
  EXPECT_EQ(ctx->PixElev.Dx, 8);
  // The maximum starts at the lowest float rather than 0, so that a drawing wholly below zero can
  // still set it.
  EXPECT_EQ(ctx->PixElev.ElevMax, -std::numeric_limits<float>::max());
  EXPECT_EQ(ctx->FrontFace, Face::CCW);
  EXPECT_EQ(ctx->Cull, Cull::Back);
  // Clip corners land on the image corners, y downward.
  EXPECT_EQ(ctx->ScreenMatrix.MulPosition({-1, 1, -1}), (tri::Vertex{0, 0, 0}));
  // Depth is remapped as well: clip Z -1..1 becomes 0..1.
  EXPECT_EQ(ctx->ScreenMatrix.MulPosition({1, -1, 1}), (tri::Vertex{8, 4, 1}));
}

TEST(GlContext, CullingClippingAndDegenerateTriangles) {
  // With Y upward, a, b, c run counter-clockwise; swapping b and c in the table turns the
  // triangle's back to the viewer.
  const tri::Vertex a{-0.5f, -0.5f, 10}, b{0.5f, -0.5f, 10}, c{0, 0.5f, 10};
  struct Case {
    const char* name;
    tri::Vertex p, q, r;
    gl::Cull cull;
    gl::Face face;
    // False for a triangle with even one corner outside the clip volume: it is dropped whole, not
    // cut at the border. The corner at Z 150 maps to 1.5 and so lies beyond the far plane.
    bool drawn;
  } cases[] = {
      {"front face", a, b, c, Cull::Back, Face::CCW, true},
      {"back face culled", a, c, b, Cull::Back, Face::CCW, false},
      {"back face with no culling", a, c, b, Cull::None, Face::CCW, true},
      {"front culled", a, b, c, Cull::Front, Face::CCW, false},
      {"clockwise front", a, c, b, Cull::Back, Face::CW, true},
      {"one corner outside", a, b, {0, 1.5f, 10}, Cull::Back, Face::CCW, false},
      {"one corner behind the far plane", a, b, {0, 0.5f, 150}, Cull::Back, Face::CCW, false},
      {"zero area", a, b, {0, -0.5f, 10}, Cull::Back, Face::CCW, false},
      {"zero area with no culling", a, b, {0, -0.5f, 10}, Cull::None, Face::CCW, false},
      {"NaN corner", a, b, {NAN, 0.5f, 10}, Cull::None, Face::CCW, false},
  };
  for (const auto& k : cases) {
    auto ctx = flatContext(40, 40);
    ctx->Cull = k.cull;
    ctx->FrontFace = k.face;
    const RasterizeInfo info = ctx->DrawTriangle(k.p, k.q, k.r);
    EXPECT_EQ(info.UpdatedPixels > 0, k.drawn) << k.name;
    // A lone triangle visits a pixel at most once, so the counter must equal the number of lit
    // pixels.
    EXPECT_EQ(litPixels(*ctx), int(info.UpdatedPixels)) << k.name;
    if (k.drawn) {
      // Half the 20 x 20 pixel bounding square, give or take the edge pixels.
      EXPECT_NEAR(double(info.UpdatedPixels), 200, 25) << k.name;
      // Nothing was drawn before, so no pixel can be lost to the depth test.
      EXPECT_EQ(info.TotalPixels, info.UpdatedPixels) << k.name;
      EXPECT_FLOAT_EQ(ctx->PixElev.ElevMax, 10) << k.name;
    }
  }
}

TEST(GlContext, SharedEdgesLeaveNoGapsAndNearerSurfacesWin) {
  // A full-screen quad of two triangles: every pixel drawn, none missing along the diagonal.
  auto ctx = flatContext(37, 23);
  ctx->DrawTriangle({-1, -1, 5}, {1, -1, 5}, {1, 1, 5});
  ctx->DrawTriangle({-1, -1, 5}, {1, 1, 5}, {-1, 1, 5});
  EXPECT_EQ(litPixels(*ctx), 37 * 23);
  for (float e : ctx->PixElev.Elevs) ASSERT_NEAR(e, 5, 1e-5);

  // A nearer square drawn first stays in front of a farther one drawn after it.
  auto shader = std::make_shared<FlatShader>();
  // The test keeps its own pointer to the shader, so it can change the colour between draws
  // without replacing the context's shader.
  ctx->Shader = shader;
  shader->c = {0, 0, 1, 1};
  // Z -20 becomes clip depth -0.2, in front of the quad at 0.05; the later square at 0.5 is behind
  // both.
  ctx->DrawTriangle({-0.5f, -0.5f, -20}, {0.5f, -0.5f, -20}, {0.5f, 0.5f, -20});
  shader->c = {0, 1, 0, 1};
  ctx->DrawTriangle({-0.5f, -0.5f, 50}, {0.5f, -0.5f, 50}, {0.5f, 0.5f, 50});
  // Pixel (24, 12) has its centre near clip (0.32, -0.09), which is inside the half-square since Y
  // is below X there.
  const auto* centre = ctx->ColorBuffer.Pix().data() + ctx->ColorBuffer.View().Offset(24, 12);
  EXPECT_EQ(centre[2], 255);
  EXPECT_EQ(centre[1], 0);
  EXPECT_FLOAT_EQ(ctx->PixElev.Elevs[24 + 12 * 37], -20);
  // The grid keeps the height of the nearest surface, while ElevMax keeps the highest one drawn.
  // The hidden square must not raise it to 50.
  EXPECT_NEAR(ctx->PixElev.ElevMax, 5, 1e-5);
}

TEST(GlContext, AlphaBlendsOverTheImage) {
  auto ctx = flatContext(4, 4);
  auto shader = std::make_shared<FlatShader>();
  ctx->Shader = shader;
  // Both layers lie at the same depth. With the depth test off, the result does not hinge on how
  // equal depths compare.
  ctx->ReadDepth = false;
  shader->c = {1, 0, 0, 1};
  ctx->DrawTriangle({-1, -1, 0}, {1, -1, 0}, {1, 1, 0});
  ctx->DrawTriangle({-1, -1, 0}, {1, 1, 0}, {-1, 1, 0});
  shader->c = {0, 0, 1, 0.5f};
  ctx->DrawTriangle({-1, -1, 0}, {1, -1, 0}, {1, 1, 0});
  ctx->DrawTriangle({-1, -1, 0}, {1, 1, 0}, {-1, 1, 0});
  // The top left pixel is away from the diagonal shared by the two triangles, so each layer blends
  // into it once.
  const uint8_t* p = ctx->ColorBuffer.Pix().data();
  EXPECT_NEAR(p[0], 128, 1);
  EXPECT_EQ(p[1], 0);
  EXPECT_NEAR(p[2], 127, 1);
  EXPECT_EQ(p[3], 255);
}

// A grid of small quads as one container.
tri::Tris quadGrid(int n, float z) {
  tri::Tris t = tri::Tris::New();
  // For a power of two such as 8 or 16 the step is exact in binary, so neighbouring quads compute
  // identical corners and leave no cracks.
  const float s = 2.0f / n;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const float x = -1 + i * s, y = -1 + j * s;
      t.InsertTri({x, y, z}, {x + s, y, z}, {x + s, y + s, z});
      t.InsertTri({x, y, z}, {x + s, y + s, z}, {x, y + s, z});
    }
  t.QuickFinalize();
  return t;
}

TEST(GlContext, DrawTrianglesCoversTheSameAsOneByOne) {
  const tri::Tris t = quadGrid(16, 3);
  auto many = flatContext(64, 48);
  const RasterizeInfo info = many->DrawTriangles(t);
  EXPECT_EQ(litPixels(*many), 64 * 48);
  // At least, not exactly: a pixel on an edge shared by two triangles may be counted for both.
  EXPECT_GE(info.UpdatedPixels, uint64_t(64 * 48));
  EXPECT_FLOAT_EQ(many->PixElev.ElevMax, 3);
}

TEST(GlContext, StopIsPerDrawingAndBadIndicesThrowAfterTheWorkersEnded) {
  const tri::Tris t = quadGrid(8, 1);
  CancelToken stopped;
  stopped.Cancel();
  // Only this context gets the cancelled token; b has its own and must still draw in full.
  auto a = flatContext(32, 32, stopped);
  auto b = flatContext(32, 32);
  EXPECT_EQ(a->DrawTriangles(t).UpdatedPixels, 0u);
  EXPECT_EQ(a->DrawTriangle({-1, -1, 0}, {1, -1, 0}, {1, 1, 0}).UpdatedPixels, 0u);
  EXPECT_EQ(litPixels(*a), 0);
  b->DrawTriangles(t);
  EXPECT_EQ(litPixels(*b), 32 * 32);

  tri::Tris broken = quadGrid(8, 1);
  // The 128 triangles have at most 384 corners, so this index is far out of range. The error must
  // reach the caller as an exception.
  broken.T[40] = 100000;
  auto c = flatContext(32, 32);
  EXPECT_THROW(c->DrawTriangles(broken), std::exception);
}

TEST(GlPhong, DiffuseAmbientAndSpecular) {
  PhongShader s;
  s.LightDirection = {0, 0, 1};
  s.CameraPosition = {0, 0, 10};
  s.AmbientColor = {0.2f, 0.2f, 0.2f, 1};
  s.DiffuseColor = {0.8f, 0.8f, 0.8f, 1};
  s.SpecularColor = {1, 1, 1, 1};
  s.SpecularPower = 32;
  s.ObjectColor = {0.6f, 0.5f, 0.5f, 0.75f};
  // Facing the light and the camera: ambient + diffuse + full specular (light 2), clamped to
  // white.
  Color c = s.Fragment({0, 0, 0}, {0, 0, 1});
  EXPECT_FLOAT_EQ(c.R, 1);
  EXPECT_FLOAT_EQ(c.G, 1);
  EXPECT_FLOAT_EQ(c.A, 0.75f);
  // Turned away from the light: ambient only.
  c = s.Fragment({0, 0, 0}, {0, 0, -1});
  // 0.6 × 0.2 = 0.12. The diffuse term must stop at zero here; a negative one would darken the
  // ambient light.
  EXPECT_FLOAT_EQ(c.R, 0.6f * 0.2f);
  // At 60 degrees to the light, camera off the mirror direction: ambient + half diffuse.
  s.CameraPosition = {-100, 0, 0.01f};
  c = s.Fragment({0, 0, 0}, {std::sqrt(3.0f) / 2, 0, 0.5f});
  // The cosine of 60 degrees halves the diffuse 0.8 to 0.4. The mirrored light goes toward +X and
  // the camera is at -X, so no highlight is added: 0.6 × 0.6 = 0.36.
  EXPECT_NEAR(c.R, 0.6f * (0.2f + 0.4f), 1e-5);
  // A NaN normal gives the fixed fallback light.
  c = s.Fragment({0, 0, 0}, {NAN, NAN, NAN});
  EXPECT_NEAR(c.R, 0.6f * 0.6997561f, 1e-6);
}

}  // namespace
}  // namespace tessivar::gl
