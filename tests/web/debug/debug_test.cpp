// The diagnostic routes and the debug bundle over real HTTP on 127.0.0.1.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "../editor/route_fixture.hpp"
#include "core/os/threads.hpp"
#include "core/mlog/mlog.hpp"
#include "records/glv/glv.hpp"
#include "slicing/job/slicer/slicer.hpp"
#include "web/app/site.hpp"
#include "web/app/upgrade.hpp"
#include "web/debug/bundle.hpp"
#include "web/debug/perm.hpp"
#include "web/debug/profile.hpp"
#include "web/debug/routes.hpp"

namespace tessivar::debug {
namespace {

namespace fs = std::filesystem;

struct Member {
  std::string name, body;
};

// Unpacks an archive held in memory, keeping its order, so callers can check members by position.
// Bytes that are no archive give an empty list, which the callers' count checks then report.
std::vector<Member> unzipAll(const std::string& bytes) {
  std::vector<Member> out;
  zip_error_t err;
  // The 0 leaves the buffer with the caller: libzip reads from bytes directly, which must stay
  // alive until the archive is closed.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!z) {
    // A failed open leaves the source with the caller, so it is freed here. After a successful
    // open it belongs to the archive, and zip_close releases it.
    zip_source_free(src);
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, zip_uint64_t(i), 0, &st);
    // Sized from the directory entry before reading. A member that cannot be opened keeps its
    // place and length, filled with NUL bytes.
    std::string body(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, zip_uint64_t(i), 0);
    if (f) {
      zip_fread(f, body.data(), st.size);
      zip_fclose(f);
    }
    out.push_back({st.name, body});
  }
  zip_close(z);
  return out;
}

// Serves the diagnostic routes on a live local server. The site list, the gate state, the user
// name and the running profile are global to the process, so TearDown resets each of them for the
// next test.
class Diagnostics : public testing::RouteTest {
 protected:
  void SetUp() override {
    RouteTest::SetUp();
    oldCwd = fs::current_path();
    // The tests create db/tracking.db by a relative path, and the bundle finds it there because
    // server and test share one process and so one working directory.
    fs::current_path(dir);
    // The routes are registered before the server starts to take requests.
    Routes(ls.s);
    ls.start();
    c = ls.client();
  }
  void TearDown() override {
    // Comes first, so that a background upload does not see the site list change underneath it.
    app::BackgroundTasks().Wait();
    app::SetMakersSite({});
    perm::SetGateState({});
    glv::Get().SecConfig.Username.clear();
    // The toggle starts a profile when none is running, so it may be called here just to stop one.
    if (ProfileRunning()) ToggleProfile("cpu");
    fs::current_path(oldCwd);
    RouteTest::TearDown();
  }
  // Declared before the client, so it is destroyed after it.
  testing::LiveServer ls;
  std::unique_ptr<httplib::Client> c;
  fs::path oldCwd;
};

