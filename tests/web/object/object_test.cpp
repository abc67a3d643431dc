#include "web/object/object.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "../editor/route_fixture.hpp"
#include "core/base/file.hpp"
#include "records/field/field.hpp"
#include "web/editor/editor.hpp"

namespace tessivar::object {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TriangleSet;

mesh::Mesh cube(float size, float x) {
  return testmodels::MakeMesh(
      testmodels::Voxels(1, 1, 1, size, {x, 0, 0}, [](int, int, int) { return true; }));
}

// The record as it is answered and indexed.
json asJSON(const Object& o) { return json::parse(field::ToJson(o)); }

class ObjectStore : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    store.SetFolder(dir);
  }
  Store store;
};

TEST_F(ObjectStore, VersionsCountEveryStoredRecord) {
  Object a, b;
  a.UUID = "obj-a";
  b.UUID = "obj-b";
  a.UIStore = "first";
  EXPECT_EQ(store.Add(a, nullptr).Version, 1);
  EXPECT_EQ(store.Add(b, nullptr).Version, 2);
  a.UIStore = "second";
  const Object again = store.Add(a, nullptr);
  EXPECT_EQ(again.Version, 3);

  const Object got = store.Get("obj-a");
  EXPECT_EQ(got.Version, 3);
  EXPECT_EQ(got.UIStore, "second");
  EXPECT_FALSE(got.Delist);
  const auto all = store.Objects();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_TRUE(all[0].Delist);  // replaced by the newer version of the same UUID
  EXPECT_FALSE(all[1].Delist);

  // An unknown UUID: the empty record, not stored.
  EXPECT_EQ(asJSON(store.Get("nobody")), asJSON(Object()));
  EXPECT_EQ(store.Objects().size(), 3u);

  // The index mirrors the list, tab-indented under "Objects".
  const std::string index = ReadFile((dir / "object-store.json").string()).value();
  EXPECT_EQ(index.rfind("{\n\t\"Objects\": [\n\t\t{\n\t\t\t\"UUID\": \"obj-a\"", 0), 0u) << index;
  const json parsed = json::parse(index);
  ASSERT_EQ(parsed.at("Objects").size(), 3u);
  EXPECT_EQ(parsed["Objects"][0]["Delist"], true);
  EXPECT_EQ(parsed["Objects"][2]["Version"], 3);
}

TEST_F(ObjectStore, FreshUUIDsAreCanonicalAndDistinct) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const Object o = store.Add(Object(), nullptr);
    EXPECT_TRUE(std::regex_match(o.UUID, form)) << o.UUID;
    seen.insert(o.UUID);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST_F(ObjectStore, TrianglesAreStoredByUUIDAndReadThroughMeshUUID) {
  const mesh::Mesh small = cube(1, 0), big = cube(3, 10);
  Object a;
  a.UUID = "tris-a";
  store.Add(a, &small);
  Object b;
  b.UUID = "tris-b";
  b.MeshUUID = "tris-a";  // uses a's triangles
  store.Add(b, &big);     // its own file is written all the same
  EXPECT_TRUE(fs::exists(dir / "tris-a"));
  EXPECT_TRUE(fs::exists(dir / "tris-b"));

  auto ta = store.TrisRead("tris-a");
  ASSERT_TRUE(ta) << ta.error().Message();
  EXPECT_EQ(TriangleSet(*ta), TriangleSet(*small.Tris));
  auto tb = store.TrisRead("tris-b");
  ASSERT_TRUE(tb);
  EXPECT_EQ(TriangleSet(*tb), TriangleSet(*small.Tris));
  auto m = store.Mesh("tris-a");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Boundaries->XMax, 1.0f);

  // A store of an empty mesh writes no file; reading fails with the file system's error.
  Object e;
  e.UUID = "tris-empty";
  const mesh::Mesh none;
  store.Add(e, &none);
  EXPECT_FALSE(fs::exists(dir / "tris-empty"));
  auto missing = store.TrisRead("tris-empty");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "open " + (dir / "tris-empty").string() + ": No such file or directory");
}

TEST_F(ObjectStore, IDsThatAreNoFileNamesNeverReachTheFileSystem) {
  fs::create_directories(dir / "inner");
  const fs::path outside = dir.parent_path() / (dir.filename().string() + "-escaped");
  const mesh::Mesh m = cube(1, 0);
  Store inner(dir / "inner");
  struct Case {
    std::string uuid, mesh;
  } cases[] = {
      {"../" + outside.filename().string(), ""},
      {"..", ""},
      {".", ""},
      {"a/b", ""},
      {"a\\b", ""},
      {"fine", "../" + outside.filename().string()},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.uuid + " / " + k.mesh);
    Object o;
    o.UUID = k.uuid;
    o.MeshUUID = k.mesh;
    const Object stored = inner.Add(o, &m);
    EXPECT_EQ(stored.UUID, k.uuid);  // kept as a record all the same
    auto read = inner.TrisRead(k.uuid);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().Message().find(": No such file or directory"), std::string::npos) << read.error().Message();
  }
  EXPECT_FALSE(fs::exists(outside));
  // Only "fine" (a plain name) got a triangle file, and the index.
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(dir / "inner")) files.insert(e.path().filename().string());
  EXPECT_EQ(files, (std::set<std::string>{"fine", "object-store.json"}));
}

