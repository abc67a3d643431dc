// The model-tool routes over HTTP on small generated models: each route's main path, the
// replies the web application relies on, and the error answers (with the bounds on the
// client's numbers).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>
#include <tuple>

#include "../../common/wait_until.hpp"
#include "../web_test_util.hpp"
#include "core/mlog/mlog.hpp"
#include "records/task/task.hpp"
#include "web/server/context.hpp"
#include "tool_fixture.hpp"
#include "tools/hollow/hollow.hpp"
#include "tools/orient/orient.hpp"
#include "web/editor/reply.hpp"

namespace tessivar::tools {
namespace {

namespace fs = std::filesystem;
using testing::Box;
using testing::File;
using testing::Message;
using testing::MeshBuffer;
using testing::StreamMeshes;
using testing::TriangleSet;
using testing::Value;
using testing::json;

// The reply when a form lacks its "input" part. It is compared whole, so a change of wording in
// the upload reader shows up in nearly all the tests here; a missing "holes" part of /hole gives
// this text behind a prefix of its own.
constexpr const char* kNoInput = "code=500, message=reading upload as bytes: http: no such file";

// gtest builds a new fixture for each test, so the server and the store start fresh, while the
// task registry belongs to the process. Task ids therefore go through uniqueID: a cancel left by
// one test would otherwise answer a later request that carries the same id.
class ToolRoutes : public testing::ToolRouteTest {};

// One failing request and the reply it must get. path is a bare pointer, and some cases point it
// into a temporary string ("/repair?id=" + canceled). That string lives until the end of the full
// ExpectErrors call, so such a case list must be written inside the call and not kept in a
// variable.
struct ErrorCase {
  const char* name;
  const char* path;
  httplib::MultipartFormDataItems form;
  std::string message;  // the whole text, or its start when prefix is set
  // Set where the rest of the text comes from a parser or the file system and is not worth pinning
  // down.
  bool prefix = false;
};

// Sends each case and checks the shape all tool errors share: status 500, a JSON content type and
// a "message". The sender comes in as a function because the fixture's post is protected and a
// free function cannot call it.
void ExpectErrors(testing::ToolRouteTest& t, const std::vector<ErrorCase>& cases,
                  const std::function<httplib::Result(const std::string&, const httplib::MultipartFormDataItems&)>& post) {
  for (const ErrorCase& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = post(k.path, k.form);
    // A failed ASSERT returns from this helper alone: the remaining cases are skipped, but the
    // calling test goes on.
    ASSERT_TRUE(r);
    // Mistakes of the client, such as a missing field or a negative number, are also answered with
    // 500 and not with a 4xx status.
    EXPECT_EQ(r->status, 500) << r->body;
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
    const std::string got = Message(r);
    // rfind from position 0 can match at the very start or not at all, so this is a "starts with"
    // test that does not search the whole text.
    if (k.prefix) EXPECT_EQ(got.rfind(k.message, 0), 0u) << got;
    else EXPECT_EQ(got, k.message);
  }
  (void)t;
}

// The lambda has to be written inside a TEST_F body, where "this" is the fixture's subclass and
// may call the protected post.
#define POSTER [this](const std::string& p, const httplib::MultipartFormDataItems& f) { return post(p, f); }

// Built once and shared by the tests of the process, hence const: a test that needs a changed cube
// clones it first, as HollowingErrors does.
const mesh::Mesh& Cube20() {
  static const mesh::Mesh m = Box({20, 20, 20}, {0, 0, 0});
  return m;
}

// Every undirected edge of the mesh is shared by exactly two facets.
bool Closed(const mesh::Mesh& m) {
  // An order by X, then Y, then Z. Two facets that meet in an edge usually run along it in
  // opposite directions, and the order gives both the same key.
  auto less = [](const tri::Vertex& a, const tri::Vertex& b) {
    return std::tie(a.X, a.Y, a.Z) < std::tie(b.X, b.Y, b.Z);
  };
  // Edges are keyed by coordinates and not by vertex indices, so facets that hold their own copies
  // of a corner still match. The coordinates must be equal to the bit: corners that are merely
  // close count as different.
  std::map<std::array<float, 6>, int> count;
  for (uint32_t i = 0; i < m.Count(); ++i) {
    const auto t = m.Tri(i);
    for (int k = 0; k < 3; ++k) {
      // The remainder closes the triangle: k = 2 gives the edge from corner 2 back to corner 0.
      tri::Vertex a = t[size_t(k)], b = t[size_t((k + 1) % 3)];
      if (less(b, a)) std::swap(a, b);
      // A new key starts at 0. In an otherwise closed mesh the edges of a lost facet end at 1 and
      // those of a doubled facet at 3, and both fail the test for 2 below.
      ++count[{a.X, a.Y, a.Z, b.X, b.Y, b.Z}];
    }
  }
  for (const auto& [e, n] : count)
    if (n != 2) return false;
  // A mesh without facets has no bad edge, yet it must not pass as closed, or an empty reply would
  // look like a good repair.
  return !count.empty();
}

TEST_F(ToolRoutes, RepairClosesTheModel) {
  // A 10 mm cube with one facet missing and another one twice.
  std::vector<tri::Vertex> corners = testmodels::Voxels(1, 1, 1, 10, {0, 0, 0}, [](int, int, int) { return true; });
  // The list holds three corners for each facet, so dropping the last three loses one facet.
  corners.resize(corners.size() - 3);
  corners.insert(corners.end(), corners.begin(), corners.begin() + 3);
  const mesh::Mesh broken = testmodels::MakeMesh(corners);
  // Makes sure the input really is open; otherwise a route that hands the mesh back untouched
  // would pass.
  ASSERT_FALSE(Closed(broken));
  const std::string id = uniqueID("repair");
  auto r = post("/repair?id=" + id, {File("input", MeshBuffer(broken)), Value("threshold", "100")});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  auto fixed = StreamMeshes(r->body);
  ASSERT_EQ(fixed.size(), 1u);
  // The count alone proves little, as the corner list sent also held 11 + 1 = 12 facets. The edge
  // check on the next line tells the repaired cube from the broken one.
  EXPECT_EQ(fixed[0].Count(), 12u);
  EXPECT_TRUE(Closed(fixed[0]));

  const std::string canceled = uniqueID("repair-canceled");
  // The cancel comes before any request with this id. The registry remembers it, so the request
  // sent later is refused without needing a race between two threads.
  task::Cancel(canceled);
  ExpectErrors(*this,
               {
                   {"no input", "/repair", {Value("threshold", "100")}, kNoInput},
                   {"no threshold", "/repair", {File("input", MeshBuffer(broken))},
                    "expected parameter is not set: threshold"},
                   {"negative threshold", "/repair", {File("input", MeshBuffer(broken)), Value("threshold", "-5")},
                    "parsing uint32 failed: ", true},
                   {"canceled", ("/repair?id=" + canceled).c_str(),
                    {File("input", MeshBuffer(broken)), Value("threshold", "100")}, "request canceled"},
               },
               POSTER);
}

TEST_F(ToolRoutes, HollowingKeepsTheModelAndAddsTheInnerWall) {
  const std::string cube = MeshBuffer(Cube20());
  // A null infill leaves the field out of the form altogether, which is a different request from
  // sending some other text in it.
  auto form = [&](const char* infill, const char* precision) {
    httplib::MultipartFormDataItems f = {File("input", cube), Value("thickness", "2"), Value("precision", precision)};
    if (infill) f.push_back(Value("infill", infill));
    return f;
  };
  auto plain = post("/hollowing", form(nullptr, "1"));
  ASSERT_TRUE(plain);
  ASSERT_EQ(plain->status, 200) << plain->body;
  EXPECT_EQ(plain->get_header_value("Content-Type"), "application/binary");
  auto hollowed = StreamMeshes(plain->body);
  ASSERT_EQ(hollowed.size(), 1u);
  // The model's own facets first, then an inner wall about 2 mm in.
  ASSERT_GT(hollowed[0].Count(), Cube20().Count());
  // The bounds are computed on demand, so this has to come before Boundaries is read.
  hollowed[0].CalcBoundaries();
  EXPECT_EQ(hollowed[0].Boundaries->ZMax, 20);
  // binary_search below relies on TriangleSet returning its triangles in sorted order.
  const auto all = TriangleSet(*hollowed[0].Tris);
  for (const auto& t : TriangleSet(*Cube20().Tris)) EXPECT_TRUE(std::binary_search(all.begin(), all.end(), t));
  // Exact comparison is right here: the outer facets must come back unchanged, so their corners
  // sit at exactly 0 or 20.
  auto corner = [](float v) { return v == 0 || v == 20; };
  // With a 2 mm wall the inner surface should lie near 2 and 18. The limits 0.5 and 19.5 leave 1.5
  // mm for the coarse sampling and still catch a vertex on or outside the cube's faces.
  auto inside = [](float v) { return v > 0.5f && v < 19.5f; };
  for (const auto& v : hollowed[0].Tris->V)
    EXPECT_TRUE((corner(v.X) && corner(v.Y) && corner(v.Z)) || (inside(v.X) && inside(v.Y) && inside(v.Z)))
        << v.X << " " << v.Y << " " << v.Z;

  // "True" is not "true": the plain hollowing runs.
  auto capital = post("/hollowing", form("True", "1"));
  ASSERT_TRUE(capital);
  EXPECT_EQ(capital->body, plain->body);

  auto infill = post("/hollowing", form("true", "1"));
  ASSERT_TRUE(infill);
  ASSERT_EQ(infill->status, 200) << infill->body;
  // The infill adds its own facets to the hollowed model, so the count must pass that of the plain
  // hollowing with the same thickness and precision.
  EXPECT_GT(StreamMeshes(infill->body).at(0).Count(), hollowed[0].Count());

  // A failed infill (its precision has no table entry) answers the model unchanged.
  auto failed = post("/hollowing", form("true", "6"));
  ASSERT_TRUE(failed);
  ASSERT_EQ(failed->status, 200) << failed->body;
  // The comparison is with the uploaded bytes. The same precision without infill is an error (see
  // "precision past the table" in HollowingErrors), so the two modes treat one bad number
  // differently.
  EXPECT_EQ(failed->body, cube);
}

TEST_F(ToolRoutes, HollowingErrors) {
  const std::string cube = MeshBuffer(Cube20());
  mesh::Mesh openBox = Cube20().Clone();
  // T holds three indices for each facet, so 6 entries are two facets. They share one edge, which
  // vanishes with them: 2 x 3 sides less 2 for the shared one leaves the 4 open edges that the
  // message counts.
  openBox.Tris->T.resize(openBox.Tris->T.size() - 6);
  const std::string open = MeshBuffer(openBox);
  // "walls meet" sits right on the limit: two walls of 10 mm use up the 20 mm cube and leave no
  // cavity. In "infinite wall" 1e39 is past the largest float, about 3.4e38, so the answer comes
  // from parsing the number and not from the check for a positive thickness.
  ExpectErrors(*this,
               {
                   // No cavity made: said so, with or without infill.
                   {"open box",
                    "/hollowing",
                    {File("input", open), Value("thickness", "2"), Value("precision", "3")},
                    "nothing was hollowed: the model is not closed (4 open edges): repair it first"},
                   {"open box with infill",
                    "/hollowing",
                    {File("input", open), Value("thickness", "2"), Value("precision", "3"), Value("infill", "true")},
                    "nothing was hollowed: the model is not closed (4 open edges): repair it first"},
                   {"walls meet",
                    "/hollowing",
                    {File("input", cube), Value("thickness", "10"), Value("precision", "3")},
                    "nothing was hollowed: the walls meet: the model is not thicker than twice the wall"},
                   {"no input", "/hollowing", {Value("thickness", "2"), Value("precision", "1")}, kNoInput},
                   {"no thickness",
                    "/hollowing",
                    {File("input", cube), Value("precision", "1")},
                    "expected parameter is not set: thickness : "},
                   {"negative precision",
                    "/hollowing",
                    {File("input", cube), Value("thickness", "2"), Value("precision", "-1")},
                    "parsing uint32 failed: ",
                    true},
                   {"precision past the table",
                    "/hollowing",
                    {File("input", cube), Value("thickness", "2"), Value("precision", "6")},
                    "precision must be from 1 to 5, got 6"},
                   {"zero wall",
                    "/hollowing",
                    {File("input", cube), Value("thickness", "0"), Value("precision", "1")},
                    "wall thickness must be a positive number, got 0"},
                   {"infinite wall",
                    "/hollowing",
                    {File("input", cube), Value("thickness", "1e39"), Value("precision", "1")},
                    "parsing \"1e39\": value out of range"},
               },
               POSTER);
}

TEST_F(ToolRoutes, ACancelByTaskIDWhileTheToolRunsIsAnsweredAsCanceled) {
  // The tool's thread is held in the log line its stage writes, the task is cancelled by its id
  // from the test's thread, and the tool, stopped inside that stage, is answered as a cancel
  // (the infill's other failures give the unchanged model back instead).
  std::vector<tri::Vertex> corners = testmodels::Voxels(1, 1, 1, 10, {0, 0, 0}, [](int, int, int) { return true; });
  // One facet is taken away so that the repair has something to do.
  corners.resize(corners.size() - 3);
  const std::string broken = MeshBuffer(testmodels::MakeMesh(corners));
  const std::string cube = MeshBuffer(Cube20());
  // A tool with the log line at which it is held. If a tool's log text changes, its line here must
  // change too, or the tool is never held and the test fails at "reached".
  struct Case {
    const char* name;
    const char* path;
    httplib::MultipartFormDataItems form;
    const char* line;  // written by the stage in which the tool is held
  } cases[] = {
      {"hollowing", "/hollowing",
       {File("input", cube), Value("thickness", "2"), Value("precision", "3")}, "preparing mesh, info:"},
      {"hollowing with infill", "/hollowing",
       {File("input", cube), Value("thickness", "2"), Value("precision", "3"), Value("infill", "true")},
       "preparing mesh, info:"},
      {"repair", "/repair", {File("input", broken), Value("threshold", "100")}, "Start fixing degenerations"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    mlog::ResetForTest();
    const std::string id = uniqueID(std::string("held-") + k.name);
    // The two halves of a handshake: the logging thread sets held when it arrives at the stage,
    // and the test's thread sets cancelled to let it go on. They are atomic because both threads
    // read and write them without a lock.
    std::atomic<bool> held{false}, cancelled{false};
    mlog::SetSink([&](std::string_view line) {
      // Once a line has been caught, later ones pass straight through, so the tool is held a
      // single time even if the stage logs the same text again.
      if (held.load() || line.find(k.line) == std::string_view::npos) return;
      held.store(true);
      // The wait has a time limit and its result is ignored, so a test that goes wrong ends in a
      // failed check and not in a hang.
      tessivar::testing::WaitUntil([&] { return cancelled.load(); });
    });
    // Filled by the request thread and read after the join. The check below needs both parts: that
    // a result was stored, and that it holds a reply.
    std::optional<httplib::Result> r;
    std::thread request([&] { r.emplace(post(k.path + std::string("?id=") + id, k.form)); });
    // The outcome is kept and asserted after the join: an ASSERT here would return with the thread
    // still joinable, and destroying it would end the whole process.
    const bool reached = tessivar::testing::WaitUntil([&] { return held.load(); });
    // The cancel must be registered before the flag is raised. In the other order the tool could
    // leave the stage before it sees the cancel and answer with a finished model.
    task::Cancel(id);
    cancelled.store(true);
    request.join();
    // The sink refers to locals of this round, so it is taken out before they go, and after the
    // join, when the request has been answered.
    mlog::SetSink({});
    ASSERT_TRUE(reached);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->status, 500) << (*r)->body;
    EXPECT_EQ(Message(*r), "request canceled");
  }
}

TEST_F(ToolRoutes, OrientationByUploadAndByStoredObject) {
  // A T standing on its stem: the bar's underside overhangs until the T is turned over.
  const mesh::Mesh plate = testmodels::MakeMesh(testmodels::Voxels(8, 2, 6, 2, {-8, -2, 0}, [](int i, int, int k) {
    // With 2 mm cells from x = -8 the bar (k 4 and 5) is 16 mm long and spans z 8 to 12; the stem
    // (i 3 and 4) spans x -2 to 2 below it. The bar therefore overhangs by 6 mm on each side.
    return k >= 4 || (i >= 3 && i <= 4);
  }));
  const std::string buf = MeshBuffer(plate);
  auto byUpload = post("/orient", {File("input", buf), Value("threshold", "45"), Value("suppdiam", "1")});
  ASSERT_TRUE(byUpload);
  ASSERT_EQ(byUpload->status, 200) << byUpload->body;
  auto turned = StreamMeshes(byUpload->body);
  ASSERT_EQ(turned.size(), 1u);
  EXPECT_EQ(turned[0].Count(), plate.Count());
  // The tool's own choice with the form's threshold and diameter on the mesh as the server
  // reads it (the choice among equal costs follows the facet order), and not the mesh as sent.
  const mesh::Mesh sent = mesh::ParseMesh(buf).value();
  // AutoOrient gets a mesh it may change, so it works on a copy; sent is stored as an object
  // further down.
  mesh::Mesh mine = sent.Clone();
  auto want = orient::AutoOrient(mine, 45, 1);
  ASSERT_TRUE(want);
  EXPECT_EQ(TriangleSet(*turned[0].Tris), TriangleSet(*want->M.Tris));
  // Without this the test would also pass if the route and the direct call both left the T
  // standing.
  EXPECT_NE(TriangleSet(*turned[0].Tris), TriangleSet(*plate.Tris));

  object::Object o;
  o.UUID = "plate-object";
  // The store is the one the fixture handed to the routes, so the object can be asked for at once
  // by its UUID as the last part of the path, without an upload.
  ASSERT_TRUE(store.Add(o, &sent));
  auto byUUID = post("/orient/plate-object", {Value("threshold", "45"), Value("suppdiam", "1")});
  ASSERT_TRUE(byUUID);
  ASSERT_EQ(byUUID->status, 200) << byUUID->body;
  // The stored object is the same parsed mesh, so both ways in must choose the same turn.
  EXPECT_EQ(TriangleSet(*StreamMeshes(byUUID->body).at(0).Tris), TriangleSet(*turned[0].Tris));

  ExpectErrors(*this,
               {
                   {"no input", "/orient", {Value("threshold", "45"), Value("suppdiam", "1")}, kNoInput},
                   {"no threshold",
                    "/orient",
                    {File("input", buf), Value("suppdiam", "1")},
                    "expected parameter is not set: threshold : "},
                   {"no diameter",
                    "/orient",
                    {File("input", buf), Value("threshold", "45")},
                    "expected parameter is not set: suppdiam : "},
                   {"unknown object",
                    "/orient/no-such-object",
                    {Value("threshold", "45"), Value("suppdiam", "1")},
                    "open ",
                    true},
               },
               POSTER);

  const std::string id = uniqueID("orient-canceled");
  task::Cancel(id);
  auto canceled = post("/orient?id=" + id, {File("input", buf), Value("threshold", "45"), Value("suppdiam", "1")});
  ASSERT_TRUE(canceled);
  EXPECT_EQ(Message(canceled), "request canceled");
}

TEST_F(ToolRoutes, DrillingCutsTheHole) {
  const std::string cube = MeshBuffer(Cube20());
  // The drill starts at z 25, above the cube's top at 20, and stops at 12: a blind hole 8 mm deep
  // down the middle.
  const std::string hole = R"([{"radius":2,"start_x":10,"start_y":10,"start_z":25,"end_x":10,"end_y":10,"end_z":12}])";
  auto r = post("/hole", {File("input", cube), File("holes", hole)});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  auto drilled = StreamMeshes(r->body);
  ASSERT_EQ(drilled.size(), 1u);
  EXPECT_GT(drilled[0].Count(), Cube20().Count());
  // No corner is left inside the hole's cylinder.
  for (const auto& v : drilled[0].Tris->V)
    if (v.Z > 12.01f) {
      // The hole's wall is made of flat facets, so 1 % is allowed on the radius (1.98 mm in place
      // of 2). Corners at the floor, z 12, are left out by the test above, since a floor may have
      // corners anywhere within the circle.
      EXPECT_GE(std::hypot(v.X - 10, v.Y - 10), 2 * 0.99f) << v.X << " " << v.Y << " " << v.Z;
    }

  ExpectErrors(*this,
               {
                   {"no input", "/hole", {File("holes", hole)}, kNoInput},
                   {"no holes", "/hole", {File("input", cube)}, "parsing json file error: reading upload as bytes: http: no such file"},
                   {"broken holes", "/hole", {File("input", cube), File("holes", "[{")}, "unmarshal json file error: ", true},
                   {"zero radius",
                    "/hole",
                    {File("input", cube), File("holes", R"([{"radius":0,"end_z":5}])")},
                    "hole 0: radius must be a positive number, got 0"},
                   {"far from the model",
                    "/hole",
                    {File("input", cube),
                     File("holes", R"([{"radius":1,"start_x":90,"start_y":90,"start_z":5,"end_x":90,"end_y":90,"end_z":1}])")},
                    "hole is not intersecting the 3D model, hole is not valid"},
               },
               POSTER);
}

TEST_F(ToolRoutes, SplitAnswersEveryShellWithItsPreview) {
  mesh::Mesh two = Box({5, 5, 5}, {0, 0, 0});
  // The boxes lie 15 mm apart in x and share no corner, so the merged mesh has two separate
  // shells.
  two.Merge(Box({5, 5, 5}, {20, 0, 0}));
  const std::string id = uniqueID("split");
  auto r = post("/split?id=" + id, {File("input", MeshBuffer(two))});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  auto shells = StreamMeshes(r->body);
  ASSERT_EQ(shells.size(), 2u);
  for (auto& s : shells) s.CalcBoundaries();
  EXPECT_EQ(shells[0].Count() + shells[1].Count(), two.Count());
  // The order of the shells is left open; they must merely be two different ones.
  EXPECT_NE(shells[0].Boundaries->XMin, shells[1].Boundaries->XMin);
  // The preview's name is the task id, an underscore, the shell's number from 0 and "3d.png", so
  // "_03d" is shell 0 and "_13d" shell 1.
  EXPECT_TRUE(fs::exists(tmp / (id + "_03d.png")));
  EXPECT_TRUE(fs::exists(tmp / (id + "_13d.png")));
  EXPECT_EQ(progress(id), 100);

  // One shell cannot be split: one empty mesh, status 200.
  auto one = post("/split", {File("input", MeshBuffer(Cube20()))});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->status, 200);
  EXPECT_EQ(one->body, MeshBuffer(mesh::Mesh()));

