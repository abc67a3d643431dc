#include "slicing/job/slicer/slicer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <thread>

#include "../../cut/slice/models.hpp"
#include "core/base/task.hpp"
#include "core/compress/compress.hpp"
#include "records/host/host.hpp"
#include "records/unzip/unzip.hpp"
#include "slicing/job/workers/workers.hpp"
#include "slicing/output/files/files.hpp"
#include "slicing/job/progress/progress.hpp"
#include "job_of.hpp"
#include "../../../common/cancel_at.hpp"
#include "../../../common/temp_dir.hpp"
#include "../../../records/common/golden.hpp"
#include "../../../common/wait_until.hpp"

namespace tessivar::slicer {
namespace {

namespace fs = std::filesystem;

// A host with a chosen processor count and no memory figure.
class FakeHost : public host::Info {
 public:
  explicit FakeHost(int cpus) : cpus_(cpus) {}
  std::string Build() override { return ""; }
  std::string DeviceID() override { return ""; }
  std::string OutboundIP() override { return ""; }
  std::vector<std::string> IPs() override { return {}; }
  std::string Hostname() override { return "test"; }
  int LogicalCPUs() override { return cpus_; }
  int64_t MemoryTotalMiB() override { return 0; }

 private:
  int cpus_;
};

// An output folder in the test's folder, removed when it goes.
struct Folder {
  fs::path dir;
  Folder(const fs::path& parent, const std::string& name) : dir(parent / name) {
    fs::create_directories(dir);
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// A 200 x 200 RGBA printer with 0.1 mm pixels, 100 µm layers, white on black.
struct Printer {
  machine::Configuration cfg;
  profile::Struct prof;
  plate::PlateStruct plate;
  Printer() {
    cfg.ProjectorWidth = 200;
    cfg.ProjectorHeight = 200;
    cfg.XYRes = 100;
    cfg.PreviewWidth = 40;
    cfg.PreviewHeight = 20;
    prof.Depth = 100;
  }
  // A job into out, its description changed by set first.
  std::shared_ptr<run::Job> Make(const std::string& out, const std::function<void(description::JobSpec&)>& set = {}) const {
    return test::JobOf(cfg, out, plate, prof, set);
  }
};

struct JobResult {
  bool ok = false;
  std::string error;
  std::shared_ptr<run::Job> o;
  plate::PlateStruct plate;
};

// Runs the job in a task of its own and waits at most limit for it.
JobResult RunJob(const mesh::Mesh& m, std::shared_ptr<run::Job> o,
              std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto res = std::make_shared<JobResult>();
  res->o = o;
  auto done = std::make_shared<WaitGroup>();
  done->Add();
  Go([m, o, res, done] {
    auto h = New();
    auto r = RemoteSliceMesh(*h, m, o);
    if (r) {
      res->ok = true;
      res->plate = *r;
    } else {
      res->error = r.error().Message();
    }
    done->Done();
  });
  if (!done->WaitFor(limit)) {
    ADD_FAILURE() << "the job did not end in time";
    std::abort();  // a hung job cannot be recovered from inside the test
  }
  return *res;
}

struct Lit {
  int w = 0, h = 0;
  std::vector<uint8_t> on;  // 1 where the pixel is fully lit
  std::vector<uint8_t> any;  // 1 where it is not black
};

Lit ReadLayer(const fs::path& p) {
  auto pix = files::ReadPix(p.string());
  EXPECT_TRUE(pix) << p;
  Lit l;
  if (!pix) return l;
  l.w = pix->Bounds.Dx();
  l.h = pix->Bounds.Dy();
  const int bpp = int(pix->Bytes.size() / (size_t(l.w) * l.h));
  l.on.resize(size_t(l.w) * l.h);
  l.any.resize(size_t(l.w) * l.h);
  for (int y = 0; y < l.h; ++y)
    for (int x = 0; x < l.w; ++x) {
      const uint8_t v = pix->Bytes[size_t(y) * pix->Stride + size_t(x) * bpp];
      l.on[size_t(y) * l.w + x] = v == 255;
      l.any[size_t(y) * l.w + x] = v != 0;
    }
  return l;
}

// inside(x, y) in mm gives the signed distance to the cross-section's outline (positive
// inside). Every pixel whose centre lies more than a pixel inside must be lit, every pixel
// more than a pixel outside dark.
void ExpectSection(const Lit& l, const run::Job& job,
                   const std::function<double(double, double)>& inside, const std::string& what) {
  const description::Screen o = job.Planned()->screen;
  const double px = o.pixel_x_mm;
  int wrong = 0;
  for (int y = 0; y < l.h; ++y)
    for (int x = 0; x < l.w; ++x) {
      const double mx = (x + 0.5 - o.origin_x_px) * o.pixel_x_mm;
      const double my = (o.origin_y_px - (y + 0.5)) * o.pixel_y_mm;
      const double d = inside(mx, my);
      const size_t i = size_t(y) * l.w + x;
      if (d > px && !l.on[i]) ++wrong;
      if (d < -px && l.any[i]) ++wrong;
    }
  EXPECT_EQ(wrong, 0) << what;
}

std::vector<float> LayerHeights(const run::Job& o) {
  std::vector<float> z;
  const auto d = o.Planned();
  for (int64_t n = 1; n <= o.Snapshot().layers; ++n) z.push_back(description::LayerToZ(*d, n));
  return z;
}

int CountLayerFiles(const fs::path& dir) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string stem = e.path().stem().string();
    if (e.path().extension() == ".png" && !stem.empty() &&
        stem.find_first_not_of("0123456789") == std::string::npos)
      ++n;
  }
  return n;
}

class SlicingJob : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    host::Install(std::make_shared<FakeHost>(4));
  }
  void TearDown() override {
    host::Install(nullptr);
    TempDirTest::TearDown();
  }
};

