/*
 * Tests sending a finished job folder to a printer as a zip inside a multipart upload, along with
 * the progress it reports. The fake printer records the uploads, so their fields and zip members
 * can be compared with the files on disk. Progress and cancellation both go through the task
 * registry under the ID given to the send call.
 */
#include "printers/agent/send.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <thread>

#include "../fixture.hpp"
#include "core/compress/compress.hpp"
#include "records/jobfolder/jobfolder.hpp"
#include "records/task/task.hpp"
#include "records/unzip/unzip.hpp"

namespace tessivar::agent {
namespace {

namespace fs = std::filesystem;
using printertest::FakeHost;

// Returns -1 for an unknown task, which keeps "never reported" apart from a progress of 0.
int ProgressOf(const std::string& id) {
  auto t = task::Find(id);
  return t ? t->Progress : -1;
}

// Progress is 10 plus 90 times the share written: 500000 of 1000000 bytes gives 10 + 45 = 55. The
// third write goes past the size and stays at 100.
TEST(ProgressWriter, TenToOneHundredOverTheFolderSize) {
  int64_t clock = 1;
  ProgressWriter pw;
  pw.Size = 1000000;
  pw.ID = "progress-a";
  // Each reading is later than the last, so no report is held back for coming too soon.
  pw.Now = [&] { return ++clock; };
  const std::string half(500000, 'x');
  EXPECT_EQ(pw.Write(half), half.size());
  EXPECT_EQ(ProgressOf("progress-a"), 55);
  pw.Write(half);
  EXPECT_EQ(ProgressOf("progress-a"), 100);
  pw.Write(half);
  EXPECT_EQ(ProgressOf("progress-a"), 100);
  // No report within the same instant as the last one.
  ProgressWriter same;
  same.Size = 100;
  same.ID = "progress-b";
  // The clock stands still. Ten of 100 bytes report 10 + 9 = 19; the next ten would make 28, but
  // that report is dropped.
  same.Now = [] { return int64_t(5); };
  same.Write("0123456789");
  EXPECT_EQ(ProgressOf("progress-b"), 19);
  same.Write("0123456789");
  EXPECT_EQ(ProgressOf("progress-b"), 19);
  // A folder of size 0 stays at 10.
  ProgressWriter empty;
  empty.ID = "progress-c";
  empty.Write("abc");
  EXPECT_EQ(ProgressOf("progress-c"), 10);
}

class Sending : public printertest::PrinterTest {
 protected:
  // A job folder that slicing made, with incompressible files (the zip is then larger than
  // the folder, so the progress reaches 100).
  std::string Job(std::map<std::string, std::string>* files = nullptr) {
    const std::string folder = jobfolder::MakeTemporary().value();
    // A fixed seed gives the same bytes on every run.
    std::mt19937 rng(7);
    std::map<std::string, std::string> made;
    for (const char* name : {"1.png", "2.png", "options.json"}) {
      std::string data(3000, '\0');
      for (char& c : data) c = char(rng());
      fs::create_directories(fs::path(folder + "/" + name).parent_path());
      EXPECT_TRUE(WriteFileAtomic(folder + "/" + name, data));
      made[name] = data;
    }
    // Hands the contents to callers that want to compare them with the upload.
    if (files) *files = made;
    return folder;
  }
  FakeHost printer;
};

// The fields must arrive as Path, ProfileID and ZipFile in that order, with the file last.
TEST_F(Sending, UploadFieldsInOrderAndAZipOfTheFolder) {
  std::map<std::string, std::string> files;
  const std::string job = Job(&files);
  // A link inside the folder to a file outside it is not sent.
  ASSERT_TRUE(WriteFileAtomic(dir.string() + "/secret", "outside"));
  fs::create_symlink(dir / "secret", job + "/link.png");
  auto r = SliceSend(job, printer.Host(), "7", "plates/My job", "send-1");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(*r, (std::map<std::string, std::string>{{"file", "plates/My job"}}));
  auto uploads = printer.Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  const auto& parts = uploads[0];
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].Name, "Path");
  EXPECT_EQ(parts[0].Content, "plates/My job");
  EXPECT_EQ(parts[1].Name, "ProfileID");
  EXPECT_EQ(parts[1].Content, "7");
  EXPECT_EQ(parts[2].Name, "ZipFile");
  // Only the last part of the path names the file: "plates/My job" becomes "My job.obrelux".
  EXPECT_EQ(parts[2].FileName, "My job.obrelux");
  EXPECT_EQ(printer.ContentTypes()[0].rfind("multipart/form-data; boundary=", 0), 0u);
  auto zip = unzip::Archive::FromBytes(parts[2].Content);
  ASSERT_TRUE(zip) << zip.error().Message();
  std::map<std::string, std::string> got;
  for (const auto& m : zip->Members()) {
    // The limit of 1 MiB a member is far above the 3000 bytes each file holds.
    auto data = zip->ReadAll(m, 1 << 20);
    ASSERT_TRUE(data);
    got[m.Name] = *data;
  }
  std::vector<std::string> names, want;
  for (const auto& [n, d] : got) names.push_back(n);
  for (const auto& [n, d] : files) want.push_back(n);
  // Both maps are sorted by name, so the order of members in the zip does not matter. The names
  // come first because a mismatch there is easier to read than one in the bytes.
  EXPECT_EQ(names, want);
  EXPECT_TRUE(got == files) << "the members hold the files' bytes";
  EXPECT_EQ(ProgressOf("send-1"), 100);
  // The folder size counts the link by the length of its target path, not by the size of the file
  // behind it: 3 × 3000 bytes plus that length.
  EXPECT_EQ(DirSize(job).first, 9000 + int64_t(fs::read_symlink(job + "/link.png").string().size()));
}