TEST_F(Diagnostics, TheBundleHoldsElevenMembersInOrder) {
  auto r = c->Get("/debug");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/zip");
  EXPECT_EQ(r->get_header_value("Content-Transfer-Encoding"), "binary");
  const std::string disp = r->get_header_value("Content-Disposition");
  EXPECT_EQ(disp.rfind("attachment; filename=\"obrelux.debug.", 0), 0u) << disp;
  EXPECT_NE(disp.find(".zip\""), std::string::npos);

  const std::vector<Member> m = unzipAll(r->body);
  const std::vector<std::string> want = {
      "zuvo.conf.machine.json", "zuvo.conf.profiles.json", "zuvo.conf.plates.json", "zuvo.conf.status.json",
      "zuvo.conf.buttons.json", "zuvo.conf.plate.json",    "zuvo.conf.stat.json",   "zuvo.terminal.log",
      "zuvo.mem.log",           "zuvo.build.txt",          "zuvo.stack"};
  // Stops the test on a wrong count, since the checks below index up to member 10.
  ASSERT_EQ(m.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(m[i].name, want[i]);
  EXPECT_EQ(m[7].body, "");
  EXPECT_EQ(m[9].body, ":0");
  EXPECT_LE(m[10].body.size(), kMaxStack);
  EXPECT_EQ(m[0].body.rfind("{\n\t\"", 0), 0u);  // tab-indented JSON
  // The exact text matters: the list is written as null, not as [].
  EXPECT_EQ(m[1].body, "{\n\t\"List\": null\n}");
}

TEST_F(Diagnostics, MessageAndTrackingFileRules) {
  fs::create_directories("db");
  {
    std::ofstream f("db/tracking.db", std::ios::binary);
    // Writes 393216 pieces of 8 bytes, 3 MiB in all. The first 100 pieces, 800 bytes, carry a
    // different word, so that a kept beginning could be told from a kept end.
    for (int i = 0; i < 3 * 1024 * 1024 / 8; ++i) f << (i < 100 ? "HEADHEAD" : "tailtail");
  }
  Result<std::string> zip = Debug("Title", "what happened");
  ASSERT_TRUE(zip);
  std::vector<Member> m = unzipAll(*zip);
  // The eleven usual members plus the message and the tracking file. The message goes in at
  // position 7, ahead of the terminal log, and the tracking file comes last.
  ASSERT_EQ(m.size(), 13u);
  EXPECT_EQ(m[7].name, "message.txt");
  // The member is a JSON string: title and text are joined by a newline, which appears as a
  // backslash and an n between the quotes.
  EXPECT_EQ(m[7].body, "\"Title\\nwhat happened\"");
  EXPECT_EQ(m[12].name, "tracking.db");
  EXPECT_EQ(m[12].body.size(), kKeptTail);
  // Together with the size check this shows that the end of the file was kept and its beginning
  // dropped.
  EXPECT_EQ(m[12].body.find("HEAD"), std::string::npos);

  // Over 100 MiB (a sparse file) the file is left out.
  ASSERT_EQ(::truncate("db/tracking.db", off_t(kMaxAddedFile) + 1), 0);
  // One byte over the limit is enough to leave the file out. The empty title and text add no
  // message member either, which brings the count back to eleven.
  m = unzipAll(Debug("", "").value());
  EXPECT_EQ(m.size(), 11u);
}

TEST_F(Diagnostics, SwitchesAndTheLog) {
  mlog::Add("test", mlog::kError, "a line for the log route");
  auto log = c->Get("/log");
  ASSERT_TRUE(log);
  EXPECT_EQ(log->status, 200);
  EXPECT_NE(log->body.find("a line for the log route"), std::string::npos);
  // Holds as long as nothing is logged between the request and this second rendering.
  EXPECT_EQ(log->body, mlog::Display());

  glv::Get().Status.Panicked = true;
  // One pass covers both switches: the first turns verbose logging on, the second clears the flag
  // set above, and each sends the browser back to the start page.
  for (const char* p : {"/debug/verbose", "/debug/dismiss"}) {
    auto r = c->Get(p);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 302) << p;
    EXPECT_EQ(r->get_header_value("Location"), "/");
  }
  EXPECT_TRUE(mlog::Verbose());
  EXPECT_FALSE(glv::Get().Status.Panicked);
  // Verbose logging is global too, and the demonstration check in a later test expects it to be
  // off.
  mlog::SetVerbose(false);

  // The start-up panic scan runs on its own thread and may meet a dismiss: both take the
  // record's lock (under ThreadSanitizer a bare write in the route shows as a race).
  const std::string printerLog = (dir / "printer.log").string();
  // Gives the scan a panic line to find, so that it really writes to the record while the route
  // does.
  std::ofstream(printerLog) << "ok\npanic: one\n";
  std::thread scan([&printerLog] { glv::Get().Status.MarkPanic(printerLog); });
  EXPECT_EQ(c->Get("/debug/dismiss")->status, 302);
  scan.join();
  // The scan may have finished after the dismiss and set the flag again. Clearing it once more
  // gives the same end state in either order.
  glv::Get().Status.DismissPanic();

  // One profile at a time: the second request stops the first whatever its type; the third
  // starts the trace.
  EXPECT_EQ(c->Get("/debug/performance/cpu")->status, 302);
  EXPECT_TRUE(ProfileRunning());
  EXPECT_EQ(c->Get("/debug/performance/trace")->status, 302);
  EXPECT_FALSE(ProfileRunning());
  EXPECT_EQ(ToggleProfile("trace"), "Tracing started");
  EXPECT_TRUE(ProfileRunning());
  // The type does not matter while a profile runs: asking for memory stops the trace and starts
  // nothing.
  EXPECT_EQ(ToggleProfile("memory"), "Profiling stopped");
  EXPECT_FALSE(ProfileRunning());
  // Each profile has a folder of its own in the temporary folder.
  EXPECT_EQ(fs::path(ProfileFolder()).parent_path(), tmp);
  // The folder's name stays available after the profile has stopped, which is when the trace file
  // is looked for.
  EXPECT_TRUE(fs::exists(fs::path(ProfileFolder()) / "trace.json"));
}

