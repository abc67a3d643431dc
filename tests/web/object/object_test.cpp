/*
 * Tests a versioned object store, first by direct calls and then through its HTTP routes. Add
 * appends a record under the next version, delists the older record of the same UUID and rewrites
 * the index object-store.json; triangles go to a file named by the UUID. Get answers the newest
 * record, while TrisRead follows a record's MeshUUID, if set, to another object's file. The
 * failure cases check that triangles which cannot be stored leave no record behind. Both fixtures
 * give the store its folder before a test uses it.
 */
#include "web/object/object.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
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

// A single voxel with edge length size, starting at x on the X axis. Different arguments give
// different triangle sets, so a test can tell which mesh it got back.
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
    // The folder is set here and not in the constructor, because dir is ready only after the base
    // SetUp.
    store.SetFolder(dir);
  }
  Store store;
};

// The version counter belongs to the store, not to the object: storing a, b and a again gives 1, 2
// and 3, so the newest a has version 3 although it was stored only twice.
TEST_F(ObjectStore, VersionsCountEveryStoredRecord) {
  Object a, b;
  a.UUID = "obj-a";
  b.UUID = "obj-b";
  a.UIStore = "first";
  EXPECT_EQ(store.Add(a, nullptr).value().Version, 1);
  EXPECT_EQ(store.Add(b, nullptr).value().Version, 2);
  a.UIStore = "second";
  const Object again = store.Add(a, nullptr).value();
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
  // Compared as text because parsing would hide the indentation and the place of UUID as the first
  // field.
  EXPECT_EQ(index.rfind("{\n\t\"Objects\": [\n\t\t{\n\t\t\t\"UUID\": \"obj-a\"", 0), 0u) << index;
  const json parsed = json::parse(index);
  // The size is asserted first, since indexing a const json array past its end is undefined.
  ASSERT_EQ(parsed.at("Objects").size(), 3u);
  EXPECT_EQ(parsed["Objects"][0]["Delist"], true);
  EXPECT_EQ(parsed["Objects"][2]["Version"], 3);
}

TEST_F(ObjectStore, FreshUUIDsAreCanonicalAndDistinct) {
  // The fixed 4 and the [89ab] digit are the version and variant marks of a random (version 4)
  // UUID.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    // The record carries no UUID, which is what makes the store create one.
    const Object o = store.Add(Object(), nullptr).value();
    EXPECT_TRUE(std::regex_match(o.UUID, form)) << o.UUID;
    seen.insert(o.UUID);
  }
  EXPECT_EQ(seen.size(), 64u);
}

// Writing goes by UUID and reading by MeshUUID: tris-b gets its own file with the big cube, yet
// reading tris-b gives the small cube of tris-a.
TEST_F(ObjectStore, TrianglesAreStoredByUUIDAndReadThroughMeshUUID) {
  const mesh::Mesh small = cube(1, 0), big = cube(3, 10);
  Object a;
  a.UUID = "tris-a";
  ASSERT_TRUE(store.Add(a, &small));
  Object b;
  b.UUID = "tris-b";
  b.MeshUUID = "tris-a";  // uses a's triangles
  ASSERT_TRUE(store.Add(b, &big));  // its own file is written all the same
  EXPECT_TRUE(fs::exists(dir / "tris-a"));
  EXPECT_TRUE(fs::exists(dir / "tris-b"));

  auto ta = store.TrisRead("tris-a");
  ASSERT_TRUE(ta) << ta.error().Message();
  // Compared as sets, so the stored form may order and index the triangles differently.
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
  ASSERT_TRUE(store.Add(e, &none));
  EXPECT_FALSE(fs::exists(dir / "tris-empty"));
  auto missing = store.TrisRead("tris-empty");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "open " + (dir / "tris-empty").string() + ": No such file or directory");
}

