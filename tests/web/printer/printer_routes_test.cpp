// The printer and slicing routes over real HTTP on 127.0.0.1, against a fake printer host on
// loopback: the printer list, slicing with progress and layer images, the download, every
// registered printer-file format, sending, multi-material jobs and estimates.
#include "web/printer/printer_routes.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include "../../common/models.hpp"
#include "../../common/wait_until.hpp"
#include "../../printers/fixture.hpp"
#include "../web_test_util.hpp"
#include "core/base/file.hpp"
#include "core/json/json.hpp"
#include "printers/agent/host.hpp"
#include "printers/agent/printer.hpp"
#include "records/field/field.hpp"
#include "records/jobfolder/jobfolder.hpp"
#include "records/plate/plate.hpp"
#include "records/task/task.hpp"
#include "slicing/job/engine/engine.hpp"
#include "vatpress/format.hpp"
#include "vatpress/io.hpp"
#include "vatpress/zip.hpp"
#include "web/editor/editor.hpp"

namespace tessivar::printer {
namespace {

namespace fs = std::filesystem;
using json::Json;

std::string MeshBuffer(const mesh::Mesh& m) {
  auto r = m.RawReader();
  return r ? r->ReadAll().value() : std::string();
}

// A box of w x d x h mm standing on the plate.
mesh::Mesh Box(float w, float d, float h, float x = 0) {
  return testmodels::MakeMesh(
      testmodels::Voxels(1, 1, 1, tri::Vertex{w, d, h}, {x - w / 2, -d / 2, 0}, [](int, int, int) { return true; }));
}

// Escaped as one path segment, the way the web application sends a job folder.
std::string Segment(const std::string& s) { return agent::PercentEncode(s); }

// Holds a lock on a thread of its own: hold takes the lock and calls wait, which returns once
// Release is called (or the holder goes). Made, it returns once the lock is taken.
class LockHolder {
 public:
  explicit LockHolder(std::function<void(const std::function<void()>&)> hold)
      : thread_([this, hold = std::move(hold)] {
          hold([this] {
            std::unique_lock lk(mu_);
            held_ = true;
            cv_.notify_all();
            cv_.wait(lk, [&] { return release_; });
          });
        }) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return held_; });
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  ~LockHolder() { Release(); }
  void Release() {
    {
      std::lock_guard lk(mu_);
      release_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false, release_ = false;
  std::thread thread_;  // last: it uses the members above
};

class PrinterRoutesTest : public printertest::PrinterTest {
 protected:
  void SetUp() override {
    PrinterTest::SetUp();
    editor::EditorRoutes(ls.s);
    ls.start();
    c = ls.client();
    c->set_read_timeout(60, 0);
    c->set_url_encode(false);  // the paths are sent as the tests escape them
    prof = printer.Profiles[0];
    prof.FillColor = "#ffffff";
    prof.CureTime = 9;
  }
  void TearDown() override {
    c.reset();
    ls.s.Stop();
    PrinterTest::TearDown();
  }

  std::string api(const std::string& p) const { return std::string(editor::kPrefix) + p; }

  // Slices a mesh for the fake printer through the slice-preview route; the parsed reply.
  Json SliceOf(const mesh::Mesh& m, const std::string& id) {
    httplib::MultipartFormDataItems form = {
        {"file", MeshBuffer(m), "model.bin", "application/octet-stream"},
        {"profile", field::ToJson(prof), "profile.json", "application/json"},
        {"machine", field::ToJson(printer.Config), "machine.json", "application/json"},
        {"printer", printer.Host(), "", ""},
    };
    auto r = c->Post(api("/printer/slice/preview?id=" + id), form);
    EXPECT_TRUE(r);
    if (!r) return Json();
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
    return Json::parse(r->body, nullptr, false);
  }

  // Posts a slice request with the given profile and machine; the raw answer.
  httplib::Result SliceWith(const mesh::Mesh& m, const std::string& id, const profile::Struct& p,
                            const machine::Configuration& cfg) {
    httplib::MultipartFormDataItems form = {
        {"file", MeshBuffer(m), "model.bin", "application/octet-stream"},
        {"profile", field::ToJson(p), "profile.json", "application/json"},
        {"machine", field::ToJson(cfg), "machine.json", "application/json"},
        {"printer", printer.Host(), "", ""},
    };
    return c->Post(api("/printer/slice/preview?id=" + id), form);
  }

  // The progress map of the job with this task id.
  Json JobProgress(const std::string& id) {
    auto r = c->Get(api("/printer/slice/progress?id=" + id));
    if (!r || r->status != 200) return Json();
    return Json::parse(r->body, nullptr, false);
  }

  // Polls the job's own progress until it ended; its last map.
  Json UntilEnded(const std::string& id) {
    Json last;
    EXPECT_TRUE(testing::WaitUntil([&] {
      last = JobProgress(id);
      return last.is_object() && last.value("done", false);
    })) << id;
    return last;
  }

  // Polls the slicing progress route until the newest job reports 100 percent.
  bool PollToTheEnd(int64_t layers) {
    int64_t lastLayer = -1;
    const bool done = testing::WaitUntil([&] {
      auto r = c->Get(api("/printer/slice/progress"));
      if (!r || r->status != 200) return false;
      const Json j = Json::parse(r->body, nullptr, false);
      if (!j.is_object()) return false;
      // Layers only ever go up while a job runs.
      const int64_t layer = j.value("layerID", int64_t(0));
      EXPECT_GE(layer, lastLayer);
      lastLayer = layer;
      return j.value("percentage", std::string()) == "100" && j.value("layerCount", int64_t(0)) == layers;
    });
    agent::WaitBackgroundSlices();
    return done;
  }

  httplib::Result Layer(const std::string& layer, const std::string& rawFolder) {
    return c->Get(api("/printer/slice/preview/" + layer + "/" + rawFolder));
  }

  // The entries directly in the temporary folder.
  std::set<std::string> TempEntries() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(tmp)) out.insert(e.path().filename().string());
    return out;
  }

  printertest::FakeHost printer;
  profile::Struct prof;
  testing::LiveServer ls;
  std::unique_ptr<httplib::Client> c;
};

