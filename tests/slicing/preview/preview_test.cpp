/*
 * Renders meshes to preview images and checks them against an independent ray caster that uses the
 * same camera. A test builds a box or sphere mesh, calls Render, and passes the result with a
 * matching analytic Intersect to expectMatches, which aligns the two pictures and compares
 * coverage, shade and height. The PreviewFiles fixture then checks what was left on disk, in a
 * temporary directory. Other cases cover trimming, colours, an empty mesh, a failed save and a
 * render that runs out of time.
 */
#include "slicing/preview/preview.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <optional>
#include <thread>

#include "core/gob/gob.hpp"
#include "core/manipulate/transform.hpp"
#include "core/mesh/mesh.hpp"
#include "core/mlog/mlog.hpp"
#include "slicing/output/files/files.hpp"
#include "../../common/models.hpp"
#include "../../common/temp_dir.hpp"

namespace tessivar::preview {
namespace {

namespace fs = std::filesystem;
using tri::Vertex;

// ---- Models ----

// An axis-aligned box with outward faces.
mesh::Mesh boxMesh(Vertex lo, Vertex hi) {
  // A single voxel of size hi - lo placed at lo makes the whole box, so hi must exceed lo on each
  // axis.
  return testmodels::MakeMesh(
      testmodels::Voxels(1, 1, 1, hi.Sub(lo), lo, [](int, int, int) { return true; }));
}

mesh::Mesh sphereMesh(Vertex c, float r, int stacks, int slices) {
  return testmodels::MakeMesh(testmodels::Sphere(c, r, stacks, slices));
}

// ---- A ray-cast reference of the same camera ----

struct Hit {
  bool lit = false;
  float z = 0;
  // Red alone is enough, since the reference object and its lights are grey and the three channels
  // are equal.
  uint8_t r = 0;
};

struct Reference {
  int w = 0, h = 0;
  std::vector<Hit> px;
  // Right and bottom are exclusive. It keeps its default value when no ray hits anything.
  Trim trim;
  // There is no range check here; expectMatches goes through refAt, which makes one.
  const Hit& at(int x, int y) const { return px[size_t(x) + size_t(y) * size_t(w)]; }
};

// hit(origin, dir) gives the distance along dir and the outward normal at the nearest hit.
using Intersect = std::function<std::optional<std::pair<double, Vertex>>(Vertex, Vertex)>;

// Casts one ray through the centre of each supersampled pixel. It shares PhongShader with the
// renderer, so differences in shade come from positions, normals and coverage rather than from the
// lighting formula.
Reference reference(const boundary::Boundaries& box, int width, int height, const Intersect& hit) {
  Reference ref;
  ref.w = width * kSupersample;
  ref.h = height * kSupersample;
  const Vertex c{(box.XMin + box.XMax) / 2, (box.YMin + box.YMax) / 2, (box.ZMin + box.ZMax) / 2};
  const float size = std::max({box.XMax - box.XMin, box.YMax - box.YMin, box.ZMax - box.ZMin});
  // The distance at which the longest side fills a 25 degree angle. For a side of 10 it is 5 / tan
  // 12.5° ≈ 22.55.
  const double d = size / (2 * std::tan(12.5 * std::numbers::pi / 180));
  // X is the middle of the box, Y is counted from its YMin, and Z from world zero rather than from
  // ZMin.
  const Vertex eye{c.X, float(box.YMin + d), float(d)};
  // vz points from the model back to the eye, so the view runs along -vz. The eye's Y offset of
  // about 2.26 times the longest side exceeds half the box's depth, so vz is never parallel to the
  // Z axis and the cross product does not vanish.
  const Vertex vz = eye.Sub(c).Normalize(), vx = Vertex{0, 0, 1}.Cross(vz).Normalize(),
               vy = vz.Cross(vx);
  // Half of a 50 degree vertical field of view; the aspect ratio widens it horizontally.
  const double t = std::tan(25 * std::numbers::pi / 180), aspect = double(width) / height;
  gl::PhongShader shade;
  shade.LightDirection = {0.57735026f, 0.57735026f, 0.57735026f};
  shade.CameraPosition = eye;
  shade.AmbientColor = {0.2f, 0.2f, 0.2f, 1};
  shade.DiffuseColor = {0.8f, 0.8f, 0.8f, 1};
  shade.SpecularColor = {1, 1, 1, 1};
  shade.SpecularPower = 32;
  shade.ObjectColor = gl::HexColor("#CCCCCC");
  ref.px.resize(size_t(ref.w) * size_t(ref.h));
  // The bounds start inside out, so the first hit sets all four.
  int x0 = ref.w, y0 = ref.h, x1 = -1, y1 = -1;
  for (int y = 0; y < ref.h; ++y)
    for (int x = 0; x < ref.w; ++x) {
      // Maps pixel centres to -1..1 with Y upward. At a width of 4, x = 0 gives -0.75 and x = 3
      // gives 0.75.
      const double nx = (x + 0.5) / ref.w * 2 - 1, ny = 1 - (y + 0.5) / ref.h * 2;
      const Vertex dir =
          vx.MulScalar(float(nx * t * aspect)).Add(vy.MulScalar(float(ny * t))).Sub(vz).Normalize();
      // The direction has unit length, so the returned distance can be used directly to find the
      // hit point, and sphereHit may drop the squared term's factor.
      const auto h = hit(eye, dir);
      if (!h) continue;
      Hit& o = ref.px[size_t(x) + size_t(y) * size_t(ref.w)];
      const Vertex p = eye.Add(dir.MulScalar(float(h->first)));
      o.lit = true;
      o.z = p.Z;
      o.r = shade.Fragment(p, h->second).NRGBA().R;
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
    }
  // A hit stores x + 1, so x1 stays at -1 only when nothing was hit.
  if (x1 > 0) ref.trim = {x0, y0, x1, y1};
  return ref;
}

Intersect boxHit(Vertex lo, Vertex hi) {
  // Captures by value because the function outlives the parameters of boxHit. It intersects the
  // ray with three pairs of parallel planes: the ray is inside the box between the latest entry tn
  // and the earliest exit tf.
  return [=](Vertex o, Vertex d) -> std::optional<std::pair<double, Vertex>> {
    double tn = -1e30, tf = 1e30;
    Vertex n;
    const float os[3] = {o.X, o.Y, o.Z}, ds[3] = {d.X, d.Y, d.Z}, l[3] = {lo.X, lo.Y, lo.Z},
                h[3] = {hi.X, hi.Y, hi.Z};
    for (int k = 0; k < 3; ++k) {
      // A ray parallel to these planes would divide by zero. It misses if it starts outside them;
      // otherwise this axis sets no limit.
      if (ds[k] == 0) {
        if (os[k] < l[k] || os[k] > h[k]) return std::nullopt;
        continue;
      }
      double a = (l[k] - os[k]) / ds[k], b = (h[k] - os[k]) / ds[k];
      float sign = -1;
      // A ray running in the negative direction meets the upper plane first, so the face it enters
      // points the positive way. From Z 22.5 with slope -0.5 through 0..10, a = 45 and b = 25
      // swap, and the entry is 25 on the top face.
      if (a > b) std::swap(a, b), sign = 1;
      // The plane entered last is where the ray really enters the box, so it decides the normal.
      if (a > tn) {
        tn = a;
        n = {};
        (k == 0 ? n.X : k == 1 ? n.Y : n.Z) = sign;
      }
      tf = std::min(tf, b);
    }
    // Either the ray leaves one pair of planes before entering another, or the entry lies behind
    // the eye or around it.
    if (tn > tf || tn < 0) return std::nullopt;
    return std::pair{tn, n};
  };
}

Intersect sphereHit(Vertex c, float r) {
  return [=](Vertex o, Vertex d) -> std::optional<std::pair<double, Vertex>> {
    const Vertex oc = o.Sub(c);
    // Solves t² + 2bt + q = 0, which holds for a unit direction only. From 5 units away, aimed at
    // the centre of a sphere of radius 3: b = -5, q = 16, disc = 9, so t = 2.
    const double b = oc.Dot(d), q = double(oc.Dot(oc)) - double(r) * r, disc = b * b - q;
    if (disc < 0) return std::nullopt;
    // The smaller root is the near side. It is not checked for a negative value, so the sphere
    // must be in front of the eye, as the camera in reference() ensures.
    const double t = -b - std::sqrt(disc);
    const Vertex p = o.Add(d.MulScalar(float(t)));
    return std::pair{t, p.Sub(c).Normalize()};
  };
}

// Compares a rendered preview with the reference: the trimmed size within a pixel, coverage
// differing only along the silhouette, shading and heights within the given tolerances.
struct Tolerance {
  // Shades are in 8-bit levels, the height in model units.
  double meanShade, maxShade, height;
};

void expectMatches(const Rendered& got, const Reference& ref, Tolerance tol) {
  const int w = got.Image.Bounds().Dx(), h = got.Image.Bounds().Dy();
  const int rw = ref.trim.X1 - ref.trim.X0, rh = ref.trim.Y1 - ref.trim.Y0;
  // Guards against a reference that hit nothing, which would leave nothing to compare.
  ASSERT_GT(rw, 0);
  EXPECT_NEAR(w, rw, 1);
  EXPECT_NEAR(h, rh, 1);
  ASSERT_EQ(got.Elevation.Dx, w);
  ASSERT_EQ(got.Elevation.Dy, h);
  // These sizes are asserted, not just expected, because the loops below index Elevs by the
  // image's width and height.
  ASSERT_EQ(got.Elevation.Elevs.size(), size_t(w) * size_t(h));
  auto refAt = [&](int x, int y) -> const Hit* {
    if (x < 0 || y < 0 || x >= ref.w || y >= ref.h) return nullptr;
    return &ref.at(x, y);
  };
  // True if a pixel within two steps differs in coverage. Beyond the picture counts as unlit, so
  // lit pixels by the border are near an edge too.
  auto nearEdge = [&](int x, int y) {
    const bool lit = refAt(x, y) && refAt(x, y)->lit;
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) {
        const Hit* o = refAt(x + dx, y + dy);
        if ((o && o->lit) != lit) return true;
      }
    return false;
  };
  // The trimmed image may start a pixel off the reference's trim; take the best alignment.
  int best = -1, bx = 0, by = 0;
  for (int oy = -1; oy <= 1; ++oy)
    for (int ox = -1; ox <= 1; ++ox) {
      int agree = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const Hit* r = refAt(ref.trim.X0 + ox + x, ref.trim.Y0 + oy + y);
          // Adds one where both pictures are lit or both are not; alpha decides for the render.
          agree += (got.Image.Pix()[got.Image.View().Offset(x, y) + 3] != 0) == (r && r->lit);
        }
      if (agree > best) best = agree, bx = ox, by = oy;
    }
  int interiorMismatch = 0, lit = 0, compared = 0;
  double shadeSum = 0, shadeMax = 0, heightMax = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int rx = ref.trim.X0 + bx + x, ry = ref.trim.Y0 + by + y;
      const Hit* r = refAt(rx, ry);
      const uint8_t* p = got.Image.Pix().data() + got.Image.View().Offset(x, y);
      const bool on = p[3] != 0;
      const float elev = got.Elevation.Elevs[size_t(x) + size_t(y) * size_t(w)];
      lit += on;
      // Background cells must hold 0, not the lowest-float start value of the maximum or some
      // leftover height.
      if (!on) {
        EXPECT_EQ(elev, 0) << x << "," << y;
      }
      if (on != (r && r->lit)) {
        // A coverage mismatch is excused only along the silhouette; inside or well outside it
        // counts as an error.
        interiorMismatch += !nearEdge(rx, ry);
        continue;
      }
      // From here on the pixel is lit in both pictures. Edge pixels are skipped because a small
      // shift there can land on another face.
      if (!on || nearEdge(rx, ry)) continue;
      ++compared;
      EXPECT_EQ(p[3], 255);
      const double ds = std::abs(double(p[0]) - r->r);
      shadeSum += ds;
      shadeMax = std::max(shadeMax, ds);
      heightMax = std::max(heightMax, double(std::abs(elev - r->z)));
    }
  EXPECT_EQ(interiorMismatch, 0);
  // Keeps the test from passing on a handful of pixels, and ensures the division below is not by
  // zero.
  ASSERT_GT(compared, lit / 2);
  EXPECT_LE(shadeSum / compared, tol.meanShade);
  EXPECT_LE(shadeMax, tol.maxShade);
  EXPECT_LE(heightMax, tol.height);
}

