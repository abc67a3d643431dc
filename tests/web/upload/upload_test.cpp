/*
 * Checks the form decoders through real requests and, at the end, the number parsers on their own.
 * FormServer installs the routes and turns the outcome of a decoder into JSON; the tests build a
 * form with value() or file(), send it through post() and compare that JSON. Decoding errors are
 * answered with status 200 too, so another status means that the request itself went wrong. The
 * spool route also leaves the path it saw in a member, which the test reads once the reply is
 * there.
 */
#include "web/upload/upload.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "../web_test_util.hpp"

namespace tessivar::upload {
namespace {

using server::Context;
using testing::LiveServer;

// One route per decoder: it answers the decoded value or the error text as JSON.
struct FormServer {
  LiveServer ls;
  std::vector<std::string> spooled;  // temporary files seen by the spool route
  FormServer() {
    server::Group g = ls.s.NewGroup("/t");
    // Takes a Result of whatever type the decoder returns. The error's kind goes out beside its
    // text, so a test can tell bad input from too large without matching words.
    auto reply = [](Context& c, const auto& r) -> Status {
      if (!r)
        return c.JSON(200, nlohmann::json{{"error", r.error().Message()}, {"kind", KindName(r.error().Kind())}});
      return c.JSON(200, nlohmann::json{{"value", *r}});
    };
    g.POST("/uint32/:name", [reply](Context& c) { return reply(c, Uint32(c, c.Param("name"))); });
    g.POST("/int/:name", [reply](Context& c) { return reply(c, Int(c, c.Param("name"))); });
    g.POST("/float32/:name", [reply](Context& c) { return reply(c, Float32(c, c.Param("name"))); });
    g.POST("/bytes/:name", [reply](Context& c) { return reply(c, AsBytes(c, c.Param("name"))); });
    g.POST("/json/:name", [reply](Context& c) {
      // Filled by the callback once the document has decoded; a failure that the callback returns
      // comes back through st like the decoder's own.
      nlohmann::json got;
      Status st = AsJSONFile(c, c.Param("name"), [&](const json::Json& v) -> Status {
        if (!v.is_object()) return Fail("expected an object");
        got = v;
        return Ok();
      });
      if (!st)
        return c.JSON(200, nlohmann::json{{"error", st.error().Message()}, {"kind", KindName(st.error().Kind())}});
      return c.JSON(200, nlohmann::json{{"value", got}});
    });
    // Parses with no memory for file parts, as the mesh decoding does: every file part is spooled.
    g.POST("/spool/:name", [this](Context& c) -> Status {
      (void)c.ParseMultipartForm(0);
      Result<const server::FormFile*> f = c.FormFileOf(c.Param("name"));
      if (!f) return c.JSON(200, nlohmann::json{{"error", f.error().Message()}});
      spooled.push_back((*f)->Path);
      // Looked at while the request is still running, since the file is to be gone afterwards.
      const bool onDisk = !(*f)->Path.empty() && std::filesystem::exists((*f)->Path);
      Result<std::string> b = AsBytes(c, c.Param("name"));
      // When b is an error, size is 0 and same is false, so the test fails on values rather than
      // on a dereference.
      return c.JSON(200, nlohmann::json{{"disk", onDisk}, {"size", b ? b->size() : 0}, {"same", b && *b == std::string(300000, 'm')}});
    });
    // Answers the triangle count and box height of the STL model, or the error.
    g.POST("/stl/:name", [](Context& c) -> Status {
      if (c.FormValue("spool") == "1") (void)c.ParseMultipartForm(0);
      Result<mesh::Mesh> m = STLAsMesh(c, c.Param("name"), "stl");
      if (!m) return c.JSON(200, nlohmann::json{{"error", m.error().Message()}});
      return c.JSON(200, nlohmann::json{{"triangles", m->Tris->Len()}, {"zmax", m->Boundaries->ZMax}});
    });
    ls.start();
  }
  // Returns {"http": status} for a reply other than 200 and {"http": -1} when no reply came, so
  // that a test sees a mismatch instead of a JSON parse exception.
  nlohmann::json post(const std::string& path, const httplib::MultipartFormDataItems& items) {
    auto r = ls.client()->Post(path, items);
    if (!r || r->status != 200) return nlohmann::json{{"http", r ? r->status : -1}};
    return nlohmann::json::parse(r->body);
  }
};

// An empty file name makes the part a plain form value; file() names its part "blob", which makes
// it a file. The decoders treat the two differently.
httplib::MultipartFormDataItems value(const std::string& name, const std::string& v) { return {{name, v, "", ""}}; }
httplib::MultipartFormDataItems file(const std::string& name, const std::string& data) {
  return {{name, data, "blob", "application/octet-stream"}};
}

TEST(Upload, NumbersFromFormValues) {
  FormServer fs;
  // Many rows probe a limit or a syntax rule: 4294967295 is the largest uint32 and 4294967296 is
  // out of range; a leading "+" is refused by uint32 but taken by int and float32; 1e39 is beyond
  // a float, whereas 1e-50 is too small for one and becomes 0.
  struct Case {
    std::string route;   // decoder and field name
    std::string given;   // "" = field absent
    nlohmann::json want; // the value, or the error text
    bool isError;
  } cases[] = {
      {"uint32/precision", "12", 12, false},
      {"uint32/precision", "4294967295", 4294967295u, false},
      {"uint32/precision", "-1", "parsing uint32 failed: parsing \"-1\": invalid syntax, value: -1", true},
      {"uint32/precision", "+5", "parsing uint32 failed: parsing \"+5\": invalid syntax, value: +5", true},
      {"uint32/precision", "4294967296", "parsing uint32 failed: parsing \"4294967296\": value out of range, value: 4294967296", true},
      {"uint32/precision", "1,000", "parsing uint32 failed: parsing \"1,000\": invalid syntax, value: 1,000", true},
      {"uint32/precision", "", "expected parameter is not set: precision", true},
      {"int/number", "-7", -7, false},
      {"int/number", "+7", 7, false},
      {"int/number", "2147483648", "parsing \"2147483648\": value out of range", true},
      {"int/number", "x", "parsing \"x\": invalid syntax", true},
      {"int/number", "+-1", "parsing \"+-1\": invalid syntax", true},
      {"int/number", "", "expected parameter is not set: number", true},
      {"float32/thickness", "1.5", 1.5, false},
      {"float32/thickness", "+2e1", 20.0, false},
      {"float32/thickness", "-.25", -0.25, false},
      {"float32/thickness", "1e-50", 0.0, false},
      {"float32/thickness", "1e39", "parsing \"1e39\": value out of range", true},
      {"float32/thickness", "NaN", "parsing \"NaN\": invalid syntax", true},
      {"float32/thickness", "Inf", "parsing \"Inf\": invalid syntax", true},
      {"float32/thickness", "-infinity", "parsing \"-infinity\": invalid syntax", true},
      {"float32/thickness", "0x1p3", "parsing \"0x1p3\": invalid syntax", true},
      {"float32/thickness", "", "expected parameter is not set: thickness : ", true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.route + " = '" + k.given + "'");
    const std::string name = k.route.substr(k.route.find('/') + 1);
    // Keeps the form from being empty when the field under test is left out.
    httplib::MultipartFormDataItems items = value("other", "1");
    if (!k.given.empty()) items.push_back({name, k.given, "", ""});
    const nlohmann::json got = fs.post("/t/" + k.route, items);
    if (k.isError) {
      EXPECT_EQ(got.value("error", ""), k.want.get<std::string>());
      EXPECT_EQ(got.value("kind", ""), "bad input");
    } else {
      // got is const, and reading a key that a const JSON object lacks is undefined, so the key is
      // checked first.
      ASSERT_TRUE(got.contains("value")) << got.dump();
      EXPECT_EQ(got["value"], k.want);
    }
  }
}

TEST(Upload, FormValuesFromTheQueryAndUrlEncodedBodies) {
  FormServer fs;
  auto c = fs.ls.client();
  auto q = c->Post("/t/uint32/precision?precision=9", value("x", "1"));
  ASSERT_TRUE(q);
  EXPECT_EQ(nlohmann::json::parse(q->body)["value"], 9);
  auto u = c->Post("/t/float32/thickness", "thickness=2.5", "application/x-www-form-urlencoded");
  ASSERT_TRUE(u);
  EXPECT_EQ(nlohmann::json::parse(u->body)["value"], 2.5);
}

TEST(Upload, FormFilesAsBytesAndJSON) {
  FormServer fs;
  // A '[', kMaxJSONPart spaces and a ']' are valid JSON two bytes over the limit, so size is the
  // sole reason to refuse it unread. Were it decoded, the callback would answer "expected an
  // object" instead.
  std::string huge(size_t(kMaxJSONPart) + 2, ' ');
  huge.front() = '[';
  huge.back() = ']';
  // Which failure it is, by its kind: a request without the part or with a document that does
  // not decode is bad input, one past the limit too large.
  struct Kinds {
    std::string route;
    httplib::MultipartFormDataItems items;
    std::string kind;
  } kinds[] = {
      {"/t/bytes/input", file("other", "abc"), "bad input"},
      {"/t/json/config", file("config", "{\"a\":"), "bad input"},
      {"/t/json/config", file("config", "[1]"), "bad input"},
      {"/t/json/config", value("x", "1"), "bad input"},
      {"/t/json/config", file("config", huge), "too large"},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.route + " " + k.items[0].name);
    EXPECT_EQ(fs.post(k.route, k.items)["kind"], k.kind);
  }

