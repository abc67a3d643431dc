#include "web/task/routes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "../../common/models.hpp"
#include "../../common/temp_dir.hpp"
#include "../web_test_util.hpp"
#include "slicing/job/slicer/slicer.hpp"
#include "web/editor/editor.hpp"
#include "web/editor/reply.hpp"

namespace tessivar::task {
namespace {

using nlohmann::json;

// The task routes over a registry of the test's own, with a clock the test moves, beside a
// long handler that checks for cancellation on the process's registry.
struct TaskServer {
  std::atomic<int64_t> now{1'700'000'000};
  Registry reg{[this] { return now.load(); }};
  testing::LiveServer ls;
  std::unique_ptr<httplib::Client> c;
  TaskServer() {
    server::Group g = ls.s.NewGroup(std::string(editor::kPrefix));
    Routes(g, reg);
    ls.start();
    c = ls.client();
  }
  httplib::Result get(const std::string& path) { return c->Get(std::string(editor::kPrefix) + path); }
};

TEST(TaskRoutes, ProgressCancelAndDetails) {
  TaskServer ts;
  // A fresh id answers 0 and has a record from then on.
  auto fresh = ts.get("/progress/fresh");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->status, 200);
  EXPECT_EQ(fresh->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(fresh->body, "0\n");
  ASSERT_TRUE(ts.reg.Find("fresh"));

  ts.reg.Progress("busy", 35);
  auto busy = ts.get("/progress/busy");
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->body, "35\n");
  auto details = ts.get("/progress/details/busy");
  ASSERT_TRUE(details);
  EXPECT_EQ(details->body, "{\"Percentage\":\"35\",\"Text\":\"\"}\n");
  auto pretty = ts.get("/progress/details/other?pretty");
  ASSERT_TRUE(pretty);
  EXPECT_EQ(pretty->body, "{\n  \"Percentage\": \"0\",\n  \"Text\": \"\"\n}\n");

  // The transfer speed of a record that counts bytes.
  Task upload;
  upload.ID = "upload";
  upload.ReadByte = 4 * 1024 * 1024;
  ts.reg.Insert(upload);
  ts.now += 2;
  auto speed = ts.get("/progress/details/upload");
  ASSERT_TRUE(speed);
  EXPECT_EQ(json::parse(speed->body).at("Text"), "2.00 MB/s");

  // Cancel: any id, also one that no request uses yet.
  EXPECT_FALSE(ts.reg.IsCanceled("later"));
  auto cancel = ts.get("/cancel/later");
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->status, 200);
  EXPECT_EQ(cancel->get_header_value("Content-Type"), "text/plain; charset=UTF-8");
  EXPECT_EQ(cancel->body, "Done");
  EXPECT_TRUE(ts.reg.IsCanceled("later"));
}

TEST(TaskRoutes, PollsOfUnusedIDsExpireWithTheRegistry) {
  TaskServer ts;
  for (int i = 0; i < 200; ++i) {
    auto r = ts.get("/progress/poll-" + std::to_string(i));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->body, "0\n");
  }
  EXPECT_EQ(ts.reg.Size(), 200u);
  // Polling again renews the record instead of adding one.
  ts.now += 1800;
  ASSERT_TRUE(ts.get("/progress/poll-7"));
  EXPECT_EQ(ts.reg.Size(), 200u);
  // An hour after their last poll, the periodic clean-up drops them.
  ts.now += 1801;
  ts.reg.Cleanup();
  EXPECT_EQ(ts.reg.Size(), 1u);
  EXPECT_TRUE(ts.reg.Find("poll-7"));
  ts.now += 1800;
  ts.reg.Cleanup();
  EXPECT_EQ(ts.reg.Size(), 0u);
}

class SliceProgress : public testing::TempDirTest {};

TEST_F(SliceProgress, FollowsTheNewestSlicingJobWithItsCORSHeader) {
  // A small job sliced to the end: 2 mm at 100 µm is 20 layers.
  machine::Configuration cfg;
  cfg.ProjectorWidth = 200;
  cfg.ProjectorHeight = 200;
  cfg.XYRes = 100;
  cfg.PreviewWidth = 40;
  cfg.PreviewHeight = 20;
  profile::Struct prof;
  prof.Depth = 100;
  description::JobSpec d = slicer::Describe(cfg, dir.string(), 0, slicer::IdentityFilter, plate::PlateStruct(), prof);
  d.planning.type = "stl";
  auto o = run::NewJob(std::move(d));
  const mesh::Mesh cube = testmodels::MakeMesh(
      testmodels::Voxels(1, 1, 1, 2.0f, {9, 9, 0}, [](int, int, int) { return true; }));
  auto h = slicer::New();
  auto sliced = slicer::RemoteSliceMesh(*h, cube, o);
  ASSERT_TRUE(sliced) << sliced.error().Message();

  TaskServer ts;
  auto r = ts.get("/printer/slice/progress");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(r->body,
            "{\"layerCount\":20,\"layerID\":20,\"percentage\":\"100\",\"plateID\":\"0\","
            "\"running\":\"0\",\"thicknesses\":null,\"url\":\"\"}\n");
}

}  // namespace
}  // namespace tessivar::task
