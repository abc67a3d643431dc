// What the model-tool route tests share: the tool routes and the task routes on a live server
// on 127.0.0.1 with an object store of the test's own, multipart requests, and small
// generated models.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../editor/route_fixture.hpp"
#include "web/editor/editor.hpp"
#include "web/object/object.hpp"
#include "web/task/routes.hpp"
#include "web/tools/tool_routes.hpp"

namespace tessivar::testing {

using nlohmann::json;

// A form file part.
inline httplib::MultipartFormData File(std::string name, std::string bytes) {
  return {std::move(name), std::move(bytes), "part", "application/octet-stream"};
}
// A form value.
inline httplib::MultipartFormData Value(std::string name, std::string text) {
  return {std::move(name), std::move(text), "", ""};
}

// A box of the given size with its lowest corner at origin, 12 facets.
inline mesh::Mesh Box(tri::Vertex size, tri::Vertex origin) {
  return testmodels::MakeMesh(testmodels::Voxels(1, 1, 1, size, origin, [](int, int, int) { return true; }));
}

class ToolRouteTest : public RouteTest {
 protected:
  void SetUp() override {
    RouteTest::SetUp();
    std::filesystem::create_directories(dir / "obj");
    store.SetFolder(dir / "obj");
    server::Group g = ls.s.NewGroup(std::string(editor::kPrefix));
    tools::ToolRoutes(g, store);
    task::Routes(g);
    ls.start();
    c = ls.client();
    c->set_read_timeout(120, 0);
  }
  static std::string at(const std::string& path) { return std::string(editor::kPrefix) + path; }
  httplib::Result post(const std::string& path, const httplib::MultipartFormDataItems& items) {
    return c->Post(at(path), items);
  }
  int progress(const std::string& id) {
    auto r = c->Get(at("/progress/" + id));
    return r && r->status == 200 ? json::parse(r->body).get<int>() : -1;
  }
  // An id no other test of the run uses (the task registry is the process's).
  std::string uniqueID(const std::string& name) const { return name + "-" + dir.filename().string(); }

  object::Store store;
  LiveServer ls;
  std::unique_ptr<httplib::Client> c;
};

// The "message" of an error reply.
inline std::string Message(const httplib::Result& r) {
  if (!r) return "<no reply>";
  auto j = json::parse(r->body, nullptr, false);
  return j.is_object() && j.contains("message") ? j["message"].get<std::string>() : "<not an error: " + r->body + ">";
}

// The meshes of a mesh stream reply, one after another.
inline std::vector<mesh::Mesh> StreamMeshes(const std::string& body) {
  std::vector<mesh::Mesh> out;
  size_t at = 0;
  while (at < body.size()) {
    size_t used = 0;
    auto t = tri::BufferParse(std::string_view(body).substr(at), &used);
    EXPECT_TRUE(t) << (t ? "" : t.error().Message());
    if (!t || used == 0) break;
    out.push_back(mesh::TriToMesh(std::move(*t)));
    at += used;
  }
  return out;
}

}  // namespace tessivar::testing
