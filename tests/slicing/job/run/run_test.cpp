#include "slicing/job/run/run.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "records/task/task.hpp"
#include "../../../common/wait_until.hpp"

namespace tessivar::run {
namespace {

std::shared_ptr<const description::JobSpec> Plain() { return std::make_shared<const description::JobSpec>(); }

TEST(RunJob, KillPauseAndFaulty) {
  using namespace std::chrono_literals;
  Job o(Plain());
  o.Kill();  // not running: returns at once
  EXPECT_TRUE(o.Stopped());
  EXPECT_TRUE(o.Ctl().Cancelled());
  o.Pause();
  EXPECT_TRUE(o.Ctl().Paused());
  std::thread resumer([&] {
    std::this_thread::sleep_for(5ms);
    o.Resume();
  });
  task::Await([&] { return !o.Ctl().Paused(); });
  resumer.join();

  // A job given a task id is cancelled with that task, and is not killed by it.
  Job byTask(Plain(), "run-flags-task", task::ControlFor("run-flags-task"));
  EXPECT_EQ(byTask.TaskID(), "run-flags-task");
  EXPECT_EQ(byTask.Snapshot().task_id, "run-flags-task");
  EXPECT_FALSE(byTask.Ctl().Cancelled());
  task::Cancel("run-flags-task");
  EXPECT_TRUE(byTask.Ctl().Cancelled());
  EXPECT_FALSE(byTask.Stopped());

  // Running is cleared however the job ends, so Kill cannot wait forever.
  Job job(Plain());
  std::thread runner([&] {
    try {
      RunningScope running(job);
      EXPECT_TRUE(tessivar::testing::WaitUntil([&] { return job.Stopped(); }));
      throw std::runtime_error("stopped");
    } catch (const std::exception&) {
    }
  });
  ASSERT_TRUE(tessivar::testing::WaitUntil([&] { return job.Running(); }));
  job.Kill();
  EXPECT_FALSE(job.Running());
  runner.join();

  // Faulty layers from many threads: ascending, each once.
  Job f(Plain());
  std::vector<std::thread> ts;
  for (int w = 0; w < 4; ++w)
    ts.emplace_back([&, w] {
      for (int i = 0; i < 100; ++i) f.AddFaulty(w * 100 + i);
      f.AddFaulty(3);
    });
  for (auto& t : ts) t.join();
  const std::vector<int64_t> l = f.Faulty();
  ASSERT_EQ(l.size(), 400u);
  for (size_t i = 0; i < l.size(); ++i) EXPECT_EQ(l[i], int64_t(i));
}

// The progress only rises, and the control's hook hears each rise with the job's count.
TEST(RunJob, ProgressRisesAndReachesTheControl) {
  std::vector<std::pair<int64_t, int64_t>> heard;
  Control::Hooks h;
  h.progress = [&](int64_t done, int64_t total) { heard.push_back({done, total}); };
  auto d = std::make_shared<description::JobSpec>();
  d->plate_id = 3;
  d->planning.layer_count = 12;
  auto job = std::make_shared<Job>(d, "", Control(h));
  EXPECT_EQ(job->Snapshot().layers, 12);
  EXPECT_EQ(job->Snapshot().plate_id, 3);
  job->SetLayers(10);
  for (int64_t n : {2, 1, 5, 5, 10}) job->RaiseLayer(n);
  EXPECT_EQ(job->Snapshot().layer, 10);
  EXPECT_EQ(heard, (std::vector<std::pair<int64_t, int64_t>>{{2, 10}, {5, 10}, {10, 10}}));
  // The newest job is the process's progress.
  ShowProgressOf(job);
  EXPECT_EQ(Newest().layer, 10);
  EXPECT_EQ(Newest().plate_id, 3);
  ShowProgressOf(nullptr);
  EXPECT_EQ(Newest().layer, 0);
}

TEST(RunJob, WriteErrorKeepsTheFirstCause) {
  Job j(Plain());
  EXPECT_FALSE(j.HasWriteError());
  std::vector<std::thread> ts;
  j.AddWriteError("disk full");
  for (int w = 0; w < 4; ++w) ts.emplace_back([&] { j.AddWriteError("later"); });
  for (auto& t : ts) t.join();
  EXPECT_TRUE(j.HasWriteError());
  EXPECT_EQ(j.WriteError(), "disk full");
}

}  // namespace
}  // namespace tessivar::run