class PreviewFiles : public testing::TempDirTest {
 protected:
  std::string at(const std::string& name) const { return file(name); }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted before they are compared with a
    // fixed list.
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::string read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  // The PNG and the grid on disk describe the returned drawing, and nothing else is left.
  void expectSaved(const Rendered& r, const std::string& name) {
    // The name must already end in the image extension: the list expects the PNG under exactly
    // this name.
    EXPECT_EQ(files(), (std::vector<std::string>{name, name + ".meta"}));
    EXPECT_EQ(read(at(name + ".meta")), gob::Encode(r.Elevation.Elevs));
    auto png = files::ReadImage(at(name));
    ASSERT_TRUE(png) << png.error().Message();
    EXPECT_EQ(png->Bounds(), r.Image.Bounds());
    EXPECT_EQ(size_t(png->Bounds().Dx()) * size_t(png->Bounds().Dy()), r.Elevation.Elevs.size());
    // Samples every seventh row and fifth column to keep large images quick; the size checks above
    // cover the rest of the shape.
    for (int y = 0; y < r.Image.Bounds().Dy(); y += 7)
      for (int x = 0; x < r.Image.Bounds().Dx(); x += 5) {
        const auto a = png->At(x, y), b = r.Image.At(x, y);
        ASSERT_EQ(a.A, b.A) << x << "," << y;
        ASSERT_EQ(a.R, b.R) << x << "," << y;
      }
  }
};