TEST_F(PrinterRoutesTest, ListAddDetailAndDelete) {
  auto empty = c->Get(api("/printer/list"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  EXPECT_EQ(empty->body, "{\"printers_array\":[]}\n");

  // Added from a file, as the web application stores a printer of its own.
  agent::Printer own;
  own.Name = "Bench printer";
  own.IPAddress = "127.0.0.1";
  own.Port = "1";
  own.UUID = "own-1";
  own.Type = agent::PrinterType::kKept;
  auto added = c->Post(api("/printer/add"),
                       httplib::MultipartFormDataItems{{"file", field::ToJson(own), "printer.json", "application/json"}});
  ASSERT_TRUE(added);
  EXPECT_EQ(added->status, 200) << added->body;
  EXPECT_EQ(added->body, field::ToJson(own) + "\n");

  // The fake printer's details, fetched and stored with the detail type.
  auto detail = c->Get(api("/printer/detail/uuid-one/" + printer.Host()));
  ASSERT_TRUE(detail);
  ASSERT_EQ(detail->status, 200) << detail->body;
  const json::OrderedJson d = json::OrderedJson::parse(detail->body);
  std::vector<std::string> keys;
  for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "ip", "port", "Width", "Height", "Depth", "UUID", "Type", "Online",
                                            "Config", "profiles_array"}));
  EXPECT_EQ(d["name"], "Obrelux One");
  EXPECT_EQ(d["ip"], "127.0.0.1");
  EXPECT_EQ(d["port"], std::to_string(printer.Port()));
  EXPECT_EQ(d["Type"], 3);
  EXPECT_EQ(d["Online"], true);
  EXPECT_EQ(d["Width"], 32);
  EXPECT_EQ(d["Depth"], 150);
  EXPECT_EQ(d["Config"]["Name"], "Obrelux One");
  ASSERT_EQ(d["profiles_array"].size(), 1u);
  EXPECT_EQ(d["profiles_array"][0]["Title"], "Grey");

  auto list = c->Get(api("/printer/list"));
  ASSERT_TRUE(list);
  const Json l = Json::parse(list->body);
  ASSERT_EQ(l["printers_array"].size(), 2u);
  EXPECT_EQ(l["printers_array"][0]["UUID"], "own-1");
  EXPECT_EQ(l["printers_array"][1]["UUID"], "uuid-one");

  // A printer that cannot be reached, and a host text that is no host: the generic 500, and
  // nothing was stored for them.
  printertest::FakeHost gone;
  gone.Stop();
  for (const std::string& host : {gone.Host(), std::string("no-port"), std::string("a%2Fb:80")}) {
    auto r = c->Get(api("/printer/detail/other/" + host));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500) << host;
    EXPECT_EQ(r->body, "{\"message\":\"Internal Server Error\"}\n") << host;
  }

  auto deleted = c->Get(api("/printer/delete/uuid-one"));
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->status, 200);
  const Json rest = Json::parse(deleted->body);
  ASSERT_EQ(rest["printers_array"].size(), 1u);
  EXPECT_EQ(rest["printers_array"][0]["UUID"], "own-1");
  auto unknown = c->Get(api("/printer/delete/never-stored"));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->body, deleted->body);
  auto last = c->Get(api("/printer/delete/own-1"));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->body, "{\"printers_array\":[]}\n");
}

TEST_F(PrinterRoutesTest, AddRefusesWhatIsNoPrinterRecord) {
  agent::Printer expected;
  const std::string broken = "{\"name\": ";
  const Status why = field::FromJson(expected, broken);
  ASSERT_FALSE(why);
  auto r = c->Post(api("/printer/add"),
                   httplib::MultipartFormDataItems{{"file", broken, "printer.json", "application/json"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(Json::parse(r->body)["message"], why.error().Message());
  auto wrongType = c->Post(api("/printer/add"), httplib::MultipartFormDataItems{
                                                    {"file", "{\"name\": 5}", "printer.json", "application/json"}});
  ASSERT_TRUE(wrongType);
  EXPECT_EQ(wrongType->status, 500);
  auto noFile = c->Post(api("/printer/add"), httplib::MultipartFormDataItems{{"other", "{}", "x.json", ""}});
  ASSERT_TRUE(noFile);
  EXPECT_EQ(noFile->status, 500);
  EXPECT_EQ(Json::parse(noFile->body)["message"], "http: no such file");
  auto list = c->Get(api("/printer/list"));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->body, "{\"printers_array\":[]}\n");
}

TEST_F(PrinterRoutesTest, SmallDocumentsOverTheirLimitAreRefusedBeforeTheyAreRead) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(ls.port) + "\r\n";
  const std::string form = "Content-Type: multipart/form-data; boundary=XyZ\r\n";
  // A printer record of 200 MB, declared: refused at once, though none of it was sent.
  const std::string declared = testing::RawExchange(
      ls.port, "POST " + api("/printer/add") + " HTTP/1.1\r\n" + host + form + "Content-Length: 200000000\r\n\r\n");
  EXPECT_EQ(declared.substr(0, 12), "HTTP/1.1 413") << declared;
  EXPECT_NE(declared.find("Connection: close"), std::string::npos);

  // Undeclared (chunked) record past the limit: refused as it passes, the rest never read.
  const std::string chunkData = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"p.json\"\r\n\r\n" +
                                std::string(agent::kMaxPrinterRecord + 1024, ' ');
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", chunkData.size());
  const std::string chunked = testing::RawExchange(ls.port, "POST " + api("/printer/add") + " HTTP/1.1\r\n" + host + form +
                                                       "Transfer-Encoding: chunked\r\n\r\n" + size + chunkData + "\r\n");
  EXPECT_EQ(chunked.substr(0, 12), "HTTP/1.1 413") << chunked.substr(0, 300);

  // A profile or machine part a few times its limit beside a mesh: refused when the part
  // passes its limit (the rest of the body is small enough for the server to drop it before
  // it closes, so that this client, which sends it all, reads the reply).
  for (const char* part : {"profile", "machine"}) {
    SCOPED_TRACE(part);
    httplib::MultipartFormDataItems items = {
        {"file", MeshBuffer(Box(2, 2, 2)), "m.bin", ""},
        {"profile", field::ToJson(prof), "p.json", ""},
        {"machine", field::ToJson(printer.Config), "m.json", ""},
    };
    for (auto& it : items)
      if (it.name == part) it.content = "{\"Title\": \"" + std::string(3 * kMaxSettingsDocument, 't') + "\"}";
    auto r = c->Post(api("/printer/slice/preview"), items);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413) << r->body.substr(0, 200);
  }
  auto list = c->Get(api("/printer/list"));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->body, "{\"printers_array\":[]}\n");
}

