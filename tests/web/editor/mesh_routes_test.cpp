#include "web/editor/mesh_routes.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "route_fixture.hpp"
#include "core/base/file.hpp"
#include "records/jobfolder/jobfolder.hpp"
#include "records/task/task.hpp"
#include "web/editor/editor.hpp"
#include "web/object/object.hpp"
#include "web/task/routes.hpp"

namespace tessivar::editor {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Ball;
using testing::StreamTriangles;
using testing::TriangleSet;

// The mesh routes, the object store's and the task routes on a live server, with a store of
// the test's own.
class MeshRoutes : public testing::RouteTest {
 protected:
  void SetUp() override {
    RouteTest::SetUp();
    store.SetFolder(dir / "obj");
    fs::create_directories(dir / "obj");
    server::Group g = ls.s.NewGroup(std::string(kPrefix));
    editor::MeshRoutes(g, store);
    object::Routes(g, store);
    task::Routes(g);
    ls.start();
    c = ls.client();
  }
  std::string at(const std::string& path) const { return std::string(kPrefix) + path; }
  httplib::Result upload(const std::string& path, const std::string& field, const std::string& bytes) {
    return c->Post(at(path), httplib::MultipartFormDataItems{{field, bytes, "model", "application/octet-stream"}});
  }
  int progress(const std::string& id) {
    auto r = c->Get(at("/progress/" + id));
    return r && r->status == 200 ? json::parse(r->body).get<int>() : -1;
  }
  std::string uniqueID(const std::string& name) const { return name + "-" + dir.filename().string(); }

  object::Store store;
  testing::LiveServer ls;
  std::unique_ptr<httplib::Client> c;
};

std::string message(const httplib::Result& r) { return json::parse(r->body).at("message").get<std::string>(); }

TEST_F(MeshRoutes, STLUploadsAnswerTheSameTriangles) {
  const mesh::Mesh ball = Ball();
  ASSERT_GT(ball.Count(), 4000u);
  const auto want = TriangleSet(*ball.Tris);
  const std::string binary = ball.STLBlob().value();
  struct Case {
    const char* name;
    std::string file;
  } cases[] = {{"binary", binary}, {"ascii", testing::AsciiSTL(ball)}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string id = uniqueID(std::string("stl-") + k.name);
    auto r = upload("/parse/stl?id=" + id, "file", k.file);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/binary");
    EXPECT_EQ(StreamTriangles(r->body), want);
    EXPECT_EQ(progress(id), 90);  // 10, 50, 30
  }

  // The same upload stored in the object store: a fresh UUID, version 1 in an empty store, and
  // the stored triangles are the model's.
  const std::string id = uniqueID("stored");
  auto stored = upload("/parse/mesh?id=" + id, "file", binary);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->status, 200) << stored->body;
  const json rec = json::parse(stored->body);
  EXPECT_EQ(rec.at("UUID").get<std::string>().size(), 36u);
  EXPECT_EQ(rec.at("Version"), 1);
  EXPECT_EQ(progress(id), 90);
  auto tris = c->Get(at("/mesh/get/mesh/" + rec.at("UUID").get<std::string>()));
  ASSERT_TRUE(tris);
  ASSERT_EQ(tris->status, 200) << tris->body;
  EXPECT_EQ(StreamTriangles(tris->body), want);

  // An upload without the file part is the decoding error.
  auto none = c->Post(at("/parse/stl"), httplib::MultipartFormDataItems{{"other", "x", "", ""}});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 500);
  EXPECT_EQ(message(none), "reading upload as bytes: http: no such file");
}

TEST_F(MeshRoutes, IndexedBufferSharesTheCornersOfNeighbours) {
  // Two triangles over one edge, sent as six separate corners.
  tri::Tris loose;
  loose.V = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}};
  loose.T = {0, 1, 2, 3, 4, 5};
  const mesh::Mesh m = mesh::TriToMesh(std::move(loose));
  const std::string id = uniqueID("indexed");
  auto r = upload("/indexedbuffer?id=" + id, "input", testing::MeshBuffer(m));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  auto got = mesh::ParseMesh(r->body);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Count(), 2u);
  EXPECT_EQ(got->VertexCount(), 4u);
  EXPECT_EQ(TriangleSet(*got->Tris), TriangleSet(*m.Tris));
  EXPECT_EQ(progress(id), 100);  // set to 10, then 10, 70, 10

  // The handler's own result before the stream: input order, corners in order, first use.
  const tri::Tris direct = IndexedBuffer(m);
  EXPECT_EQ(direct.T, (std::vector<uint32_t>{0, 1, 2, 2, 1, 3}));
  ASSERT_EQ(direct.V.size(), 4u);
  EXPECT_EQ(direct.V[3].X, 1.0f);
  EXPECT_EQ(direct.V[3].Y, 1.0f);
}

