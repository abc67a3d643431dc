// The support-tree route over HTTP: the reply on a small model against its stored document,
// the base-plate lists, the orientation with and without the tree, straight supports, the
// bounds on the settings and points, and cancellation at each of its checks.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <sstream>

#include "records/task/task.hpp"
#include "support/autopoint/autopoint.hpp"
#include "tool_fixture.hpp"

namespace tessivar::tools {
namespace {

using testing::File;
using testing::Message;
using testing::MeshBuffer;
using testing::StreamMeshes;
using testing::TriangleSet;
using testing::Value;
using testing::json;

// A 10 x 10 x 2 slab 6 mm above the plate.
mesh::Mesh Slab() { return testing::Box({10, 10, 2}, {-5, -5, 6}); }

json Config() {
  return {{"head_penetration_mm", 0.2},    {"head_front_radius_mm", 0.2}, {"head_back_radius_mm", 0.5},
          {"head_width_mm", 1},            {"base_radius_mm", 1},         {"base_height_mm", 0.5},
          {"object_elevation_mm", 5},      {"head_fallback_radius_mm", 0.2}, {"threshold", 45},
          {"Overhang_angle", 45},          {"Min_dist", 3},               {"bracing", false},
          {"isOrient", false},             {"b2b", false},                {"tree", false}};
}

// Two points of the user's own, under the slab, with ids that the route renumbers.
const char* kUserPoints =
    R"([{"id":0,"head_front_radius":0.2,"is_new_island":false,"normal_x":0,"normal_y":0,"normal_z":-1,"x":4.5,"y":4.5,"z":6},
        {"id":1,"head_front_radius":0.2,"is_new_island":false,"normal_x":0,"normal_y":0,"normal_z":-1,"x":-4.5,"y":4.5,"z":6}])";

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class SupportTree : public testing::ToolRouteTest {
 protected:
  void TearDown() override {
    SetSupportTreeCheckHook(nullptr);
    ToolRouteTest::TearDown();
  }
  httplib::Result tree(const std::string& query, const mesh::Mesh& m, const json& cfg, const std::string& points,
                       httplib::MultipartFormDataItems more = {}) {
    httplib::MultipartFormDataItems f = {File("input", MeshBuffer(m)), File("config", cfg.dump()), File("points", points)};
    f.insert(f.end(), more.begin(), more.end());
    return post("/support/tree" + query, f);
  }
  static json ok(const httplib::Result& r) {
    EXPECT_TRUE(r);
    if (!r) return {};
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
    return json::parse(r->body, nullptr, false);
  }
};