TEST_F(PrinterRoutesTest, AddOnAFolderThatCannotBeWrittenAnswersTheFailure) {
  // The list file's name is taken by a folder: the write fails as on a full disk.
  fs::create_directories(WorkFile(agent::kPrintersFile));
  agent::Printer p;
  p.Name = "Mine";
  p.UUID = "mine";
  auto r = c->Post(api("/printer/add"),
                   httplib::MultipartFormDataItems{{"file", field::ToJson(p), "printer.json", "application/json"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500) << r->body;
  EXPECT_NE(Json::parse(r->body)["message"].get<std::string>().find("printers.json"), std::string::npos) << r->body;
  fs::remove(WorkFile(agent::kPrintersFile));
  // Out of bounds: refused, nothing stored.
  p.Depth = -5;
  auto bad = c->Post(api("/printer/add"),
                     httplib::MultipartFormDataItems{{"file", field::ToJson(p), "printer.json", "application/json"}});
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 500);
  EXPECT_NE(bad->body.find("Depth out of range"), std::string::npos) << bad->body;
  auto list = c->Get(api("/printer/list"));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->body, "{\"printers_array\":[]}\n");
}

// One sliced job, then everything that can be done with it: its layers, the zip, every
// registered printer-file format, and sending it to the printer.
TEST_F(PrinterRoutesTest, SliceThenServeDownloadConvertAndSend) {
  // The page shows the bottom layers as "5 × 30 s" (SupportLayerNumber × SupportCureTime).
  prof.SupportLayerNumber = 5;
  prof.SupportCureTime = 30;
  const Json reply = SliceOf(Box(4, 4, 3), "slice-1");
  ASSERT_TRUE(reply.is_object());
  EXPECT_EQ(reply.size(), 2u);
  ASSERT_TRUE(reply.contains("path") && reply.contains("layerCount"));
  EXPECT_EQ(reply["layerCount"], "30");
  const std::string job = reply["path"];
  EXPECT_TRUE(fs::equivalent(fs::path(job).parent_path(), tmp));
  ASSERT_TRUE(PollToTheEnd(30));
  ASSERT_TRUE(fs::exists(job + "/plate.json"));
  // The printer's mask was asked for, through its checked host.
  EXPECT_EQ(printer.Count("mask"), 1);

  // Layer images.
  auto first = Layer("1", Segment(job));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(first->body, ReadFile(job + "/1.png").value());
  for (const char* layer : {"0", "31", "x1", "1.png", "..%2F1", "-1"}) {
    auto r = Layer(layer, Segment(job));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404) << layer;
    EXPECT_EQ(r->body, "{\"message\":\"Not Found\"}\n") << layer;
  }

  // The zip, by query and by form.
  auto zipped = c->Get(api("/printer/slice/download?path=" + Segment(job)));
  ASSERT_TRUE(zipped);
  EXPECT_EQ(zipped->status, 200);
  EXPECT_EQ(zipped->get_header_value("Content-Type"), "application/binary");
  auto zip = vatpress::ZipIn::FromBytes(zipped->body);
  ASSERT_TRUE(zip) << zip.error().Message();
  std::set<std::string> members;
  for (const auto& n : zip->Names()) members.insert(n);
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(job)) files.insert(e.path().filename().string());
  EXPECT_EQ(members, files);
  EXPECT_EQ(zip->Read("30.png").value(), ReadFile(job + "/30.png").value());
  auto byForm = c->Post(api("/printer/slice/download"), httplib::MultipartFormDataItems{{"path", job, "", ""}});
  ASSERT_TRUE(byForm);
  EXPECT_EQ(byForm->status, 200);
  EXPECT_EQ(byForm->body.size(), zipped->body.size());

  // Every format registered now, each read back by its own reader, with the bottom layers the
  // page shows; the printer file does not stay in the temporary folder once it was sent.
  const std::set<std::string> before = TempEntries();
  const auto suffixes = vatpress::RegisteredSuffixes();
  ASSERT_FALSE(suffixes.empty());
  for (const std::string& suffix : suffixes) {
    const std::string name = suffix.substr(1);
    SCOPED_TRACE(name);
    auto r = c->Post(api("/printer/slice/convert/" + name), httplib::MultipartFormDataItems{{"path", job, "", ""}});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const std::string got = file("download" + suffix);
    ASSERT_TRUE(WriteFileAtomic(got, r->body));
    auto f = vatpress::NewFormat(got, {});
    ASSERT_TRUE(f) << f.error().Message();
    auto print = f->Printable();
    ASSERT_TRUE(print) << print.error().Message();
    EXPECT_EQ((*print)->Size().Layers, 30);
    EXPECT_EQ((*print)->Bottom().Count, 5);
    EXPECT_FLOAT_EQ((*print)->Bottom().LightOnTime, 30);
    EXPECT_FLOAT_EQ((*print)->LayerExposure(0).LightOnTime, 30);
    EXPECT_FLOAT_EQ((*print)->LayerExposure(29).LightOnTime, 9);
    EXPECT_TRUE(testing::WaitUntil([&] { return TempEntries() == before; }));
  }
  for (const std::string& name : {std::string("CTB"), std::string("png"), std::string("..%2Fctb")}) {
    auto r = c->Post(api("/printer/slice/convert/" + name), httplib::MultipartFormDataItems{{"path", job, "", ""}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500) << name;
    EXPECT_EQ(r->body, "{\"message\":\"Internal Server Error\"}\n");
  }

  // Sent to the printer, with the upload's progress under the request's id.
  auto sent = c->Post(api("/printer/slice/send?id=send-1"), httplib::MultipartFormDataItems{
                                                                 {"path", job, "", ""},
                                                                 {"printer", printer.Host(), "", ""},
                                                                 {"ProfileID", "7", "", ""},
                                                                 {"name", "plates/My job", "", ""},
                                                             });
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->status, 200) << sent->body;
  EXPECT_EQ(sent->body, "ZIP file is sent to the remote printer: plates/My job");
  EXPECT_EQ(sent->get_header_value("Content-Type"), "text/plain; charset=UTF-8");
  const auto uploads = printer.Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  ASSERT_EQ(uploads[0].size(), 3u);
  EXPECT_EQ(uploads[0][1].Content, "7");
  EXPECT_EQ(uploads[0][2].FileName, "My job.obrelux");
  auto uploaded = vatpress::ZipIn::FromBytes(uploads[0][2].Content);
  ASSERT_TRUE(uploaded);
  EXPECT_EQ(uploaded->Read("1.png").value(), ReadFile(job + "/1.png").value());
  auto progress = c->Get(api("/progress/send-1"));
  ASSERT_TRUE(progress);
  // The zip's bytes, not the folder's, pass through the counter: it has moved past the
  // zip's start, and where it ends depends on how well the layers compress.
  const int level = std::stoi(progress->body);
  EXPECT_GT(level, 10);
  EXPECT_LE(level, 100);

  // A host text that is no host never reaches the network.
  auto badHost = c->Post(api("/printer/slice/send"), httplib::MultipartFormDataItems{
                                                         {"path", job, "", ""},
                                                         {"printer", "printer/../x:80", "", ""},
                                                     });
  ASSERT_TRUE(badHost);
  EXPECT_EQ(badHost->status, 500);
  EXPECT_EQ(Json::parse(badHost->body)["message"].get<std::string>().rfind(
                "could not send sliced file could not upload file onto printer: bad printer host", 0),
            0u)
      << badHost->body;
  EXPECT_EQ(printer.Uploads().size(), 1u);
}

