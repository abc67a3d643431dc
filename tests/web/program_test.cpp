// Runs the built program in server-only mode and talks to it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "../common/wait_until.hpp"
#include "web_test_util.hpp"
#include "../common/temp_dir.hpp"
#include "web/setup/instance.hpp"

namespace {

namespace fs = std::filesystem;

int freePort() { return tessivar::testing::FreeLoopbackPort(); }

class Program : public tessivar::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directories(dir / "tmp");
  }
  void TearDown() override {
    stop();
    TempDirTest::TearDown();
  }
  // Starts the program in its own working folder, with its own temporary folder (its start-up
  // cleanup must not touch anyone else's), standard error to a file.
  void start(const std::string& arg) {
    pid = tessivar::testing::StartProgram(TESSIVAR_PROGRAM, arg, dir, dir / "tmp", (dir / "stderr.txt").string(),
                                          (dir / "stdout.txt").string());
  }
  // The exit status, or -1 when it did not end in time.
  int wait(std::chrono::milliseconds limit) {
    int st = 0;
    if (!tessivar::testing::WaitUntil([&] { return ::waitpid(pid, &st, WNOHANG) == pid; }, limit)) return -1;
    pid = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  void stop() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      if (wait(std::chrono::seconds(5)) < 0) {
        ::kill(pid, SIGKILL);
        (void)wait(std::chrono::seconds(5));
      }
    }
  }
  // The first answer to the path, asked again while the program is still starting (10 s at most).
  static httplib::Result getOnceUp(httplib::Client& c, const std::string& path) {
    httplib::Result r = c.Get(path);
    if (!r) tessivar::testing::WaitUntil([&] { return bool(r = c.Get(path)); }, std::chrono::seconds(10));
    return r;
  }
  std::string read(const std::string& name) {
    std::ifstream in(dir / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  pid_t pid = -1;
};

TEST_F(Program, ServesThePageOnThePortGivenAndStops) {
  const int port = freePort();
  fs::create_directories(dir / "tmp" / "zuvo-old-job");  // left by an earlier run
  // The cleanup takes only what came before the program's start: let the file system's clock
  // pass the old folder's time first.
  const auto old = tessivar::setup::BornAt(dir / "tmp" / "zuvo-old-job");
  ASSERT_TRUE(old);
  ASSERT_TRUE(tessivar::testing::WaitUntil([&] {
    std::ofstream(dir / "tmp" / "probe") << "x";
    const auto now = tessivar::setup::BornAt(dir / "tmp" / "probe");
    fs::remove(dir / "tmp" / "probe");
    return now && *now > *old;
  }));
  start(std::to_string(port));
  httplib::Client c("127.0.0.1", port);
  c.set_connection_timeout(1, 0);
  auto r = getOnceUp(c, "/public/index.html");
  ASSERT_TRUE(r) << read("stderr.txt");
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("<title>Tessivar</title>"), std::string::npos);

  auto api = c.Get("/api/editor/v1/unknown");
  ASSERT_TRUE(api);
  EXPECT_EQ(api->status, 404);
  EXPECT_EQ(api->body, "{\"message\":\"Not Found\"}\n");

  // The start-up cleanup runs in the background beside the server: wait for it to reach the folder.
  EXPECT_TRUE(tessivar::testing::WaitUntil([&] { return !fs::exists(dir / "tmp" / "zuvo-old-job"); },
                                           std::chrono::seconds(10)));
  EXPECT_NE(read("stdout.txt").find("http://localhost:" + std::to_string(port) + "/public/index.html"),
            std::string::npos);
  stop();
  EXPECT_EQ(pid, -1);
}

TEST_F(Program, DevEntryServesTheApplicationFromDisk) {
  std::ofstream(dir / "dev") << "";
  fs::create_directories(dir / "embedded" / "assets");
  std::ofstream(dir / "embedded" / "assets" / "index.html") << "first";
  const int port = freePort();
  start(std::to_string(port));
  httplib::Client c("127.0.0.1", port);
  auto r = getOnceUp(c, "/public/index.html");
  ASSERT_TRUE(r) << read("stderr.txt");
  EXPECT_EQ(r->body, "first");
  std::ofstream(dir / "embedded" / "assets" / "index.html") << "changed";  // no rebuild needed
  r = c.Get("/public/index.html");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "changed");
  r = c.Get("/public/../dev");  // never above the served folder
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
}

TEST_F(Program, APortInUseIsAClearError) {
  const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(blocker, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(blocker, reinterpret_cast<sockaddr*>(&a), &len);
  const int port = ntohs(a.sin_port);

  start(std::to_string(port));
  EXPECT_EQ(wait(std::chrono::seconds(10)), 1);
  ::close(blocker);
  const std::string err = read("stderr.txt");
  EXPECT_NE(err.find("port " + std::to_string(port)), std::string::npos) << err;
  EXPECT_NE(err.find("in use"), std::string::npos) << err;
  EXPECT_NE(read("error.txt").find("in use"), std::string::npos);
}

TEST_F(Program, AnInterruptAfterAProfileStartFlushesItAndEndsWithSuccess) {
  const int port = freePort();
  start(std::to_string(port));
  httplib::Client c("127.0.0.1", port);
  c.set_connection_timeout(1, 0);
  ASSERT_TRUE(getOnceUp(c, "/public/index.html")) << read("stderr.txt");
  auto r = c.Get("/debug/performance/cpu");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);
  fs::path folder;
  for (const auto& e : fs::directory_iterator(dir / "tmp"))
    if (e.path().filename().string().rfind("tessivar-profile-", 0) == 0) folder = e.path();
  if (folder.empty()) GTEST_SKIP() << "no processor profiler in this build";
  EXPECT_NE(read("stderr.txt").find("profile: cpu profiling enabled, " + (folder / "cpu.pprof").string()),
            std::string::npos)
      << read("stderr.txt");
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(c.Get("/public/index.html"));  // some work to sample

  ASSERT_EQ(::kill(pid, SIGINT), 0);
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer hands a signal to the program's handler only once the thread it landed on
  // (the server's, waiting in accept) comes out of its system call: a connection wakes it.
  tessivar::testing::WaitUntil([&] {
    if (const int s = tessivar::testing::ConnectLoopback(port); s >= 0) ::close(s);
    siginfo_t info{};
    return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
  }, std::chrono::seconds(30));
#endif
  EXPECT_EQ(wait(std::chrono::seconds(30)), 0);
  EXPECT_NE(read("stderr.txt").find("profile: caught interrupt, stopping profiles"), std::string::npos)
      << read("stderr.txt");
  std::error_code ec;
  EXPECT_GT(fs::file_size(folder / "cpu.pprof", ec), 0u) << ec.message();
}

}  // namespace
