/*
 * Posts multipart forms to a live loopback server and checks how the "input" part becomes a mesh
 * and how a mesh goes back out. Two routes share AsMeshBuffer: /direct reports figures of the mesh
 * as JSON and passes a decoding error on as it is, while /echo streams the mesh back twice and
 * wraps an error once more. The helpers at the top build the byte buffer that both routes are fed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "../web_test_util.hpp"
#include "web/editor/reply.hpp"
#include "web/upload/upload.hpp"

namespace tessivar::upload {
namespace {

using server::Context;

// Appends v low byte first whatever the host's byte order, so 12 becomes 0c 00 00 00.
void putU32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b += char((v >> (8 * i)) & 0xff);
}
void putF32(std::string& b, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  putU32(b, v);
}
// A mesh buffer of one triangle, then trailing bytes that the reader ignores.
std::string oneTriangle() {
  std::string b;
  // Each block starts with its length in bytes, not in items: three indices of 4 bytes make 12,
  // nine coordinates make 36.
  putU32(b, 12);
  for (uint32_t i : {0u, 1u, 2u}) putU32(b, i);
  putU32(b, 36);
  // The corners are (0,0,1), (1,0,1) and (0,1,2), hence the zmax of 2 expected below.
  for (float f : {0.f, 0.f, 1.f, 1.f, 0.f, 1.f, 0.f, 1.f, 2.f}) putF32(b, f);
  return b + "trailing";
}

TEST(MeshUpload, DecodesTheMeshBufferAndAnswersMeshStreams) {
  testing::LiveServer ls;
  server::Group g = ls.s.NewGroup("/api/editor/v1");
  // As a handler does it: a decoding failure is wrapped once more.
  g.POST("/echo", [](Context& c) -> Status {
    Result<mesh::Mesh> m = AsMeshBuffer(c, "input");
    if (!m) return Fail(editor::Wrap(m.error()));
    const mesh::Mesh meshes[] = {*m, *m};
    return editor::MeshReply(c, meshes);
  });
  g.POST("/direct", [](Context& c) -> Status {
    Result<mesh::Mesh> m = AsMeshBuffer(c, "input");
    if (!m) return Fail(m.error());
    return c.JSON(200, nlohmann::json{{"triangles", m->Tris->Count()}, {"zmax", m->Boundaries->ZMax}});
  });
  ls.start();
  auto c = ls.client();

  auto r = c->Post("/api/editor/v1/direct", httplib::MultipartFormDataItems{{"input", oneTriangle(), "blob", ""}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "{\"triangles\":1,\"zmax\":2}\n");

  // An empty part is a mesh without triangles, not an error; its box still has the lowest float as
  // ZMax, printed with a double's digits.
  auto empty = c->Post("/api/editor/v1/direct", httplib::MultipartFormDataItems{{"input", "", "blob", ""}});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->body, "{\"triangles\":0,\"zmax\":-3.4028234663852886e+38}\n");

  auto echo = c->Post("/api/editor/v1/echo", httplib::MultipartFormDataItems{{"input", oneTriangle(), "blob", ""}});
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->status, 200);
  EXPECT_EQ(echo->get_header_value("Content-Type"), "application/binary");
  // The route sent the same mesh twice, so the body must split into two equal halves, and one half
  // alone must parse.
  ASSERT_EQ(echo->body.size() % 2, 0u);
  const std::string first = echo->body.substr(0, echo->body.size() / 2);
  EXPECT_EQ(first, echo->body.substr(echo->body.size() / 2));
  Result<mesh::Mesh> back = mesh::ParseMesh(first);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->Tris->Count(), 1u);

  struct Case {
    std::string path;
    httplib::MultipartFormDataItems items;
    std::string message;
  } cases[] = {
      {"/api/editor/v1/direct", {{"other", "x", "blob", ""}}, "reading upload as bytes: http: no such file"},
      {"/api/editor/v1/echo", {{"other", "x", "blob", ""}}, "code=500, message=reading upload as bytes: http: no such file"},
  };
  for (const auto& k : cases) {
    auto e = c->Post(k.path, k.items);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->status, 500);
    EXPECT_EQ(nlohmann::json::parse(e->body)["message"], k.message);
  }
  auto notForm = c->Post("/api/editor/v1/direct", "x", "application/octet-stream");
  ASSERT_TRUE(notForm);
  EXPECT_EQ(nlohmann::json::parse(notForm->body)["message"],
            "reading upload as bytes: request Content-Type isn't multipart/form-data");
  // A buffer shorter than it says: the parser's own text, wrapped once by the echo route.
  const std::string cut = oneTriangle().substr(0, 30);
  // The 30 bytes kept hold the index block (4 + 12), the second length (4) and 10 of the 36
  // coordinate bytes promised.
  Result<mesh::Mesh> direct = mesh::ParseMesh(cut);
  ASSERT_FALSE(direct);
  auto truncated = c->Post("/api/editor/v1/echo", httplib::MultipartFormDataItems{{"input", cut, "blob", ""}});
  ASSERT_TRUE(truncated);
  EXPECT_EQ(truncated->status, 500);
  EXPECT_EQ(nlohmann::json::parse(truncated->body)["message"], "code=500, message=" + direct.error().Message());
}

}  // namespace
}  // namespace tessivar::upload