// A folder without files is still sent, and its size of 0 does not lead to a division.
TEST_F(Sending, AnEmptyJobStaysAtTen) {
  const auto made = jobfolder::MakeTemporary();
  ASSERT_TRUE(made);
  ASSERT_TRUE(SliceSend(*made, printer.Host(), "1", "empty", "send-0"));
  EXPECT_EQ(ProgressOf("send-0"), 10);
}

TEST_F(Sending, RefusalsAndFailures) {
  const std::string job = Job();
  // Folders that slicing did not make are refused before anything is sent.
  fs::create_directories(tmp + "/zuvo-slicer42");
  // The list holds a near miss of the job folder name, an existing folder of another kind, a
  // system folder and an empty text; all get the same not-found error.
  for (const std::string& folder : {tmp + "/zuvo-slicer42", work, std::string("/etc"), std::string("")}) {
    auto r = SliceSend(folder, printer.Host(), "7", "x", "send-2");
    ASSERT_FALSE(r) << folder;
    EXPECT_TRUE(r.error().Is(ErrNotJobFolder())) << folder;
    EXPECT_EQ(r.error().Kind(), ErrorKind::kNotFound) << folder;
  }
  EXPECT_TRUE(printer.Uploads().empty());
  // A bad host text.
  auto bad = SliceSend(job, "printer/../x:80", "7", "x", "send-3");
  ASSERT_FALSE(bad);
  // The host text is checked during the upload step, so its error carries the upload prefix but
  // the kind of a bad input.
  EXPECT_EQ(bad.error().Message().rfind("could not upload file onto printer: bad printer host", 0), 0u);
  EXPECT_EQ(bad.error().Kind(), ErrorKind::kBadInput);
  // A printer that rejects the upload.
  FakeHost::Switches s;
  s.uploadStatus = 500;
  printer.Set(s);
  auto rejected = SliceSend(job, printer.Host(), "7", "x", "send-4");
  ASSERT_FALSE(rejected);
  EXPECT_NE(rejected.error().Message().find("status 500"), std::string::npos) << rejected.error().Message();
  // A rejecting printer and an unreachable one share the same kind; only the message tells them
  // apart.
  EXPECT_EQ(rejected.error().Kind(), ErrorKind::kUnavailable);
  // A printer that is gone.
  printer.Stop();
  auto gone = SliceSend(job, printer.Host(), "7", "x", "send-5");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Message().rfind("could not upload file onto printer: ", 0), 0u);
  EXPECT_EQ(gone.error().Kind(), ErrorKind::kUnavailable) << gone.error().Message();
}

// A printer that takes the upload and never answers: cancelling the task ends the upload at
// once, and an upload during which nothing moves for the settings' stall time fails with that
// reason, both without waiting for the printer.
TEST_F(Sending, AHeldUploadEndsOnCancelOrWhenNothingMoves) {
  using namespace std::chrono_literals;
  const std::string job = Job();
  FakeHost::Switches hold;
  hold.holdUpload = true;
  printer.Set(hold);
  struct Case {
    const char* name;
    std::chrono::milliseconds stall;
    bool cancel;
    std::string want;  // the reason the error ends with
    ErrorKind kind;
  };
  // The 600 s stall time keeps the stall check out of the cancelled case. In the other, 1500 ms is
  // reported in whole seconds, hence "1 s".
  const Case cases[] = {
      {"cancelled", 600s, true, "request canceled", ErrorKind::kCancelled},
      {"standing still", 1500ms, false, "the printer took no data and sent no answer for 1 s", ErrorKind::kUnavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Works on a copy, so the fixture's settings stay intact and can be restored after the loop.
    agent::Settings s = settings;
    s.UploadStall = c.stall;
    agent::Configure(s);
    const std::string id = std::string("held-") + c.name;
    // Taken before the send, because uploads of earlier cases remain in the list.
    const size_t before = printer.Uploads().size();
    std::thread canceller;
    if (c.cancel)
      canceller = std::thread([&] {
        (void)tessivar::testing::WaitUntil([&] { return printer.Uploads().size() > before; }, 30s);
        task::Cancel(id);
      });
    auto r = SliceSend(job, printer.Host(), "7", "held", id);
    // Joined before the first ASSERT: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the whole program.
    if (canceller.joinable()) canceller.join();
    ASSERT_FALSE(r);
    const std::string m = r.error().Message();
    EXPECT_EQ(m.rfind("could not upload file onto printer: Post \"http://" + printer.Host() + "/plate/add\": ", 0), 0u) << m;
    // Compares the end of the message; the min keeps the start index valid when the message is
    // shorter than the expected text.
    EXPECT_EQ(m.substr(m.size() - std::min(m.size(), c.want.size())), c.want) << m;
    EXPECT_EQ(r.error().Kind(), c.kind) << m;
    EXPECT_EQ(printer.Uploads().size(), before + 1);
  }
  agent::Configure(settings);
  // Lets go of both held uploads so that the fake printer's handlers can return.
  printer.Release();
}

}  // namespace
}  // namespace tessivar::agent