TEST_F(PreviewFiles, CubeMatchesTheReferenceAndItsTopReadsItsHeight) {
  const Vertex lo{0, 0, 0}, hi{10, 10, 10};
  mesh::Mesh m = boxMesh(lo, hi);
  const Rendered r = Render(*m.Tris, *m.Boundaries, 20, 10, at("3d.png"), "", 0, "");
  ASSERT_FALSE(r.Image.Bounds().Empty());
  expectMatches(r, reference(*m.Boundaries, 20, 10, boxHit(lo, hi)), {0.5, 1, 0.01});
  // The top face reads the cube's height, the heights never exceed it.
  EXPECT_NEAR(r.Elevation.ElevMax, 10, 1e-4);
  const int w = r.Elevation.Dx, h = r.Elevation.Dy;
  // The camera looks down on the box, so an eighth of the way from the top of the image lies on
  // the top face, while three rows above the bottom is the foot of the front face.
  EXPECT_NEAR(r.Elevation.Elevs[size_t(w / 2) + size_t(h / 8) * size_t(w)], 10, 1e-4);
  EXPECT_LT(r.Elevation.Elevs[size_t(w / 2) + size_t(h - 3) * size_t(w)], 1);
  expectSaved(r, "3d.png");
}

TEST_F(PreviewFiles, SphereMatchesTheReference) {
  const Vertex c{3, -4, 12};
  const float radius = 12;
  mesh::Mesh m = sphereMesh(c, radius, 48, 96);
  const Rendered r = Render(*m.Tris, *m.Boundaries, 20, 10, at("ball"), "", 0, "");
  // Flat facets against the smooth reference: shading differs a little, most near the
  // highlight; the heights by the facets' sag.
  expectMatches(r, reference(*m.Boundaries, 20, 10, sphereHit(c, radius)), {2.5, 40, 0.06});
  EXPECT_NEAR(r.Elevation.ElevMax, 24, 0.5);
  // Without the extension the PNG gets one; the grid sits beside the name as given.
  EXPECT_EQ(files(), (std::vector<std::string>{"ball.meta", "ball.png"}));
  // expectSaved does not fit here, since the image and the grid are named from different stems.
  EXPECT_EQ(read(at("ball.meta")), gob::Encode(r.Elevation.Elevs));
}