double Box2D(double x, double y, double x0, double y0, double x1, double y1) {
  return std::min(std::min(x - x0, x1 - x), std::min(y - y0, y1 - y));
}

TEST_F(SlicingJob, CubeAtFixedHeights) {
  Folder f(dir, "cube");
  Printer s;
  const auto cube = slicetest::Box({-4, -4, 0}, {4, 4, 4});
  auto r = RunJob(cube, s.Make(f.dir.string()));
  ASSERT_TRUE(r.ok) << r.error;
  const auto& o = *r.o;
  EXPECT_EQ(o.Snapshot().layers, 40);
  EXPECT_EQ(CountLayerFiles(f.dir), 40);
  const auto z = LayerHeights(o);
  for (size_t i = 0; i < z.size(); ++i) EXPECT_NEAR(z[i], 0.05 + 0.1 * double(i), 1e-5);
  for (int n : {1, 20, 40}) {
    ExpectSection(ReadLayer(f.dir / (std::to_string(n) + ".png")), o,
                  [](double x, double y) { return Box2D(x, y, -4, -4, 4, 4); },
                  "layer " + std::to_string(n));
  }
  // The plate record and the area statistics.
  EXPECT_TRUE(fs::exists(f.dir / "plate.json"));
  std::ifstream in(f.dir / "info.json");
  std::stringstream text;
  text << in.rdbuf();
  const auto info = json::Json::parse(text.str());
  ASSERT_TRUE(info.is_array());
  ASSERT_EQ(info.size(), 40u);
  EXPECT_NEAR(info[0]["TotalSolidArea"].get<double>(), 64, 0.5);
  EXPECT_EQ(r.plate.LayersCount, 40);
  EXPECT_TRUE(r.plate.Processed);
  EXPECT_FALSE(r.plate.IsFaulty);
  EXPECT_TRUE(fs::exists(f.dir / "3d.png"));
}