// Folders the client names must be job folders of this process; the layer-preview folder is
// unescaped exactly once.
TEST_F(PrinterRoutesTest, FoldersThatAreNoJobsOfThisProcess) {
  // A folder of the job folders' form that this process did not make.
  const std::string foreign = tmp + "/zuvo-foreign";
  fs::create_directories(foreign);
  ASSERT_TRUE(WriteFileAtomic(foreign + "/1.png", printertest::GreyPNG(4, 4, 9)));
  for (const std::string& folder : {foreign, std::string("/etc"), tmp, std::string("")}) {
    SCOPED_TRACE(folder);
    auto layer = Layer("1", Segment(folder));
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->status, 404);
    auto zip = c->Get(api("/printer/slice/download?path=" + Segment(folder)));
    ASSERT_TRUE(zip);
    EXPECT_EQ(zip->status, 404);
    EXPECT_EQ(zip->body, "{\"message\":\"Not Found\"}\n");
    auto conv = c->Post(api("/printer/slice/convert/uvj"), httplib::MultipartFormDataItems{{"path", folder, "", ""}});
    ASSERT_TRUE(conv);
    EXPECT_EQ(conv->status, 500);
    auto send = c->Post(api("/printer/slice/send"), httplib::MultipartFormDataItems{
                                                        {"path", folder, "", ""}, {"printer", printer.Host(), "", ""}});
    ASSERT_TRUE(send);
    EXPECT_EQ(send->status, 500);
  }
  EXPECT_TRUE(printer.Uploads().empty());

  // A registered folder whose name holds "+" and a blank: "%2B" is a "+", "+" a blank, and an
  // escape is undone once only.
  const std::string odd = tmp + "/zuvo-a+b c";
  fs::create_directories(odd);
  jobfolder::Register(odd);
  const std::string png = printertest::GreyPNG(4, 4, 200);
  ASSERT_TRUE(WriteFileAtomic(odd + "/2.png", png));
  const std::string base = Segment(tmp + "/zuvo-");
  struct Case {
    std::string raw;
    int status;
  } cases[] = {
      {base + "a%2Bb%20c", 200},
      {base + "a%2Bb+c", 200},
      {base + "a+b+c", 404},       // "zuvo-a b c"
      {base + "a%252Bb+c", 404},   // "zuvo-a%2Bb c"
      {base + "a%2bb%20c", 200},   // escapes in either case
  };
  for (const Case& k : cases) {
    auto r = Layer("2", k.raw);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status) << k.raw;
    if (k.status == 200) {
      EXPECT_EQ(r->body, png) << k.raw;
    }
  }
  for (const std::string& malformed : {base + "a%2", base + "a%zzb", base + "%"}) {
    auto r = Layer("2", malformed);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500) << malformed;
    EXPECT_EQ(r->body, "URL format is wrong");
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; charset=UTF-8");
  }
}

// A layer image is served while its job is still slicing. The test holds the slicing
// progress lock, which every layer task and the job's end take, so while it is held the job
// cannot end; the job counts as running when its plate record has not been written by then.
TEST_F(PrinterRoutesTest, LayerImageWhileSlicing) {
  bool shown = false;
  for (int attempt = 0; attempt < 5 && !shown; ++attempt) {
    const Json reply = SliceOf(Box(3, 3, 40), "running-" + std::to_string(attempt));
    ASSERT_TRUE(reply.is_object());
    const std::string job = reply["path"];
    ASSERT_TRUE(testing::WaitUntil([&] { return fs::exists(job + "/1.png"); }));
    LockHolder holder([](const std::function<void()>& wait) { run::WithProgressLock(wait); });
    if (!fs::exists(job + "/plate.json")) {
      auto r = Layer("1", Segment(job));
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 200);
      EXPECT_EQ(r->body, ReadFile(job + "/1.png").value());
      shown = !fs::exists(job + "/plate.json");
    }
    holder.Release();
    agent::WaitBackgroundSlices();
  }
  EXPECT_TRUE(shown);
}