TEST_F(PreviewFiles, DefaultSizeIsSixteenTimesTwoHundredByOneHundred) {
  const Vertex lo{-20, 5, 0}, hi{20, 15, 8};
  mesh::Mesh m = boxMesh(lo, hi);
  // A width and height of 0 select the defaults, which the reference below is given explicitly.
  const Rendered r = Render(*m.Tris, *m.Boundaries, 0, 0, at("3d.png"), "", 0, "");
  expectMatches(r, reference(*m.Boundaries, kDefaultWidth, kDefaultHeight, boxHit(lo, hi)), {0.5, 1, 0.01});
  expectSaved(r, "3d.png");
}

TEST_F(PreviewFiles, ColoursOfTheObject) {
  mesh::Mesh m = boxMesh({0, 0, 0}, {10, 10, 10});
  const Rendered grey = Render(*m.Tris, *m.Boundaries, 10, 5, at("a.png"), "", 0, "");
  const Rendered cc = Render(*m.Tris, *m.Boundaries, 10, 5, at("b.png"), "#CCCCCC", 0, "");
  const Rendered black = Render(*m.Tris, *m.Boundaries, 10, 5, at("c.png"), "#000000", 0, "");
  ASSERT_EQ(grey.Image.Pix(), cc.Image.Pix());
  ASSERT_EQ(black.Image.Bounds(), grey.Image.Bounds());
  const auto& b = black.Image.Pix();
  for (size_t i = 0; i < b.size(); i += 4) {
    // The OR is zero only if all three channels are. Light multiplies the object's colour, so even
    // the highlight stays black.
    ASSERT_EQ(b[i] | b[i + 1] | b[i + 2], 0);
    // The colour must not change which pixels are covered.
    ASSERT_EQ(b[i + 3], grey.Image.Pix()[i + 3]);
  }
}

