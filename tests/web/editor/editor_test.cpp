/*
 * Exercises what the editor's routes share: progress and cancelling by task id, the form of error
 * replies, and the checks on names and paths. A live server with a route that can be paused lets a
 * test cancel a request at a known point and read how far it got. The error tests call the
 * wrapping functions directly and compare status, text and kind. The path tests build a small
 * folder tree with links leading out of it, then compare the check of a folder's form with the
 * stricter one that also needs registration. Task progress and the folder registry are global to
 * the process, so tests use ids of their own and forget the folders they register.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "../web_test_util.hpp"
#include "records/jobfolder/jobfolder.hpp"
#include "records/task/task.hpp"
#include "web/editor/editor.hpp"
#include "web/editor/names.hpp"
#include "web/editor/reply.hpp"
#include "../../common/temp_dir.hpp"
#include "../../common/wait_until.hpp"

namespace tessivar::editor {
namespace {

namespace fs = std::filesystem;
using server::Context;
using testing::LiveServer;

// A long handler in the editor's way: progress in steps, a cancel check between them. The
// route waits at its check point until the test lets it go on.
struct EditorServer {
  LiveServer ls;
  // The test sets hold to stop the route at its check point, and the route sets atCheck to say it
  // got there. Both are atomic because handler and test run on different threads.
  std::atomic<bool> hold{false};
  std::atomic<bool> atCheck{false};
  EditorServer() {
    EditorRoutes(ls.s);
    server::Group g = ls.s.NewGroup(std::string(kPrefix));
    g.POST("/steps", [this](Context& c) -> Status {
      const std::string id = TaskID(c);
      // The steps add up to 10 + 50 + 30 = 90 for a completed request, while one cancelled at the
      // first check stays at 10. The progress therefore tells where the handler stopped.
      AddProgress(id, 10);
      atCheck = true;
      EXPECT_TRUE(tessivar::testing::WaitUntil([this] { return !hold; }));
      // Returns the cancel error from the handler at once, so the 50 below is not added.
      TESSIVAR_TRY(CheckCanceled(id));
      AddProgress(id, 50);
      TESSIVAR_TRY(CheckCanceled(id));
      AddProgress(id, 30);
      return c.JSON(200, nlohmann::json{{"done", true}});
    });
    // Started once the routes are registered, so no request can meet a half-built router.
    ls.start();
  }
};

TEST(EditorFrame, ProgressAndCancelThroughTheTaskRegistry) {
  EditorServer es;
  auto c = es.ls.client();

  auto done = c->Post("/api/editor/v1/steps?id=frame-a", "", "text/plain");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, 200);
  EXPECT_EQ(task::Progress("frame-a", 0), 90);

  // Cancelled before it started: 500 "request canceled" at the first check point.
  task::Cancel("frame-b");
  // The cancel was recorded before any request used this id, and the new request must not clear
  // it.
  auto canceled = c->Post("/api/editor/v1/steps?id=frame-b", "", "text/plain");
  ASSERT_TRUE(canceled);
  EXPECT_EQ(canceled->status, 500);
  EXPECT_EQ(canceled->body, "{\"message\":\"request canceled\"}\n");
  EXPECT_EQ(task::Progress("frame-b", 0), 10);

  // Cancelled while it runs.
  es.hold = true;
  // The two requests above left atCheck true. Without the reset the wait below would pass before
  // this request has reached its check point. Both flags are set before the request is sent, so
  // the handler cannot slip past.
  es.atCheck = false;
  // Runs beside the test, which has to cancel while the request is still open. A status of -1
  // stands for no answer at all.
  auto pending = std::async(std::launch::async, [&] {
    auto c2 = es.ls.client();
    auto r = c2->Post("/api/editor/v1/steps?id=frame-c", "", "text/plain");
    return r ? std::make_pair(r->status, r->body) : std::make_pair(-1, std::string());
  });
  EXPECT_TRUE(tessivar::testing::WaitUntil([&] { return es.atCheck.load(); }));
  EXPECT_EQ(task::Progress("frame-c", 0), 10);
  // The cancel has to come before hold is released; the other way round the handler could pass its
  // checks first and finish with 200.
  task::Cancel("frame-c");
  es.hold = false;
  const auto [status, body] = pending.get();
  EXPECT_EQ(status, 500);
  EXPECT_EQ(body, "{\"message\":\"request canceled\"}\n");

  // Without an id: it completes, cannot be cancelled, and its progress goes to the empty id.
  task::Cancel("");
  // Other requests without an id may already have added to this entry, so the test measures from
  // its present value. Progress stops at 100: from 0 it ends at 90, from 20 at 100.
  const int before = task::Progress("", 0);
  auto anon = c->Post("/api/editor/v1/steps", "", "text/plain");
  ASSERT_TRUE(anon);
  EXPECT_EQ(anon->status, 200);
  EXPECT_EQ(task::Progress("", 0), std::min(100, before + 90));

  // The group answers the router's errors as JSON.
  auto missing = c->Get("/api/editor/v1/no/such/route");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "{\"message\":\"Not Found\"}\n");
  auto wrong = c->Get("/api/editor/v1/steps");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 405);
  EXPECT_EQ(wrong->body, "{\"message\":\"Method Not Allowed\"}\n");
}

TEST(EditorFrame, WrapKeepsTheTextOfAnHTTPError) {
  const Error decoding = server::HTTPError(500, "reading upload as bytes: http: no such file");
  const auto info = server::AsHTTPError(Wrap(decoding));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->status, 500);
  // Wrap takes the error's full text, so the inner "code=500, message=" becomes part of the new
  // message.
  EXPECT_EQ(info->message, "code=500, message=reading upload as bytes: http: no such file");
  const auto plain = server::AsHTTPError(Wrap(Error("cannot open")));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->message, "cannot open");
  EXPECT_FALSE(server::AsHTTPError(Error::Wrap("ctx: ", decoding)));  // wrapped by a plain error: plain
}

// The 500 replies keep the kind of the failure they carry; a cancel is told by its kind.
TEST(EditorFrame, RepliesKeepTheFailuresKind) {
  // A plain Error has the kind kUnspecified, while an HTTP error gets its kind from its status, as
  // 404 gives kNotFound.
  struct Case {
    Error failure;
    ErrorKind want;
  } cases[] = {
      {Error(ErrorKind::kNotFound, "open model: no such file"), ErrorKind::kNotFound},
      {Error::Wrap("decode: ", Error(ErrorKind::kBadInput, "vertex 9 of 3")), ErrorKind::kBadInput},
      {Error("cannot open"), ErrorKind::kUnspecified},
      {server::HTTPError(404, "Not Found"), ErrorKind::kNotFound},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.failure.Message());
    const Error w = Wrap(k.failure);
    EXPECT_EQ(w.Kind(), k.want);
    ASSERT_TRUE(server::AsHTTPError(w));
    // The status is 500 even for the wrapped 404; the original failure shows in the kind alone.
    EXPECT_EQ(server::AsHTTPError(w)->status, 500);
  }
  const Error canceled = Canceled();
  EXPECT_EQ(canceled.Kind(), ErrorKind::kCancelled);
  ASSERT_TRUE(server::AsHTTPError(canceled));
  EXPECT_EQ(server::AsHTTPError(canceled)->status, 500);
  EXPECT_EQ(server::AsHTTPError(canceled)->message, "request canceled");
  EXPECT_EQ(Wrap(canceled).Kind(), ErrorKind::kCancelled);
}

TEST(Names, PlainNames) {
  // A plain name is a single path component. Both slashes are refused on every platform, as are
  // the empty name, "." and ".." and an embedded NUL. "..x" passes because it is an ordinary name.
  // The NUL case gives its length, since a C string would end at "a".
  struct Case {
    std::string name;
    bool plain;
  } cases[] = {
      {"3d.png", true}, {"task-12", true}, {"..x", true}, {"a b", true},
      {"", false},      {".", false},      {"..", false}, {"a/b", false},
      {"/etc", false},  {"a\\b", false},   {"..\\x", false}, {std::string("a\0b", 3), false},
  };
  for (const auto& k : cases) EXPECT_EQ(IsPlainName(k.name), k.plain) << k.name;
}

TEST(Names, WindowsNames) {
  // Adds the Windows rules: no reserved characters or control characters, no trailing dot or
  // space, and no device name. Device names count in any letter case and with any extension, even
  // with a space before the dot as in "prn .x". COM10 passes because the reserved ports have a
  // single digit, and console.png merely begins like CON.
  struct Case {
    std::string name;
    bool plain;
  } cases[] = {
      {"3d.png", true},       {"task-12_3", true},   {"console.png", true}, {"COM10", true},
      {"a:b", false},         {"c:", false},         {"a<b", false},        {"a|b", false},
      {"what?", false},       {"star*", false},      {"q\"", false},        {"tab\t", false},
      {"trailing.", false},   {"trailing ", false},  {"CON", false},        {"nul.png", false},
      {"Aux", false},         {"com1", false},       {"LPT9.txt", false},   {"prn .x", false},
      {"a/b", false},         {"a\\b", false},      {"..", false},         {"", false},
  };
  for (const auto& k : cases) EXPECT_EQ(IsPlainWindowsName(k.name), k.plain) << k.name;
}

// Builds a temporary folder holding one job folder and one other folder, a store, and an outside
// folder whose file must not be reached. Links lead from the first two areas to the outside.
class Folders : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    root = dir;
    fs::create_directories(root / "tmp" / "zuvo-slicer1" / "inner");
    fs::create_directories(root / "tmp" / "other");
    fs::create_directories(root / "storage");
    fs::create_directories(root / "outside");
    std::ofstream(root / "tmp" / "zuvo-slicer1" / "1.png") << "x";
    std::ofstream(root / "tmp" / "other" / "f.stl") << "x";
    std::ofstream(root / "storage" / "scene.json") << "x";
    std::ofstream(root / "outside" / "secret") << "x";
    // The link's name has the same prefix as a job folder, so a check of the name alone would
    // accept it.
    fs::create_directory_symlink(root / "outside", root / "tmp" / "zuvo-link");
    fs::create_symlink(root / "outside" / "secret", root / "storage" / "escape");
  }
  fs::path root;
};

TEST_F(Folders, JobFoldersAreTheSystemsOwn) {
  const fs::path tmp = root / "tmp";
  // This check looks at form: a real folder with the right kind of name, directly in the given
  // temporary folder. Trailing separators and ".." are resolved first, so other spellings of the
  // same folder pass too.
  struct Case {
    fs::path p;
    bool job;
  } cases[] = {
      {tmp / "zuvo-slicer1", true},
      {tmp / "zuvo-slicer1" / "", true},
      {tmp / "other" / ".." / "zuvo-slicer1", true},
      {tmp / "zuvo-slicer1" / "inner", false},  // not directly in the temporary folder
      {tmp / "other", false},
      {tmp / "zuvo-missing", false},
      {tmp / "zuvo-link", false},  // a link, not a folder the system made
      {fs::path("zuvo-slicer1"), false},
      {root / "outside", false},
  };
  for (const auto& k : cases) EXPECT_EQ(IsJobFolderIn(tmp, k.p), k.job) << k.p;

  // The folders that the routes accept: only those that this process made.
  EXPECT_FALSE(IsJobFolder(tmp / "zuvo-slicer1"));
  jobfolder::Register(tmp / "zuvo-slicer1");
  EXPECT_TRUE(IsJobFolder(tmp / "zuvo-slicer1"));
  EXPECT_TRUE(IsJobFolder(tmp / "other" / ".." / "zuvo-slicer1" / ""));
  EXPECT_FALSE(IsJobFolder(fs::path("zuvo-slicer1")));
  fs::create_directory_symlink(tmp / "zuvo-slicer1", tmp / "zuvo-alias");
  EXPECT_FALSE(IsJobFolder(tmp / "zuvo-alias"));  // a link to it is not the folder
  // The registry outlives the test, so the entry is taken out again; the check after it shows that
  // the folder's existence is not enough.
  jobfolder::Forget(tmp / "zuvo-slicer1");
  EXPECT_FALSE(IsJobFolder(tmp / "zuvo-slicer1"));
}

TEST_F(Folders, ServedFilesStayInsideJobFoldersAndTheStore) {
  const fs::path tmp = root / "tmp", storage = root / "storage";
  // Only a job folder that this process made is served from; one of the same form is not.
  jobfolder::Register(tmp / "zuvo-slicer1");
  fs::create_directories(tmp / "zuvo-unregistered");
  std::ofstream(tmp / "zuvo-unregistered" / "1.png") << "x";
  // A path is judged by where it ends up after ".." and links are resolved. It must then be an
  // existing regular file inside the store or a registered job folder.
  struct Case {
    fs::path p;
    bool served;
  } cases[] = {
      {tmp / "zuvo-slicer1" / "1.png", true},
      {tmp / "zuvo-slicer1" / "inner" / ".." / "1.png", true},
      {tmp / "zuvo-unregistered" / "1.png", false},
      {tmp / "zuvo-slicer1" / "inner", false},  // a folder, not a file
      {storage / "scene.json", true},
      {tmp / "other" / "f.stl", false},
      {tmp / "zuvo-slicer1" / ".." / "other" / "f.stl", false},
      {tmp / "zuvo-link" / "secret", false},  // through a link to outside
      {storage / "escape", false},
      {root / "outside" / "secret", false},
      {tmp / "zuvo-slicer1" / "missing.png", false},
      {storage, false},
  };
  for (const auto& k : cases) {
    const auto served = ServedFileIn(storage, k.p);
    EXPECT_EQ(served.has_value(), k.served) << k.p;
    // The result is the resolved path: inner/../1.png comes back as 1.png directly in the job
    // folder. canonical() throws for a missing file, so it is called for served cases alone.
    if (served) { EXPECT_EQ(*served, fs::canonical(k.p)); }
  }
  jobfolder::Forget(tmp / "zuvo-slicer1");
  // The file is still on disk; forgetting its folder is what ends the access.
  EXPECT_FALSE(ServedFileIn(storage, tmp / "zuvo-slicer1" / "1.png"));
}

}  // namespace
}  // namespace tessivar::editor