TEST_F(SlicingJob, SphereAndRingMatchTheirCrossSections) {
  Printer s;
  {
    Folder f(dir, "sphere");
    const double R = 4;
    const auto sphere = slicetest::Sphere({0, 0, 4}, float(R), 60, 96);
    auto r = RunJob(sphere, s.Make(f.dir.string()));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.o->Snapshot().layers, 80);
    const auto z = LayerHeights(*r.o);
    for (int n : {3, 20, 40, 61, 78}) {
      const double h = z[size_t(n - 1)] - R;
      // The faceted sphere lies between its inscribed and circumscribed circles: allow the
      // facet depth on top of the pixel.
      const double rr = std::sqrt(std::max(0.0, R * R - h * h));
      const double facet = R * (1 - std::cos(M_PI / 60));
      ExpectSection(ReadLayer(f.dir / (std::to_string(n) + ".png")), *r.o,
                    [&](double x, double y) {
                      const double d = rr - std::hypot(x, y);
                      return std::fabs(d) < facet + 0.02 ? 0.0 : d;
                    },
                    "sphere layer " + std::to_string(n));
    }
  }
  {
    Folder f(dir, "ring");
    const auto ring = slicetest::Ring(2.5f, 2, {-3.75f, -3.75f, 0});
    auto r = RunJob(ring, s.Make(f.dir.string()));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.o->Snapshot().layers, 20);
    for (int n : {1, 10, 20}) {
      ExpectSection(ReadLayer(f.dir / (std::to_string(n) + ".png")), *r.o,
                    [](double x, double y) {
                      return std::min(Box2D(x, y, -3.75, -3.75, 3.75, 3.75),
                                      -Box2D(x, y, -1.25, -1.25, 1.25, 1.25));
                    },
                    "ring layer " + std::to_string(n));
    }
  }
}

TEST_F(SlicingJob, MultiThicknessAndAdaptiveHeights) {
  Printer s;
  const auto cube = slicetest::Box({-4, -4, 0}, {4, 4, 4});
  {
    Folder f(dir, "multi");
    s.plate.MultiThickness = "1:50,10:200";
    auto o = s.Make(f.dir.string());
    auto r = RunJob(cube, o);
    s.plate.MultiThickness.clear();
    ASSERT_TRUE(r.ok) << r.error;
    // 50 µm while the bottom is at most 1 mm, then 200 µm up to the top.
    std::vector<float> want;
    float rel = 0;
    while (rel <= 1) want.push_back(rel += 0.05f);
    while (rel <= 4) want.push_back(rel += 0.2f);
    EXPECT_EQ(r.o->Planned()->layers.heights_mm, want);
    EXPECT_EQ(r.o->Snapshot().layers, int64_t(want.size()));
    EXPECT_EQ(CountLayerFiles(f.dir), int(want.size()));
    EXPECT_EQ(r.plate.DynamicThickness, want);
    ExpectSection(ReadLayer(f.dir / "30.png"), *r.o,
                  [](double x, double y) { return Box2D(x, y, -4, -4, 4, 4); }, "band layer");
  }
  {
    Folder f(dir, "adaptive");
    s.prof.AdaptSlicing = 1;
    s.prof.AdaptSlicingMin = 50;
    s.prof.AdaptSlicingMax = 150;
    const double R = 4;
    const auto sphere = slicetest::Sphere({0, 0, 4}, float(R), 40, 64);
    auto r = RunJob(sphere, s.Make(f.dir.string()));
    s.prof.AdaptSlicing = 0;
    ASSERT_TRUE(r.ok) << r.error;
    const auto planned = r.o->Planned();
    const auto& l = planned->layers.heights_mm;
    ASSERT_GT(l.size(), 20u);
    EXPECT_EQ(r.o->Snapshot().layers, int64_t(l.size()));
    EXPECT_EQ(CountLayerFiles(f.dir), int(l.size()));
    for (size_t i = 1; i < l.size(); ++i) EXPECT_GT(l[i], l[i - 1]);
    EXPECT_GE(l.back(), 4 - 0.15f);
    // Layer n is cut at the top of its planned layer.
    const auto z = LayerHeights(*r.o);
    for (size_t i = 0; i < l.size(); ++i) EXPECT_FLOAT_EQ(z[i], l[i]);
  }
}