TEST_F(ObjectStore, WithoutAFolderNothingIsWritten) {
  Store bare;
  const mesh::Mesh m = cube(1, 0);
  Object o;
  o.UUID = "nowhere";
  EXPECT_EQ(bare.Add(o, &m).Version, 1);
  EXPECT_EQ(bare.Get("nowhere").Version, 1);
  EXPECT_FALSE(bare.TrisRead("nowhere"));
}

TEST_F(ObjectStore, ConcurrentStoresGiveEachVersionOnce) {
  const mesh::Mesh m = cube(1, 0);
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        Object o;
        o.UUID = "same";
        o.LastChange = uint64_t(t * 100 + i);
        store.Add(o, &m);
      }
    });
  for (auto& t : ts) t.join();
  const auto all = store.Objects();
  ASSERT_EQ(all.size(), 200u);
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].Version, int64_t(i) + 1);
    EXPECT_EQ(all[i].Delist, i + 1 != all.size());
  }
  // The last index write holds every record.
  EXPECT_EQ(json::parse(ReadFile((dir / "object-store.json").string()).value()).at("Objects").size(), 200u);
  EXPECT_TRUE(store.TrisRead("same"));
}

// The three routes over HTTP.
class ObjectRoutes : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    store.SetFolder(dir);
    server::Group g = ls.s.NewGroup(std::string(editor::kPrefix));
    Routes(g, store);
    ls.start();
    c = ls.client();
  }
  httplib::Result set(const std::string& record, const std::string& meshBytes, bool withMesh = true) {
    httplib::MultipartFormDataItems items;
    if (!record.empty()) items.push_back({"Object", record, "object.json", "application/json"});
    if (withMesh) items.push_back({"Mesh", meshBytes, "blob", "application/octet-stream"});
    return c->Post("/api/editor/v1/mesh/set", items);
  }
  Store store;
  testing::LiveServer ls;
  std::unique_ptr<httplib::Client> c;
};

TEST_F(ObjectRoutes, StoreAndReadBackOverHTTP) {
  const mesh::Mesh first = cube(1, 0), second = cube(2, 5), other = cube(4, 20);
  struct Step {
    std::string uuid;
    const mesh::Mesh* mesh;
    int version;
  } steps[] = {{"A", &first, 1}, {"B", &other, 2}, {"A", &second, 3}};
  for (const auto& s : steps) {
    auto r = set(R"({"UUID":")" + s.uuid + R"(","LastChange":17,"UIStore":"ui","Type":2,"Matrix":{"X00":1,"X33":1}})",
                 testing::MeshBuffer(*s.mesh));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
    const json rec = json::parse(r->body);
    EXPECT_EQ(rec.at("UUID"), s.uuid);
    EXPECT_EQ(rec.at("Version"), s.version);
  }

  auto meta = c->Get("/api/editor/v1/mesh/get/A");
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->status, 200);
  EXPECT_EQ(meta->body,
            R"({"UUID":"A","MeshUUID":"","LastChange":17,"Version":3,"UIStore":"ui","Type":2,)"
            R"("Matrix":{"X00":1,"X01":0,"X02":0,"X03":0,"X10":0,"X11":0,"X12":0,"X13":0,"X20":0,"X21":0,)"
            R"("X22":0,"X23":0,"X30":0,"X31":0,"X32":0,"X33":1},"Delist":false})"
            "\n");

  // An unknown UUID: the all-zero record.
  auto unknown = c->Get("/api/editor/v1/mesh/get/no-such-object");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 200);
  EXPECT_EQ(json::parse(unknown->body), asJSON(Object()));
  EXPECT_EQ(json::parse(unknown->body).at("Version"), 0);

  // The triangles: the newest upload of A. A path with two segments reaches the triangle
  // route, not the record route.
  auto tris = c->Get("/api/editor/v1/mesh/get/mesh/A");
  ASSERT_TRUE(tris);
  ASSERT_EQ(tris->status, 200);
  EXPECT_EQ(tris->get_header_value("Content-Type"), "application/binary");
  EXPECT_EQ(testing::StreamTriangles(tris->body), TriangleSet(*second.Tris));

  // Bad ids are answered as missing files, with nothing read outside the store.
  for (const std::string bad : {"..", "%2E%2E%2Fobject-store.json", "x%5C..%5Cy"}) {
    SCOPED_TRACE(bad);
    auto r = c->Get("/api/editor/v1/mesh/get/mesh/" + bad);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_NE(json::parse(r->body).at("message").get<std::string>().find("No such file or directory"),
              std::string::npos);
  }
  auto missing = c->Get("/api/editor/v1/mesh/get/mesh/no-such-object");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 500);
  EXPECT_EQ(json::parse(missing->body).at("message"),
            "open " + (dir / "no-such-object").string() + ": No such file or directory");
}

TEST_F(ObjectRoutes, MissingOrBrokenPartsStillStoreARecord) {
  struct Case {
    std::string name, record, mesh;
    bool withMesh;
  } cases[] = {
      {"nothing", "", "", false},
      {"broken record", "{not json", "", false},
      {"broken mesh", "", "\x05\x00\x00\x00", true},
  };
  int version = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = set(k.record, k.mesh, k.withMesh);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const json rec = json::parse(r->body);
    EXPECT_EQ(rec.at("UUID").get<std::string>().size(), 36u);
    EXPECT_EQ(rec.at("Version"), ++version);
    EXPECT_FALSE(fs::exists(dir / rec.at("UUID").get<std::string>()));  // no triangle file
  }
}

}  // namespace
}  // namespace tessivar::object
