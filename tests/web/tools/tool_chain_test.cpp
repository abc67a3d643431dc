// The tool chain a user runs, over the whole editor API on 127.0.0.1: an STL file uploaded,
// repaired, oriented, given a support tree with a base plate, and the model with its supports
// and base plate sliced by the slicing job into layers whose first layers are lit under the
// supports.
#include <gtest/gtest.h>

#include <cmath>

#include "slicing/output/files/files.hpp"
#include "slicing/job/slicer/slicer.hpp"
#include "support/mesher/mesher.hpp"
#include "tool_fixture.hpp"

namespace tessivar::tools {
namespace {

namespace fs = std::filesystem;
using editor::EditorRoutes;
using editor::kPrefix;
using testing::File;
using testing::Message;
using testing::MeshBuffer;
using testing::StreamMeshes;
using testing::Value;
using testing::json;

class ToolChain : public testing::RouteTest {
 protected:
  void SetUp() override {
    RouteTest::SetUp();
    EditorRoutes(ls.s);
    ls.start();
    c = ls.client();
    c->set_read_timeout(120, 0);
  }
  // The one mesh of a mesh stream reply.
  std::string step(const std::string& path, httplib::MultipartFormDataItems form) {
    auto r = c->Post(std::string(kPrefix) + path, form);
    EXPECT_TRUE(r);
    if (!r) return {};
    EXPECT_EQ(r->status, 200) << path << ": " << r->body;
    EXPECT_EQ(StreamMeshes(r->body).size(), 1u) << path;
    return r->body;
  }
  testing::LiveServer ls;
  std::unique_ptr<httplib::Client> c;
};

// A layer image: whether the pixel under (x, y) mm is lit, and how many are at least half lit
// (the edges are anti-aliased).
struct Layer {
  files::Pix pix;
  description::Screen o;  // as the layers were drawn
  int bpp = 1;
  bool lit(float x, float y) const {
    const int px = int(std::floor(x / o.pixel_x_mm + o.origin_x_px));
    const int py = int(std::floor(o.origin_y_px - y / o.pixel_y_mm));
    if (px < 0 || py < 0 || px >= pix.Bounds.Dx() || py >= pix.Bounds.Dy()) return false;
    return pix.Bytes[size_t(py) * size_t(pix.Stride) + size_t(px) * size_t(bpp)] != 0;
  }
  int count() const {
    int n = 0;
    for (int y = 0; y < pix.Bounds.Dy(); ++y)
      for (int x = 0; x < pix.Bounds.Dx(); ++x) n += pix.Bytes[size_t(y) * size_t(pix.Stride) + size_t(x) * size_t(bpp)] >= 128;
    return n;
  }
};

Layer ReadLayer(const fs::path& folder, int n, const run::Job& o) {
  Layer l;
  auto p = files::ReadPix((folder / (std::to_string(n) + ".png")).string());
  EXPECT_TRUE(p) << n;
  if (p) l.pix = std::move(*p);
  l.o = o.Planned()->screen;
  const size_t area = size_t(std::max(1, l.pix.Bounds.Dx())) * size_t(std::max(1, l.pix.Bounds.Dy()));
  l.bpp = int(l.pix.Bytes.size() / area);
  return l;
}

TEST_F(ToolChain, UploadRepairOrientSupportAndSlice) {
  // A T on its stem, the bar's underside overhanging, saved as STL with one facet lost.
  std::vector<tri::Vertex> corners =
      testmodels::Voxels(8, 2, 6, 2, {-8, -2, 0}, [](int i, int, int k) { return k >= 4 || (i >= 3 && i <= 4); });
  const mesh::Mesh whole = testmodels::MakeMesh(corners);
  corners.resize(corners.size() - 3);
  const std::string stl = testmodels::MakeMesh(corners).STLBlob().value();

  const std::string uploaded = step("/parse/stl", {File("file", stl)});
  ASSERT_EQ(StreamMeshes(uploaded).at(0).Count(), whole.Count() - 1);
  const std::string repaired = step("/repair", {File("input", uploaded), Value("threshold", "100")});
  ASSERT_EQ(StreamMeshes(repaired).at(0).Count(), whole.Count());
  const std::string oriented =
      step("/orient", {File("input", repaired), Value("threshold", "45"), Value("suppdiam", "1")});

  // The web application puts the oriented model at the elevation before it asks for supports.
  constexpr float kElevation = 5;
  mesh::Mesh model = StreamMeshes(oriented).at(0);
  model.CalcBoundaries();
  model.ApplyMinZ(kElevation);
  const json cfg = {{"head_penetration_mm", 0.2}, {"head_front_radius_mm", 0.2}, {"head_back_radius_mm", 0.5},
                    {"head_width_mm", 1},         {"base_radius_mm", 1},         {"base_height_mm", 0.5},
                    {"object_elevation_mm", kElevation}, {"head_fallback_radius_mm", 0.2}, {"threshold", 45},
                    {"Overhang_angle", 45},       {"Min_dist", 3},               {"bracing", true},
                    {"isOrient", false},          {"b2b", false},                {"tree", true}};
  auto r = c->Post(std::string(kPrefix) + "/support/tree",
                   httplib::MultipartFormDataItems{File("input", MeshBuffer(model)), File("config", cfg.dump()),
                                                   File("points", "[]"), Value("baseplate", "true")});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  const json doc = json::parse(r->body);
  ASSERT_TRUE(doc["baseT"].is_array() && doc["baseT"].size() > 0) << r->body;

  // The meshes the web application builds: the model, a rod for each pillar that stands on the
  // plate, and the base plate.
  std::vector<mesh::Mesh> parts{model};
  std::vector<tri::Vertex> feet;
  for (const auto& p : doc["tree"]["pillars"]) {
    const float x = p["ep"]["X"], y = p["ep"]["Y"], z = p["ep"]["Z"], h = p["h"];
    if (z != 0) continue;
    auto rod = mesher::Cylinder(16, 0.5f, h, x, y, z);
    ASSERT_TRUE(rod);
    parts.push_back(rod->ToMesh());
    feet.push_back({x, y, z});
  }
  ASSERT_FALSE(feet.empty()) << r->body;
  std::vector<tri::Vertex> plateCorners;
  const auto& v = doc["baseV"];
  for (const auto& i : doc["baseT"]) {
    const auto& p = v.at(i.get<size_t>());
    plateCorners.push_back({p["X"].get<float>(), p["Y"].get<float>(), p["Z"].get<float>()});
  }
  parts.push_back(testmodels::MakeMesh(plateCorners));
  const mesh::Mesh merged = mesh::Merge(parts);

  // Sliced on a 40 x 40 mm screen of 0.1 mm pixels at 0.1 mm layers.
  machine::Configuration printer;
  printer.ProjectorWidth = 400;
  printer.ProjectorHeight = 400;
  printer.XYRes = 100;
  printer.PreviewWidth = 40;
  printer.PreviewHeight = 20;
  profile::Struct resin;
  resin.Depth = 100;
  const fs::path out = tmp / "zuvo-chain";
  fs::create_directories(out);
  description::JobSpec d = slicer::Describe(printer, out.string(), 0, slicer::IdentityFilter, plate::PlateStruct{}, resin);
  d.planning.type = "stl";
  auto o = run::NewJob(std::move(d));
  auto job = slicer::New();
  auto sliced = slicer::RemoteSliceMesh(*job, merged, o);
  ASSERT_TRUE(sliced) << sliced.error().Message();
  ASSERT_GT(o->Snapshot().layers, 60);

  // The base plate (0 to 0.5 mm) is lit under every pillar's foot, wider than the pillars; the
  // layers between the plate and the model hold the pillars alone.
  const Layer first = ReadLayer(out, 1, *o), plateTop = ReadLayer(out, 4, *o), mid = ReadLayer(out, 20, *o);
  for (const tri::Vertex& f : feet) {
    EXPECT_TRUE(first.lit(f.X, f.Y)) << f.X << " " << f.Y;
    EXPECT_TRUE(plateTop.lit(f.X, f.Y)) << f.X << " " << f.Y;
    EXPECT_TRUE(mid.lit(f.X, f.Y)) << f.X << " " << f.Y;
  }
  const double rodPixels = M_PI * 0.25 / (o->Description().screen.pixel_x_mm * o->Description().screen.pixel_y_mm);
  EXPECT_NEAR(mid.count(), rodPixels * double(feet.size()), 0.15 * rodPixels * double(feet.size()));
  EXPECT_GT(first.count(), 4 * mid.count());
  EXPECT_FALSE(first.lit(-19.5f, -19.5f));
}

}  // namespace
}  // namespace tessivar::tools