// The mono layout: three printer pixels in each stored pixel's R, G and B.
TEST_F(SlicingJob, MonoLayoutHoldsThePrinterPixels) {
  Folder f(dir, "mono");
  Printer s;
  s.cfg.ProjectorWidth = 210;
  s.cfg.DisplayController = machine::DisplayControllerMode::kMonoRGBA;
  auto r = RunJob(slicetest::Box({-4, -4, 0}, {4, 4, 1}), s.Make(f.dir.string()));
  ASSERT_TRUE(r.ok) << r.error;
  auto pix = files::ReadPix((f.dir / "5.png").string());
  ASSERT_TRUE(pix);
  EXPECT_EQ(pix->Bounds.Dx(), 70);
  EXPECT_EQ(pix->Bounds.Dy(), 200);
  const int bpp = int(pix->Bytes.size() / (size_t(pix->Bounds.Dx()) * pix->Bounds.Dy()));
  int lit = 0;
  for (int y = 0; y < pix->Bounds.Dy(); ++y)
    for (int x = 0; x < pix->Bounds.Dx(); ++x)
      for (int c = 0; c < 3; ++c) lit += pix->Bytes[size_t(y) * pix->Stride + size_t(x) * bpp + c] == 255;
  // 8 x 8 mm at 0.1 mm: 80 x 80 printer pixels, give or take the outline.
  EXPECT_NEAR(lit, 6400, 4 * 80);
}

// The three models under band and adaptive plans: every planned layer exists and the images
// at sampled layers hold the cross-section at that layer's height.
TEST_F(SlicingJob, PlannedHeightsOnEveryModel) {
  struct Model {
    std::string name;
    mesh::Mesh m;
    std::function<double(double, double, double)> inside;  // (x, y, z)
  };
  const double R = 3;
  const double facet = R * (1 - std::cos(M_PI / 40)) + 0.02;
  std::vector<Model> models = {
      {"cube", slicetest::Box({-3, -3, 0}, {3, 3, 3}),
       [](double x, double y, double) { return Box2D(x, y, -3, -3, 3, 3); }},
      {"sphere", slicetest::Sphere({0, 0, 3}, float(R), 40, 64),
       [&](double x, double y, double z) {
         const double rr = std::sqrt(std::max(0.0, R * R - (z - R) * (z - R)));
         const double d = rr - std::hypot(x, y);
         return std::fabs(d) < facet ? 0.0 : d;
       }},
      {"ring", slicetest::Ring(2, 3, {-3, -3, 0}),
       [](double x, double y, double) {
         return std::min(Box2D(x, y, -3, -3, 3, 3), -Box2D(x, y, -1, -1, 1, 1));
       }},
  };
  for (const auto& model : models) {
    for (int adaptive = 0; adaptive < 2; ++adaptive) {
      Printer s;
      if (adaptive) {
        s.prof.AdaptSlicing = 1;
        s.prof.AdaptSlicingMin = 50;
        s.prof.AdaptSlicingMax = 200;
      } else {
        s.plate.MultiThickness = "0.5:50,2:100,10:200";
      }
      const std::string what = model.name + (adaptive ? " adaptive" : " bands");
      Folder f(dir, model.name + std::to_string(adaptive));
      auto r = RunJob(model.m, s.Make(f.dir.string()));
      ASSERT_TRUE(r.ok) << what << ": " << r.error;
      const auto planned = r.o->Planned();
      const auto& l = planned->layers.heights_mm;
      ASSERT_FALSE(l.empty()) << what;
      if (!adaptive) {
        std::vector<float> want;
        float rel = 0;
        while (rel <= 0.5f) want.push_back(rel += 0.05f);
        while (rel <= 2) want.push_back(rel += 0.1f);
        while (rel <= model.m.Boundaries->ZMax) want.push_back(rel += 0.2f);
        EXPECT_EQ(l, want) << what;
      }
      for (size_t i = 1; i < l.size(); ++i) EXPECT_GT(l[i], l[i - 1]) << what;
      EXPECT_GE(l.back(), model.m.Boundaries->ZMax - 0.2f) << what;
      EXPECT_EQ(r.o->Snapshot().layers, int64_t(l.size())) << what;
      EXPECT_EQ(CountLayerFiles(f.dir), int(l.size())) << what;
      const int n = int(l.size());
      for (int k : {1, n / 3, n / 2, n - 1}) {
        const double z = description::LayerToZ(*planned, k);
        EXPECT_FLOAT_EQ(float(z), l[size_t(k - 1)]) << what;
        ExpectSection(ReadLayer(f.dir / (std::to_string(k) + ".png")), *r.o,
                      [&](double x, double y) { return model.inside(x, y, z); },
                      what + " layer " + std::to_string(k));
      }
    }
  }
}

