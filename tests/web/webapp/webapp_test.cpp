// The embedded web application in a real browser: the built program runs with a port and its
// own working and temporary folders, headless chromium opens its page through the DevTools
// session, and the test walks what a user does on a small model: open an STL file with a facet
// missing through the page's file input, let the page repair it, add supports with a base
// plate, slice for the predefined default machine, look at a layer and download a printer
// file. Each step checks what the page shows against what the server answered. A screenshot
// of the page after slicing is kept in the build folder for a person to look at.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <sstream>
#include <thread>
#include <tuple>

#include "../../common/temp_dir.hpp"
#include "../../common/wait_until.hpp"
#include "../../printers/fixture.hpp"
#include "../web_test_util.hpp"
#include "core/json/json.hpp"
#include "core/compress/zip_writer.hpp"
#include "web/devtools/devtools.hpp"

namespace tessivar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json::Json;

constexpr const char* kChromium = "/usr/bin/chromium";

// A closed box as binary STL, outward facets, leaving out the facets named in skip.
std::string BoxSTL(float sx, float sy, float sz, std::vector<int> skip = {}) {
  const float c[8][3] = {{0, 0, 0}, {sx, 0, 0}, {sx, sy, 0}, {0, sy, 0}, {0, 0, sz}, {sx, 0, sz}, {sx, sy, sz}, {0, sy, sz}};
  const int t[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                        {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  std::string out(80, ' ');
  std::vector<int> kept;
  for (int i = 0; i < 12; i++)
    if (std::find(skip.begin(), skip.end(), i) == skip.end()) kept.push_back(i);
  const uint32_t n = uint32_t(kept.size());
  out.append(reinterpret_cast<const char*>(&n), 4);
  for (int i : kept) {
    float rec[12] = {};
    for (int k = 0; k < 3; k++) std::memcpy(&rec[3 + 3 * k], c[t[i][k]], 12);
    out.append(reinterpret_cast<const char*>(rec), 48);
    out.append(2, '\0');
  }
  return out;
}

// Binary STL files joined into one, each moved by (dx, dy).
std::string JoinSTL(const std::vector<std::tuple<std::string, float, float>>& parts) {
  std::string out(80, ' '), records;
  uint32_t n = 0;
  for (const auto& [stl, dx, dy] : parts) {
    uint32_t count = 0;
    std::memcpy(&count, stl.data() + 80, 4);
    n += count;
    for (uint32_t i = 0; i < count; ++i) {
      float rec[12];
      std::memcpy(rec, stl.data() + 84 + 50 * i, 48);
      for (int k = 0; k < 3; ++k) rec[3 + 3 * k] += dx, rec[4 + 3 * k] += dy;
      records.append(reinterpret_cast<const char*>(rec), 48);
      records.append(2, '\0');
    }
  }
  out.append(reinterpret_cast<const char*>(&n), 4);
  return out + records;
}

// Boxes of sx x sy x sz side by side along X (gap mm apart) as one binary STL: a model of
// several shells.
std::string BoxesSTL(int n, float sx, float sy, float sz, float gap) {
  std::string one = BoxSTL(sx, sy, sz);
  std::string out(80, ' ');
  const uint32_t count = uint32_t(12 * n);
  out.append(reinterpret_cast<const char*>(&count), 4);
  for (int b = 0; b < n; b++) {
    for (int t = 0; t < 12; t++) {
      std::string rec = one.substr(84 + 50 * t, 50);
      for (int k = 0; k < 3; k++) {
        float x;
        std::memcpy(&x, &rec[12 + 12 * k], 4);
        x += float(b) * (sx + gap);
        std::memcpy(&rec[12 + 12 * k], &x, 4);
      }
      out += rec;
    }
  }
  return out;
}

// A 20 x 20 x 10 mm block with a 12 x 12 mm hollow open at the top, 7 mm deep: a cup. Quads
// as two triangles each; their facing is left to the page's repair.
std::string CupSTL() {
  using P = std::array<float, 3>;
  const P o[8] = {{0, 0, 0}, {20, 0, 0}, {20, 20, 0}, {0, 20, 0}, {0, 0, 10}, {20, 0, 10}, {20, 20, 10}, {0, 20, 10}};
  const P in[8] = {{4, 4, 10}, {16, 4, 10}, {16, 16, 10}, {4, 16, 10}, {4, 4, 3}, {16, 4, 3}, {16, 16, 3}, {4, 16, 3}};
  const std::vector<std::array<P, 4>> quads = {
      {o[0], o[3], o[2], o[1]},     {o[0], o[1], o[5], o[4]},     {o[1], o[2], o[6], o[5]},     {o[2], o[3], o[7], o[6]},
      {o[3], o[0], o[4], o[7]},     {o[4], o[5], in[1], in[0]},   {o[5], o[6], in[2], in[1]},   {o[6], o[7], in[3], in[2]},
      {o[7], o[4], in[0], in[3]},   {in[0], in[1], in[5], in[4]}, {in[1], in[2], in[6], in[5]}, {in[2], in[3], in[7], in[6]},
      {in[3], in[0], in[4], in[7]}, {in[4], in[5], in[6], in[7]},
  };
  std::string out(80, ' ');
  const uint32_t n = uint32_t(2 * quads.size());
  out.append(reinterpret_cast<const char*>(&n), 4);
  for (const auto& q : quads) {
    for (const std::array<int, 3> t : {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{0, 2, 3}}) {
      float rec[12] = {};
      for (int k = 0; k < 3; k++) std::memcpy(&rec[3 + 3 * k], q[t[k]].data(), 12);
      out.append(reinterpret_cast<const char*>(rec), 48);
      out.append(2, '\0');
    }
  }
  return out;
}

// The same closed box as an OBJ file (corners numbered from 1, quads for the sides).
std::string BoxOBJ(float s) {
  std::ostringstream o;
  o << "# a box\no box\n";
  const float c[8][3] = {{0, 0, 0}, {s, 0, 0}, {s, s, 0}, {0, s, 0}, {0, 0, s}, {s, 0, s}, {s, s, s}, {0, s, s}};
  for (auto& v : c) o << "v " << v[0] << " " << v[1] << " " << v[2] << "\n";
  o << "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n";
  return o.str();
}

// A 3MF file (a deflated zip archive) of two boxes, the second placed 20 mm along X by its
// build item's transform.
std::string TwoBoxes3MF() {
  std::string mesh;
  const float c[8][3] = {{0, 0, 0}, {6, 0, 0}, {6, 6, 0}, {0, 6, 0}, {0, 0, 4}, {6, 0, 4}, {6, 6, 4}, {0, 6, 4}};
  const int t[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                        {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  std::ostringstream m;
  m << "<mesh><vertices>";
  for (auto& v : c) m << "<vertex x=\"" << v[0] << "\" y=\"" << v[1] << "\" z=\"" << v[2] << "\"/>";
  m << "</vertices><triangles>";
  for (auto& f : t) m << "<triangle v1=\"" << f[0] << "\" v2=\"" << f[1] << "\" v3=\"" << f[2] << "\"/>";
  m << "</triangles></mesh>";
  mesh = m.str();
  const std::string model =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"millimeter\" "
      "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\"><resources>"
      "<object id=\"1\" type=\"model\">" + mesh + "</object><object id=\"2\" type=\"model\">" + mesh +
      "</object></resources><build><item objectid=\"1\"/><item objectid=\"2\" transform=\"1 0 0 0 1 0 0 0 1 20 0 0\"/>"
      "</build></model>";
  const std::string rels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Target=\"/3D/3dmodel.model\" "
      "Id=\"rel0\" Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/></Relationships>";
  const std::string types =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"model\" ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/></Types>";
  std::string zip;
  compress::ZipWriter w([&](const char* d, size_t n) { zip.append(d, n); return Status(); }, 6, 1 << 16);
  for (const auto& [name, body] : {std::pair<std::string, std::string>{"[Content_Types].xml", types},
                                   {"_rels/.rels", rels}, {"3D/3dmodel.model", model}}) {
    EXPECT_TRUE(w.Begin(compress::ZipMember{name}));
    EXPECT_TRUE(w.Write(body.data(), body.size()));
  }
  EXPECT_TRUE(w.Finish());
  return zip;
}

// The makers' site: its change log names a newer version; requests of the version file are
// counted.
struct FakeSite {
  httplib::Server svr;
  std::thread thread;
  int port = 0;
  std::atomic<int> versionRequests{0};
  FakeSite() {
    svr.Get("/download/changelog-tessivar.json", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(R"([{"version":"3.9.0","changes":"Faster slicing."},{"version":"3.8.1"}])", "application/json");
    });
    svr.Get("/download/version.json", [this](const httplib::Request&, httplib::Response& r) {
      ++versionRequests;
      r.set_content(R"({"Stable": 390, "Beta": 391})", "application/json");
    });
    svr.Get("/", [](const httplib::Request&, httplib::Response& r) { r.set_content("up", "text/plain"); });
    port = svr.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { svr.listen_after_bind(); });
  }
  ~FakeSite() {
    svr.stop();
    thread.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }
};

std::string Base64(const std::string& in) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const uint32_t v = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8 | uint8_t(in[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += a[(v >> k) & 63];
  }
  if (i + 1 == in.size()) {
    const uint32_t v = uint32_t(uint8_t(in[i])) << 16;
    out += a[(v >> 18) & 63];
    out += a[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    const uint32_t v = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8;
    out += a[(v >> 18) & 63];
    out += a[(v >> 12) & 63];
    out += a[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string Unbase64(const std::string& in) {
  std::string out;
  uint32_t v = 0;
  int bits = 0;
  for (char ch : in) {
    const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const char* p = std::strchr(a, ch);
    if (!p || ch == '\0') continue;
    v = v << 6 | uint32_t(p - a);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((v >> bits) & 0xFF);
    }
  }
  return out;
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class WebApp : public testing::TempDirTest {
 protected:
  void SetUp() override {
    if (::access(kChromium, X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
    TempDirTest::SetUp();
    work = dir / "work";
    fs::create_directories(work / "db");
    fs::create_directories(dir / "tmp");
    fs::create_directories(dir / "profile");
    fs::create_directories(dir / "downloads");
    // The default machine as shipped, and a host list naming a fake printer on the loopback
    // address, so that no discovery leaves this machine.
    fs::copy_file(fs::path(TESSIVAR_SOURCE_DIR) / "db" / "printers-predefined.json", work / "db" / "printers-predefined.json");
    std::ofstream(work / "network.json") << Json::array({printer.Host()}).dump() << "\n";
    // A second resin on the network printer, for jobs of two materials.
    profile::Struct clear = printer.Profiles[0];
    clear.ProfileID = 8;
    clear.Title = "Clear";
    printer.Profiles.push_back(clear);
    startProgram();
    if (HasFatalFailure()) return;
    startBrowser();
  }
  void TearDown() override {
    if (session) {
      (void)session->Kill();
      (void)session->Browser()->WaitFor(10s);
    }
    stopProgram();
    TempDirTest::TearDown();
  }

  void stopProgram() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int st = 0;
    // Once reaped the number may belong to another process: only a program still running
    // is killed.
    if (!testing::WaitUntil([&] { return ::waitpid(pid, &st, WNOHANG) == pid; }, 5s)) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &st, 0);
    }
    pid = -1;
  }

  void startProgram() {
    // A port the system picks, freed again for the program to take.
    port = testing::FreeLoopbackPort();
    pid = testing::StartProgram(TESSIVAR_PROGRAM, std::to_string(port), work, dir / "tmp", (dir / "stderr.txt").string(),
                                (dir / "stdout.txt").string(),
                                {"TESSIVAR_SITE=" + site.base(), "TESSIVAR_ONLINE_PROBE=" + site.base()});
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(1, 0);
    ASSERT_TRUE(testing::WaitUntil([&] { return bool(c.Get("/public/index.html")); }, 30s)) << Slurp(dir / "stderr.txt");
  }

  void startBrowser() {
    const std::string page = "http://127.0.0.1:" + std::to_string(port) + "/public/index.html?ApplicationMode=standalone";
    std::vector<std::string> args = {"--headless",
                                     "--disable-gpu",
                                     "--enable-unsafe-swiftshader",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--no-first-run",
                                     "--window-size=1600,900",
                                     std::string("--remote-allow-origins=") + devtools::kOrigin,
                                     "--user-data-dir=" + (dir / "profile").string(),
                                     page,
                                     "--remote-debugging-port=0"};
    if (::geteuid() == 0) args.insert(args.begin(), "--no-sandbox");
    devtools::Options opt;
    opt.callTimeout = 30s;
    opt.logLine = [this](std::string_view l) {
      std::lock_guard lk(logMu);
      log += std::string(l) + "\n";
    };
    for (int attempt = 1;; ++attempt) {
      auto s = devtools::Session::Start(kChromium, args, opt);
      ASSERT_TRUE(s) << s.error().Message();
      session = *s;
      if (attempt == 2 || pageReady(45s)) break;
      // A browser that never brought the page up, seen once in many runs on a loaded machine
      // with nothing in the page's log; the state is printed and one fresh browser tried, so
      // that a page that never starts still fails the test below.
      std::cerr << "the page was not ready after 45 s, starting a fresh browser; " << startState() << pageLog() << "\n";
      (void)session->Kill();
      (void)session->Browser()->WaitFor(10s);
      session.reset();
      {
        std::lock_guard lk(logMu);
        log.clear();
      }
      std::error_code ec;
      fs::remove_all(dir / "profile", ec);
      fs::create_directories(dir / "profile");
    }
    waitReady();
  }

  devtools::Value eval(const std::string& script) { return session->Eval(script); }

  // Waits until the page's task has ended, for conditions that the task's end decides.
  bool waitIdle(std::chrono::milliseconds limit) {
    return testing::WaitUntil([&] { return !eval("!!tessivar.state.busy").Bool(); }, limit);
  }
  std::string messages() { return eval("document.getElementById('messages').innerText").String(); }
  std::string pageLog() {
    std::lock_guard lk(logMu);
    return log + "\nmessages: " + (session ? messages() : std::string());
  }
  void click(const std::string& selector) {
    auto v = eval("(() => { const b = document.querySelector(" + Json(selector).dump() +
                  "); if (!b || b.disabled) return false; b.click(); return true; })()");
    ASSERT_TRUE(v.Bool()) << selector << " is missing or disabled; " << pageLog();
  }

  // A screenshot of the page, kept in the build folder.
  void screenshot(const std::string& name) {
    auto shot = session->Send("Page.captureScreenshot", Json{{"format", "png"}});
    ASSERT_TRUE(shot) << shot.error().Message();
    const fs::path path = fs::path(TESSIVAR_BUILD_DIR) / name;
    std::ofstream(path, std::ios::binary) << Unbase64((*shot)["data"].get<std::string>());
    EXPECT_GT(fs::file_size(path), 10000u);
  }

  // Opens an STL file through the page's file input, as a user's pick does.
  void open(const std::string& name, const std::string& stl) {
    ASSERT_TRUE(eval("(() => { const bytes = Uint8Array.from(atob('" + Base64(stl) +
                     "'), c => c.charCodeAt(0)); const dt = new DataTransfer();"
                     " dt.items.add(new File([bytes], " + Json(name).dump() + ")); const input = document.getElementById('file-input');"
                     " input.files = dt.files; input.dispatchEvent(new Event('change')); return true; })()")
                    .Bool());
  }
  bool waitMessage(const std::string& text, std::chrono::milliseconds limit = 60s) {
    return testing::WaitUntil([&] { return messages().find(text) != std::string::npos; }, limit);
  }
  // Sets a field of the page as a user's typing does (its change event included).
  void setField(const std::string& id, const std::string& value) {
    ASSERT_TRUE(eval("(() => { const f = document.getElementById(" + Json(id).dump() + "); if (!f || f.disabled) return false;"
                     " f.value = " + Json(value).dump() + "; f.dispatchEvent(new Event('change')); return true; })()")
                    .Bool())
        << id << " is missing or disabled; " << pageLog();
  }
  void key(const std::string& k, bool ctrl, bool shift) {
    (void)eval("document.dispatchEvent(new KeyboardEvent('keydown', {key: " + Json(k).dump() + ", ctrlKey: " +
               (ctrl ? "true" : "false") + ", shiftKey: " + (shift ? "true" : "false") + ", bubbles: true}))");
  }
  int models() { return int(eval("tessivar.state.models.length").Int()); }
  // Element k of the column-order matrix of model i.
  double matrixAt(int i, int k) {
    return eval("tessivar.state.models[" + std::to_string(i) + "].matrix[" + std::to_string(k) + "]").Float();
  }
  // Waits for the page's start to end; a page that never gets there says how far it came.
  bool pageReady(std::chrono::milliseconds limit) {
    return testing::WaitUntil([&] { return eval("document.body && document.body.dataset.ready === 'true'").Bool(); }, limit);
  }
  void waitReady() { ASSERT_TRUE(pageReady(60s)) << startState() << pageLog(); }
  std::string startState() {
    auto v = eval("JSON.stringify({href: location.href, readyState: document.readyState, app: typeof tessivar,"
                  " loadingPrinters: typeof tessivar === 'object' ? tessivar.state.loadingPrinters : null})");
    const Status st = v.Err();
    std::string logs = Slurp(dir / "stderr.txt");
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(work, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->path().filename() == "tessivar.log") logs += Slurp(it->path());
    // The end of it: what the program did last.
    if (logs.size() > 8000) logs.erase(0, logs.size() - 8000);
    return "page: " + (st ? v.String() : st.error().Message()) + "\nprogram's log:\n" + logs + "\n";
  }

  int triangles() { return int(eval("tessivar.state.models[0].mesh.indices.length / 3").Int()); }
  // The lowest point of the first model in the scene, in millimetres above the plate.
  float bottom() {
    return eval("Math.min(...tessivar.worldMesh(tessivar.state.models[0]).positions.filter((_, i) => i % 3 === 2))").Float();
  }

  printertest::FakeHost printer;
  FakeSite site;
  fs::path work;
  int port = 0;
  pid_t pid = -1;
  std::shared_ptr<devtools::Session> session;
  std::mutex logMu;
  std::string log;
};

TEST_F(WebApp, OpenRepairSupportSliceAndExport) {
  httplib::Client api("127.0.0.1", port);
  api.set_read_timeout(30, 0);

  // Open: a 10 mm cube with one facet missing, through the page's file input.
  open("cube.stl", BoxSTL(10, 10, 10, {3}));
  // The page repairs what it opened: the hole is closed and the user is told so.
  ASSERT_TRUE(testing::WaitUntil([&] { return messages().find("Repaired: 11 → 12 triangles") != std::string::npos; }, 60s))
      << pageLog();
  ASSERT_TRUE(waitIdle(30s));
  EXPECT_NE(eval("document.getElementById('model-info').textContent").String().find("cube.stl: 12 triangles, 10.0 × 10.0 × 10.0 mm"),
            std::string::npos);
  EXPECT_FALSE(eval("document.querySelector('[data-tool=\"undo-repair\"]').hidden").Bool());

  // Supports with a base plate: the cube's whole underside overhangs once it is lifted.
  click("[data-tool=\"supports\"]");
  ASSERT_TRUE(testing::WaitUntil([&] { return messages().find("Supports: ") != std::string::npos; }, 60s)) << pageLog();
  ASSERT_TRUE(waitIdle(30s));
  EXPECT_NE(messages().find("base plate"), std::string::npos) << messages();
  EXPECT_GT(eval("tessivar.state.models[0].supports.indices.length").Int(), 0);
  EXPECT_GT(eval("tessivar.state.models[0].base.indices.length").Int(), 0);
  // The model sits at the object elevation above the plate.
  EXPECT_NEAR(bottom(), 5.0f, 1e-4f);

  // The page chose the predefined default machine at start and shows its resin profile.
  EXPECT_NE(eval("document.getElementById('printer').selectedOptions[0].textContent").String().find("Default machine"),
            std::string::npos);
  EXPECT_NE(eval("document.getElementById('printer-facts').innerText").String().find("0.05 mm"), std::string::npos)
      << pageLog();

  // Slice for the default machine; the page shows the layer count that the server reports.
  click("#slice");
  ASSERT_TRUE(testing::WaitUntil([&] { return eval("!!(tessivar.state.job && tessivar.state.job.done)").Bool(); }, 60s)) << pageLog();
  ASSERT_TRUE(waitIdle(30s));
  auto progress = api.Get("/api/editor/v1/printer/slice/progress");
  ASSERT_TRUE(progress);
  const Json p = Json::parse(progress->body);
  const int layers = p["layerCount"].get<int>();
  EXPECT_GT(layers, 250);  // 15 mm of model and supports in 0.05 mm layers
  EXPECT_EQ(p["percentage"], "100");
  EXPECT_NE(eval("document.getElementById('slice-info').textContent").String().find(std::to_string(layers) + " layers"),
            std::string::npos)
      << pageLog();
  EXPECT_EQ(eval("tessivar.state.job.layerCount").Int(), layers);

  // A layer image through the slider: one of the base plate's layers, the full screen wide.
  ASSERT_TRUE(eval("(() => { const s = document.getElementById('layer-slider'); s.value = '5';"
                   " s.dispatchEvent(new Event('input')); return true; })()")
                  .Bool());
  ASSERT_TRUE(testing::WaitUntil([&] { return eval("(() => { const i = document.getElementById('layer-image');"
                                        " return i.complete && i.naturalWidth > 0; })()").Bool(); }, 60s))
      << pageLog();
  EXPECT_EQ(eval("document.getElementById('layer-image').naturalWidth").Int(), 2560);
  // The base plate under the cube is lit: some 11 mm across, about 220 pixels of 50 µm.
  const auto lit = eval("(() => { const i = document.getElementById('layer-image'); const c = document.createElement('canvas');"
                        " c.width = i.naturalWidth; c.height = i.naturalHeight; const g = c.getContext('2d'); g.drawImage(i, 0, 0);"
                        " const d = g.getImageData(0, 0, c.width, c.height).data; let n = 0, x0 = 1e9, x1 = -1;"
                        " for (let p = 0; p < d.length; p += 4) if (d[p] > 127) { n++; const x = (p / 4) % c.width; x0 = Math.min(x0, x); x1 = Math.max(x1, x); }"
                        " return [n, x1 - x0 + 1]; })()")
                       .Array();
  ASSERT_EQ(lit.size(), 2u);
  EXPECT_GT(lit[0].Int(), 150 * 150);
  EXPECT_GT(lit[1].Int(), 200);
  EXPECT_LT(lit[1].Int(), 400);
  EXPECT_NE(eval("document.getElementById('layer-label').textContent").String().find("Layer 5 of " + std::to_string(layers) + ", 0.250 mm"),
            std::string::npos);

  // The viewer shows the part of the screen where the job lies, not the whole screen.
  ASSERT_TRUE(testing::WaitUntil([&] { return !eval("document.getElementById('layer-view').dataset.shown || ''").String().empty(); }, 60s));
  int shown[4] = {};
  std::istringstream(eval("document.getElementById('layer-view').dataset.shown").String()) >> shown[0] >> shown[1] >> shown[2] >> shown[3];
  EXPECT_GT(shown[2], lit[1].Int());
  EXPECT_LT(shown[2], 2 * lit[1].Int());

  // The page as a person sees it after slicing.
  screenshot("webapp-after-slicing.png");

  // Export: the job converted into a printer file that the page saves.
  (void)session->Send("Page.setDownloadBehavior", Json{{"behavior", "allow"}, {"downloadPath", (dir / "downloads").string()}});
  ASSERT_TRUE(eval("(() => { const f = document.getElementById('format'); f.value = 'uvj';"
                   " f.dispatchEvent(new Event('change')); return true; })()")
                  .Bool());
  click("#convert");
  ASSERT_TRUE(testing::WaitUntil([&] { return messages().find("Saved cube.uvj") != std::string::npos; }, 60s)) << pageLog();
  EXPECT_GT(eval("window.lastDownload.size").Int(), 1000);
  EXPECT_TRUE(testing::WaitUntil([&] { return fs::exists(dir / "downloads" / "cube.uvj"); }, 30s));
  EXPECT_EQ(messages().find("failed"), std::string::npos) << messages();
  // The sliced job folder as a zip archive, through the page's link, under a name that tells it
  // from the printer format ".zip".
  click("#download-zip");
  // (The browser may create the file before it has written it.)
  EXPECT_TRUE(testing::WaitUntil([&] { return Slurp(dir / "downloads" / "cube-job-folder.zip").substr(0, 2) == "PK"; }, 60s));

  // Without its supports the model goes back onto the plate.
  click("[data-tool=\"clear-supports\"]");
  EXPECT_TRUE(eval("tessivar.state.models[0].supports === null && tessivar.state.models[0].base === null").Bool());
  EXPECT_NEAR(bottom(), 0.0f, 1e-4f);

  // The page kept its settings in the server's file store.
  EXPECT_NE(Slurp(work / "storage" / "localStorage.json").find("\"format\": \"uvj\""), std::string::npos);
}

// Faulty layers as the page shows them, and models that the default machine cannot hold.
TEST_F(WebApp, FaultyLayersAndModelsThatDoNotFit) {
  // A closed box and two thin open boxes beside it, each without the wall at y = 0: the two
  // lowest layers lose their open contours. The page repairs what it opens; undoing the repair
  // slices the model as it was opened.
  open("open-parts.stl", JoinSTL({{BoxSTL(10, 10, 3), 0, 0}, {BoxSTL(3, 3, 0.1f, {4, 5}), 14, 0}, {BoxSTL(3, 3, 0.1f, {4, 5}), 22, 0}}));
  ASSERT_TRUE(testing::WaitUntil([&] { return messages().find("Repaired: ") != std::string::npos; }, 60s)) << pageLog();
  ASSERT_TRUE(waitIdle(30s));
  click("[data-tool=\"undo-repair\"]");
  ASSERT_EQ(triangles(), 12 + 10 + 10);
  click("#slice");
  ASSERT_TRUE(testing::WaitUntil([&] { return eval("!!(tessivar.state.job && tessivar.state.job.done)").Bool(); }, 60s)) << pageLog();
  ASSERT_TRUE(waitIdle(30s));
  EXPECT_NE(messages().find("2 layers have open contours that could not be closed"), std::string::npos) << messages();
  EXPECT_FALSE(eval("document.getElementById('faulty-layers').hidden").Bool());
  const auto listed = eval("[...document.querySelectorAll('#faulty-layers button')].map((b) => b.textContent)").Array();
  ASSERT_EQ(listed.size(), 2u) << pageLog();
  EXPECT_EQ(listed[0].String(), "1 (0.050 mm)");
  EXPECT_EQ(listed[1].String(), "2 (0.100 mm)");
  // One of them shown in the layer viewer.
  click("#faulty-layers button[data-layer=\"2\"]");
  EXPECT_EQ(eval("document.getElementById('layer-slider').value").String(), "2");
  EXPECT_NE(eval("document.getElementById('layer-label').textContent").String().find("Layer 2 of 60, 0.100 mm"), std::string::npos)
      << pageLog();
  ASSERT_TRUE(testing::WaitUntil([&] { return eval("(() => { const i = document.getElementById('layer-image');"
                                        " return i.complete && i.naturalWidth > 0 && i.src.includes('/preview/2/'); })()").Bool(); }, 60s))
      << pageLog();

  // Too long for the plate: not sliced (the newest job stays the one above), by how much it
  // says, and a turn fits it.
  httplib::Client api("127.0.0.1", port);
  const auto newestLayers = [&] {
    auto r = api.Get("/api/editor/v1/printer/slice/progress");
    return r ? Json::parse(r->body).value("layerCount", -1) : -1;
  };
  // (The scene holds one model at a time here.)
  click("#remove-model");
  ASSERT_EQ(models(), 0);
  open("long.stl", BoxSTL(20, 100, 10));
  ASSERT_TRUE(testing::WaitUntil([&] { return messages().find("Repaired: 12 → 12") != std::string::npos; }, 60s)) << pageLog();
  ASSERT_TRUE(waitIdle(30s));
  click("#slice");
  EXPECT_NE(messages().find("Not sliced: the model (20.0 × 100.0 × 10.0 mm) is larger than the plate of 128.0 × 72.0 mm"
                            " by 0.0 × 28.0 mm of Default machine"),
            std::string::npos)
      << messages();
  EXPECT_TRUE(eval("tessivar.state.job === null && !tessivar.state.busy").Bool());
  EXPECT_EQ(newestLayers(), 60);
  click("#messages button.offer");
  EXPECT_NE(eval("document.getElementById('model-info').textContent").String().find("100.0 × 20.0 × 10.0 mm"), std::string::npos);
  click("#slice");
  ASSERT_TRUE(testing::WaitUntil([&] { return eval("!!(tessivar.state.job && tessivar.state.job.done)").Bool(); }, 60s)) << pageLog();
  ASSERT_TRUE(waitIdle(30s));
  EXPECT_TRUE(eval("document.getElementById('faulty-layers').hidden").Bool());

  // Too tall for the build height, and no turn fits it: a scale is offered.
  click("#remove-model");
  ASSERT_EQ(models(), 0);
  open("tall.stl", BoxSTL(10, 10, 160));
  ASSERT_TRUE(testing::WaitUntil([&] { return messages().find("Opened tall.stl") != std::string::npos; }, 60s)) << pageLog();
  ASSERT_TRUE(waitIdle(30s));
  click("#slice");
  EXPECT_NE(messages().find("is taller than the build height of 150.0 mm by 10.0 mm of Default machine"), std::string::npos) << messages();
  EXPECT_EQ(eval("[...document.querySelectorAll('#messages button.offer')].pop().textContent").String(), "Scale to 92.8 %");
  EXPECT_EQ(newestLayers(), 200);  // the turned model's job is still the newest
}

// The other model tools as a user reaches them: orient, hollow, a drain hole drilled where the
// user clicks the model in the 3D view, the cup search, then slicing for a printer on the network
// and sending the job to it, and undoing the repair.
TEST_F(WebApp, OrientHollowDrillFindCupsAndSendToAPrinter) {
  // Settings saved by an earlier run are loaded from the file store when the page starts.
  fs::create_directories(work / "storage");
  std::ofstream(work / "storage" / "localStorage.json") << R"({"wall": 1.5, "holeDiameter": 2})";
  (void)eval("location.reload()");
  ASSERT_TRUE(testing::WaitUntil([&] { return eval("document.body && document.body.dataset.ready === 'true' && tessivar.settings.wall === 1.5").Bool(); }, 60s))
      << pageLog();
  EXPECT_EQ(eval("document.getElementById('wall').value").String(), "1.5");

  // Failures in plain words: a file without triangles, and a server failure's "message".
  open("empty.stl", std::string(80, ' ') + std::string(4, '\0'));
  ASSERT_TRUE(testing::WaitUntil([&] { return messages().find("Opening empty.stl failed: the file holds no triangles") != std::string::npos; }, 60s))
      << pageLog();
  EXPECT_EQ(eval("import('./assets/api.js').then(m => m.post('/hollowing', {thickness: 1})).then(() => 'no error', e => e.message)").String(),
            "code=500, message=reading upload as bytes: http: no such file");
  (void)eval("document.getElementById('messages').replaceChildren()");
  // The page's mesh codec against the server's: two triangles there and back through the echo
  // route (which may reorder them), then two meshes back to back decoded as two.
  EXPECT_EQ(eval("Promise.all([import('./assets/api.js'), import('./assets/meshbuf.js')]).then(async ([api, mb]) => {"
                 " const m = {indices: Uint32Array.from([0, 1, 2, 2, 1, 3]), positions: Float32Array.from([0,0,0, 1.5,0,0, 0,2,0.25, 1.5,2,-1e-3])};"
                 " const back = mb.decodeMeshes(await api.post('/echo', {input: mb.encodeMesh(m)}, 'buffer'));"
                 " const corners = (x) => Array.from(x.indices, i => Array.from(x.positions.slice(3 * i, 3 * i + 3)).join(',')).sort().join(' ');"
                 " const two = mb.decodeMeshes(await new Blob([mb.encodeMesh(m), mb.encodeMesh(m)]).arrayBuffer());"
                 " let cut = 'none'; try { mb.decodeMeshes(mb.encodeMesh(m).slice(0, 20)); } catch (e) { cut = e.message; }"
                 " return [back.length, corners(back[0]) === corners(m), two.length, corners(two[1]) === corners(m), cut].join(' '); })")
                .String(),
            "1 true 2 true mesh stream cut short");

  open("block.stl", BoxSTL(16, 12, 8));
  ASSERT_TRUE(testing::WaitUntil([&] { return messages().find("Repaired: 12 → 12 triangles (facet count unchanged)") != std::string::npos; }, 60s))
      << pageLog();
  ASSERT_TRUE(waitIdle(30s));

  click("[data-tool=\"orient\"]");
  ASSERT_TRUE(testing::WaitUntil([&] { return messages().find("Oriented") != std::string::npos; }, 60s)) << pageLog();
  ASSERT_TRUE(waitIdle(30s));
  EXPECT_EQ(triangles(), 12);
  // Still on the plate.
  EXPECT_NEAR(bottom(), 0.0f, 1e-4f);

  click("[data-tool=\"hollow\"]");
  ASSERT_TRUE(testing::WaitUntil([&] { return messages().find("Hollowed with 1.5 mm walls") != std::string::npos; }, 60s)) << pageLog();
  ASSERT_TRUE(waitIdle(30s));
  const int hollowed = triangles();
  EXPECT_GT(hollowed, 12);

  // Drill mode, then a click on the model in the middle of the view (the camera looks at it).
  click("[data-tool=\"drill\"]");
  ASSERT_TRUE(eval("(() => { const c = document.querySelector('#view canvas'); const r = c.getBoundingClientRect();"
                   " c.dispatchEvent(new MouseEvent('click', {clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, bubbles: true}));"
                   " return true; })()")
                  .Bool());
  ASSERT_TRUE(testing::WaitUntil([&] { return messages().find("Drilled a 2 mm hole") != std::string::npos; }, 60s)) << pageLog();
  ASSERT_TRUE(waitIdle(30s));
  EXPECT_GT(triangles(), hollowed);

  click("[data-tool=\"cups\"]");
  ASSERT_TRUE(testing::WaitUntil([&] { const std::string m = messages();
                            return m.find("No cups") != std::string::npos || m.find("found: the markers") != std::string::npos; }, 60s))
      << pageLog();
  ASSERT_TRUE(waitIdle(30s));
  EXPECT_EQ(messages().find("failed"), std::string::npos) << messages();
  screenshot("webapp-tools.png");

  // The printer on the network: chosen, sliced for with its own profile, its estimate shown, and
  // the job sent to it.
  EXPECT_NE(eval("document.getElementById('printer').innerText").String().find("Obrelux One (" + printer.Host()), std::string::npos)
      << pageLog();
  ASSERT_TRUE(eval("(() => { const p = document.getElementById('printer'); p.value = 'uuid-one';"
                   " p.dispatchEvent(new Event('change')); return true; })()")
                  .Bool());
  EXPECT_NE(eval("document.getElementById('printer-facts').innerText").String().find("0.1 mm"), std::string::npos);
  click("#slice");
  ASSERT_TRUE(testing::WaitUntil([&] { return eval("!!(tessivar.state.job && tessivar.state.job.done)").Bool(); }, 60s)) << pageLog();
  ASSERT_TRUE(testing::WaitUntil([&] { return eval("document.getElementById('slice-info').textContent").String().find("about 00:42:00 to print") != std::string::npos; }, 60s))
      << pageLog();
  click("#send");
  ASSERT_TRUE(testing::WaitUntil([&] { return messages().find("ZIP file is sent to the remote printer: ") != std::string::npos; }, 60s))
      << pageLog();
  ASSERT_EQ(printer.Uploads().size(), 1u);
  EXPECT_EQ(messages().find("failed"), std::string::npos) << messages();

  click("[data-tool=\"undo-repair\"]");
  EXPECT_EQ(triangles(), 12);
}

// Model files the page reads itself: an OBJ file (also under a ".stl" name: the content
// decides), a 3MF file of two objects that keep their arrangement, and files that are no model
// at all, which are refused in words and leave the scene as it was.
TEST_F(WebApp, OpensOBJAnd3MFAndRefusesFilesThatAreNoModel) {
  open("box.obj", BoxOBJ(8));
  ASSERT_TRUE(waitMessage("Opened box.obj: 12 triangles")) << pageLog();
  ASSERT_TRUE(waitMessage("Repaired: 12 → 12 triangles")) << pageLog();
  ASSERT_TRUE(waitIdle(30s));
  EXPECT_EQ(models(), 1);
  EXPECT_NEAR(bottom(), 0.0f, 1e-4f);

  open("parts.3mf", TwoBoxes3MF());
  ASSERT_TRUE(waitMessage("Opened parts.3mf: 2 models, 24 triangles")) << pageLog();
  ASSERT_TRUE(testing::WaitUntil([&] { return !eval("!!tessivar.state.busy").Bool() && models() == 3; }, 60s)) << pageLog();
  ASSERT_TRUE(waitIdle(60s));
  // The second object stands 20 mm beside the first, as the file placed it, both on the plate.
  const auto xs = eval("tessivar.state.models.slice(1).map(m => Math.min(...tessivar.worldMesh(m).positions.filter((_, i) => i % 3 === 0)))").Array();
  ASSERT_EQ(xs.size(), 2u);
  EXPECT_NEAR(xs[1].Float() - xs[0].Float(), 20.0f, 1e-3f);
  EXPECT_NEAR(eval("Math.min(...tessivar.worldMesh(tessivar.state.models[2]).positions.filter((_, i) => i % 3 === 2))").Float(), 0.0f, 1e-4f);

  // An OBJ file named ".stl" is read as what it is.
  open("really-obj.stl", BoxOBJ(5));
  ASSERT_TRUE(waitMessage("Opened really-obj.stl: 12 triangles")) << pageLog();
  ASSERT_TRUE(waitIdle(60s));
  EXPECT_EQ(models(), 4);

  struct NoModel {
    std::string name, bytes;
  };
  const NoModel cases[] = {
      {"picture.stl", printertest::GreyPNG(16, 16, 100)},
      {"notes.obj", "these are notes, no vertices\n"},
      {"archive.3mf", std::string("PK\x03\x04", 4) + std::string(60, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.name, c.bytes);
    EXPECT_TRUE(waitMessage("Opening " + c.name + " failed: this is not an STL/OBJ/3MF file")) << pageLog();
    ASSERT_TRUE(waitIdle(30s));
    EXPECT_EQ(models(), 4);
  }
  EXPECT_EQ(messages().find("Too many triangles"), std::string::npos);
}

// A model of three shells split into three models, four copies of one packed on the plate with
// the others, one moved and scaled by the side panel's numbers, undone and redone with the
// keys, and the scene found again after a reload.
TEST_F(WebApp, SplitPackTransformUndoRedoAndReload) {
  open("three.stl", BoxesSTL(3, 6, 5, 4, 4));
  ASSERT_TRUE(waitMessage("Repaired: 36 → 36 triangles")) << pageLog();
  ASSERT_TRUE(waitIdle(30s));
  click("#split");
  ASSERT_TRUE(waitMessage("Split three.stl into 3 models.")) << pageLog();
  ASSERT_TRUE(waitIdle(30s));
  ASSERT_EQ(models(), 3);
  EXPECT_EQ(eval("tessivar.state.models.map(m => m.mesh.indices.length / 3).join(' ')").String(), "12 12 12");

  // Four copies of the first part, the other two once each.
  (void)eval("tessivar.select(tessivar.state.models[0].id)");
  setField("copies", "4");
  click("#pack");
  ASSERT_TRUE(waitMessage("Packed 6 models on the plate")) << pageLog();
  ASSERT_TRUE(waitIdle(30s));
  ASSERT_EQ(models(), 6);
  EXPECT_EQ(eval("tessivar.state.models.filter(m => m.name.startsWith('three.stl (part 1)')).length").Int(), 4);
  // No two packed models overlap on the plate, and each stands on it.
  EXPECT_EQ(eval("(() => { const b = tessivar.state.models.map(m => { const p = tessivar.worldMesh(m).positions;"
                 " const r = [1e9, 1e9, 1e9, -1e9, -1e9, -1e9]; for (let i = 0; i < p.length; i++) { r[i % 3] = Math.min(r[i % 3], p[i]); r[3 + i % 3] = Math.max(r[3 + i % 3], p[i]); } return r; });"
                 " let bad = 0; for (let i = 0; i < b.length; i++) { if (Math.abs(b[i][2]) > 1e-3) bad++;"
                 " for (let j = i + 1; j < b.length; j++) if (b[i][0] < b[j][3] - 1e-3 && b[j][0] < b[i][3] - 1e-3 && b[i][1] < b[j][4] - 1e-3 && b[j][1] < b[i][4] - 1e-3) bad++; }"
                 " return bad; })()").Int(), 0);

  // Move and scale the selected model through the numbers: two steps.
  (void)eval("tessivar.select(tessivar.state.models[1].id)");
  const std::string id = eval("tessivar.state.models[1].id").String();
  setField("pos-x", "12.5");
  EXPECT_NEAR(matrixAt(1, 12), 12.5, 1e-4);
  for (const char* f : {"scale-x", "scale-y", "scale-z"}) setField(f, "200");
  // (Packing may have turned the model a quarter turn: the size is the length of a column.)
  auto scaleX = [&] { return std::hypot(matrixAt(1, 0), matrixAt(1, 1), matrixAt(1, 2)); };
  EXPECT_NEAR(scaleX(), 2.0, 1e-4);
  EXPECT_NEAR(matrixAt(1, 10), 2.0, 1e-4);
  EXPECT_NEAR(matrixAt(1, 12), 12.5, 1e-4);
  // Undo three scale steps and the move; redo the move.
  for (int i = 0; i < 3; i++) key("z", true, false);
  EXPECT_NEAR(scaleX(), 1.0, 1e-4);
  EXPECT_NEAR(matrixAt(1, 12), 12.5, 1e-4);
  key("z", true, false);
  EXPECT_NE(matrixAt(1, 12), 12.5);
  EXPECT_EQ(models(), 6);
  key("z", true, true);
  EXPECT_NEAR(matrixAt(1, 12), 12.5, 1e-4);
  EXPECT_EQ(eval("document.getElementById('pos-x').value").String(), "12.5");

  // The handles in the view sit on the selected model; a drag's end writes what it did to the
  // model's matrix as one undoable step.
  const double y = matrixAt(1, 13);
  ASSERT_TRUE(eval("(() => { const v = tessivar.view(); const o = v.handles.object; if (!o || o.userData.id !== tessivar.state.selected) return false;"
                   " v.handles.dispatchEvent({type: 'dragging-changed', value: true}); o.position.y += 7;"
                   " v.handles.dispatchEvent({type: 'dragging-changed', value: false}); return true; })()").Bool());
  EXPECT_NEAR(matrixAt(1, 13), y + 7, 1e-4);
  EXPECT_NEAR(matrixAt(1, 12), 12.5, 1e-4);
  key("z", true, false);
  EXPECT_NEAR(matrixAt(1, 13), y, 1e-4);

  // The object store holds the model's matrix (row order, "X03" the move along X).
  httplib::Client api("127.0.0.1", port);
  api.set_read_timeout(10, 0);
  ASSERT_TRUE(eval("tessivar.syncStore().then(() => true)").Bool());
  auto meta = api.Get("/api/editor/v1/mesh/get/" + id);
  ASSERT_TRUE(meta);
  EXPECT_NEAR(Json::parse(meta->body)["Matrix"]["X03"].get<double>(), 12.5, 1e-4) << meta->body;

  // A reload finds the scene again, the moved model where it was left.
  (void)eval("location.reload()");
  waitReady();
  ASSERT_TRUE(waitMessage("Restored the scene: 6 models.")) << pageLog();
  EXPECT_EQ(models(), 6);
  EXPECT_EQ(eval("tessivar.state.models[1].id").String(), id);
  EXPECT_NEAR(matrixAt(1, 12), 12.5, 1e-4);
  EXPECT_EQ(eval("tessivar.state.models.filter(m => m.name.startsWith('three.stl (part 1)')).length").Int(), 4);
  EXPECT_EQ(eval("tessivar.state.models[0].mesh.indices.length / 3").Int(), 12);

  // A new run of the program starts with an empty object store; the page finds the scene in
  // the file store and puts it back into the store.
  ASSERT_TRUE(eval("tessivar.syncStore().then(() => true)").Bool());
  stopProgram();
  startProgram();
  ASSERT_FALSE(HasFatalFailure());
  (void)eval("location.href = 'http://127.0.0.1:" + std::to_string(port) + "/public/index.html?ApplicationMode=standalone'");
  ASSERT_TRUE(testing::WaitUntil([&] { return eval("location.port").String() == std::to_string(port); }, 30s));
  waitReady();
  ASSERT_TRUE(waitMessage("Restored the scene: 6 models.")) << pageLog();
  EXPECT_EQ(eval("tessivar.state.models[1].id").String(), id);
  EXPECT_NEAR(matrixAt(1, 12), 12.5, 1e-4);
  ASSERT_TRUE(eval("tessivar.syncStore().then(() => true)").Bool());
  httplib::Client again("127.0.0.1", port);
  auto back = again.Get("/api/editor/v1/mesh/get/" + id);
  ASSERT_TRUE(back);
  EXPECT_NEAR(Json::parse(back->body)["Matrix"]["X03"].get<double>(), 12.5, 1e-4) << back->body;
}

// Two models with two resins of the network printer: the page slices them through the
// multi-material route (one set of layer images per material) and, for export, through its
// static form, which adds the machine's configuration and the per-layer list of profiles.
TEST_F(WebApp, TwoModelsWithTwoResinsSliceAsTwoMaterials) {
  ASSERT_TRUE(eval("(() => { const p = document.getElementById('printer'); p.value = 'uuid-one';"
                   " p.dispatchEvent(new Event('change')); return true; })()").Bool());
  open("a.stl", BoxSTL(5, 5, 3));
  ASSERT_TRUE(waitMessage("Repaired: 12 → 12 triangles")) << pageLog();
  ASSERT_TRUE(waitIdle(30s));
  open("b.stl", BoxSTL(4, 4, 2));
  ASSERT_TRUE(testing::WaitUntil([&] { return models() == 2 && !eval("!!tessivar.state.busy").Bool(); }, 60s)) << pageLog();
  ASSERT_TRUE(waitIdle(30s));
  EXPECT_TRUE(eval("document.getElementById('slice-static').hidden").Bool());
  (void)eval("tessivar.select(tessivar.state.models[1].id)");
  setField("model-profile", "1");
  EXPECT_FALSE(eval("document.getElementById('slice-static').hidden").Bool());

  click("#slice");
  ASSERT_TRUE(waitMessage("Sliced 2 materials into one job of ")) << pageLog();
  ASSERT_TRUE(waitIdle(30s));
  const fs::path job = eval("tessivar.state.job.path").String();
  auto has = [&](const std::string& name) { return fs::exists(job / name); };
  // The first material's images have no suffix, the second's "-1".
  EXPECT_TRUE(has("1.png")) << job;
  EXPECT_TRUE(has("1-1.png")) << job;
  EXPECT_NE(eval("document.getElementById('slice-info').textContent").String().find("2 materials"), std::string::npos);

  click("#slice-static");
  ASSERT_TRUE(waitMessage("for export.")) << pageLog();
  ASSERT_TRUE(waitIdle(30s));
  const fs::path exported = eval("tessivar.state.job.path").String();
  EXPECT_TRUE(fs::exists(exported / "machine.json")) << exported;
  const std::string description = Slurp(exported / "description.txt");
  EXPECT_NE(description.find("Layer 1 using following profiles: Grey - Clear - "), std::string::npos) << description;
  EXPECT_EQ(messages().find("failed"), std::string::npos) << messages();
}

// Printers by address: a malformed address and an address where nothing answers are told apart;
// a printer that answers is added and kept. Sending to a printer that takes the upload and never
// answers: every control that would start another task is off meanwhile, Cancel frees the page
// at once, and a send whose progress stands still fails with that reason. The update check
// against the makers' site.
TEST_F(WebApp, PrintersByAddressSendingThatHangsAndTheUpdateCheck) {
  printertest::FakeHost other;
  other.Config.Name = "Obrelux Two";
  other.Config.UUID = "uuid-two";
  click("#printer-add");
  EXPECT_TRUE(eval("document.getElementById('printer-dialog').open").Bool());
  const int closed = testing::FreeLoopbackPort();
  struct Address {
    std::string text, want;
  };
  const Address cases[] = {
      {"printer.local", "malformed address"},
      {"300.1.2.3:8080", "malformed address"},
      {"127.0.0.1:99999", "malformed address"},
      {"127.0.0.1:" + std::to_string(closed), "no printer answered at that address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(eval("(() => { document.getElementById('printer-address').value = " + Json(c.text).dump() +
                     "; document.getElementById('printer-dialog-add').click(); return true; })()").Bool());
    EXPECT_TRUE(testing::WaitUntil([&] { return eval("document.getElementById('printer-address-error').textContent").String().find(c.want) == 0; }, 30s))
        << eval("document.getElementById('printer-address-error').textContent").String();
    ASSERT_TRUE(waitIdle(30s));
    EXPECT_TRUE(eval("document.getElementById('printer-dialog').open").Bool());
  }
  // The words say what happened; the server's own text follows only as the detail.
  EXPECT_NE(messages().find("Adding printer failed: no printer answered at that address (Internal Server Error)"), std::string::npos)
      << messages();
  ASSERT_TRUE(eval("(() => { document.getElementById('printer-address').value = " + Json(other.Host()).dump() +
                   "; document.getElementById('printer-dialog-add').click(); return true; })()").Bool());
  ASSERT_TRUE(waitMessage("Added printer Obrelux Two at " + other.Host() + ".")) << pageLog();
  EXPECT_FALSE(eval("document.getElementById('printer-dialog').open").Bool());
  EXPECT_EQ(eval("document.getElementById('printer').value").String(), "uuid-two");
  EXPECT_NE(Slurp(work / "db" / "printers.json").find("uuid-two"), std::string::npos);

  // A printer whose identity is that of a predefined entry is replaced by it: not added.
  printertest::FakeHost clash;
  clash.Config.Name = "Clash";
  clash.Config.UUID = "tessivar-default-machine";
  click("#printer-add");
  ASSERT_TRUE(eval("(() => { document.getElementById('printer-address').value = " + Json(clash.Host()).dump() +
                   "; document.getElementById('printer-dialog-add').click(); return true; })()").Bool());
  ASSERT_TRUE(waitMessage("Clash was not added: the installation's printer list has an entry with the same identity")) << pageLog();
  EXPECT_EQ(messages().find("Added printer Clash"), std::string::npos);
  EXPECT_NE(eval("document.getElementById('printer-address-error').textContent").String().find("not added"), std::string::npos);
  ASSERT_TRUE(eval("(() => { document.getElementById('printer-dialog').close(); return true; })()").Bool());

  // A job for the first printer, which takes the upload and never answers.
  ASSERT_TRUE(eval("(() => { const p = document.getElementById('printer'); p.value = 'uuid-one';"
                   " p.dispatchEvent(new Event('change')); return true; })()").Bool());
  open("block.stl", BoxSTL(6, 5, 3));
  ASSERT_TRUE(waitMessage("Repaired: 12 → 12 triangles")) << pageLog();
  ASSERT_TRUE(waitIdle(30s));
  click("#slice");
  ASSERT_TRUE(testing::WaitUntil([&] { return eval("!!(tessivar.state.job && tessivar.state.job.done)").Bool(); }, 60s)) << pageLog();
  ASSERT_TRUE(waitIdle(30s));
  printertest::FakeHost::Switches hold;
  hold.holdUpload = true;
  printer.Set(hold);
  click("#send");
  ASSERT_TRUE(testing::WaitUntil([&] { return printer.Uploads().size() == 1; }, 60s)) << pageLog();
  // Meanwhile nothing that starts a task can be used; Cancel can.
  EXPECT_EQ(eval("[...document.querySelectorAll('#tools button, #slice, #send, #convert, #printer-add, #pack, #split, #file-input, #updates, #undo')]"
                 ".filter(b => !b.disabled).map(b => b.id || b.dataset.tool).join(' ')").String(), "");
  EXPECT_FALSE(eval("document.getElementById('cancel').disabled").Bool());
  click("#cancel");
  EXPECT_TRUE(waitIdle(5s)) << pageLog();
  EXPECT_TRUE(waitMessage("Sending to Obrelux One cancelled.", 5s)) << pageLog();
  EXPECT_FALSE(eval("document.getElementById('send').disabled").Bool());

  // A send whose progress stands still fails with that reason.
  ASSERT_TRUE(eval("(() => { tessivar.settings.uploadStallSeconds = 1; return true; })()").Bool());
  click("#send");
  EXPECT_TRUE(waitMessage("Sending to Obrelux One failed: the printer did not answer: no progress for 1 seconds")) << pageLog();
  EXPECT_TRUE(waitIdle(5s));
  printer.Release();

  // The update check: the makers' change log names a newer version; the server refreshes its
  // record of the latest versions from the site.
  click("#updates");
  EXPECT_TRUE(waitMessage("Version 3.9.0 is available (this is 3.8.1). Faster slicing.")) << pageLog();
  EXPECT_TRUE(testing::WaitUntil([&] { return site.versionRequests > 0; }, 30s));
}

// The page at two window sizes: nothing of it needs the page to scroll, every control of the
// side panels lies inside the window; drill mode ends with Escape; the wall thickness 0 is
// refused; a model operation clears the previous job's figures. Screenshots are kept in the
// build folder.
TEST_F(WebApp, LayoutAtTwoSizesAndNoStaleFigures) {
  open("cube.stl", BoxSTL(10, 10, 10));
  ASSERT_TRUE(waitMessage("Repaired: 12 → 12 triangles")) << pageLog();
  ASSERT_TRUE(waitIdle(30s));

  setField("wall", "0");
  click("[data-tool=\"hollow\"]");
  EXPECT_TRUE(waitMessage("the wall thickness must be more than 0 mm", 5s)) << pageLog();
  EXPECT_EQ(triangles(), 12);
  setField("wall", "2");

  click("[data-tool=\"drill\"]");
  EXPECT_TRUE(eval("tessivar.state.drilling").Bool());
  key("Escape", false, false);
  EXPECT_FALSE(eval("tessivar.state.drilling").Bool());
  EXPECT_TRUE(waitMessage("Left drill mode.", 5s));

  click("[data-tool=\"supports\"]");
  ASSERT_TRUE(waitMessage("Supports: ")) << pageLog();
  ASSERT_TRUE(waitIdle(30s));
  click("#slice");
  ASSERT_TRUE(testing::WaitUntil([&] { return eval("!!(tessivar.state.job && tessivar.state.job.done)").Bool(); }, 60s)) << pageLog();
  ASSERT_TRUE(waitIdle(30s));
  ASSERT_TRUE(testing::WaitUntil([&] { return !eval("document.getElementById('layer-view').dataset.shown || ''").String().empty(); }, 60s));

  struct Size {
    int w, h;
  };
  for (const Size sz : {Size{1920, 1080}, Size{1280, 800}}) {
    const std::string name = std::to_string(sz.w) + "x" + std::to_string(sz.h);
    SCOPED_TRACE(name);
    ASSERT_TRUE(session->Send("Emulation.setDeviceMetricsOverride",
                              Json{{"width", sz.w}, {"height", sz.h}, {"deviceScaleFactor", 1}, {"mobile", false}}));
    ASSERT_TRUE(testing::WaitUntil([&] { return eval("window.innerWidth").Int() == sz.w && eval("window.innerHeight").Int() == sz.h; }, 10s));
    (void)eval("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))");
    EXPECT_TRUE(eval("document.scrollingElement.scrollHeight <= innerHeight && document.scrollingElement.scrollWidth <= innerWidth").Bool());
    const std::string outside =
        eval("[...document.querySelectorAll('header button, header select, header label, nav button, nav input, nav select, aside button, aside input, aside select, aside canvas')]"
             ".filter(e => e.offsetParent !== null && !e.hidden).filter(e => { const r = e.getBoundingClientRect();"
             " return r.bottom > innerHeight + 0.5 || r.right > innerWidth + 0.5 || r.left < -0.5 || r.top < -0.5 ||"
             " (e.closest('nav, aside') && (r.bottom > e.closest('nav, aside').getBoundingClientRect().bottom + 0.5 || r.right > e.closest('nav, aside').getBoundingClientRect().right + 0.5)); })"
             ".map(e => e.id || e.dataset.tool || e.textContent.trim()).join(', ')")
            .String();
    EXPECT_EQ(outside, "");
    screenshot("webapp-" + name + ".png");
  }
  ASSERT_TRUE(session->Send("Emulation.clearDeviceMetricsOverride", Json::object()));

  // A model operation clears the job's figures: no layer count, estimate or layer viewer.
  click("[data-tool=\"orient\"]");
  ASSERT_TRUE(waitMessage("Oriented")) << pageLog();
  ASSERT_TRUE(waitIdle(30s));
  EXPECT_EQ(eval("document.getElementById('slice-info').textContent").String(), "");
  EXPECT_TRUE(eval("document.getElementById('layers').hidden").Bool());
  EXPECT_FALSE(eval("!!tessivar.state.job").Bool());
}

// The fonts and the 3D-text typeface come from the program's own file set: the page uses
// them, and text becomes a model of its own.
TEST_F(WebApp, FontsAndTypefaceFromTheEmbeddedSet) {
  if (!TESSIVAR_FONTS_EMBEDDED) GTEST_SKIP() << "built without the fonts (scripts/install-deps fetches them)";
  httplib::Client c("127.0.0.1", port);
  for (const char* f : {"Inter-Regular.woff2", "Inter-SemiBold.woff2", "RobotoMono-Medium.woff2", "RobotoMono-Regular.woff2"}) {
    SCOPED_TRACE(f);
    auto r = c.Get(std::string("/public/fonts/") + f);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body.substr(0, 4), "wOF2");
  }
  auto face = c.Get("/public/fonts/optimer_regular.typeface.json");
  ASSERT_TRUE(face);
  EXPECT_EQ(face->status, 200);
  EXPECT_TRUE(Json::parse(face->body).contains("glyphs"));
  // The page's text is set in them once they have loaded.
  EXPECT_EQ(eval("document.fonts.ready.then(() => Promise.all(['12px Inter', '600 12px Inter', '12px \"Roboto Mono\"', '500 12px \"Roboto Mono\"']"
                 ".map(f => document.fonts.load(f)))).then(l => l.map(x => x.length).join(' '))").String(),
            "1 1 1 1");
  EXPECT_NE(eval("getComputedStyle(document.body).fontFamily").String().find("Inter"), std::string::npos);

  ASSERT_TRUE(eval("(() => { document.getElementById('text3d').value = 'Hi'; return true; })()").Bool());
  click("#add-text");
  ASSERT_TRUE(waitMessage("Added the text \"Hi\": ")) << pageLog();
  ASSERT_TRUE(waitIdle(30s));
  EXPECT_EQ(models(), 1);
  EXPECT_GT(triangles(), 20);
  EXPECT_NEAR(bottom(), 0.0f, 1e-4f);
}

// Discovery takes seconds: while the printer list is on its way the lists say so and slicing
// waits for them.
TEST_F(WebApp, PrinterListsShowThatTheyAreLoading) {
  printertest::FakeHost::Switches slow;
  slow.slowMachine = true;
  printer.Set(slow);
  (void)eval("location.reload()");
  ASSERT_TRUE(testing::WaitUntil([&] { return eval("document.getElementById('printer').textContent").String() == "Loading printers…"; }, 30s))
      << pageLog();
  EXPECT_TRUE(eval("document.getElementById('slice').disabled && document.getElementById('printer').disabled").Bool());
  printer.Release();
  waitReady();
  ASSERT_TRUE(testing::WaitUntil([&] { return eval("document.getElementById('printer').innerText").String().find("Obrelux One") != std::string::npos; }, 30s))
      << pageLog();
  EXPECT_FALSE(eval("document.getElementById('printer').disabled").Bool());
}

// Cups are shown where they are: a marker in the view for each, and their heights in a list.
TEST_F(WebApp, CupsShownAsMarkersAndAHeightList) {
  open("cup.stl", CupSTL());
  ASSERT_TRUE(waitMessage("Repaired: 28 → 28 triangles")) << pageLog();
  ASSERT_TRUE(waitIdle(30s));
  click("[data-tool=\"cups\"]");
  ASSERT_TRUE(waitMessage("found: the markers in the view show where")) << pageLog();
  ASSERT_TRUE(waitIdle(30s));
  const int listed = int(eval("document.querySelectorAll('#cups li').length").Int());
  EXPECT_GE(listed, 1);
  EXPECT_FALSE(eval("document.getElementById('cups').hidden").Bool());
  EXPECT_EQ(eval("tessivar.view().markers.children.length").Int(), listed);
  // The hollow spans the heights from its floor at 3 mm to the top at 10 mm.
  const std::string first = eval("document.querySelector('#cups li').textContent").String();
  EXPECT_TRUE(first.rfind("Cup at 3.", 0) == 0 || first.rfind("Resin trap at 3.", 0) == 0) << first;
  // A model operation clears them with the rest of the old figures.
  click("[data-tool=\"orient\"]");
  ASSERT_TRUE(waitMessage("Oriented")) << pageLog();
  ASSERT_TRUE(waitIdle(30s));
  EXPECT_TRUE(eval("document.getElementById('cups').hidden && !tessivar.view().markers").Bool());
}

}  // namespace
}  // namespace tessivar