// The first five cases have a UUID that is no plain name, so Add with triangles fails and Add
// without them succeeds. The last has a good UUID and a bad MeshUUID: its own triangles are
// stored, and only the read that follows MeshUUID fails.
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
    // Counted anew for each case, because the records kept by earlier cases stay in the same
    // store.
    const size_t before = inner.Objects().size();
    Result<Object> stored = inner.Add(o, &m);
    // An empty mesh field marks the cases whose UUID itself is the bad name.
    if (k.mesh.empty()) {
      // Triangles that could not be stored: the failure is the answer, and nothing is kept.
      ASSERT_FALSE(stored);
      EXPECT_NE(stored.error().Message().find("not a plain name"), std::string::npos) << stored.error().Message();
      EXPECT_EQ(stored.error().Kind(), ErrorKind::kBadInput);
      EXPECT_EQ(inner.Objects().size(), before);
      // A record alone is kept under any UUID.
      ASSERT_TRUE(inner.Add(o, nullptr));
    } else {
      ASSERT_TRUE(stored);
      EXPECT_EQ(stored->UUID, k.uuid);
    }
    auto read = inner.TrisRead(k.uuid);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().Message().find(": No such file or directory"), std::string::npos) << read.error().Message();
    // Reading reports a missing file where storing reported bad input, so for a reader a bad name
    // is no different from an absent one.
    EXPECT_EQ(read.error().Kind(), ErrorKind::kNotFound);
  }
  EXPECT_FALSE(fs::exists(outside));
  // Only "fine" (a plain name) got a triangle file, and the index.
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(dir / "inner")) files.insert(e.path().filename().string());
  EXPECT_EQ(files, (std::set<std::string>{"fine", "object-store.json"}));
}

TEST_F(ObjectStore, TrianglesThatCannotBeStoredAreAFailureNotARecord) {
  const mesh::Mesh m = cube(1, 0);
  mesh::Mesh nan = cube(1, 0);
  // This cube is built separately from m, so m keeps finite vertices for the other two cases.
  nan.Tris->VertexByID(0).Y = std::numeric_limits<float>::quiet_NaN();
  Store bare;
  Store gone(dir / "gone");  // its folder was removed under it
  struct Case {
    const char* name;
    // A reference, so that the checks after Add look at the very store that refused the triangles.
    Store& store;
    const mesh::Mesh& mesh;
    const char* text;
    ErrorKind kind;
  } cases[] = {
      {"no folder", bare, m, "the object store has no folder", ErrorKind::kUnavailable},
      {"folder gone", gone, m, "cannot store mesh: ", ErrorKind::kNotFound},
      {"vertex not a number", store, nan, "a vertex is not a finite number", ErrorKind::kBadInput},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Object o;
    o.UUID = "nowhere";
    Result<Object> r = k.store.Add(o, &k.mesh);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Message().find(k.text), std::string::npos) << r.error().Message();
    EXPECT_EQ(r.error().Kind(), k.kind);
    EXPECT_TRUE(k.store.Objects().empty());
    // Stored versions begin at 1, so 0 can only come from the empty record that Get gives for an
    // unknown UUID.
    EXPECT_EQ(k.store.Get("nowhere").Version, 0);
  }
  // A record without triangles needs no folder.
  Object o;
  o.UUID = "record-only";
  // Version 1 also shows that the refused Add on this store in the loop above used up no number.
  EXPECT_EQ(bare.Add(o, nullptr).value().Version, 1);
  EXPECT_FALSE(bare.TrisRead("record-only"));
}

// Eight threads store 25 records each under one UUID, so numbering, delisting, the index and the
// triangle file are all contended; the 200 results must look as if they had been stored one after
// another.
TEST_F(ObjectStore, ConcurrentStoresGiveEachVersionOnce) {
  const mesh::Mesh m = cube(1, 0);
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        Object o;
        o.UUID = "same";
        o.LastChange = uint64_t(t * 100 + i);
        // A failed assertion here returns from this thread's lambda only; the count after the join
        // then falls short and fails the test.
        ASSERT_TRUE(store.Add(o, &m));
      }
    });
  for (auto& t : ts) t.join();
  const auto all = store.Objects();
  ASSERT_EQ(all.size(), 200u);
  for (size_t i = 0; i < all.size(); ++i) {
    // Index i holds version i + 1, so the list is in version order with no gap and no repeat.
    EXPECT_EQ(all[i].Version, int64_t(i) + 1);
    // Only the last record is still listed: index 199 has Delist false, and the 199 before it were
    // each replaced.
    EXPECT_EQ(all[i].Delist, i + 1 != all.size());
  }
  // The last index write holds every record.
  EXPECT_EQ(json::parse(ReadFile((dir / "object-store.json").string()).value()).at("Objects").size(), 200u);
  // All the threads wrote this one file, and it must still read as a whole mesh.
  EXPECT_TRUE(store.TrisRead("same"));
}