// The bundle's "zuvo.stack" member: the task, between its header and the next one.
std::string taskStack(const std::string& stack, const std::string& header) {
  // Cuts from the header up to the next line that starts with "task ". The newline in that search
  // keeps the same word inside a frame from ending the section early; the last task runs to the
  // end of the text.
  const size_t at = stack.find(header);
  if (at == std::string::npos) return {};
  const size_t next = stack.find("\ntask ", at);
  return stack.substr(at, next == std::string::npos ? std::string::npos : next - at);
}

TEST_F(Diagnostics, TheStackMemberHoldsEveryTask) {
  // A task of the process parked in a known wait, under a name of its own.
  std::mutex mu;
  std::condition_variable cv;
  bool go = false;
  std::atomic<int> id{0};
  std::thread probe([&] {
    os::NameThread("stack-probe");
    // Stored after the thread is named, so a non-zero id tells the test that the name is in place
    // as well.
    id.store(os::ThreadId());
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return go; });
  });
  ASSERT_TRUE(testing::WaitUntil([&] { return id.load() != 0; }));
  auto r = c->Get("/debug");
  {
    // The flag changes under the mutex that the waiting thread checks it with, so the wake-up
    // cannot fall between its check and its wait.
    std::lock_guard lk(mu);
    go = true;
  }
  cv.notify_all();
  // Joined before the response is checked: a failed ASSERT returns from the function, and
  // destroying a thread that is still joinable ends the whole process.
  probe.join();
  ASSERT_TRUE(r);
  std::string stack;
  for (const Member& m : unzipAll(r->body))
    if (m.name == "zuvo.stack") stack = m.body;
  ASSERT_FALSE(stack.empty());
  EXPECT_LE(stack.size(), kMaxStack);
  // The request's own task first, then the others.
  EXPECT_EQ(stack.rfind("task ", 0), 0u);
  EXPECT_NE(stack.substr(0, stack.find('\n')).find("(the request's own):"), std::string::npos) << stack;
  const std::string own = taskStack(stack, "task " + std::to_string(id.load()) + " \"stack-probe\":\n");
  ASSERT_FALSE(own.empty()) << stack;
  // Which of the two names shows depends on how the standard library's wait appears in the stack,
  // so either is accepted.
  EXPECT_TRUE(own.find("pthread_cond_wait") != std::string::npos ||
              own.find("condition_variable::wait") != std::string::npos)
      << own;
  EXPECT_EQ(own.find("StackTraces"), std::string::npos) << own;
  std::string::size_type tasks = 0;
  // The first header stands at the very start with no newline before it, so it is found without
  // one; the later ones are counted with the newline, starting one character further on.
  for (size_t at = stack.find("task "); at != std::string::npos; at = stack.find("\ntask ", at + 1)) ++tasks;
  EXPECT_GE(tasks, 3u);  // the request's, the probe, the server's own
}

// The header of a heap profile: "heap profile: <in use objects>: <in use bytes> [<objects
// allocated>: <bytes allocated>] @ ...".
struct HeapHeader {
  // The -1 marks a header that could not be read. No real count is negative, so the checks on
  // allocations then fail.
  long long inUseObjects = -1, inUseBytes = -1, allocObjects = -1, allocBytes = -1;
};
// The text "heap profile: 3: 96 [ 10: 4096] @" gives 3, 96, 10 and 4096. With fewer than four
// numbers the partly filled result is dropped and all fields return to -1.
HeapHeader heapHeader(const std::string& text) {
  HeapHeader h;
  if (std::sscanf(text.c_str(), "heap profile: %lld: %lld [ %lld: %lld]", &h.inUseObjects, &h.inUseBytes,
                  &h.allocObjects, &h.allocBytes) != 4)
    h = {};
  return h;
}

