// The road from a model to a printer file through the editor API, against the same work done
// by direct calls: a 100,000-facet sphere uploaded as STL, sliced at 50 um on a 4K screen
// (3840 x 2160 pixels of 50 um), the slicing progress polled to the end, and the job converted
// to CTB and downloaded. Prints the wall time of each step, both ways, and what the API adds.
#include <httplib.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "bench_util.hpp"
#include "core/json/json.hpp"
#include "printers/agent/remote.hpp"
#include "printers/agent/send.hpp"
#include "printers/agent/settings.hpp"
#include "records/field/field.hpp"
#include "web/editor/editor.hpp"
#include "web/server/server.hpp"

using namespace tessivar;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Seconds as a double. Clock is the steady clock, so a change of the system time during a run
// can't distort a step.
double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The one profile both runs use: passed as a struct to the direct call and sent as JSON to the
// route, so the two slice the same job. With Depth 50 on a sphere 20 mm tall, that is about 20,000
// / 50 = 400 layers.
profile::Struct Resin() {
  profile::Struct p;
  p.ProfileID = 1;
  p.Title = "Bench resin";
  p.Depth = 50;
  p.CureTime = 8;
  p.FillColor = "#ffffff";
  p.IgnoreMask = 1;
  return p;
}

// Wall seconds of one run, filled in step by step in main. The direct run has no upload, so its
// upload stays 0 and its total covers the other three steps.
struct Steps {
  double upload = 0, start = 0, slice = 0, convert = 0;
  double total() const { return upload + start + slice + convert; }
};

// Opened as binary so that the STL bytes reach the upload unchanged. A file that can't be opened
// gives an empty string, which is why main checks SaveSTL first.
std::string Read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

