// The printer's side for the printer-link tests: a fake printer host on 127.0.0.1 that serves
// what the system asks of a printer and records what it is sent, with switches for the
// faults a printer may show; and a test fixture with its own working and temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../common/temp_dir.hpp"
#include "core/base/file.hpp"
#include "printers/agent/remote.hpp"
#include "printers/agent/settings.hpp"
#include "records/field/field.hpp"
#include "records/host/host.hpp"
#include "records/machine/machine.hpp"
#include "records/profile/profile.hpp"
#include "slicing/raster/image/image.hpp"
#include "slicing/output/files/files.hpp"
#include "../common/wait_until.hpp"

namespace tessivar::printertest {

using namespace std::chrono_literals;

// A grey PNG of w x h pixels, every pixel v.
inline std::string GreyPNG(int w, int h, uint8_t v) {
  image::Image im(image::Model::Gray, image::Rect(0, 0, w, h));
  std::fill(im.Pix().begin(), im.Pix().end(), v);
  auto png = files::PNGString(im.View());
  EXPECT_TRUE(png);
  return png ? std::string(png->begin(), png->end()) : std::string();
}

// What one upload brought: the parts in order (name, file name, content).
struct Part {
  std::string Name, FileName, Content;
};

class FakeHost {
 public:
  // Switches, changed before the request they shape.
  struct Switches {
    int machineStatus = 200;
    std::string machineBody;  // empty: the configuration as JSON
    int profilesStatus = 200;
    std::string profilesBody;  // empty: the profiles as JSON
    bool slowMachine = false;  // the machine request waits until Release() (or 30 s)
    int estimateStatus = 200;
    std::string estimate = "00:42:00";
    bool mask = true;
    int maskStatus = 200;
    int uploadStatus = 200;
    bool holdUpload = false;  // the upload is taken in and never answered until Release()
  };

  machine::Configuration Config;
  std::vector<profile::Struct> Profiles;
  std::string Mask;

  FakeHost() {
    Config.Name = "Obrelux One";
    Config.UUID = "uuid-one";
    Config.ProjectorWidth = 64;
    Config.ProjectorHeight = 40;
    Config.XYRes = 500;
    Config.LeadscrewPitch = 8;
    Config.MotorDegree = 1.8;
    Config.MicroStep = 16;
    Config.ZAxisHeight = 60000;
    profile::Struct p;
    p.ProfileID = 7;
    p.Title = "Grey";
    p.Depth = 100;
    Profiles.push_back(p);
    Mask = GreyPNG(64, 40, 128);
    svr_.Get("/json/db/machine.json", [this](const httplib::Request&, httplib::Response& res) {
      Switches s = switches();
      count("machine");
      if (s.slowMachine) {
        std::unique_lock lk(mu_);
        cv_.wait_for(lk, 30s, [&] { return released_; });
      }
      res.status = s.machineStatus;
      res.set_content(s.machineBody.empty() ? field::ToJson(Config) : s.machineBody, "application/json");
    });
    svr_.Get("/json/db/profiles.json", [this](const httplib::Request&, httplib::Response& res) {
      Switches s = switches();
      count("profiles");
      res.status = s.profilesStatus;
      res.set_content(s.profilesBody.empty() ? field::ToJson(Profiles) : s.profilesBody, "application/json");
    });
    svr_.Get(R"(/estimate/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      Switches s = switches();
      {
        std::lock_guard lk(mu_);
        estimateTargets_.push_back(req.target);
      }
      res.status = s.estimateStatus;
      res.set_content(s.estimate, "text/plain");
    });
    svr_.Get("/static/plates/mask.png", [this](const httplib::Request&, httplib::Response& res) {
      Switches s = switches();
      count("mask");
      if (!s.mask) {
        res.status = 404;
        res.set_content("404 page not found", "text/plain");
        return;
      }
      res.status = s.maskStatus;
      res.set_content(Mask, "image/png");
    });
    svr_.Post("/plate/add", [this](const httplib::Request& req, httplib::Response& res) {
      Switches s = switches();
      std::unique_lock lk(mu_);
      std::vector<Part> parts;
      // The parts in the order of the body, as the printer host reads them.
      std::vector<std::pair<size_t, Part>> ordered;
      for (const auto& [name, f] : req.files) {
        const size_t at = req.body.find("name=\"" + name + "\"");
        ordered.push_back({at, Part{name, f.filename, f.content}});
      }
      std::sort(ordered.begin(), ordered.end(), [](auto& a, auto& b) { return a.first < b.first; });
      for (auto& [at, part] : ordered) parts.push_back(part);
      uploads_.push_back(parts);
      contentTypes_.push_back(req.get_header_value("Content-Type"));
      if (s.holdUpload) cv_.wait_for(lk, 300s, [&] { return released_; });
      res.status = s.uploadStatus;
      res.set_content("ok", "text/plain");
    });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    EXPECT_TRUE(tessivar::testing::WaitUntil([this] { return svr_.is_running(); }));
  }
  ~FakeHost() { Stop(); }