TEST_F(Diagnostics, AMemoryProfileOverAnAllocatingRequestIsReadable) {
  fs::create_directories("db");
  {
    std::ofstream f("db/tracking.db", std::ios::binary);
    f << std::string(3 * 1024 * 1024, 'x');
  }
  auto start = c->Get("/debug/performance/memory");
  ASSERT_TRUE(start);
  EXPECT_EQ(start->status, 302);
  // The route answers with the same redirect whether or not a profile started, so the state has to
  // be asked for separately.
  if (!ProfileRunning()) GTEST_SKIP() << "the heap profiler is not in this build";
  const fs::path folder = ProfileFolder();
  // The bundle reads the 3 MiB file whole before it keeps its tail.
  auto r = c->Get("/debug");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // The same address again is the stop, and the dumps are looked for after it.
  EXPECT_EQ(c->Get("/debug/performance/memory")->status, 302);
  EXPECT_FALSE(ProfileRunning());

  std::vector<fs::path> dumps;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".heap") dumps.push_back(e.path());
  ASSERT_FALSE(dumps.empty());
  // gperftools numbers its dumps with leading zeros, so the order of the names is the order in
  // time and the last one covers the whole request.
  std::sort(dumps.begin(), dumps.end());
  EXPECT_EQ(dumps.back().filename().string().rfind("mem.", 0), 0u);
  std::ifstream in(dumps.back(), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  const HeapHeader h = heapHeader(text);
  // Looks at the bytes allocated since the start, freed ones included. The buffer for the 3 MiB
  // file may be gone again when the dump is written, so the bytes in use would not show it
  // reliably.
  EXPECT_GE(h.allocBytes, 3 * 1024 * 1024) << text.substr(0, 200);
  EXPECT_GT(h.allocObjects, 0);
  // This section lets a reader turn the addresses into function names.
  EXPECT_NE(text.find("MAPPED_LIBRARIES:"), std::string::npos);

  // gperftools' own reader takes it, where it is installed.
  const char* pprof = "/usr/bin/google-pprof";
  if (!fs::exists(pprof)) GTEST_SKIP() << "google-pprof is not installed";
  const fs::path out = dir / "pprof.txt";
  // The test's own process id is written out because /proc/self would mean the process that opens
  // it. Errors go into the same file, so a failed check can print them.
  const std::string cmd = std::string(pprof) + " --text /proc/" + std::to_string(::getpid()) + "/exe '" +
                          dumps.back().string() + "' > '" + out.string() + "' 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream po(out);
  const std::string report((std::istreambuf_iterator<char>(po)), {});
  EXPECT_NE(report.find("Total:"), std::string::npos) << report;
}