  // Out of time for previews: the shells are answered all the same, undrawn.
  const int before = SetShellPreviewSeconds(0);
  const std::string late = uniqueID("split-late");
  auto undrawn = post("/split?id=" + late, {File("input", MeshBuffer(two))});
  // The limit outlives the test, so it is put back right after the request and before any ASSERT,
  // which could return early and leave later tests without previews.
  SetShellPreviewSeconds(before);
  ASSERT_TRUE(undrawn);
  // Equal bytes show that drawing the previews has no influence on the shells themselves.
  EXPECT_EQ(undrawn->body, r->body);
  EXPECT_FALSE(fs::exists(tmp / (late + "_03d.png")));

  const std::string canceled = uniqueID("split-canceled");
  task::Cancel(canceled);
  ExpectErrors(*this,
               {{"no input", "/split", {Value("x", "1")}, kNoInput},
                {"canceled", ("/split?id=" + canceled).c_str(), {File("input", MeshBuffer(two))}, "request canceled"}},
               POSTER);
}

TEST_F(ToolRoutes, CupsAndTraps) {
  // A 10 mm block with a 6 x 6 pit open at the top: a cup.
  const mesh::Mesh cupModel = testmodels::MakeMesh(testmodels::Voxels(5, 5, 5, 2, {0, 0, 0}, [](int i, int j, int k) {
    // The cells left out are i and j from 1 to 3 and k from 1 up: a pit of 6 x 6 mm, 8 mm deep,
    // over a floor and walls of 2 mm.
    return !(i >= 1 && i <= 3 && j >= 1 && j <= 3 && k >= 1);
  }));
  const std::string id = uniqueID("cup");
  auto r = post("/cup?id=" + id, {File("input", MeshBuffer(cupModel))});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
  const json issues = json::parse(r->body);
  ASSERT_TRUE(issues.is_array()) << r->body;
  ASSERT_EQ(issues.size(), 1u) << r->body;
  EXPECT_EQ(issues[0]["type"], "cup") << r->body;
  EXPECT_EQ(progress(id), 100);

  auto closed = post("/cup", {File("input", MeshBuffer(Cube20()))});
  ASSERT_TRUE(closed);
  ASSERT_EQ(closed->status, 200);
  // No issues are answered as the JSON word null and not as an empty array, and a client has to
  // accept both shapes.
  EXPECT_EQ(closed->body, "null");

  const std::string canceled = uniqueID("cup-canceled");
  task::Cancel(canceled);
  ExpectErrors(*this,
               {{"no input", "/cup", {Value("x", "1")}, kNoInput},
                {"canceled", ("/cup?id=" + canceled).c_str(), {File("input", MeshBuffer(cupModel))}, "request canceled"}},
               POSTER);
}

TEST_F(ToolRoutes, BaseplateUnderObjectsAndSupports) {
  const mesh::Mesh object = Box({10, 10, 5}, {0, 0, 2});
  // The support stands on z 0 and reaches up to the object's underside at z 2, in the middle of
  // its 10 x 10 mm base.
  const mesh::Mesh support = Box({1, 1, 2}, {4.5f, 4.5f, 0});
  const std::string id = uniqueID("baseplate");
  // The height, the id and "orient" travel in the query, while the models are numbered form parts
  // counted from 1, each with a matching type part.
  auto plate = [&](const std::string& query, const mesh::Mesh& obj, const char* matrix) {
    httplib::MultipartFormDataItems f = {Value("number", "2"), File("input_1", MeshBuffer(obj)),
                                         Value("type_1", "object"), File("input_2", MeshBuffer(support)),
                                         Value("type_2", "support")};
    if (matrix) f.push_back(File("matrix", matrix));
    return post("/baseplate?height=1" + query, f);
  };
  auto r = plate("&id=" + id, object, nullptr);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  auto slab = StreamMeshes(r->body);
  ASSERT_EQ(slab.size(), 1u);
  slab[0].CalcBoundaries();
  EXPECT_EQ(slab[0].Boundaries->ZMin, 0);
  EXPECT_NEAR(slab[0].Boundaries->ZMax, 1, 1e-5);
  // The support alone covers x 4.5 to 5.5. A plate that passes both 0 and 10 shows that the
  // footprint of the raised object counts as well, with a margin around it.
  EXPECT_LT(slab[0].Boundaries->XMin, 0);
  EXPECT_GT(slab[0].Boundaries->XMax, 10);
  EXPECT_EQ(progress(id), 100);

  // With "orient" only the object is moved, by the row-major matrix: the same plate as for the
  // object moved beforehand.
  const char* shift = R"({"x00":1,"x11":1,"x22":1,"x33":1,"x03":3,"x13":-2})";
  mesh::Mesh moved = object.Clone();
  // The same shift built with the matrix type of the mesh code, so the two plates can be compared
  // triangle by triangle.
  ASSERT_TRUE(manipulate::Apply(moved, matTomgl(tri::Identity().Translate({3, -2, 0}))));
  moved.CalcBoundaries();
  auto oriented = plate("&orient=true", object, shift);
  auto premoved = plate("", moved, nullptr);
  ASSERT_TRUE(oriented && premoved);
  ASSERT_EQ(oriented->status, 200) << oriented->body;
  EXPECT_EQ(TriangleSet(*StreamMeshes(oriented->body).at(0).Tris), TriangleSet(*StreamMeshes(premoved->body).at(0).Tris));
  // Without "orient" the matrix is not read.
  auto ignored = plate("", object, "not json");
  ASSERT_TRUE(ignored);
  // The broken matrix text neither fails the request nor changes a byte of the plate.
  EXPECT_EQ(ignored->body, r->body);

  const std::string canceled = uniqueID("baseplate-canceled");
  task::Cancel(canceled);
  // Zero models is the lower end of the allowed range and is answered with 200; the cases below
  // try -1 and 257, just outside each end.
  auto none = post("/baseplate?height=1", {Value("number", "0")});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 200) << none->body;