// The three routes over HTTP.
class ObjectRoutes : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    store.SetFolder(dir);
    server::Group g = ls.s.NewGroup(std::string(editor::kPrefix));
    // The routes work on this same store object, which lets tests check over HTTP and by direct
    // call side by side. They are installed before the server starts.
    Routes(g, store);
    ls.start();
    c = ls.client();
  }
  // Posts the form that the set route reads: the record as part "Object" and the mesh buffer as
  // part "Mesh". An empty record leaves its part out, while an empty mesh is still sent as an
  // empty part unless withMesh is false.
  httplib::Result set(const std::string& record, const std::string& meshBytes, bool withMesh = true) {
    httplib::MultipartFormDataItems items;
    if (!record.empty()) items.push_back({"Object", record, "object.json", "application/json"});
    if (withMesh) items.push_back({"Mesh", meshBytes, "blob", "application/octet-stream"});
    // An unrelated part keeps the request a multipart form when neither of the expected parts is
    // sent.
    if (items.empty()) items.push_back({"other", "x", "", ""});
    return c->Post("/api/editor/v1/mesh/set", items);
  }
  // Declared before the server, so it is destroyed after the server whose routes use it.
  Store store;
  testing::LiveServer ls;
  std::unique_ptr<httplib::Client> c;
};

TEST_F(ObjectRoutes, StoreAndReadBackOverHTTP) {
  // Three different cubes, so the read of A at the end can tell its newest upload from its first
  // one and from B's.
  const mesh::Mesh first = cube(1, 0), second = cube(2, 5), other = cube(4, 20);
  struct Step {
    std::string uuid;
    const mesh::Mesh* mesh;
    int version;
  } steps[] = {{"A", &first, 1}, {"B", &other, 2}, {"A", &second, 3}};
  for (const auto& s : steps) {
    auto r = set(R"({"UUID":")" + s.uuid + R"(","LastChange":17,"UIStore":"ui","Type":2,"Matrix":{"X00":1,"X33":1}})",
                 testing::MeshBuffer(*s.mesh));
    // The result is empty when no response arrived, and reading the status would then go through a
    // null pointer.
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
  // The text is compared whole, so field order and the final newline count. Fields that were not
  // sent come back filled in: MeshUUID empty, Delist false and the other fourteen matrix entries
  // 0.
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
    // The escaped ids decode to "../object-store.json" and "x\..\y". An escaped slash does not
    // split the path, so the id still arrives at the triangle route as one segment.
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

// A missing or unreadable record and a missing or empty mesh are accepted, and a record with a
// fresh UUID is stored. A mesh that has bytes but cannot be used is answered with 500 and stores
// nothing.
TEST_F(ObjectRoutes, MissingPartsStoreARecordAndBrokenMeshesAreTheReply) {
  struct Case {
    std::string name, record, mesh;
    bool withMesh;
  } cases[] = {
      {"nothing", "", "", false},
      {"broken record", "{not json", "", false},
      {"empty mesh", "", "", true},
  };
  int version = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = set(k.record, k.mesh, k.withMesh);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const json rec = json::parse(r->body);
    // 32 hex digits and 4 hyphens make the 36 characters of a created UUID.
    EXPECT_EQ(rec.at("UUID").get<std::string>().size(), 36u);
    // Counts up with each accepted case to 3, and serves below as the number of records the store
    // must still hold after the bad meshes.
    EXPECT_EQ(rec.at("Version"), ++version);
    EXPECT_FALSE(fs::exists(dir / rec.at("UUID").get<std::string>()));  // no triangle file
  }

  mesh::Mesh nan = cube(1, 0);
  nan.Tris->VertexByID(2).Z = std::numeric_limits<float>::quiet_NaN();
  std::string huge = testing::MeshBuffer(cube(1, 0));
  // Only the length field changes; the buffer keeps its real size, so the claim runs far past its
  // end.
  huge.replace(0, 4, "\xff\xff\xff\xff");  // an index block that claims 4 GiB
  // The first buffer is built with an explicit length of 4, because its zero bytes would otherwise
  // end the string after one byte.
  struct Bad {
    std::string name, mesh;
  } bad[] = {
      {"broken mesh", std::string("\x05\x00\x00\x00", 4)},
      {"index block length past the buffer", huge},
      {"vertex not a number", testing::MeshBuffer(nan)},
  };
  for (const auto& k : bad) {
    SCOPED_TRACE(k.name);
    auto r = set(R"({"UUID":"bad-one"})", k.mesh);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500) << r->body;
    EXPECT_FALSE(json::parse(r->body).at("message").get<std::string>().empty());
  }
  EXPECT_EQ(store.Objects().size(), size_t(version));
  EXPECT_EQ(store.Get("bad-one").Version, 0);

  // The store's folder is gone: the store fails, it does not answer an empty id.
  fs::remove_all(dir);
  auto r = set(R"({"UUID":"lost"})", testing::MeshBuffer(cube(1, 0)));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500) << r->body;
  EXPECT_NE(json::parse(r->body).at("message").get<std::string>().find("cannot store mesh"), std::string::npos);
  fs::create_directories(dir);  // for the fixture's clean-up
}

}  // namespace
}  // namespace tessivar::object