TEST_F(Diagnostics, ATraceHoldsTheSlicingJobAndItsLayers) {
  auto start = c->Get("/debug/performance/trace");
  ASSERT_TRUE(start);
  EXPECT_EQ(start->status, 302);
  ASSERT_TRUE(ProfileRunning());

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
  // Set before the job is made, because the description is moved into the job on the next line.
  d.planning.type = "stl";
  auto o = run::NewJob(std::move(d));
  const mesh::Mesh cube =
      testmodels::MakeMesh(testmodels::Voxels(1, 1, 1, 2.0f, {9, 9, 0}, [](int, int, int) { return true; }));
  auto h = slicer::New();
  ASSERT_TRUE(slicer::RemoteSliceMesh(*h, cube, o));
  // Gives the trace one known request to record beside the slicing job, before the next call stops
  // it.
  ASSERT_TRUE(c->Get("/log"));
  EXPECT_EQ(c->Get("/debug/performance/trace")->status, 302);
  EXPECT_FALSE(ProfileRunning());

  std::ifstream in(fs::path(ProfileFolder()) / "trace.json", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  // Parsing without exceptions, so a broken file fails the check below with its first 300
  // characters shown.
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << text.substr(0, 300);
  ASSERT_TRUE(j["traceEvents"].is_array());
  // This pointer and the ones for the layers point into the parsed document, which stays unchanged
  // until the test ends.
  const nlohmann::json* job = nullptr;
  std::vector<const nlohmann::json*> layers;
  bool request = false;
  for (const nlohmann::json& e : j["traceEvents"]) {
    // "X" marks a complete event, one with a start and a duration. Other kinds need not have a
    // duration, so they are passed over before the fields are checked.
    if (e["ph"] != "X") continue;
    for (const char* k : {"ts", "dur", "pid", "tid"}) ASSERT_TRUE(e[k].is_number_integer()) << e.dump();
    EXPECT_EQ(e["pid"], ::getpid());
    if (e["name"] == "slicing job") job = &e;
    if (e["name"] == "layer") layers.push_back(&e);
    if (e["name"] == "GET /log" && e["cat"] == "request") request = true;
  }
  EXPECT_TRUE(request);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ((*job)["cat"], "slicing");
  ASSERT_EQ(layers.size(), 20u);
  std::vector<int> numbers;
  // The job's time span: each layer has to start and end within it.
  const int64_t jobStart = (*job)["ts"], jobEnd = jobStart + (*job)["dur"].get<int64_t>();
  for (const nlohmann::json* l : layers) {
    numbers.push_back((*l)["args"]["layer"]);
    EXPECT_GE((*l)["ts"].get<int64_t>(), jobStart);
    EXPECT_LE((*l)["ts"].get<int64_t>() + (*l)["dur"].get<int64_t>(), jobEnd);
  }
  // The trace need not list the layers in their own order. Once sorted, the numbers must be
  // exactly 1 to 20, which rules out gaps and duplicates.
  std::sort(numbers.begin(), numbers.end());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(numbers[size_t(i)], i + 1);
}

TEST_F(Diagnostics, TheUploadPostsTheBundleToTheSite) {
  httplib::Server site;
  // The handler runs on a thread of the site's server, so what it stores is written and read under
  // this lock.
  std::mutex mu;
  std::string field, filename, bytes;
  site.Post("/debug", [&](const httplib::Request& rq, httplib::Response& rs) {
    std::lock_guard lk(mu);
    for (const auto& [name, f] : rq.files) {
      field = name;
      filename = f.filename;
      bytes = f.content;
    }
    rs.set_content("thanks", "text/plain");
  });
  // The port is bound before the listening thread starts, so its number is already known when the
  // site address is built.
  const int port = site.bind_to_any_port("127.0.0.1");
  std::thread t([&] { site.listen_after_bind(); });
  app::SetMakersSite({"http://127.0.0.1:" + std::to_string(port) + "/", "http://127.0.0.1:1/"});
  auto r = c->Get("/debug/send");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);
  // The redirect does not wait for the upload, which runs as a background task. Stopping the site
  // before that task ends could cut the upload off.
  app::BackgroundTasks().Wait();
  site.stop();
  t.join();
  std::lock_guard lk(mu);
  EXPECT_EQ(field, "debug");
  EXPECT_EQ(filename, "debug.zip");
  // Eleven, as there is neither a message nor a tracking file here.
  EXPECT_EQ(unzipAll(bytes).size(), 11u);
}

TEST_F(Diagnostics, AConfiguredWebUserNeedsASession) {
  glv::Get().SecConfig.Username = "admin";
  // Both tokens are known to the gate, yet token-2 with 10 is turned away while token-1 with 50
  // gets in, so a known token alone is not enough.
  perm::SetGateState({{{"token-1", 50}, {"token-2", 10}}, false});
  struct Case {
    const char* cookie;
    int status;
  } cases[] = {{"", 302}, {"session=", 302}, {"session=token-2", 302}, {"other=token-1", 302},
               {"session=token-1", 200}, {"a=b; session=token-1", 200}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.cookie);
    httplib::Headers h;
    // The empty case sends no Cookie header at all, unlike "session=", which sends one with an
    // empty value.
    if (*k.cookie) h.emplace("Cookie", k.cookie);
    auto r = c->Get("/debug", h);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status);
    if (k.status == 302) {
      EXPECT_EQ(r->get_header_value("Location"), "/login");
    }
  }
  // Demonstration mode refuses the switches.
  perm::SetGateState({{}, true});
  auto demo = c->Get("/debug/verbose");
  ASSERT_TRUE(demo);
  EXPECT_EQ(demo->status, 302);
  // The switch answers 302 when it works too, so the status alone cannot show the refusal; the
  // unchanged flag does.
  EXPECT_FALSE(mlog::Verbose());
}

}  // namespace
}  // namespace tessivar::debug