// Every layer file of two folders, byte for byte.
void ExpectSameLayers(const fs::path& a, const fs::path& b, int layers) {
  for (int n = 1; n <= layers; ++n) {
    auto read = [&](const fs::path& d) {
      std::ifstream in(d / (std::to_string(n) + ".png"), std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string x = read(a), y = read(b);
    EXPECT_FALSE(x.empty());
    EXPECT_TRUE(x == y) << "layer " << n;
  }
}

TEST_F(SlicingJob, OneAndManyThreadsGiveIdenticalImages) {
  Printer s;
  s.prof.AntiAlias3D = 1;  // the cross-layer hand-over decides what each image holds
  const auto sphere = slicetest::Sphere({0, 0, 3}, 3, 40, 64);
  Folder one(dir, "one");
  host::Install(std::make_shared<FakeHost>(1));
  auto a = RunJob(sphere, s.Make(one.dir.string()));
  ASSERT_TRUE(a.ok);
  ASSERT_EQ(a.o->Snapshot().layers, 60);
  for (int cpus : {8, 15}) {
    SCOPED_TRACE(cpus);
    Folder many(dir, "many" + std::to_string(cpus));
    host::Install(std::make_shared<FakeHost>(cpus));
    auto b = RunJob(sphere, s.Make(many.dir.string()));
    ASSERT_TRUE(b.ok);
    ExpectSameLayers(one.dir, many.dir, 60);
  }
  // The hand-over really added ramps somewhere (grey levels between dark and lit).
  bool grey = false;
  for (int n = 1; n <= 60 && !grey; ++n) {
    const Lit l = ReadLayer(one.dir / (std::to_string(n) + ".png"));
    for (size_t i = 0; i < l.on.size(); ++i) grey |= l.any[i] && !l.on[i];
  }
  EXPECT_TRUE(grey);
}

// The hand-over cases that could wait for ever, each under a time limit.
TEST_F(SlicingJob, HandOverNeverHangs) {
  Printer s;
  s.prof.AntiAlias3D = 1;
  const auto cube = slicetest::Box({-4, -4, 0}, {4, 4, 3});
  for (int cpus : {1, 2}) {
    host::Install(std::make_shared<FakeHost>(cpus));
    Folder f(dir, "cores" + std::to_string(cpus));
    auto r = RunJob(cube, s.Make(f.dir.string()), std::chrono::seconds(30));
    EXPECT_TRUE(r.ok) << cpus;
    EXPECT_EQ(CountLayerFiles(f.dir), 30) << cpus;
  }
  // Two anti-aliased jobs at once on two places.
  host::Install(std::make_shared<FakeHost>(2));
  Folder f1(dir, "twin1"), f2(dir, "twin2");
  JobResult r1, r2;
  std::thread t([&] { r1 = RunJob(cube, s.Make(f1.dir.string()), std::chrono::seconds(30)); });
  r2 = RunJob(cube, s.Make(f2.dir.string()), std::chrono::seconds(30));
  t.join();
  EXPECT_TRUE(r1.ok && r2.ok);
  ExpectSameLayers(f1.dir, f2.dir, 30);
  EXPECT_EQ(workers::Running(), 0);
}

TEST_F(SlicingJob, CancelMidJobStopsEveryTask) {
  Printer s;
  s.prof.AntiAlias3D = 1;  // cancel while layers wait in the hand-over
  host::Install(std::make_shared<FakeHost>(2));
  const auto sphere = slicetest::Sphere({0, 0, 6}, 6, 40, 64);
  Folder f(dir, "cancel");
  // The job's task is cancelled by its id on the job's fifth progress report, with later
  // layers in flight.
  const std::string id = tessivar::testing::UniqueTaskID("slice");
  tessivar::testing::CancelAt cancel(id, tessivar::testing::CancelAt::Report{5});
  auto o = std::make_shared<run::Job>(s.Make(f.dir.string())->DescriptionPtr(), id, cancel.Ctl());
  auto r = RunJob(sphere, o, std::chrono::seconds(30));
  ASSERT_TRUE(cancel.Cancelled());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "source file does not get processed");
  EXPECT_TRUE(o->Ctl().Cancelled());
  EXPECT_TRUE(o->Stopped());
  EXPECT_TRUE(o->Area->Kill);
  EXPECT_LT(o->Snapshot().layers, 120);  // the layer at which it stopped
  EXPECT_FALSE(fs::exists(f.dir / "plate.json"));
  EXPECT_FALSE(o->Running());
  EXPECT_EQ(workers::Running(), 0);
}

TEST_F(SlicingJob, CancellingOneJobLeavesTheOtherWhole) {
  Printer s;
  s.prof.AntiAlias3D = 1;
  host::Install(std::make_shared<FakeHost>(3));
  const auto sphere = slicetest::Sphere({0, 0, 5}, 5, 40, 64);
  Folder fa(dir, "victim"), fb(dir, "bystander");
  auto a = s.Make(fa.dir.string());
  auto b = s.Make(fb.dir.string());
  JobResult rb;
  std::thread other([&] { rb = RunJob(sphere, b, std::chrono::seconds(30)); });
  std::thread killer([&] {
    // Stop the first job once its first layer is out, with later layers in flight.
    EXPECT_TRUE(tessivar::testing::WaitUntil([&] { return fs::exists(fa.dir / "1.png"); }));
    a->Pause();
    a->Kill();
  });
  auto ra = RunJob(sphere, a, std::chrono::seconds(30));
  killer.join();
  other.join();
  EXPECT_FALSE(ra.ok);
  ASSERT_TRUE(rb.ok) << rb.error;
  EXPECT_EQ(CountLayerFiles(fb.dir), 100);
  EXPECT_TRUE(fs::exists(fb.dir / "plate.json"));
  EXPECT_EQ(workers::Running(), 0);
}

TEST_F(SlicingJob, ArchiveExportHoldsEachMemberOnce) {
  Printer s;
  Folder f(dir, "archive");
  const auto archive = [&](const std::string& name) {
    return [path = (f.dir / name).string()](description::JobSpec& d) {
      d.output.type = machine::LayerExport::kArchive;
      d.output.archive = path;
    };
  };
  auto o = s.Make(f.dir.string(), archive("job.zip"));
  auto r = RunJob(slicetest::Box({-2, -2, 0}, {2, 2, 1}), o);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(o->Archive);  // closed
  std::ifstream in(o->Description().output.archive, std::ios::binary);
  const std::string zip(std::istreambuf_iterator<char>(in), {});
  auto count = [&](const std::string& name) {
    // Central directory entries: the name follows a 46-byte header starting "PK\1\2".
    int n = 0;
    for (size_t at = zip.find("PK\x01\x02"); at != std::string::npos; at = zip.find("PK\x01\x02", at + 4)) {
      const size_t len = uint8_t(zip[at + 28]) | size_t(uint8_t(zip[at + 29])) << 8;
      n += zip.compare(at + 46, len, name) == 0 && len == name.size();
    }
    return n;
  };
  EXPECT_EQ(count("3d.png"), 1);
  EXPECT_EQ(count("3d.png.meta"), 1);
  EXPECT_EQ(count("options.json"), 1);
  EXPECT_EQ(count("1"), 1);
  EXPECT_EQ(count("10"), 1);
  // A job that cannot run still closes its archive.
  auto bad = s.Make(f.dir.string(), archive("bad.zip"));
  auto e = RunJob(mesh::Mesh(), bad);
  EXPECT_FALSE(e.ok);
  EXPECT_FALSE(bad->Archive);
}

// An archive whose options record cannot be written holds no job: the job ends failed with the
// cause, as a layer that could not be written does. (A recorded value JSON cannot hold makes
// the member fail; the layers never read it.)
TEST_F(SlicingJob, ArchiveWithoutItsOptionsRecordFailsTheJob) {
  Printer s;
  Folder f(dir, "no-options");
  auto o = s.Make(f.dir.string(), [path = (f.dir / "job.zip").string()](description::JobSpec& d) {
    d.output.type = machine::LayerExport::kArchive;
    d.output.archive = path;
    d.recorded.support_depth_um = std::numeric_limits<float>::quiet_NaN();
  });
  auto r = RunJob(slicetest::Box({-2, -2, 0}, {2, 2, 1}), o);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "could not write the job's files: options.json: json: unsupported value: NaN or infinity");
  EXPECT_FALSE(fs::exists(f.dir / "plate.json"));
  EXPECT_FALSE(o->Archive);  // closed all the same
  EXPECT_FALSE(compress::ContainsFile(o->Description().output.archive, "options.json"));
}