int main() {
  // Job folders and printer files go to a folder of this run, removed at the end.
  std::string base = (fs::temp_directory_path() / "tessivar-bench-XXXXXX").string();
  // mkdtemp writes the final name over the X's in place, so base holds the real path only from
  // here on. TMPDIR is set next, before the server starts any work, so that later lookups of the
  // temporary directory land in this folder.
  if (!::mkdtemp(base.data())) return 1;
  ::setenv("TMPDIR", base.c_str(), 1);
  agent::Settings settings;
  settings.WorkDir = base;
  agent::Configure(settings);

  // The facet count follows from 2 x 250 x (201 - 1) = 100,000: each pole ring has one triangle
  // per slice where the others have two.
  const mesh::Mesh model = bench::UvSphere(201, 250, 10.0f);  // 100,000 facets, 20 mm tall
  const machine::Configuration cfg = bench::Screen4K();
  const profile::Struct resin = Resin();
  const std::string stlPath = base + "/model.stl";
  if (!model.SaveSTL(stlPath)) return 1;
  const std::string stl = Read(stlPath);
  std::printf("model: %u facets, STL of %zu bytes; screen %lldx%lld at %g um, layers of %g um\n", model.Count(),
              stl.size(), (long long)cfg.ProjectorWidth, (long long)cfg.ProjectorHeight, double(cfg.XYRes),
              double(resin.Depth));

  // Direct calls: the same operations the routes call.
  Steps direct;
  std::string directLayers;
  {
    // One start time serves two steps: start ends when MeshSlicePreview returns, and slice is the
    // rest of the time until the background work is done, so the two add up without a gap.
    auto t = Clock::now();
    auto reply = agent::MeshSlicePreview("bench-direct", "", cfg, model, resin);
    // The comma operator prints the message and then makes 1 the value returned.
    if (!reply) return std::fprintf(stderr, "slice: %s\n", reply.error().what()), 1;
    direct.start = Since(t);
    agent::WaitBackgroundSlices();
    direct.slice = Since(t) - direct.start;
    directLayers = reply->at("layerCount");
    // The clock starts afresh, so that reading the reply isn't charged to the conversion.
    t = Clock::now();
    auto ctb = agent::SliceConvertDownload(reply->at("path"), "ctb");
    if (!ctb) return std::fprintf(stderr, "convert: %s\n", ctb.error().what()), 1;
    direct.convert = Since(t);
    std::printf("direct: %s layers, CTB of %ju bytes\n", directLayers.c_str(), uintmax_t(fs::file_size(*ctb)));
    fs::remove(*ctb);
  }

  // Through the API on 127.0.0.1.
  server::Server s;
  editor::EditorRoutes(s);
  // Port 0 lets the system choose a free port; the client below must use the one returned in
  // *port.
  auto port = s.Listen(0);
  if (!port) return std::fprintf(stderr, "listen: %s\n", port.error().what()), 1;
  s.Start();
  httplib::Client c("127.0.0.1", *port);
  // Ten minutes, because a reply such as the converted file can be long in coming and a timeout
  // would end the benchmark as a failed step.
  c.set_read_timeout(600, 0);
  c.set_write_timeout(600, 0);
  const std::string api(editor::kPrefix);
  Steps routed;
  {
    auto t = Clock::now();
    // The body of this reply is the parsed model, and it goes back to the server as the file part
    // of the slice request.
    auto parsed = c.Post(api + "/parse/stl?id=bench-upload",
                         httplib::MultipartFormDataItems{{"file", stl, "model.stl", "application/octet-stream"}});
    if (!parsed || parsed->status != 200) return std::fprintf(stderr, "upload failed\n"), 1;
    routed.upload = Since(t);

    t = Clock::now();
    auto sliced = c.Post(api + "/printer/slice/preview?id=bench-api",
                         httplib::MultipartFormDataItems{
                             {"file", parsed->body, "model.bin", "application/octet-stream"},
                             {"profile", field::ToJson(resin), "profile.json", "application/json"},
                             {"machine", field::ToJson(cfg), "machine.json", "application/json"},
                             {"printer", "", "", ""},
                         });
    if (!sliced || sliced->status != 200) return std::fprintf(stderr, "slice failed\n"), 1;
    routed.start = Since(t);
    const json::Json reply = json::Json::parse(sliced->body);
    const std::string job = reply["path"];
    // Polled as the web application polls, until the job's plate record is there.
    for (;;) {
      // Both conditions matter. The request names no job, and the direct run has already sliced
      // once in this process, so a percentage of 100 alone doesn't say whose it is; plate.json in
      // this job's own folder does. The folder can be looked at directly because the server runs
      // in this process.
      auto p = c.Get(api + "/printer/slice/progress");
      if (p && p->status == 200 && json::Json::parse(p->body).value("percentage", "") == "100" &&
          fs::exists(job + "/plate.json"))
        break;
      // The pause also sets the resolution: the end of slicing can be noticed some 10 ms late,
      // plus a round trip, and that counts towards the API's time.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Taken before the wait below, which keeps leftover background work from running into the
    // conversion's timing without adding to the slicing time.
    routed.slice = Since(t) - routed.start;
    agent::WaitBackgroundSlices();

    t = Clock::now();
    // This time includes bringing the whole file into the client's memory, while the direct figure
    // stops once SliceConvertDownload has returned a path.
    auto ctb = c.Post(api + "/printer/slice/convert/ctb", httplib::MultipartFormDataItems{{"path", job, "", ""}});
    if (!ctb || ctb->status != 200) return std::fprintf(stderr, "convert failed\n"), 1;
    routed.convert = Since(t);
    std::printf("API:    %s layers, CTB of %zu bytes\n", reply["layerCount"].get<std::string>().c_str(),
                ctb->body.size());
  }
  // The server stops before its work folder is removed.
  s.Stop();

  std::printf("%-34s %10s %10s\n", "step (wall seconds)", "direct", "API");
  std::printf("%-34s %10s %10.3f\n", "STL upload and parse", "-", routed.upload);
  std::printf("%-34s %10.3f %10.3f\n", "slice request (returns at once)", direct.start, routed.start);
  std::printf("%-34s %10.3f %10.3f\n", "slicing, to the end", direct.slice, routed.slice);
  std::printf("%-34s %10.3f %10.3f\n", "CTB conversion and download", direct.convert, routed.convert);
  std::printf("%-34s %10.3f %10.3f\n", "total", direct.total(), routed.total());
  // As the direct total has no upload, the whole upload counts as added time. For example, totals
  // of 10.0 s and 10.5 s print 0.500 s and 5.0 %.
  std::printf("API adds %.3f s (%.1f %%) over the direct calls, %.3f s of it the upload\n",
              routed.total() - direct.total(), 100 * (routed.total() - direct.total()) / direct.total(),
              routed.upload);
  std::error_code ec;
  // With the error_code overload, a folder that can't be removed raises no exception and the run
  // still returns 0.
  fs::remove_all(base, ec);
  return 0;
}