TEST_F(MeshRoutes, EchoAnswersTheMeshBack) {
  const mesh::Mesh ball = Ball();
  auto r = upload("/echo", "input", testing::MeshBuffer(ball));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(StreamTriangles(r->body), TriangleSet(*ball.Tris));
  // An empty part: the mesh buffer form of no triangles over no vertices.
  auto empty = upload("/echo", "input", "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  EXPECT_EQ(empty->body, std::string(8, '\0'));
  // Not a form at all: the decoding error, wrapped once more.
  auto bad = c->Post(at("/echo"), "x", "text/plain");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 500);
  EXPECT_EQ(message(bad), "code=500, message=reading upload as bytes: request Content-Type isn't multipart/form-data");
}

TEST_F(MeshRoutes, PreviewIsDrawnInTheBackgroundAndServedByItsID) {
  const std::string id = uniqueID("preview");
  auto before = c->Get(at("/preview/mesh/" + id));
  ASSERT_TRUE(before);
  EXPECT_EQ(before->status, 404);
  EXPECT_EQ(message(before), "Not Found");

  auto ok = upload("/mesh/preview?id=" + id, "input", testing::MeshBuffer(Ball()));
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "OK");
  EXPECT_EQ(progress(id), 90);

  // Polled as the web application does: 404 until the image is there, then the PNG.
  std::vector<int> seen;
  httplib::Response image;
  ASSERT_TRUE(testing::WaitUntil([&] {
    auto r = c->Get(at("/preview/mesh/" + id));
    if (!r) return false;
    seen.push_back(r->status);
    image = *r;
    return r->status != 404;
  }));
  for (size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_EQ(seen[i], 404);
  ASSERT_EQ(image.status, 200);
  EXPECT_EQ(image.get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(image.body.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_TRUE(fs::exists(tmp / (id + "3d.png")));
}

TEST_F(MeshRoutes, PreviewIDsThatAreNoFileNamesDrawNothing) {
  const std::string mesh = testing::MeshBuffer(Ball());
  fs::create_directories(dir / "elsewhere");
  for (const std::string id : {"..%2Felsewhere%2Fx", "%2E%2E", "a%5Cb"}) {
    SCOPED_TRACE(id);
    auto r = upload("/mesh/preview?id=" + id, "input", mesh);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);  // answered as usual; no image is drawn
    auto get = c->Get(at("/preview/mesh/" + id));
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 404);
  }
  BackgroundPreviews().Wait();
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  EXPECT_FALSE(fs::exists(dir / "x3d.png"));
  for (const auto& e : fs::directory_iterator(tmp)) ADD_FAILURE() << "unexpected " << e.path();
}

// A multipart upload of one STL file whose second half is held back until release() is
// called, so that the request is still reading while the test looks at it.
struct HeldUpload {
  std::promise<void> go;
  std::future<std::pair<int, std::string>> result;

  HeldUpload(const testing::LiveServer& ls, const std::string& target, const std::string& stl) {
    std::shared_future<void> released = go.get_future().share();
    result = std::async(std::launch::async, [&ls, target, stl, released] {
      auto cl = ls.client();
      int step = 0;
      const std::string head =
          "--held\r\nContent-Disposition: form-data; name=\"file\"; filename=\"ball.stl\"\r\n"
          "Content-Type: application/octet-stream\r\n\r\n";
      const size_t half = stl.size() / 2;
      auto r = cl->Post(
          target,
          [&](size_t, httplib::DataSink& sink) {
            if (step == 0) {
              const std::string first = head + stl.substr(0, half);
              sink.write(first.data(), first.size());
            } else if (step == 1) {
              released.wait();
              const std::string rest = stl.substr(half) + "\r\n--held--\r\n";
              sink.write(rest.data(), rest.size());
              sink.done();
            }
            ++step;
            return true;
          },
          "multipart/form-data; boundary=held");
      return r ? std::make_pair(r->status, r->body) : std::make_pair(-1, std::string());
    });
  }
  std::pair<int, std::string> release() {
    go.set_value();
    return result.get();
  }
};