  // Stops answering: the port is closed, so requests are refused.
  void Stop() {
    Release();
    svr_.stop();
    if (thread_.joinable()) thread_.join();
  }
  void Release() {
    std::lock_guard lk(mu_);
    released_ = true;
    cv_.notify_all();
  }

  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
  int Port() const { return port_; }
  void Set(const Switches& s) {
    std::lock_guard lk(mu_);
    sw_ = s;
  }
  Switches switches() {
    std::lock_guard lk(mu_);
    return sw_;
  }
  int Count(const std::string& what) {
    std::lock_guard lk(mu_);
    return counts_[what];
  }
  std::vector<std::vector<Part>> Uploads() {
    std::lock_guard lk(mu_);
    return uploads_;
  }
  std::vector<std::string> ContentTypes() {
    std::lock_guard lk(mu_);
    return contentTypes_;
  }
  std::vector<std::string> EstimateTargets() {
    std::lock_guard lk(mu_);
    return estimateTargets_;
  }

 private:
  void count(const std::string& what) {
    std::lock_guard lk(mu_);
    ++counts_[what];
  }

  httplib::Server svr_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  Switches sw_;
  std::map<std::string, int> counts_;
  std::vector<std::vector<Part>> uploads_;
  std::vector<std::string> contentTypes_;
  std::vector<std::string> estimateTargets_;
};

// A host with two processors, so that the slicing in these tests stays small.
class SmallHost : public host::Info {
 public:
  std::string Build() override { return ""; }
  std::string DeviceID() override { return ""; }
  std::string OutboundIP() override { return ""; }
  std::vector<std::string> IPs() override { return {}; }
  std::string Hostname() override { return "test"; }
  int LogicalCPUs() override { return 2; }
  int64_t MemoryTotalMiB() override { return 0; }
};

// Each test has its own working folder (work/) and temporary folder (tmp/, through TMPDIR);
// discovery goes nowhere unless a test points it at its responders.
class PrinterTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    work = (dir / "work").string();
    tmp = (dir / "tmp").string();
    std::filesystem::create_directories(work);
    std::filesystem::create_directories(tmp);
    if (const char* t = std::getenv("TMPDIR")) oldTmp_ = t;
    ::setenv("TMPDIR", tmp.c_str(), 1);
    host::Install(std::make_shared<SmallHost>());
    settings = agent::Settings{};
    settings.WorkDir = work;
    settings.FetchTimeout = 10s;
    settings.MDNSTarget = "127.0.0.1:9";
    settings.MDNSWait = 50ms;
    settings.SSDPTarget = "127.0.0.1:9";
    settings.SSDPLocal = "127.0.0.1:0";
    settings.SSDPWait = 50ms;
    agent::Configure(settings);
  }
  void TearDown() override {
    agent::WaitBackgroundSlices();
    agent::Configure(agent::Settings{});
    host::Install(nullptr);
    if (oldTmp_) ::setenv("TMPDIR", oldTmp_->c_str(), 1);
    else ::unsetenv("TMPDIR");
    TempDirTest::TearDown();
  }
  void Apply() { agent::Configure(settings); }
  // A file of the working folder.
  std::string WorkFile(const std::string& rel) const { return work + "/" + rel; }
  std::string Read(const std::string& path) const {
    auto r = ReadFile(path);
    return r ? *r : std::string();
  }
  void WriteWork(const std::string& rel, const std::string& text) const {
    std::filesystem::create_directories(std::filesystem::path(WorkFile(rel)).parent_path());
    ASSERT_TRUE(WriteFileAtomic(WorkFile(rel), text));
  }
  // The host list file that replaces discovery.
  void UseHosts(const std::vector<std::string>& hosts) const {
    json::Json j = hosts;
    WriteWork("network.json", j.dump());
  }

  agent::Settings settings;
  std::string work, tmp;

 private:
  std::optional<std::string> oldTmp_;
};

}  // namespace tessivar::printertest