  EXPECT_EQ(fs.post("/t/bytes/input", file("input", "abc"))["value"], "abc");
  // A file part of no bytes is present and reads as "", unlike a missing part.
  EXPECT_EQ(fs.post("/t/bytes/input", file("input", ""))["value"], "");
  EXPECT_EQ(fs.post("/t/bytes/input", file("other", "abc"))["error"], "reading upload as bytes: http: no such file");
  // A form value of that name is no file.
  EXPECT_EQ(fs.post("/t/bytes/input", value("input", "abc"))["error"], "reading upload as bytes: http: no such file");

  auto notForm = fs.ls.client()->Post("/t/bytes/input", "{}", "application/json");
  ASSERT_TRUE(notForm);
  EXPECT_EQ(nlohmann::json::parse(notForm->body)["error"],
            "reading upload as bytes: request Content-Type isn't multipart/form-data");

  EXPECT_EQ(fs.post("/t/json/config", file("config", R"({"a":1})"))["value"], nlohmann::json({{"a", 1}}));
  // Just the prefix is compared, because the rest is the JSON parser's own wording.
  const std::string bad = fs.post("/t/json/config", file("config", "{\"a\":"))["error"];
  EXPECT_EQ(bad.rfind("unmarshal json file error: ", 0), 0u) << bad;
  EXPECT_EQ(fs.post("/t/json/config", file("config", "[1]"))["error"], "unmarshal json file error: expected an object");
  // The prefixes tell the stages apart: "parsing" marks a part that could not be read, "unmarshal"
  // one that was read but did not decode or was turned down by the callback.
  EXPECT_EQ(fs.post("/t/json/config", value("x", "1"))["error"], "parsing json file error: reading upload as bytes: http: no such file");
  // A document past its limit is refused before it is decoded.
  EXPECT_EQ(fs.post("/t/json/config", file("config", huge))["error"], "parsing json file error: request body too large");
}

TEST(Upload, FileSpooledToTemporaryFileIsRemovedAfterTheRequest) {
  FormServer fs;
  const nlohmann::json got = fs.post("/t/spool/input", file("input", std::string(300000, 'm')));
  EXPECT_EQ(got["disk"], true);
  EXPECT_EQ(got["size"], 300000);
  EXPECT_EQ(got["same"], true);
  ASSERT_EQ(fs.spooled.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(fs.spooled[0]));
}

// A binary STL of n copies of one facet lifted to z.
std::string binarySTL(uint32_t n, float z, size_t cut = 0) {
  std::string s(80, ' ');
  // Binary STL is little-endian, and the count and the floats are copied in the host's order, so
  // this needs a little-endian host.
  s.append(reinterpret_cast<const char*>(&n), 4);
  for (uint32_t i = 0; i < n; ++i) {
    const float f[12] = {0, 0, 1, 0, 0, z, 1 + float(i), 0, z, 0, 1, z};
    s.append(reinterpret_cast<const char*>(f), sizeof f);
    s.append(2, '\0');
  }
  s.resize(s.size() - cut);
  return s;
}

TEST(Upload, STLFormFileInMemoryAndSpooled) {
  FormServer fs;
  // Both values of the flag must give the same figures and the same kind of error.
  for (const char* spool : {"0", "1"}) {
    httplib::MultipartFormDataItems items = file("file", binarySTL(3, 7.5f));
    items.push_back({"spool", spool, "", ""});
    const nlohmann::json got = fs.post("/t/stl/file", items);
    EXPECT_EQ(got["triangles"], 3) << spool << got;
    EXPECT_EQ(got["zmax"], 7.5) << spool;

    httplib::MultipartFormDataItems cut = file("file", binarySTL(3, 7.5f, 10));
    cut.push_back({"spool", spool, "", ""});
    const std::string err = fs.post("/t/stl/file", cut).value("error", "");
    EXPECT_NE(err.find("truncated"), std::string::npos) << spool << err;
  }
  EXPECT_EQ(fs.post("/t/stl/file", file("other", binarySTL(1, 1)))["error"], "reading upload as bytes: http: no such file");
}

TEST(Upload, NumberParsersAlone) {
  EXPECT_FALSE(ParseFloat32(""));
  EXPECT_FALSE(ParseFloat32("+"));
  EXPECT_FALSE(ParseFloat32("1e"));
  // Leading space is refused, although strtod would skip it.
  EXPECT_FALSE(ParseFloat32(" 1"));
  // Rounds to the largest float, so it must be taken rather than reported as out of range.
  EXPECT_EQ(*ParseFloat32("3.4028235e38"), std::numeric_limits<float>::max());
  // Past the double range: overflow is a range error, underflow is zero.
  for (const char* big : {"1e400", "-1e400", "+1e400", "123456789e999"}) {
    Result<float> r = ParseFloat32(big);
    ASSERT_FALSE(r) << big << " read as " << *r;
    EXPECT_EQ(r.error().Message(), "parsing \"" + std::string(big) + "\": value out of range");
  }
  for (const char* tiny : {"1e-400", "-1e-400", "0.000001e-999"}) {
    Result<float> r = ParseFloat32(tiny);
    ASSERT_TRUE(r) << tiny;
    // A negative zero, as "-1e-400" may give, compares equal to 0 as well.
    EXPECT_EQ(*r, 0.0f) << tiny;
  }
  // The lowest int32 has no positive counterpart: "2147483648" without the sign is out of range,
  // as a row of the form test shows.
  EXPECT_EQ(*ParseInt32("-2147483648"), std::numeric_limits<int32_t>::min());
  EXPECT_FALSE(ParseUint32(""));
}

}  // namespace
}  // namespace tessivar::upload