  ExpectErrors(*this,
               {
                   {"no height", "/baseplate", {Value("number", "0")}, "parsing \"\": invalid syntax"},
                   {"no number", "/baseplate?height=1", {Value("x", "1")}, "expected parameter is not set: number"},
                   {"negative number",
                    "/baseplate?height=1",
                    {Value("number", "-1")},
                    "number of models must be from 0 to 256, got -1"},
                   {"too many models",
                    "/baseplate?height=1",
                    {Value("number", "257")},
                    "number of models must be from 0 to 256, got 257"},
                   {"missing model", "/baseplate?height=1", {Value("number", "1")},
                    "code=500, message=reading upload as bytes: http: no such file"},
                   {"canceled", ("/baseplate?height=1&id=" + canceled).c_str(), {Value("number", "0")},
                    "request canceled"},
                   {"broken matrix",
                    "/baseplate?height=1&orient=true",
                    {Value("number", "1"), File("input_1", MeshBuffer(object)), Value("type_1", "object"),
                     File("matrix", R"({"x00":"one"})")},
                    "unmarshal json file error: matrix field X00 is not a number"},
               },
               POSTER);
}

TEST_F(ToolRoutes, TightPlacesEveryCopy) {
  // b starts far from the origin, so its place in the file differs from any place near a's.
  const mesh::Mesh a = Box({5, 5, 5}, {0, 0, 0}), b = Box({8, 4, 3}, {30, 30, 0});
  auto form = [&](const char* accuracy, const char* c1, const char* c2) {
    return httplib::MultipartFormDataItems{Value("accuracy", accuracy), Value("number", "2"),
                                           File("input_1", MeshBuffer(a)),  Value("count_1", c1),
                                           File("input_2", MeshBuffer(b)),  Value("count_2", c2)};
  };
  const std::string canceled = uniqueID("tight-canceled");
  task::Cancel(canceled);
  auto r = post("/tight", form("1", "3", "1"));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->body.back(), '\n');
  const json mats = json::parse(r->body);
  // One list for each model in form order, and in it one matrix for each copy: 3 and 1.
  ASSERT_EQ(mats.size(), 2u);
  ASSERT_EQ(mats[0].size(), 3u);
  ASSERT_EQ(mats[1].size(), 1u);
  // The copies of a do not overlap on the plate.
  std::vector<std::pair<float, float>> at;
  for (const auto& m : mats[0]) {
    EXPECT_EQ(m["X33"], 1);
    // The translation in x and y, as in the matrix that /baseplate takes.
    at.emplace_back(m["X03"].get<float>(), m["X13"].get<float>());
  }
  // Each pair is tried once. Two 5 mm squares lie clear of each other as soon as they are 5 mm
  // apart in x or in y; the 1e-3 allows for float rounding.
  for (size_t i = 0; i < at.size(); ++i)
    for (size_t j = i + 1; j < at.size(); ++j)
      EXPECT_TRUE(std::fabs(at[i].first - at[j].first) >= 5 - 1e-3 || std::fabs(at[i].second - at[j].second) >= 5 - 1e-3);

  // The copy limit applies to the sum over the models: 9999 fits by itself, and adding 2 makes
  // 10001, so the message names count_2, where the total passes the limit.
  ExpectErrors(*this,
               {
                   {"no accuracy", "/tight", {Value("number", "0")}, "expected parameter is not set: accuracy"},
                   {"no number", "/tight", {Value("accuracy", "1")}, "expected parameter is not set: number"},
                   {"too many models", "/tight", {Value("accuracy", "1"), Value("number", "1000")},
                    "number of models must be from 0 to 256, got 1000"},
                   {"negative copies", "/tight", form("1", "-1", "1"), "count_1 must not be negative, got -1"},
                   {"too many copies", "/tight", form("1", "9999", "2"),
                    "at most 10000 copies can be packed, got 10001 with count_2"},
                   {"canceled", ("/tight?id=" + canceled).c_str(), form("1", "3", "1"), "request canceled"},
                   {"no count", "/tight", {Value("accuracy", "1"), Value("number", "1"), File("input_1", MeshBuffer(a))},
                    "expected parameter is not set: count_1"},
               },
               POSTER);
}

