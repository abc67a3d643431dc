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

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>
#include <tuple>

#include "../../common/temp_dir.hpp"
#include "../../common/wait_until.hpp"
#include "../../printers/fixture.hpp"
#include "../web_test_util.hpp"
#include "core/base/json.hpp"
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
    startProgram();
    if (HasFatalFailure()) return;
    startBrowser();
  }
  void TearDown() override {
    if (session) {
      (void)session->Kill();
      (void)session->Browser()->WaitFor(10s);
    }
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      int st = 0;
      // Once reaped the number may belong to another process: only a program still running
      // is killed.
      if (!testing::WaitUntil([&] { return ::waitpid(pid, &st, WNOHANG) == pid; }, 5s)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &st, 0);
      }
    }
    TempDirTest::TearDown();
  }

  void startProgram() {
    // A port the system picks, freed again for the program to take.
    port = testing::FreeLoopbackPort();
    pid = testing::StartProgram(TESSIVAR_PROGRAM, std::to_string(port), work, dir / "tmp", (dir / "stderr.txt").string(),
                                (dir / "stdout.txt").string());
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
    auto s = devtools::Session::Start(kChromium, args, opt);
    ASSERT_TRUE(s) << s.error().Message();
    session = *s;
    ASSERT_TRUE(testing::WaitUntil([&] { return eval("document.body && document.body.dataset.ready === 'true'").Bool(); }, 60s))
        << pageLog();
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
  int triangles() { return int(eval("tessivar.state.models[0].mesh.indices.length / 3").Int()); }
  // The lowest point of the first model in the scene, in millimetres above the plate.
  float bottom() {
    return eval("Math.min(...tessivar.worldMesh(tessivar.state.models[0]).positions.filter((_, i) => i % 3 === 2))").Float();
  }

  printertest::FakeHost printer;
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
  EXPECT_TRUE(testing::WaitUntil([&] { return fs::exists(dir / "downloads" / "cube-job-folder.zip"); }, 60s));
  EXPECT_EQ(Slurp(dir / "downloads" / "cube-job-folder.zip").substr(0, 2), "PK");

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

}  // namespace
}  // namespace tessivar