// The options record a job stores in its archive keeps its form byte for byte: keys, order,
// number texts, nulls and the trailing line feed. The job folder's path is replaced by "<job>".
TEST_F(SlicingJob, ArchiveOptionsRecordKeepsItsForm) {
  struct Case {
    const char* golden;
    std::function<void(Printer&)> setUp;
    mesh::Mesh model;
  };
  const Case cases[] = {
      {"job_options_plain.json", [](Printer&) {}, slicetest::Box({-2, -2, 0}, {2, 2, 1})},
      {"job_options_planned.json",
       [](Printer& s) {
         s.cfg.ProjectorWidth = 210;
         s.cfg.DisplayController = machine::DisplayControllerMode::kMonoRGBA;
         s.cfg.ImageMirror = machine::ImageMirrorMode::kX;
         s.cfg.BarrelFactor = 0.25;
         s.cfg.LightOutputFormula = "x*0.9";
         s.plate.MultiThickness = "0.3:50,10:100";
         s.plate.ImageRotate = 2;
         s.plate.Offset = 0.1f;
         s.prof.FillColor = "#c0c0c0";
         s.prof.ElephantType = profile::DimmingMode::kAll;
         s.prof.ElephantAmount = 40;
         s.prof.ElephantBorder = 0.3f;
         s.prof.ElephantThickness = 0.2f;
         s.prof.DimAmount = 12.5;
         s.prof.DimBorder = 0.15f;
         s.prof.MultiCureGap = 3;
         s.prof.SupportLayerNumber = 3;
       },
       slicetest::Box({-3, -1.5f, 0}, {2.5f, 1.5f, 0.6f})},
  };
  for (const Case& c : cases) {
    Printer s;
    c.setUp(s);
    Folder f(dir, "record");
    auto o = s.Make(f.dir.string(), [path = (f.dir / "job.zip").string()](description::JobSpec& d) {
      d.output.type = machine::LayerExport::kArchive;
      d.output.archive = path;
    });
    auto r = RunJob(c.model, o);
    ASSERT_TRUE(r.ok) << c.golden << ": " << r.error;
    auto zip = unzip::Archive::Open(o->Description().output.archive);
    ASSERT_TRUE(zip) << c.golden;
    std::string text;
    for (const unzip::Member& m : zip->Members())
      if (m.Name == "options.json") {
        auto read = zip->ReadAll(m, 1 << 20);
        ASSERT_TRUE(read) << c.golden;
        text = *read;
      }
    ASSERT_FALSE(text.empty()) << c.golden;
    const std::string folder = f.dir.string();
    for (size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at))
      text.replace(at, folder.size(), "<job>");
    testing::ExpectGolden(c.golden, text);
  }
}