TEST_F(SupportTree, ReplyMatchesTheStoredDocument) {
  const std::string id = uniqueID("golden");
  auto r = tree("?id=" + id, Slab(), Config(), kUserPoints, {Value("baseplate", "true")});
  const json doc = ok(r);
  ASSERT_TRUE(doc.is_object()) << r->body;
  EXPECT_EQ(progress(id), 100);

  // Exactly the four keys, in this order; the body is a blob (no newline of its own).
  std::vector<std::string> keys;
  const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(r->body);
  for (const auto& [k, v] : ordered.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"tree", "orient", "baseV", "baseT", "unsupported"}));
  EXPECT_NE(r->body.back(), '\n');

  // The user's two points come after the generated ones, renumbered, and get heads there.
  mesh::Mesh sent = mesh::ParseMesh(MeshBuffer(Slab())).value();
  auto generated = autopoint::NewPointGenerator(sent, 3, 45, 0.5f, 0.2f).Execute();
  ASSERT_TRUE(generated);
  const int64_t g = int64_t(generated->Points.size());
  ASSERT_GT(g, 0);
  std::set<int64_t> headIDs;
  for (const auto& h : doc["tree"]["heads"]) headIDs.insert(h["id"].get<int64_t>());
  EXPECT_TRUE(headIDs.count(g) && headIDs.count(g + 1)) << r->body;
  EXPECT_FALSE(headIDs.count(g + 2));
  EXPECT_EQ(doc["tree"]["head_indices"].size(), size_t(g + 2));

  // "baseplate": the lists hold a slab under the pedestals, three indices a triangle.
  ASSERT_TRUE(doc["baseV"].is_array() && doc["baseT"].is_array());
  ASSERT_GT(doc["baseT"].size(), 0u);
  EXPECT_EQ(doc["baseT"].size() % 3, 0u);
  for (const auto& i : doc["baseT"]) EXPECT_LT(i.get<size_t>(), doc["baseV"].size());
  float top = 0;
  for (const auto& v : doc["baseV"]) top = std::max(top, v["Z"].get<float>());
  EXPECT_NEAR(top, 0.5f, 0.01f);

  const std::string path = std::string(TESSIVAR_TEST_DATA) + "/web/support_tree.json";
  if (std::getenv("TESSIVAR_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << r->body;
  const std::string want = slurp(path);
  ASSERT_FALSE(want.empty()) << path;
  EXPECT_EQ(r->body, want);

  // Without "baseplate" (or with any other text) both lists are null.
  for (const char* v : {"", "True"}) {
    SCOPED_TRACE(v);
    httplib::MultipartFormDataItems more;
    if (*v) more.push_back(Value("baseplate", v));
    const json plain = ok(tree("", Slab(), Config(), kUserPoints, more));
    EXPECT_TRUE(plain["baseV"].is_null() && plain["baseT"].is_null());
    EXPECT_EQ(plain["tree"], doc["tree"]);
  }

  // A base plate asked for under a model that gets no heads is left out.
  const json none = ok(tree("", testing::Box({4, 4, 4}, {0, 0, 0}), Config(), "[]", {Value("baseplate", "true")}));
  EXPECT_EQ(none["tree"]["heads"].size(), 0u) << none.dump();
  EXPECT_TRUE(none["baseV"].is_null() && none["baseT"].is_null());

  // An empty list of the user's points adds none.
  const json mine = ok(tree("", Slab(), Config(), "[]"));
  EXPECT_EQ(mine["tree"]["head_indices"].size(), size_t(g));
}

TEST_F(SupportTree, OrientationWithAndWithoutTheTree) {
  // Without "isOrient": sixteen zeros, the model used where it is (heads on the slab's
  // underside at 6 mm, not lifted to the elevation of 5).
  const json plain = ok(tree("", Slab(), Config(), "[]"));
  EXPECT_EQ(plain["orient"], json(std::vector<float>(16, 0.0f)));
  ASSERT_GT(plain["tree"]["heads"].size(), 0u);
  for (const auto& h : plain["tree"]["heads"]) EXPECT_NEAR(h["pos"]["Z"].get<float>(), 6, 0.3f);

  // With it: the matrix in column order is the turn of the orientation route, and the model is
  // lifted so that its lowest point lies at the elevation.
  const mesh::Mesh t = testmodels::MakeMesh(testmodels::Voxels(8, 2, 6, 2, {-8, -2, 3}, [](int i, int, int k) {
    return k >= 4 || (i >= 3 && i <= 4);
  }));
  json cfg = Config();
  cfg["isOrient"] = true;
  const json turned = ok(tree("", t, cfg, "[]", {Value("suppdiam", "1")}));
  const auto m = turned["orient"].get<std::vector<float>>();
  ASSERT_EQ(m.size(), 16u);
  manipulate::Mat4 cols;
  std::copy(m.begin(), m.end(), cols.begin());
  EXPECT_NE(cols, manipulate::Mat4{}) << "no orientation";
  mesh::Mesh mine = mesh::ParseMesh(MeshBuffer(t)).value();
  ASSERT_TRUE(manipulate::Apply(mine, cols));
  auto byRoute = post("/orient", {File("input", MeshBuffer(t)), Value("threshold", "45"), Value("suppdiam", "1")});
  ASSERT_TRUE(byRoute);
  ASSERT_EQ(byRoute->status, 200);
  EXPECT_EQ(TriangleSet(*mine.Tris), TriangleSet(*StreamMeshes(byRoute->body).at(0).Tris));
  mine.CalcBoundaries();
  mine.ApplyMinZ(5);
  float lowest = 1e9f;
  for (const auto& h : turned["tree"]["heads"]) lowest = std::min(lowest, h["pos"]["Z"].get<float>());
  EXPECT_GE(lowest, 5 - 1e-3f);
  EXPECT_LE(lowest, mine.Boundaries->ZMax);

  // No "suppdiam": orientation with a diameter of 0, as the orientation route gives it.
  const json noDiameter = ok(tree("", t, cfg, "[]"));
  const json zero = ok(tree("", t, cfg, "[]", {Value("suppdiam", "0")}));
  EXPECT_EQ(noDiameter["orient"], zero["orient"]);
}

TEST_F(SupportTree, StraightSupportsPointDown) {
  const json straight = ok(tree("?straight=true", Slab(), Config(), "[]"));
  const json simple = ok(tree("?straight=yes", Slab(), Config(), "[]"));
  ASSERT_GT(straight["tree"]["heads"].size(), 0u);
  for (const auto& h : straight["tree"]["heads"]) {
    EXPECT_NEAR(h["dir"]["X"].get<float>(), 0, 1e-6);
    EXPECT_NEAR(h["dir"]["Z"].get<float>(), -1, 1e-6);
  }
  EXPECT_EQ(simple["tree"], ok(tree("", Slab(), Config(), "[]"))["tree"]);
}

TEST_F(SupportTree, BoundsAndDecodingErrors) {
  const std::string slab = MeshBuffer(Slab());
  auto with = [](const char* key, json v) {
    json config = Config();
    config[key] = v;
    return config.dump();
  };
  std::string many = "[";
  for (int i = 0; i <= 100000; ++i) many += (i ? ",{}" : "{}");
  many += "]";
  struct Case {
    const char* name;
    httplib::MultipartFormDataItems form;
    std::string message;
    bool prefix = false;
  } cases[] = {
      {"no input", {File("config", Config().dump()), File("points", "[]")},
       "code=500, message=reading upload as bytes: http: no such file"},
      {"no config", {File("input", slab), File("points", "[]")},
       "parsing json file error: reading upload as bytes: http: no such file"},
      {"broken config", {File("input", slab), File("config", "{"), File("points", "[]")}, "unmarshal json file error: ", true},
      {"text for a number", {File("input", slab), File("config", with("base_radius_mm", "1")), File("points", "[]")},
       "unmarshal json file error: support setting \"base_radius_mm\" must be a number"},
      {"zero front radius", {File("input", slab), File("config", with("head_front_radius_mm", 0)), File("points", "[]")},
       "support setting \"head_front_radius_mm\" must be a positive number, got 0"},
      {"negative back radius", {File("input", slab), File("config", with("head_back_radius_mm", -1)), File("points", "[]")},
       "support setting \"head_back_radius_mm\" must be a positive number, got -1"},
      {"zero base radius", {File("input", slab), File("config", with("base_radius_mm", 0)), File("points", "[]")},
       "support setting \"base_radius_mm\" must be a positive number, got 0"},
      {"no minimum distance", {File("input", slab), File("config", with("Min_dist", nullptr)), File("points", "[]")},
       "support setting \"Min_dist\" must be a positive number, got 0"},
      {"no points", {File("input", slab), File("config", Config().dump())},
       "parsing json file error: reading upload as bytes: http: no such file"},
      {"points no list", {File("input", slab), File("config", Config().dump()), File("points", "{}")},
       "unmarshal json file error: support points must be a list"},
      {"too many points", {File("input", slab), File("config", Config().dump()), File("points", many)},
       "unmarshal json file error: at most 100000 support points, got 0 generated and 100001 given"},
      {"point past float", {File("input", slab), File("config", Config().dump()), File("points", R"([{"x":1e39}])")},
       "support point 0: position and normal must be finite numbers"},
      {"negative head", {File("input", slab), File("config", Config().dump()), File("points", R"([{"head_front_radius":-1}])")},
       "support point 0: head front radius must not be negative, got -1"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = post("/support/tree", k.form);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500) << r->body;
    const std::string got = Message(r);
    if (k.prefix) EXPECT_EQ(got.rfind(k.message, 0), 0u) << got;
    else EXPECT_EQ(got, k.message);
  }

  // Keys are matched without regard to case when no key has the exact spelling.
  json upper;
  const json lower = Config();
  for (const auto& [k, v] : lower.items()) {
    std::string u = k;
    for (char& ch : u) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    upper[u] = v;
  }
  EXPECT_EQ(ok(tree("", Slab(), upper, "[]"))["tree"], ok(tree("", Slab(), Config(), "[]"))["tree"]);
}

TEST_F(SupportTree, EveryCheckAnswersCanceled) {
  // The progress already added when each of the six checks is reached.
  const int before[] = {10, 10, 20, 55, 65, 95};
  for (int k = 1; k <= 6; ++k) {
    SCOPED_TRACE(k);
    const std::string id = uniqueID("check-" + std::to_string(k));
    int seen = -1;
    SetSupportTreeCheckHook([&](std::string_view got, int check) {
      if (got != id || check != k) return;
      seen = task::Progress(id, 0);
      task::Cancel(id);
    });
    auto r = tree("?id=" + id, Slab(), Config(), kUserPoints, {Value("baseplate", "true")});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_EQ(Message(r), "request canceled");
    EXPECT_EQ(seen, before[k - 1]);
  }
  SetSupportTreeCheckHook(nullptr);

  // Cancelled before it started.
  const std::string early = uniqueID("early");
  task::Cancel(early);
  EXPECT_EQ(Message(tree("?id=" + early, Slab(), Config(), "[]")), "request canceled");
}

TEST_F(SupportTree, CancelOverHTTPWhileTheTreeRuns) {
  const std::string id = uniqueID("cancel-http");
  std::mutex mu;
  std::condition_variable cv;
  bool reached = false, released = false;
  // The request waits at its third check (the points are placed) until the client has
  // cancelled it through the cancel route.
  SetSupportTreeCheckHook([&](std::string_view got, int check) {
    if (got != id || check != 3) return;
    std::unique_lock lk(mu);
    reached = true;
    cv.notify_all();
    cv.wait(lk, [&] { return released; });
  });
  auto reply = std::async(std::launch::async, [&] {
    auto own = ls.client();
    own->set_read_timeout(120, 0);
    httplib::MultipartFormDataItems f = {File("input", MeshBuffer(Slab())), File("config", Config().dump()),
                                         File("points", "[]")};
    return own->Post(at("/support/tree?id=" + id), f);
  });
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(60), [&] { return reached; }));
  }
  EXPECT_EQ(progress(id), 20);
  auto cancel = c->Get(at("/cancel/" + id));
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->status, 200);
  {
    std::lock_guard lk(mu);
    released = true;
  }
  cv.notify_all();
  auto r = reply.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(Message(r), "request canceled");
}

}  // namespace
}  // namespace tessivar::tools