TEST_F(MeshRoutes, ProgressAndCancelOfALongParse) {
  const std::string stl = Ball().STLBlob().value();

  // Progress while the file still arrives, then the whole of it once it is read.
  const std::string slow = uniqueID("slow");
  HeldUpload running(ls, at("/parse/stl?id=" + slow), stl);
  ASSERT_TRUE(testing::WaitUntil([&] { return progress(slow) == 10; }));
  const auto [status, body] = running.release();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(StreamTriangles(body), TriangleSet(*Ball().Tris));
  EXPECT_EQ(progress(slow), 90);

  // Cancelled while it reads: the answer is "request canceled" once the file is in.
  const std::string abort = uniqueID("abort");
  HeldUpload canceled(ls, at("/parse/stl?id=" + abort), stl);
  ASSERT_TRUE(testing::WaitUntil([&] { return progress(abort) == 10; }));
  auto done = c->Get(at("/cancel/" + abort));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->body, "Done");
  const auto [cstatus, cbody] = canceled.release();
  EXPECT_EQ(cstatus, 500);
  EXPECT_EQ(cbody, "{\"message\":\"request canceled\"}\n");
  EXPECT_EQ(progress(abort), 10);

  // Cancelled before the request started: it stops at its first check, and nothing is drawn.
  const std::string early = uniqueID("early");
  ASSERT_TRUE(c->Get(at("/cancel/" + early)));
  auto late = upload("/mesh/preview?id=" + early, "input", testing::MeshBuffer(Ball()));
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 500);
  EXPECT_EQ(message(late), "request canceled");
  BackgroundPreviews().Wait();
  EXPECT_FALSE(fs::exists(tmp / (early + "3d.png")));
}

TEST_F(MeshRoutes, ADrawingPastItsTimeOutWritesNothingAndIsWaitedFor) {
  // A big ball with no time at all: the drawing is given up, and once the set has been waited
  // for no staging file is left and no image is half written.
  const mesh::Mesh big = testmodels::MakeMesh(testmodels::Sphere({50, 50, 50}, 40, 200, 400));
  {
    Previews drawings(0);
    for (int i = 0; i < 3; ++i) drawings.Start(big, tmp / ("big" + std::to_string(i) + "3d.png"));
    drawings.Wait();
  }
  for (const auto& e : fs::directory_iterator(tmp)) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name.ends_with("3d.png") || name.ends_with("3d.png.meta")) << name;
    if (name.ends_with(".png")) {
      EXPECT_EQ(ReadFile(e.path().string()).value().substr(0, 4), "\x89PNG");
    }
  }
}

std::string encoded(const fs::path& p) {
  std::string out;
  for (unsigned char ch : p.string()) {
    if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.') {
      out += char(ch);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", ch);
      out += buf;
    }
  }
  return out;
}

TEST_F(MeshRoutes, ServeSTLReadsOnlyFilesOfTheSystemsOwnJobFolders) {
  const mesh::Mesh ball = Ball();
  // A job folder as the slicing makes it (in the temporary folder, registered), and one of the
  // same form that this process did not make.
  const auto made = jobfolder::MakeTemporary();
  ASSERT_TRUE(made);
  const fs::path job = *made;
  ASSERT_EQ(fs::canonical(job).parent_path(), fs::canonical(tmp));
  ASSERT_TRUE(ball.SaveSTL((job / "plate.stl").string()));
  const fs::path foreign = tmp / "zuvo-slicer42";
  fs::create_directories(foreign);
  ASSERT_TRUE(ball.SaveSTL((foreign / "plate.stl").string()));
  fs::create_directories(dir / "outside");
  ASSERT_TRUE(ball.SaveSTL((dir / "outside" / "plate.stl").string()));

  auto r = c->Post(at("/serve/stl/" + encoded(job / "plate.stl")), "", "text/plain");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(StreamTriangles(r->body), TriangleSet(*ball.Tris));

  struct Case {
    std::string name;
    fs::path file;
  } refused[] = {
      {"a folder of the same form that this process did not make", foreign / "plate.stl"},
      {"out of the job folder by ..", job / ".." / ".." / "outside" / "plate.stl"},
      {"outside every folder", dir / "outside" / "plate.stl"},
      {"a relative name", "plate.stl"},
      {"the job folder itself", job},
      {"a missing file", job / "missing.stl"},
  };
  for (const auto& k : refused) {
    SCOPED_TRACE(k.name);
    auto bad = c->Post(at("/serve/stl/" + encoded(k.file)), "", "text/plain");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 500);
    // Exactly the answer for a file that cannot be opened.
    EXPECT_EQ(message(bad), "error opening file for reader open " + k.file.string() + ": No such file or directory");
  }
  fs::remove_all(job);
}

}  // namespace
}  // namespace tessivar::editor