TEST_F(SlicingJob, OptionsFromTheRecords) {
  Printer s;
  s.cfg.XYRes = 0;
  s.prof.Depth = 0;
  s.plate.ImageRotate = 2;
  s.prof.ImageRotate = 3;
  s.plate.MaskEffect = 100;
  const auto job = s.Make("/nonexistent");
  const description::JobSpec& o = job->Description();
  EXPECT_DOUBLE_EQ(o.screen.pixel_x_um, 100);
  EXPECT_DOUBLE_EQ(o.layers.thickness_um, 100);
  EXPECT_DOUBLE_EQ(o.screen.pixel_x_mm, 0.1);
  EXPECT_EQ(o.screen.rotation, 1);
  EXPECT_TRUE(o.mask.Empty());
  s.plate.ImageRotate = 0;
  EXPECT_EQ(s.Make("/nonexistent")->Description().screen.rotation, 3);
}

// The job reports its layers through its control, as every long stage does: rising, ending at
// the job's count.
TEST_F(SlicingJob, ProgressReachesTheJobsControl) {
  Folder f(dir, "control");
  Printer s;
  std::vector<std::pair<int64_t, int64_t>> heard;  // the control serialises its hook's calls
  Control::Hooks h;
  h.progress = [&](int64_t done, int64_t total) { heard.push_back({done, total}); };
  auto job = std::make_shared<run::Job>(s.Make(f.dir.string())->DescriptionPtr(), "", Control(h));
  host::Install(std::make_shared<FakeHost>(4));
  auto r = RunJob(slicetest::Box({-1, -1, 0}, {1, 1, 2}), job);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_FALSE(heard.empty());
  for (size_t i = 1; i < heard.size(); ++i) EXPECT_GT(heard[i].first, heard[i - 1].first) << i;
  EXPECT_EQ(heard.back(), (std::pair<int64_t, int64_t>{20, 20}));
}