// A multipart body of the parts, by hand (the client library cannot be left half-way).
std::string MultipartBody(const httplib::MultipartFormDataItems& items, const std::string& boundary) {
  std::string body;
  for (const auto& it : items) {
    // Names and contents go in as they are, without escaping, so they must hold no quotes and no
    // copy of the boundary.
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + it.name + "\"";
    // The file name is what marks a part as a file; Value leaves it empty and File sets it to
    // "part".
    if (!it.filename.empty()) body += "; filename=\"" + it.filename + "\"";
    body += "\r\n\r\n" + it.content + "\r\n";
  }
  // The two dashes after the last boundary end the form; without them the server would take the
  // body as cut short.
  return body + "--" + boundary + "--\r\n";
}

TEST_F(ToolRoutes, PackingStopsWhenItsClientGoes) {
  // At the copy limit the packing runs for minutes; its client goes as soon as the server has
  // its form. A part too large for memory is spooled to a temporary file that lives as long as
  // the handler: it shows when the handler runs and when it has ended.
  const mesh::Mesh a = Box({5, 5, 5}, {0, 0, 0});
  for (const bool withID : {false, true}) {
    SCOPED_TRACE(withID ? "with a task id" : "without a task id");
    // The padding part is one byte over what the server keeps in memory, which forces it into a
    // spool file. It has no other use to the packing.
    const std::string body = MultipartBody({Value("accuracy", "1"), Value("number", "1"),
                                            File("input_1", MeshBuffer(a)), Value("count_1", "10000"),
                                            File("padding", std::string(server::kDefaultFormMemory + 1, 'p'))},
                                           "PackBoundary");
    const std::string target = at("/tight") + (withID ? "?id=" + uniqueID("tight-gone") : std::string());
    // The length is exact and the body complete, so the server starts the packing on a valid
    // request and the later close is the sole sign that the client has gone.
    const std::string req = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(ls.port) +
                            "\r\nContent-Type: multipart/form-data; boundary=PackBoundary\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body;
    // Counts the spool files in the test's temporary folder. Each round relies on the one before
    // having left none, or the wait for a new file would end at once.
    auto spooled = [&] {
      size_t n = 0;
      for (const auto& e : std::filesystem::directory_iterator(tmp))
        if (e.path().filename().string().starts_with(server::kUploadSpoolPrefix)) ++n;
      return n;
    };
    const int s = testing::ConnectLoopback(ls.port);
    ASSERT_GE(s, 0);
    // MSG_NOSIGNAL turns a connection the server has closed into an error return that the check
    // reports; a SIGPIPE would end the test process.
    ASSERT_EQ(::send(s, req.data(), req.size(), MSG_NOSIGNAL), ssize_t(req.size()));
    // The socket must stay open until the spool file shows: closing it earlier could stop the
    // request before the handler runs, and the test would prove nothing about the packing.
    ASSERT_TRUE(testing::WaitUntil([&] { return spooled() > 0; }));
    ::close(s);
    // The handler ends (its spooled parts go with it) long before the packing would.
    EXPECT_TRUE(testing::WaitUntil([&] { return spooled() == 0; }, std::chrono::seconds(30)));
    if (withID) {
      // uniqueID gives the same text for the same name within a test, so this is the id sent
      // above. Nobody called Cancel for it: the lost connection itself must have marked the task
      // as canceled.
      EXPECT_TRUE(task::IsCanceled(uniqueID("tight-gone")));
    }
  }
}

}  // namespace
}  // namespace tessivar::tools