TEST_F(PrinterRoutesTest, SlicePreviewFailures) {
  // No model.
  auto none = c->Post(api("/printer/slice/preview"), httplib::MultipartFormDataItems{{"printer", printer.Host(), "", ""}});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 500);
  // A profile that is no JSON.
  auto badProfile = c->Post(api("/printer/slice/preview"),
                            httplib::MultipartFormDataItems{
                                {"file", MeshBuffer(Box(2, 2, 2)), "m.bin", ""},
                                {"profile", "{", "p.json", ""},
                                {"machine", field::ToJson(printer.Config), "m.json", ""},
                            });
  ASSERT_TRUE(badProfile);
  EXPECT_EQ(badProfile->status, 500);
  EXPECT_EQ(Json::parse(badProfile->body)["message"].get<std::string>().rfind("unmarshal json file error: ", 0), 0u);
  // Cancelled before it slices: nothing is started.
  task::Default().Cancel("cancelled-slice");
  auto cancelled = c->Post(api("/printer/slice/preview?id=cancelled-slice"),
                           httplib::MultipartFormDataItems{
                               {"file", MeshBuffer(Box(2, 2, 2)), "m.bin", ""},
                               {"profile", field::ToJson(prof), "p.json", ""},
                               {"machine", field::ToJson(printer.Config), "m.json", ""},
                           });
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->status, 500);
  EXPECT_EQ(cancelled->body, "{\"message\":\"request canceled\"}\n");
  // A host text that is no host: no request is made of it, and the job is sliced without the
  // printer's mask.
  httplib::MultipartFormDataItems form = {
      {"file", MeshBuffer(Box(2, 2, 1)), "m.bin", ""},
      {"profile", field::ToJson(prof), "p.json", ""},
      {"machine", field::ToJson(printer.Config), "m.json", ""},
      {"printer", "127.0.0.1:" + std::to_string(printer.Port()) + "/static", "", ""},
  };
  auto badHost = c->Post(api("/printer/slice/preview"), form);
  ASSERT_TRUE(badHost);
  EXPECT_EQ(badHost->status, 200) << badHost->body;
  agent::WaitBackgroundSlices();
  EXPECT_EQ(printer.Count("mask"), 0);
}

// The route's answer as the page sees it: "100" only once plate.json and info.json are
// written and closed, so a conversion asked for at that moment finds the whole job.
TEST_F(PrinterRoutesTest, ConversionAtTheFirstHundredPercentSucceeds) {
  for (int run = 0; run < 25; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const std::string id = "at-once-" + std::to_string(run);
    const Json reply = SliceOf(Box(4, 4, 2 + 0.1f * float(run % 4)), id);
    ASSERT_TRUE(reply.is_object());
    const std::string job = reply["path"];
    // Both the newest job's route and the job's own one, as soon as either says 100.
    const bool own = run % 2 == 1;
    ASSERT_TRUE(testing::WaitUntil([&] {
      auto r = c->Get(api(own ? "/printer/slice/progress?id=" + id : "/printer/slice/progress"));
      if (!r || r->status != 200) return false;
      const Json j = Json::parse(r->body, nullptr, false);
      return j.is_object() && j.value("percentage", std::string()) == "100";
    }));
    auto converted = c->Post(api("/printer/slice/convert/ctb"), httplib::MultipartFormDataItems{{"path", job, "", ""}});
    ASSERT_TRUE(converted);
    ASSERT_EQ(converted->status, 200) << converted->body;
    EXPECT_TRUE(fs::exists(job + "/plate.json"));
    EXPECT_TRUE(fs::exists(job + "/info.json"));
  }
  agent::WaitBackgroundSlices();
}

// Two jobs sliced at once, each followed by its task id, end with their own layer counts;
// until its end neither shows 100 or another job's count.
TEST_F(PrinterRoutesTest, JobsFollowedByTaskIDKeepTheirOwnEnd) {
  const Json a = SliceOf(Box(4, 4, 3), "tab-a");
  const Json b = SliceOf(Box(3, 3, 7), "tab-b");
  ASSERT_TRUE(a.is_object() && b.is_object());
  for (const auto& [id, layers, path] : {std::tuple{"tab-a", 30, a["path"]}, std::tuple{"tab-b", 70, b["path"]}}) {
    SCOPED_TRACE(id);
    Json last;
    ASSERT_TRUE(testing::WaitUntil([&] {
      last = JobProgress(id);
      if (!last.is_object()) return false;
      EXPECT_EQ(last.value("layerCount", int64_t(0)), layers);
      EXPECT_EQ(last.value("path", std::string()), path);
      if (!last.value("done", false)) {
        EXPECT_NE(last.value("percentage", std::string()), "100");
      }
      return last.value("done", false);
    }));
    EXPECT_EQ(last["percentage"], "100");
    EXPECT_EQ(last["layerID"], layers);
    EXPECT_EQ(last["error"], "");
    EXPECT_EQ(last["faultyLayers"], Json::array());
  }
  agent::WaitBackgroundSlices();
  // An id no job has says so.
  const Json none = JobProgress("no-such-tab");
  EXPECT_EQ(none.value("done", true), false);
  EXPECT_EQ(none.value("error", std::string()), "no slicing job has this task id");
  // The newest job's route stays as it was for its callers.
  auto newest = c->Get(api("/printer/slice/progress"));
  ASSERT_TRUE(newest);
  const Json n = Json::parse(newest->body);
  EXPECT_EQ(n["layerCount"], 70);
  EXPECT_EQ(n["percentage"], "100");
  EXPECT_FALSE(n.contains("error"));
}