// A job stopped once its last layer was handed out, while that layer is still being finished,
// did not end whole: it ends failed, its area table marked stopped.
TEST_F(SlicingJob, StopAfterTheLastLayerWasHandedOutFailsTheJob) {
  Folder f(dir, "late-stop");
  Printer s;
  std::shared_ptr<run::Job> job;
  Control::Hooks h;
  h.progress = [&job](int64_t done, int64_t total) {
    if (done >= total) job->Stop();
  };
  job = std::make_shared<run::Job>(s.Make(f.dir.string())->DescriptionPtr(), "", Control(h));
  host::Install(std::make_shared<FakeHost>(4));
  auto r = RunJob(slicetest::Box({-1, -1, 0}, {1, 1, 2}), job);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "source file does not get processed");
  EXPECT_TRUE(job->Stopped());
  ASSERT_TRUE(job->Area);
  EXPECT_TRUE(job->Area->Kill);
  EXPECT_FALSE(fs::exists(f.dir / "plate.json"));
}

TEST_F(SlicingJob, ProgressMap) {
  Folder f(dir, "progress");
  Printer s;
  auto r = RunJob(slicetest::Box({-1, -1, 0}, {1, 1, 2}), s.Make(f.dir.string()));
  ASSERT_TRUE(r.ok);
  SliceStruct idle;
  auto j = idle.Info();
  EXPECT_EQ(j["layerID"], 20);
  EXPECT_EQ(j["layerCount"], 20);
  EXPECT_EQ(j["percentage"], "100");
  EXPECT_TRUE(j["thicknesses"].is_null());
  auto m = progress::Monitor().Info();
  EXPECT_EQ(m["url"], "");
  EXPECT_EQ(m["plateID"], "0");
  // Percentages of a multi-object job.
  r.o->Update([](run::Progress& p) {
    p.layer = 50;
    p.layers = 200;
  });
  EXPECT_EQ(idle.Info()["percentage"], "25");
  r.o->Update([](run::Progress& p) {
    p.objects = 2;
    p.object = 1;
  });
  EXPECT_EQ(idle.Info()["percentage"], "62");
}

}  // namespace
}  // namespace tessivar::slicer
