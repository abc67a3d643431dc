#include "slicing/job/progress/progress.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tessivar::progress {
namespace {

std::shared_ptr<run::Job> NewJob(const std::string& folder) {
  description::JobSpec d;
  d.output.folder = folder;
  d.layers.thickness_um = 100;
  d.planning.layer_count = 10;
  return run::NewJob(std::move(d));
}

// How a job ended, as its id's progress and its folder's refusal tell it: a job stopped by a
// failure is failed with its cause, not cancelled; only a kill or a cancel is "slicing
// canceled"; a file it could not write wins over either.
TEST(JobTable, EndsTellWhyAJobFailed) {
  struct Case {
    const char* name;
    std::function<void(run::Job&)> during;
    Status result;
    const char* error;  // empty: whole
  };
  const Case cases[] = {
      {"whole", [](run::Job&) {}, Ok(), ""},
      {"failed", [](run::Job& j) { j.Stop(); }, Fail("source file does not get processed"),
       "source file does not get processed"},
      {"killed", [](run::Job& j) { j.Kill(); }, Fail("source file does not get processed"), "slicing canceled"},
      {"cancelled by its control", [](run::Job& j) { j.Ctl().Cancel(); }, Fail("stopped"), "slicing canceled"},
      {"a file not written", [](run::Job& j) {
         j.AddWriteError("disk full");
         j.Kill();
       },
       Fail("source file does not get processed"), "could not write the job's files: disk full"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "progress-end-" + std::to_string(++n), folder = "/job/" + std::to_string(n);
    auto job = NewJob(folder);
    JobTable().Begin(id, job);
    EXPECT_EQ(JobTable().Refusal(folder), "the slicing job is not finished yet");
    c.during(*job);
    job->RaiseLayer(4);
    job->AddFaulty(3);
    JobTable().End(job, c.result);
    const auto [known, end] = JobTable().StateOf(id);
    ASSERT_TRUE(known);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->Error, c.error);
    EXPECT_EQ(end->Whole, *c.error == 0);
    EXPECT_EQ(end->LayerID, 4);
    EXPECT_EQ(end->LayerCount, 10);
    ASSERT_EQ(end->Faulty.size(), 1u);
    EXPECT_EQ(end->Faulty[0].Layer, 3);
    EXPECT_FLOAT_EQ(end->Faulty[0].Height, 0.3f);  // the top of layer 3 of 100 µm
    const auto info = JobTable().Info(id);
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)["percentage"], *c.error == 0 ? "100" : "40");
    if (*c.error == 0) {
      EXPECT_FALSE(JobTable().Refusal(folder));
    } else {
      EXPECT_EQ(JobTable().Refusal(folder), std::string("the slicing job failed: ") + c.error);
    }
  }
}

}  // namespace
}  // namespace tessivar::progress