// Numbers no job can be made of are refused before the route answers: no job folder is made
// and no job starts.
TEST_F(PrinterRoutesTest, AbsurdNumbersAreRefusedBeforeAJobStarts) {
  struct Case {
    const char* name;
    std::function<void(profile::Struct&, machine::Configuration&)> set;
    float height;  // of the model, mm
    std::string message;
  };
  const std::vector<Case> cases{
      {"layer height 1e-5 um", [](profile::Struct& p, machine::Configuration&) { p.Depth = 1e-5; }, 3,
       "the job would have 300000001 layers, at most 1048576 are sliced"},
      {"negative layer height", [](profile::Struct& p, machine::Configuration&) { p.Depth = -50; }, 3,
       "the layer height must be a positive number of micrometres, not -50"},
      {"zero layer height", [](profile::Struct& p, machine::Configuration&) { p.Depth = 0; }, 3,
       "the layer height must be a positive number of micrometres, not 0"},
      {"screen of 1e9 x 1e9 pixels",
       [](profile::Struct&, machine::Configuration& m) { m.ProjectorWidth = m.ProjectorHeight = 1000000000; }, 3,
       "a layer image of 1000000000 x 1000000000 pixels is larger than the 4294967296 bytes a layer may take"},
      {"screen of no width", [](profile::Struct&, machine::Configuration& m) { m.ProjectorWidth = 0; }, 3,
       "the screen must be at least one pixel wide and high, not 0 x 40"},
      {"negative screen height", [](profile::Struct&, machine::Configuration& m) { m.ProjectorHeight = -4; }, 3,
       "the screen must be at least one pixel wide and high, not 64 x -4"},
      {"pixels of no size", [](profile::Struct& p, machine::Configuration& m) { p.XYRes = 0, m.XYRes = 0; }, 3,
       "the pixel size must be a positive number of micrometres, not 0 x 0"},
      {"negative pixels", [](profile::Struct& p, machine::Configuration& m) { p.XYRes = 0, m.XYRes = -50; }, 3,
       "the pixel size must be a positive number of micrometres, not -50 x -50"},
      {"a model 1 km tall", [](profile::Struct&, machine::Configuration&) {}, 1e6f,
       "the job would have 10000000 layers, at most 1048576 are sliced"},
  };
  const std::set<std::string> before = TempEntries();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    profile::Struct p = prof;
    machine::Configuration cfg = printer.Config;
    k.set(p, cfg);
    const std::string id = std::string("absurd ") + k.name;
    auto r = SliceWith(Box(4, 4, k.height), agent::PercentEncode(id), p, cfg);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_EQ(Json::parse(r->body, nullptr, false).value("message", std::string()),
              "could not slice STL file: " + k.message);
    EXPECT_EQ(TempEntries(), before);
    EXPECT_EQ(JobProgress(agent::PercentEncode(id)).value("error", std::string()), "no slicing job has this task id");
  }
}

// A job whose files cannot be written (every file limited to no bytes: writes fail as on a
// full disk) ends failed with the cause in its progress, and neither its download nor its
// conversion is answered with what happens to be in its folder.
TEST_F(PrinterRoutesTest, JobOnAFullFolderEndsFailedAndIsNotDownloaded) {
  std::string job;
  {
    // The job is held before its first layer (it records its layer count on the plate list,
    // under the list's lock) while the request, whose upload is stored in a file, is
    // answered; the limit then applies to the job's own writes.
    LockHolder holder([](const std::function<void()>& wait) {
      std::unique_lock list(plate::ListLock());
      wait();
    });
    const Json reply = SliceOf(Box(4, 4, 3), "full-disk");
    // Held before its first layer, the job is not finished: nothing of it is handed out.
    if (reply.is_object()) {
      auto early = c->Get(api("/printer/slice/download?path=" + Segment(reply["path"])));
      EXPECT_TRUE(early);  // no ASSERT while the job is held: the holder must be released
      if (early) {
        EXPECT_EQ(early->status, 409);
        EXPECT_EQ(early->body, "{\"message\":\"could not download the sliced job: the slicing job is not finished yet\"}\n");
      }
      const Json running = JobProgress("full-disk");
      EXPECT_EQ(running["done"], false);
      EXPECT_EQ(running["percentage"], "0");
    }
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG
    struct rlimit none = saved;
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
    holder.Release();
    Json end;
    if (reply.is_object()) end = UntilEnded("full-disk");
    agent::WaitBackgroundSlices();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldSignal);
    ASSERT_TRUE(reply.is_object());
    job = reply["path"];
    ASSERT_TRUE(end.is_object());
    EXPECT_EQ(end["done"], true);
    EXPECT_NE(end["percentage"], "100");
    const std::string error = end.value("error", std::string());
    EXPECT_EQ(error.rfind("could not write the job's files: layer ", 0), 0u) << error;
    EXPECT_NE(error.find("File too large"), std::string::npos) << error;
  }
  EXPECT_FALSE(fs::exists(job + "/plate.json"));
  // The newest job's route shows the failure too, not a stale 100.
  auto newest = c->Get(api("/printer/slice/progress"));
  ASSERT_TRUE(newest);
  const Json n = Json::parse(newest->body);
  EXPECT_NE(n["percentage"], "100");
  EXPECT_EQ(n.value("error", std::string()).rfind("could not write the job's files: ", 0), 0u);
  auto zipped = c->Get(api("/printer/slice/download?path=" + Segment(job)));
  ASSERT_TRUE(zipped);
  EXPECT_EQ(zipped->status, 409);
  EXPECT_EQ(Json::parse(zipped->body, nullptr, false).value("message", std::string())
                .rfind("could not download the sliced job: the slicing job failed: could not write the job's files: ", 0),
            0u)
      << zipped->body;
  auto converted = c->Post(api("/printer/slice/convert/ctb"), httplib::MultipartFormDataItems{{"path", job, "", ""}});
  ASSERT_TRUE(converted);
  EXPECT_EQ(converted->status, 409);
  EXPECT_EQ(Json::parse(converted->body, nullptr, false).value("message", std::string())
                .rfind("could not convert to industry format: the slicing job failed: ", 0),
            0u)
      << converted->body;
}

// A job that is still slicing, or that was cancelled, is not sent to the printer: the page is
// told why, and nothing reaches the printer.
TEST_F(PrinterRoutesTest, JobThatIsNotWholeIsNotSent) {
  auto send = [&](const std::string& job) {
    return c->Post(api("/printer/slice/send"), httplib::MultipartFormDataItems{
                                                   {"path", job, "", ""},
                                                   {"printer", printer.Host(), "", ""},
                                                   {"ProfileID", "7", "", ""},
                                                   {"name", "Not whole", "", ""},
                                               });
  };
  std::string job;
  {
    // Held before its first layer, as in the full-folder test, then cancelled.
    LockHolder holder([](const std::function<void()>& wait) {
      std::unique_lock list(plate::ListLock());
      wait();
    });
    const Json reply = SliceOf(Box(4, 4, 3), "send-unfinished");
    if (reply.is_object()) {
      job = reply["path"];
      auto early = send(job);
      EXPECT_TRUE(early);  // no ASSERT while the job is held: the holder must be released
      if (early) {
        EXPECT_EQ(early->status, 409);
        EXPECT_EQ(
            early->body,
            "{\"message\":\"could not send sliced file: the slicing job is not finished yet\"}\n");
      }
    }
    task::Cancel("send-unfinished");
    holder.Release();
  }
  ASSERT_FALSE(job.empty());
  const Json end = UntilEnded("send-unfinished");
  agent::WaitBackgroundSlices();
  ASSERT_TRUE(end.is_object());
  EXPECT_EQ(end["error"], "slicing canceled");
  auto late = send(job);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 409);
  EXPECT_EQ(Json::parse(late->body, nullptr, false).value("message", std::string()),
            "could not send sliced file: the slicing job failed: slicing canceled")
      << late->body;
  EXPECT_TRUE(printer.Uploads().empty());
}

