// The diagnostic routes and the debug bundle over real HTTP on 127.0.0.1.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "../editor/route_fixture.hpp"
#include "core/mlog/mlog.hpp"
#include "records/glv/glv.hpp"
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

std::vector<Member> unzipAll(const std::string& bytes) {
  std::vector<Member> out;
  zip_error_t err;
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!z) {
    zip_source_free(src);
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, zip_uint64_t(i), 0, &st);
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

class Diagnostics : public testing::RouteTest {
 protected:
  void SetUp() override {
    RouteTest::SetUp();
    oldCwd = fs::current_path();
    fs::current_path(dir);
    Routes(ls.s);
    ls.start();
    c = ls.client();
  }
  void TearDown() override {
    app::BackgroundTasks().Wait();
    app::SetMakersSite({});
    perm::SetGateState({});
    glv::Get().SecConfig.Username.clear();
    if (ProfileRunning()) ToggleProfile("cpu");
    fs::current_path(oldCwd);
    RouteTest::TearDown();
  }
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
  ASSERT_EQ(m.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(m[i].name, want[i]);
  EXPECT_EQ(m[7].body, "");
  EXPECT_EQ(m[9].body, ":0");
  EXPECT_LE(m[10].body.size(), kMaxStack);
  EXPECT_EQ(m[0].body.rfind("{\n\t\"", 0), 0u);  // tab-indented JSON
  EXPECT_EQ(m[1].body, "{\n\t\"List\": null\n}");
}

TEST_F(Diagnostics, MessageAndTrackingFileRules) {
  fs::create_directories("db");
  {
    std::ofstream f("db/tracking.db", std::ios::binary);
    for (int i = 0; i < 3 * 1024 * 1024 / 8; ++i) f << (i < 100 ? "HEADHEAD" : "tailtail");
  }
  Result<std::string> zip = Debug("Title", "what happened");
  ASSERT_TRUE(zip);
  std::vector<Member> m = unzipAll(*zip);
  ASSERT_EQ(m.size(), 13u);
  EXPECT_EQ(m[7].name, "message.txt");
  EXPECT_EQ(m[7].body, "\"Title\\nwhat happened\"");
  EXPECT_EQ(m[12].name, "tracking.db");
  EXPECT_EQ(m[12].body.size(), kKeptTail);
  EXPECT_EQ(m[12].body.find("HEAD"), std::string::npos);

  // Over 100 MiB (a sparse file) the file is left out.
  ASSERT_EQ(::truncate("db/tracking.db", off_t(kMaxAddedFile) + 1), 0);
  m = unzipAll(Debug("", "").value());
  EXPECT_EQ(m.size(), 11u);
}

TEST_F(Diagnostics, SwitchesAndTheLog) {
  mlog::Add("test", mlog::kError, "a line for the log route");
  auto log = c->Get("/log");
  ASSERT_TRUE(log);
  EXPECT_EQ(log->status, 200);
  EXPECT_NE(log->body.find("a line for the log route"), std::string::npos);
  EXPECT_EQ(log->body, mlog::Display());

  glv::Get().Status.Panicked = true;
  for (const char* p : {"/debug/verbose", "/debug/dismiss"}) {
    auto r = c->Get(p);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 302) << p;
    EXPECT_EQ(r->get_header_value("Location"), "/");
  }
  EXPECT_TRUE(mlog::Verbose());
  EXPECT_FALSE(glv::Get().Status.Panicked);
  mlog::SetVerbose(false);

  // The start-up panic scan runs on its own thread and may meet a dismiss: both take the
  // record's lock (under ThreadSanitizer a bare write in the route shows as a race).
  const std::string printerLog = (dir / "printer.log").string();
  std::ofstream(printerLog) << "ok\npanic: one\n";
  std::thread scan([&printerLog] { glv::Get().Status.MarkPanic(printerLog); });
  EXPECT_EQ(c->Get("/debug/dismiss")->status, 302);
  scan.join();
  glv::Get().Status.DismissPanic();

  // One profile at a time: the second request stops the first whatever its type.
  EXPECT_EQ(c->Get("/debug/performance/cpu")->status, 302);
  EXPECT_TRUE(ProfileRunning());
  EXPECT_EQ(c->Get("/debug/performance/trace")->status, 302);
  EXPECT_FALSE(ProfileRunning());
  EXPECT_EQ(ToggleProfile("trace"), "Execution tracing is not available in this build");
  EXPECT_FALSE(ProfileRunning());
}

TEST_F(Diagnostics, TheUploadPostsTheBundleToTheSite) {
  httplib::Server site;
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
  const int port = site.bind_to_any_port("127.0.0.1");
  std::thread t([&] { site.listen_after_bind(); });
  app::SetMakersSite({"http://127.0.0.1:" + std::to_string(port) + "/", "http://127.0.0.1:1/"});
  auto r = c->Get("/debug/send");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);
  app::BackgroundTasks().Wait();
  site.stop();
  t.join();
  std::lock_guard lk(mu);
  EXPECT_EQ(field, "debug");
  EXPECT_EQ(filename, "debug.zip");
  EXPECT_EQ(unzipAll(bytes).size(), 11u);
}

TEST_F(Diagnostics, AConfiguredWebUserNeedsASession) {
  glv::Get().SecConfig.Username = "admin";
  perm::SetGateState({{{"token-1", 50}, {"token-2", 10}}, false});
  struct Case {
    const char* cookie;
    int status;
  } cases[] = {{"", 302}, {"session=", 302}, {"session=token-2", 302}, {"other=token-1", 302},
               {"session=token-1", 200}, {"a=b; session=token-1", 200}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.cookie);
    httplib::Headers h;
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
  EXPECT_FALSE(mlog::Verbose());
}

}  // namespace
}  // namespace tessivar::debug