TEST(PreviewTrim, DrawingTouchingTheEdgesIsKeptWhole) {
  image::Image m(image::Model::NRGBA, image::Rect(0, 0, 8, 6));
  // Sets alpha and leaves the colour at zero, so trimming has to go by alpha.
  auto mark = [&](int x, int y) { m.Pix()[m.View().Offset(x, y) + 3] = 255; };
  const Trim none = trimImage(m);
  // A blank image gives an empty rectangle, which Crop refuses; the empty mesh case relies on
  // that.
  EXPECT_EQ(std::tie(none.X0, none.Y0, none.X1, none.Y1), std::make_tuple(0, 0, 0, 0));
  mark(3, 2);
  Trim t = trimImage(m);
  // One pixel at (3, 2) gives a right edge of 4 and a bottom edge of 3, both exclusive.
  EXPECT_EQ(std::tie(t.X0, t.Y0, t.X1, t.Y1), std::make_tuple(3, 2, 4, 3));
  mark(0, 0);
  mark(7, 5);
  t = trimImage(m);
  EXPECT_EQ(std::tie(t.X0, t.Y0, t.X1, t.Y1), std::make_tuple(0, 0, 8, 6));
  EXPECT_TRUE(pixelgrid::Crop(pixelgrid::New(8, 6), t.X0, t.Y0, t.X1, t.Y1));
}

TEST_F(PreviewFiles, EmptyMeshSavesNothing) {
  // Clears earlier messages, so the text found below must come from this render.
  mlog::ResetForTest();
  const tri::Tris empty;
  boundary::Boundaries box = boundary::New();
  const Rendered r = Render(empty, box, 20, 10, at("3d.png"), "", 0, "");
  EXPECT_TRUE(r.Image.Bounds().Empty());
  EXPECT_TRUE(r.Elevation.Elevs.empty());
  EXPECT_TRUE(files().empty());
  EXPECT_NE(mlog::Display().find("Save failed pixel crop failed: crop dimensions are not valid"),
            std::string::npos);
  // True means the render ended within its limit, not that a file was saved.
  EXPECT_TRUE(RenderWithTimeout(30, std::make_shared<tri::Tris>(), box, 20, 10, at("3d.png"), "", 0, ""));
  EXPECT_TRUE(files().empty());
}

TEST_F(PreviewFiles, SaveFailureIsLoggedAndLeavesNoFiles) {
  mlog::ResetForTest();
  mesh::Mesh m = boxMesh({0, 0, 0}, {10, 10, 10});
  // The folder "missing" is never created, so the files cannot be opened. The drawing is still
  // returned.
  const Rendered r = Render(*m.Tris, *m.Boundaries, 10, 5, at("missing/3d.png"), "", 0, "");
  EXPECT_FALSE(r.Image.Bounds().Empty());
  EXPECT_NE(mlog::Display().find("Save failed elevation save failed: open "), std::string::npos);
  EXPECT_TRUE(files().empty());
}

TEST_F(PreviewFiles, TimeOutReturnsFalseLeavesNoFileAndStopsOnlyItsOwnRender) {
  // Fine enough, at about 80,000 facets, that it cannot be finished within a limit of 0.
  mesh::Mesh ball = sphereMesh({0, 0, 10}, 10, 200, 400);
  mesh::Mesh cube = boxMesh({0, 0, 0}, {10, 10, 10});
  // Separate folders show which render a stray file came from.
  fs::create_directories(dir / "slow");
  fs::create_directories(dir / "other");
  // Written by the thread and read only after join, which orders the two accesses without a lock.
  bool other = false;
  std::thread t([&] {
    other = RenderWithTimeout(30, cube.Tris, *cube.Boundaries, 0, 0, at("other/3d.png"), "", 0, "");
  });
  std::shared_ptr<tri::Tris> tris = ball.Tris;
  const bool inTime = RenderWithTimeout(0, tris, *ball.Boundaries, 0, 0, at("slow/3d.png"), "", 0, "");
  // The checks before join do not return early: destroying a thread that is still joinable would
  // end the process.
  EXPECT_FALSE(inTime);
  // The render owns its triangles: the caller may drop them at once.
  tris.reset();
  // The mesh holds the second reference to the triangles, so it is dropped as well.
  ball = mesh::Mesh();
  EXPECT_TRUE(fs::is_empty(dir / "slow"));
  t.join();
  EXPECT_TRUE(other);
  EXPECT_TRUE(fs::exists(dir / "other/3d.png"));
  EXPECT_TRUE(fs::exists(dir / "other/3d.png.meta"));
  // The given-up render belongs to the process's tasks: once they are joined it has ended,
  // and it left nothing behind.
  StopProcessTasks();
  // Checked a second time because a render that was still running could have saved its files after
  // the first check.
  EXPECT_TRUE(fs::is_empty(dir / "slow"));
}

}  // namespace
}  // namespace tessivar::preview