// Layers whose open contours cannot be closed reach the job's end with their heights.
TEST_F(PrinterRoutesTest, FaultyLayersReachTheJobsEnd) {
  // A closed box and, beside it, two open boxes 0.2 mm tall, each without one wall: the two
  // lowest layers lose their open chains.
  std::vector<tri::Vertex> corners = testmodels::Voxels(1, 1, 1, tri::Vertex{4, 4, 3}, {-6, -2, 0},
                                                        [](int, int, int) { return true; });
  for (float x : {0.0f, 8.0f}) {
    auto open = testmodels::Voxels(1, 1, 1, tri::Vertex{3, 3, 0.2f}, {x, -1.5f, 0}, [](int, int, int) { return true; });
    corners.insert(corners.end(), open.begin() + 6, open.end());  // the first wall's two triangles go
  }
  const Json reply = SliceOf(testmodels::MakeMesh(corners), "faulty");
  ASSERT_TRUE(reply.is_object());
  const Json end = UntilEnded("faulty");
  agent::WaitBackgroundSlices();
  EXPECT_EQ(end["error"], "");
  EXPECT_EQ(end["percentage"], "100");
  ASSERT_EQ(end["faultyLayers"].size(), 2u) << end.dump();
  EXPECT_EQ(end["faultyLayers"][0]["layer"], 1);
  EXPECT_NEAR(end["faultyLayers"][0]["height"].get<double>(), 0.1, 1e-6);
  EXPECT_EQ(end["faultyLayers"][1]["layer"], 2);
  EXPECT_NEAR(end["faultyLayers"][1]["height"].get<double>(), 0.2, 1e-6);
  // The plate record says the same.
  const Json plate = Json::parse(ReadFile(std::string(reply["path"]) + "/plate.json").value());
  EXPECT_EQ(plate["IsFaulty"], true);
  EXPECT_EQ(plate["FaultyLayers"], Json::array({1, 2}));
}

// ---- Multi-material ----

std::string MsgPack(const Json& j) {
  const std::vector<uint8_t> b = Json::to_msgpack(j);
  return std::string(b.begin(), b.end());
}

Json Binary(const std::string& s) { return Json::binary(std::vector<uint8_t>(s.begin(), s.end())); }

class MultiMaterialRoutes : public PrinterRoutesTest {
 protected:
  Json Body(const std::vector<mesh::Mesh>& meshes, const std::vector<profile::Struct>& profiles) {
    Json buffers = Json::array(), profs = Json::array();
    for (const auto& m : meshes) buffers.push_back(Binary(MeshBuffer(m)));
    for (const auto& p : profiles) profs.push_back(Json::parse(field::ToJson(p)));
    return Json{{"config", Json::parse(field::ToJson(printer.Config))},
                {"count", 2},
                {"buffers", buffers},
                {"meshes", Json::array()},
                {"profiles", profs}};
  }
  profile::Struct Material(int64_t id, const std::string& title) {
    profile::Struct p = prof;
    p.ProfileID = id;
    p.Title = title;
    return p;
  }
  httplib::Result Post(const std::string& route, const std::string& body) {
    return c->Post(api(route), body, "application/msgpack");
  }
};

TEST_F(MultiMaterialRoutes, TwoMeshesIntoOneJob) {
  const Json body = Body({Box(4, 4, 4, -5), Box(3, 3, 3, 5)}, {Material(5, "Red"), Material(7, "Blue")});
  auto r = Post("/slice/multi?id=mm-1", MsgPack(body));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  const Json reply = Json::parse(r->body);
  EXPECT_EQ(reply["layerCount"], "30");
  const std::string job = reply["path"];
  EXPECT_TRUE(fs::exists(job + "/40.png"));
  EXPECT_TRUE(fs::exists(job + "/30-1.png"));
  EXPECT_FALSE(fs::exists(job + "/31-1.png"));
  EXPECT_TRUE(fs::exists(job + "/profile-1.json"));
  // The multi-material job is a job of this process like any other.
  auto layer = Layer("40", Segment(job));
  ASSERT_TRUE(layer);
  EXPECT_EQ(layer->status, 200);

  auto stored = Post("/slice/multi/static", MsgPack(body));
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->status, 200) << stored->body;
  const std::string folder = Json::parse(stored->body)["path"];
  for (const char* f : {"machine.json", "description.txt", "40-1.png", "30-2.png"})
    EXPECT_TRUE(fs::exists(folder + "/" + f)) << f;
}

