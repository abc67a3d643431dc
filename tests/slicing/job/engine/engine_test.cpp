#include "slicing/job/engine/engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <filesystem>
#include <thread>

#include "../../../common/temp_dir.hpp"
#include "../../cut/slice/models.hpp"
#include "../slicer/job_of.hpp"
#include "slicing/job/workers/workers.hpp"
#include "slicing/job/slicer/slicer.hpp"
#include "slicing/output/files/files.hpp"
#include "../../../common/temp_dir.hpp"

namespace tessivar::engine {
namespace {

namespace fs = std::filesystem;

// A job of a 100 x 100 screen of 0.1 mm pixels and 100 µm layers, the model's box centred.
std::shared_ptr<run::Job> NewJob(const machine::Configuration& cfg, const std::string& folder,
                                 const plate::PlateStruct& plate = plate::PlateStruct(),
                                 profile::Struct prof = profile::Struct(),
                                 const std::function<void(description::JobSpec&)>& set = {}) {
  return slicer::test::JobOf(cfg, folder, plate, std::move(prof), set);
}

machine::Configuration Screen100() {
  machine::Configuration cfg;
  cfg.ProjectorWidth = 100;
  cfg.ProjectorHeight = 100;
  cfg.XYRes = 100;
  return cfg;
}

struct Job {
  fs::path dir;
  std::shared_ptr<run::Job> o;
  std::shared_ptr<Engine> e;
  // The job writes into a folder of its own in the test's folder.
  Job(const fs::path& parent, const std::string& name, mesh::Mesh m,
      const std::function<void(description::JobSpec&)>& set = {})
      : dir(parent / name) {
    fs::create_directories(dir);
    profile::Struct prof;
    prof.Depth = 100;
    o = NewJob(Screen100(), dir.string(), plate::PlateStruct(), prof, set);
    e = *Engine::New(o, std::move(m));
  }
  ~Job() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  bool Has(int n) const { return fs::exists(dir / (std::to_string(n) + ".png")); }
};

class RenderEngine : public testing::TempDirTest {};

TEST_F(RenderEngine, StartLayerAndOneLayerCut) {
  workers::SetCores(3);
  Job j(dir, "start", slicetest::Box({-2, -2, 0}, {2, 2, 1}),
        [](description::JobSpec& s) { s.planning.start_layer = 5; });
  const auto [ok, n] = j.e->SliceFile("STL");
  j.e->Wait();
  EXPECT_TRUE(ok);
  EXPECT_EQ(n, 10);
  for (int l = 1; l <= 10; ++l) EXPECT_EQ(j.Has(l), l >= 5) << l;
  EXPECT_EQ(run::Newest().layer, 10);
  EXPECT_FALSE(j.o->Running());
  // A single layer without drawing: one 40 x 40 pixel square.
  const auto polys = j.e->Layer(3, 0.25f);
  ASSERT_EQ(polys.size(), 1u);
  EXPECT_NEAR(polys[0].Area, 1600, 1);
  EXPECT_FLOAT_EQ(j.e->MultiPassLoad(0).first, description::LayerToZ(*j.o->Planned(), 1));
  EXPECT_FLOAT_EQ(j.e->MultiPassLoad(0).second, 1);
}

TEST_F(RenderEngine, PauseHaltsTheLoopAndKillEndsIt) {
  workers::SetCores(2);
  Job j(dir, "pause", slicetest::Box({-2, -2, 0}, {2, 2, 1}));
  j.o->Pause();
  std::pair<bool, int64_t> r;
  std::thread t([&] { r = j.e->SliceFile("STL"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(run::Newest().layer, 0);
  EXPECT_TRUE(j.o->Running());
  j.o->Resume();
  t.join();
  j.e->Wait();
  EXPECT_TRUE(r.first);
  EXPECT_EQ(j.o->Snapshot().layer, 10);
  // A kill while paused ends the job: Kill returns once it stopped running.
  Job k(dir, "kill", slicetest::Box({-2, -2, 0}, {2, 2, 1}));
  k.o->Pause();
  std::thread u([&] { r = k.e->SliceFile("STL"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  k.o->Kill();
  u.join();
  k.e->Wait();
  EXPECT_FALSE(r.first);
  EXPECT_FALSE(k.Has(1));
}

TEST_F(RenderEngine, MissingBoxAndLayerOrder) {
  Job j(dir, "nobox", mesh::Mesh());
  EXPECT_EQ(j.e->SliceFile("STL"), (std::pair<bool, int64_t>{false, 0}));
  // Layers finish out of order on many places; the progress never goes down.
  workers::SetCores(8);
  Job k(dir, "order", slicetest::Sphere({0, 0, 2}, 2, 30, 48));
  std::atomic<bool> done{false};
  int64_t last = 0;
  bool monotonic = true;
  std::thread watch([&] {
    while (!done) {
      const int64_t now = run::Newest().layer;  // read under the progress lock
      monotonic &= now >= last;
      last = now;
    }
  });
  EXPECT_TRUE(k.e->SliceFile("STL").first);
  k.e->Wait();
  done = true;
  watch.join();
  EXPECT_TRUE(monotonic);
  EXPECT_EQ(k.o->Snapshot().layer, 40);
}

// The engine owns its layer workers: once the last handle is gone every layer task has ended
// and written its file, without waiting for the tasks first, and no place is left taken.
TEST_F(RenderEngine, DroppingTheEngineJoinsItsLayerTasks) {
  workers::SetCores(4);
  Job j(dir, "drop", slicetest::Sphere({0, 0, 2}, 2, 30, 48));
  EXPECT_TRUE(j.e->SliceFile("STL").first);
  j.e.reset();
  for (int l = 1; l <= 40; ++l) EXPECT_TRUE(j.Has(l)) << l;
  EXPECT_EQ(workers::Running(), 0);
}

// A pooled canvas is cleared only where its last layer drew: a large section, then a small
// one elsewhere on the same canvas (one place), must leave the small layers, and the
// mid-exposure copies, pixel for pixel as a job that never drew the large one writes them.
TEST_F(RenderEngine, PooledCanvasesKeepNothingOfTheirLastLayer) {
  workers::SetCores(1);
  std::vector<tri::Vertex> both = slicetest::Voxels(1, 1, 1, tri::Vertex{8, 8, 0.5f}, {-4, -4, 0}, [](int, int, int) { return true; });
  const std::vector<tri::Vertex> small = slicetest::Voxels(1, 1, 1, tri::Vertex{1, 1, 0.5f}, {-3.5f, -3.5f, 0.5f}, [](int, int, int) { return true; });
  both.insert(both.end(), small.begin(), small.end());
  const mesh::Mesh whole = slicetest::Finish(both), part = slicetest::Finish(small);
  for (auto dc : {machine::DisplayControllerMode::kRGBA, machine::DisplayControllerMode::kMonoRGBA})
    for (bool mid : {false, true}) {
      auto run = [&](const std::string& name, const mesh::Mesh& m) {
        const fs::path out = dir / name;
        fs::create_directories(out);
        machine::Configuration cfg;
        cfg.ProjectorWidth = 99;  // three printer pixels a stored pixel on the mono screen
        cfg.ProjectorHeight = 100;
        cfg.XYRes = 100;
        cfg.DisplayController = dc;
        profile::Struct prof;
        prof.Depth = 100;
        if (mid) {
          prof.ElephantMidExposure = 1;
          prof.SupportLayerNumber = 8;
        }
        // Both jobs place the screen by the whole model.
        mesh::Mesh placedByWhole = m;
        placedByWhole.Boundaries = whole.Boundaries;
        auto e = *Engine::New(NewJob(cfg, out.string(), plate::PlateStruct(), prof), std::move(placedByWhole));
        EXPECT_TRUE(e->SliceFile("STL").first);
        e->Wait();
        return out;
      };
      const std::string tag = std::to_string(int(dc)) + (mid ? "m" : "");
      const fs::path a = run("whole" + tag, whole), b = run("part" + tag, part);
      int compared = 0;
      for (int l = 6; l <= 10; ++l)
        for (const std::string suffix : {"", "-1"}) {
          const std::string f = std::to_string(l) + suffix + ".png";
          ASSERT_EQ(fs::exists(a / f), fs::exists(b / f)) << tag << " " << f;
          if (!fs::exists(a / f)) continue;
          auto pa = files::ReadPix((a / f).string()), pb = files::ReadPix((b / f).string());
          ASSERT_TRUE(pa && pb) << f;
          EXPECT_TRUE(pa->Bytes == pb->Bytes) << tag << " " << f;
          ++compared;
        }
      EXPECT_EQ(compared, mid ? 8 : 5) << tag;
      // The large section was drawn: the test would see what it left.
      auto first = files::ReadPix((a / "1.png").string());
      ASSERT_TRUE(first);
      EXPECT_NE(std::count(first->Bytes.begin(), first->Bytes.end(), 0), std::ptrdiff_t(first->Bytes.size())) << tag;
    }
}

// A plate record's layer count or a mesh kilometres tall sized per-layer tables of many GiB
// (the count was clamped to the int range, not refused): such jobs are refused instead.
TEST_F(RenderEngine, TooManyLayersAreRefused) {
  for (int64_t stored : {int64_t(INT32_MAX), int64_t(1) << 40}) {
    plate::PlateStruct p;
    p.LayersCount = stored;
    auto o = NewJob(Screen100(), dir.string(), p);
    // Nothing is sized by the count: not the options file's area rows, not the job's table.
    EXPECT_TRUE(slicer::OptionsFileOf(o->Description()).Area->Layers.empty()) << stored;
    auto e = Engine::New(o);
    ASSERT_FALSE(e) << stored;
    EXPECT_NE(e.error().Message().find("too many layers"), std::string::npos) << e.error().Message();
    EXPECT_FALSE(o->Area) << stored;
  }
  // Layers of 100 um on a mesh 1000 km tall.
  Job j(dir, "tall", slicetest::Box({-2, -2, 0}, {2, 2, 1e9f}));
  EXPECT_EQ(j.e->SliceFile("STL"), (std::pair<bool, int64_t>{false, 0}));
  j.e->Wait();
  EXPECT_FALSE(j.o->Running());
  EXPECT_FALSE(j.Has(1));
}

// Every worker draws into a canvas of the whole screen: one of 100000 x 100000 pixels asked
// for 40 GB per layer. Such a screen is refused before the job starts.
TEST_F(RenderEngine, HugeScreensAreRefused) {
  struct Case {
    int64_t w, h;
    bool ok;
  };
  for (const Case& c : {Case{100000, 100000, false}, Case{int64_t(1) << 40, 2, false},
                        Case{15360, 8640, true}, Case{-100000, 100000, true}}) {
    machine::Configuration cfg;
    cfg.ProjectorWidth = c.w;
    cfg.ProjectorHeight = c.h;
    cfg.XYRes = 100;
    auto e = Engine::New(NewJob(cfg, dir.string()));
    EXPECT_EQ(bool(e), c.ok) << c.w << " x " << c.h;
    if (!e) {
      EXPECT_NE(e.error().Message().find("screen too large"), std::string::npos);
    }
  }
}

// Each job has an area table of its own, made when its engine is, for its plate and folder
// with a row for each layer it was answered with; an earlier job's table, held by its handle
// and holding its records, keeps them.
class EngineArea : public testing::TempDirTest {};

TEST_F(EngineArea, EachJobHasATableOfItsOwn) {
  plate::PlateStruct p;
  p.PlateID = 4;
  p.LayersCount = 7;
  auto first = NewJob(Screen100(), file("first"), p);
  ASSERT_TRUE(Engine::New(first));
  ASSERT_TRUE(first->Area);
  ASSERT_TRUE(first->Area->Add(2, 1, 1, 1, 1, 0, 0, 1, 1));
  const std::vector<area::LayerInfo> written = first->Area->Layers;
  auto second = NewJob(Screen100(), file("second"), p);
  ASSERT_TRUE(Engine::New(second));
  ASSERT_TRUE(second->Area);
  EXPECT_NE(second->Area, first->Area);
  EXPECT_EQ(second->Area->Path(), file("second"));
  EXPECT_EQ(second->Area->PlateID, 4);
  EXPECT_FALSE(second->Area->Kill);
  EXPECT_EQ(second->Area->Layers, std::vector<area::LayerInfo>(7));
  EXPECT_EQ(first->Area->Path(), file("first"));
  EXPECT_EQ(first->Area->Layers, written);
}

TEST(WorkerPlaces, CoresAndPlaces) {
  workers::SetCores(0);
  EXPECT_EQ(workers::Cores(), 1);
  workers::SetCores(3);
  workers::Group g;
  EXPECT_EQ(g.WorkerAdd("3D", 2), 2);
  EXPECT_EQ(workers::Running(), 2);
  // Five places asked of three: the job gets what exists, all at once.
  workers::Group h;
  std::thread t([&] { EXPECT_EQ(h.WorkerAdd("3D", 5), 3); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(h.Tasks(), 0);  // still waiting for the places the first group holds
  g.WorkerRemove("3D", 2);
  t.join();
  EXPECT_EQ(workers::Running(), 3);
  EXPECT_TRUE(g.WaitFor(std::chrono::milliseconds(0)));   // g has no task left
  EXPECT_FALSE(h.WaitFor(std::chrono::milliseconds(10)));          // h still has one
  h.WorkerRemove("3D", 3);
  h.WorkerRemove("3D", 3);  // nothing left to give back
  EXPECT_EQ(workers::Running(), 0);
  EXPECT_TRUE(h.WaitFor(std::chrono::milliseconds(10)));
}

}  // namespace
}  // namespace tessivar::engine