TEST_F(MultiMaterialRoutes, BodiesThatAreRefused) {
  const Json good = Body({Box(2, 2, 1)}, {Material(5, "Red")});
  auto with = [&](const char* key, Json v) {
    Json b = good;
    b[key] = std::move(v);
    return MsgPack(b);
  };
  std::string deepBody;
  for (int i = 0; i < 1000000; ++i) deepBody += char(0x91);  // a list of one list of one ...
  deepBody += char(0xc0);
  struct Case {
    const char* what;
    std::string body;
    std::string message;  // the message's start
  } cases[] = {
      {"two buffers, one profile", MsgPack(Body({Box(2, 2, 1), Box(2, 2, 1)}, {Material(5, "Red")})),
       "input length should be consistent"},
      {"count as text", with("count", "two"), "unmarshal failed: "},
      {"negative count", with("count", -1), "unmarshal failed: "},
      {"count past 32 bits", with("count", uint64_t(1) << 33), "unmarshal failed: "},
      {"config as list", with("config", Json::array({1, 2})), "unmarshal failed: "},
      {"config field of a wrong type", with("config", Json{{"ProjectorWidth", "wide"}}), "unmarshal failed: "},
      {"buffers as a map", with("buffers", Json{{"a", 1}}), "unmarshal failed: "},
      {"buffer as a number", with("buffers", Json::array({7})), "unmarshal failed: "},
      {"profile as text", with("profiles", Json::array({"red"})), "unmarshal failed: "},
      {"meshes given", with("meshes", Json::array({Json::object()})), "unmarshal failed: "},
      {"no map", MsgPack(Json::array({1, 2})), "unmarshal failed: "},
      {"empty body", "", "unmarshal failed: "},
      {"truncated", MsgPack(good).substr(0, 40), "unmarshal failed: "},
      {"trailing bytes", MsgPack(good) + "x", "unmarshal failed: "},
      {"nested a million deep", deepBody, "unmarshal failed: "},
      {"a broken model", with("buffers", Json::array({Binary(std::string("\x10\0\0\0abc", 7))})), "mesh could not be parsed: "},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto r = Post("/slice/multi", k.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    const Json j = Json::parse(r->body, nullptr, false);
    ASSERT_TRUE(j.is_object()) << r->body;
    EXPECT_EQ(j["message"].get<std::string>().rfind(k.message, 0), 0u) << r->body;
  }
  // More materials than a job slices: refused before any model is read.
  Json many = Body({}, {});
  for (int i = 0; i < 65; ++i) {
    many["buffers"].push_back(Binary("broken"));
    many["profiles"].push_back(Json::object());
  }
  auto tooMany = Post("/slice/multi", MsgPack(many));
  ASSERT_TRUE(tooMany);
  EXPECT_EQ(tooMany->status, 500);
  EXPECT_EQ(Json::parse(tooMany->body)["message"], "multi-material job has 65 models, at most 64 are sliced");
  // A body said to be larger than the limit is refused before it is read.
  {
    const int sock = testing::ConnectLoopback(ls.port);
    ASSERT_GE(sock, 0);
    const std::string head = "POST " + api("/slice/multi") + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(ls.port) + "\r\n" +
                             "Content-Type: application/msgpack\r\nContent-Length: " +
                             std::to_string(kMaxMultiMaterialBody + 1) + "\r\n\r\n\x85";
    ASSERT_EQ(::send(sock, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
    std::string got;
    char buf[4096];
    bool closed = false;
    testing::WaitUntil(
        [&] {
          pollfd p{sock, POLLIN, 0};
          if (::poll(&p, 1, 100) > 0) {
            const ssize_t n = ::recv(sock, buf, sizeof buf, 0);
            if (n <= 0) closed = true;
            else got.append(buf, size_t(n));
          }
          return closed || got.find("limit of") != std::string::npos;
        },
        std::chrono::seconds(30));
    ::close(sock);
    EXPECT_EQ(got.rfind("HTTP/1.1 500", 0), 0u) << got;
    EXPECT_NE(got.find("reading data failed: the body is larger than the limit of " +
                       std::to_string(kMaxMultiMaterialBody) + " bytes"),
              std::string::npos)
        << got;
  }
  // Cancelled before slicing.
  task::Default().Cancel("mm-cancelled");
  auto cancelled = Post("/slice/multi/static?id=mm-cancelled", MsgPack(good));
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->body, "{\"message\":\"request canceled\"}\n");
}

// ---- Estimates ----

TEST(FormatDuration, Table) {
  const std::pair<int64_t, const char*> cases[] = {
      {3725, "01:02:05"}, {90000, "25:00:00"}, {59, "00:00:59"}, {0, "00:00:00"},
      {360000, "100:00:00"}, {3599, "00:59:59"}, {-5, "00:00:00"},
  };
  for (const auto& [s, want] : cases) EXPECT_EQ(formatDuration(std::chrono::seconds(s)), want) << s;
}

TEST_F(PrinterRoutesTest, EstimateFromThePrinterAndLocally) {
  auto ask = [&](const std::string& host, const std::string& height, const std::string* profile) {
    httplib::MultipartFormDataItems form = {
        {"host", host, "", ""}, {"profileID", "7", "", ""}, {"height", height, "", ""}};
    if (profile) form.push_back({"profile", *profile, "profile.json", "application/json"});
    return c->Post(api("/estimate"), form);
  };
  const std::string profile = field::ToJson(prof);  // 100 um layers, 9 s cure

  auto remote = ask(printer.Host(), "12.5", &profile);
  ASSERT_TRUE(remote);
  EXPECT_EQ(remote->status, 200);
  EXPECT_EQ(remote->body, "{\"estimate\":\"00:42:00\"}\n");
  ASSERT_EQ(printer.EstimateTargets().size(), 1u);
  EXPECT_EQ(printer.EstimateTargets()[0], "/estimate/7/12.5");

  // The printer does not answer: four cure times a layer, 100 layers of 36 s.
  printertest::FakeHost gone;
  gone.Stop();
  struct Case {
    std::string host, height;
    bool withProfile;
    int status;
    std::string body;
  } cases[] = {
      {gone.Host(), "10", true, 200, "{\"estimate\":\"01:00:00\"}\n"},
      {"", "100", true, 200, "{\"estimate\":\"10:00:00\"}\n"},
      {gone.Host(), "abc", true, 200, "{\"estimate\":\"\"}\n"},
      {gone.Host(), "10", false, 404, "{\"estimate\":\"\"}\n"},
      {"bad host/../x:1", "10", true, 200, "{\"estimate\":\"01:00:00\"}\n"},
  };
  for (const Case& k : cases) {
    auto r = ask(k.host, k.height, k.withProfile ? &profile : nullptr);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status) << k.host << " " << k.height;
    EXPECT_EQ(r->body, k.body) << k.host << " " << k.height;
  }
  const std::string notAProfile = "[1";
  auto broken = ask("", "10", &notAProfile);
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 404);
  // A printer that answers with an error status counts as no answer.
  printertest::FakeHost::Switches s;
  s.estimateStatus = 500;
  printer.Set(s);
  auto failed = ask(printer.Host(), "10", &profile);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->body, "{\"estimate\":\"01:00:00\"}\n");
  // The bad host text never reached the fake printer.
  EXPECT_EQ(printer.EstimateTargets().size(), 2u);
}

}  // namespace
}  // namespace tessivar::printer
