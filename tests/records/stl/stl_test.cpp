#include "records/stl/stl.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/mlog/mlog.hpp"
#include "core/reader/reader.hpp"
#include "records/threed/threed.hpp"

namespace tessivar {
namespace {

const std::string kModels = std::string(TESSIVAR_TEST_DATA) + "/models/";

Result<stl::STL> parseBytes(const std::string& data, int64_t size) {
  auto r = std::make_shared<reader::BufReader>(reader::BufReader::FromBytes(data));
  return stl::Parse(r, size);
}

std::string binarySTL(const std::vector<std::array<tri::Vertex, 3>>& tris, uint32_t count) {
  std::string s(80, '\0');
  s += reader::UInt32ToStr(count);
  for (const auto& t : tris) {
    s += std::string(12, '\0');
    for (const auto& v : t)
      s += reader::Float32ToStr(v.X) + reader::Float32ToStr(v.Y) + reader::Float32ToStr(v.Z);
    s += std::string(2, '\0');
  }
  return s;
}

TEST(STL, ReadsFixtures) {
  struct Case {
    const char* file;
    uint32_t tris, verts;
    float min, max;
  } cases[] = {
      {"cube_binary.stl", 12, 8, 0, 10},
      {"cube_binary_solid_header.stl", 12, 8, 0, 10},  // "solid" header, binary data
      {"cube_ascii.stl", 12, 8, 0, 10},                // last line without a line feed
      {"tri_ascii_no_newline.stl", 1, 3, 0, 0},        // last vertex line without a line feed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto m = threed::LoadType(kModels + c.file, "stl");
    ASSERT_TRUE(m) << m.error().Message();
    EXPECT_EQ(m->Count(), c.tris);
    EXPECT_EQ(m->VertexCount(), c.verts);
    EXPECT_FALSE(m->Tris->Building());
    EXPECT_EQ(m->Boundaries->ZMin, c.min);
    EXPECT_EQ(m->Boundaries->ZMax, c.max);
    for (uint32_t i = 0; i < m->Count(); ++i) {
      const auto z = m->TriZ(i);
      EXPECT_LE(z[0], z[1]);  // lowest vertex first
      EXPECT_LE(z[0], z[2]);
    }
  }
}

TEST(STL, AttacksGetClearErrors) {
  struct Case {
    const char* file;
    const char* error;
  } cases[] = {
      {"attack_truncated_header.stl", "binary STL is truncated: the 80-byte header is incomplete"},
      {"attack_count_too_large.stl",
       "binary STL is truncated: header counts 4000000 triangles, the data holds 2"},
      {"attack_nan.stl", "binary STL triangle 1: coordinate is not finite"},
      {"attack_nan_ascii.stl", "ASCII STL line 6: coordinate is not finite"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto m = threed::LoadType(kModels + c.file, "stl");
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().Message(), std::string("error reading file: ") + c.error);
    EXPECT_EQ(m.error().Kind(), ErrorKind::kBadInput);
  }
}

TEST(STL, CountIsBoundedByTheData) {
  const std::array<tri::Vertex, 3> t{{{0, 0, 0}, {1, 0, 0}, {0, 1, 1}}};
  // Refused as too many whatever the data.
  mlog::ResetForTest();
  auto r = parseBytes(binarySTL({t}, 1'000'000'001), 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "Too many triangles");
  EXPECT_EQ(r.error().Kind(), ErrorKind::kTooLarge);
  EXPECT_NE(mlog::Display().find("Too many triangles"), std::string::npos);
  // The largest accepted count still has to be backed by data, known size or not.
  for (int64_t size : {int64_t(134), int64_t(0)}) {
    r = parseBytes(binarySTL({t}, 1'000'000'000), size);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(),
              "binary STL is truncated: header counts 1000000000 triangles, the data holds 1");
  }
  // A count below the data reads only the counted triangles; a missing attribute of the
  // last record is tolerated.
  const std::array<tri::Vertex, 3> u{{{5, 5, 5}, {6, 5, 5}, {5, 6, 7}}};
  std::string two = binarySTL({t, u}, 1);
  r = parseBytes(two, int64_t(two.size()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Count(), 1u);
  two = binarySTL({t, u}, 2);
  two.resize(two.size() - 2);
  for (int64_t size : {int64_t(two.size()), int64_t(0)}) {
    r = parseBytes(two, size);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->Count(), 2u);
    EXPECT_EQ(r->Boundaries->ZMax, 7);
  }
  // More than one chunk with an unknown size.
  std::vector<std::array<tri::Vertex, 3>> many;
  for (int i = 0; i < 45000; ++i) {
    const float x = float(i % 200), y = float(i / 200 * 3);
    many.push_back({{{x, y, 0}, {x + 0.5f, y, 0}, {x, y + 1, 0}}});
  }
  r = parseBytes(binarySTL(many, 45000), 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Count(), 45000u);
  EXPECT_EQ(r->VertexCount(), 3u * 45000);
  EXPECT_EQ(r->Tri(44999)[0], (tri::Vertex{199, 673, 0}));  // a tie goes to the later vertex
}

TEST(STL, BinaryOrASCII) {
  const std::string text(6000, 'a');
  struct Case {
    std::string first5;
    size_t aheadLen;
    long highAt;  // position of a byte above 0x7F in the look-ahead, -1 for none
    bool binary;
  } cases[] = {
      {"solix", 100, -1, true},    // not "solid": binary
      {"solid", 100, -1, false},   // plain text
      {"SOLID", 100, -1, false},   // any letter case
      {"SoLiD", 1000, 999, true},
      {"solid", 1000, 999, true},  // short: examined from the start
      {"solid", 1001, 999, false}, // long: the first 1,000 bytes are not examined
      {"solid", 1001, 1000, true},
      {"solid", 5000, 4999, true},
  };
  for (const auto& c : cases) {
    std::string ahead = text.substr(0, c.aheadLen);
    if (c.highAt >= 0) ahead[size_t(c.highAt)] = char(0x80);
    EXPECT_EQ(stl::IsBinary(c.first5, ahead), c.binary) << c.aheadLen << " " << c.highAt;
  }
  // A byte past the 5,005th is never looked at.
  std::string file = "solid x\n" + std::string(6000, ' ');
  file[5005] = char(0x80);
  auto r = parseBytes(file, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Count(), 0u);
}

std::string slurp(const std::string& path) {
  auto r = reader::FileReader(path);
  EXPECT_TRUE(r);
  std::string out, line;
  while (true) {
    auto more = r->reader->ReadLine(line);
    if (!more || !*more) break;
    out += line + "\n";
  }
  return out;
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

TEST(STL, ASCIIWrittenAnyWay) {
  // The cube fixture as other programs write it: 12 facets, 8 vertices each way.
  const std::string cube = slurp(kModels + "cube_ascii.stl");
  std::string crlf;
  for (char c : cube) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"as is", cube},
      {"upper case", upper(cube)},
      {"leading blanks", "  \t" + cube},
      {"leading blank lines", "\n\r\n   " + upper(cube)},
      {"CRLF line ends", crlf},
      {"upper case with CRLF", upper(crlf)},
      {"keywords in mixed case", [&] {
         std::string t = cube;
         for (size_t p = 0; (p = t.find("vertex", p)) != std::string::npos; ++p) t[p] = 'V';
         return "Solid" + t.substr(5);
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int64_t size : {int64_t(c.text.size()), int64_t(0)}) {
      auto r = parseBytes(c.text, size);
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(r->Count(), 12u);
      EXPECT_EQ(r->VertexCount(), 8u);
      EXPECT_EQ(r->Boundaries->XMax, 10);
    }
  }
  // A non-finite coordinate names its line, counted from the first line of the file.
  auto r = parseBytes("\n\nSOLID X\nOUTER LOOP\nVERTEX 0 NAN 0\n", 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "ASCII STL line 5: coordinate is not finite");
}

TEST(STL, SolidHeaderOnBinaryData) {
  // A binary file of small whole numbers has no byte above 0x7F: its count, matching the
  // size exactly, still marks it binary. Without the size the bytes decide.
  const std::array<tri::Vertex, 3> t{{{0, 0, 0}, {2, 0, 0}, {0, 2, 8}}};
  for (const char* head : {"solid part", "SOLID PART", "  solid part"}) {
    SCOPED_TRACE(head);
    std::string file = binarySTL({t, t, t}, 3);
    std::memcpy(file.data(), head, std::strlen(head));
    auto r = parseBytes(file, int64_t(file.size()));
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->Count(), 3u);
    EXPECT_EQ(r->Boundaries->ZMax, 8);
    // One byte above 0x7F (a coordinate of 1.0 holds 0x80) is enough without the size.
    const std::array<tri::Vertex, 3> u{{{0, 0, 0}, {1, 0, 0}, {0, 1, 4}}};
    file = binarySTL({u, u, u}, 3);
    std::memcpy(file.data(), head, std::strlen(head));
    r = parseBytes(file, 0);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->Count(), 3u);
  }
}

TEST(STL, ASCIIFacets) {
  // Two facets sharing an edge: four distinct vertices; unreadable numbers count as 0; a
  // facet with a fourth corner fans from its first two corners.
  const std::string two =
      "solid two\n facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n   vertex 1 0 0\n"
      "   vertex 0 1 0\n  endloop\n endfacet\n facet normal 0 0 1\n  outer loop\n"
      "   vertex 1 0 0\n   vertex 1 1 0\n   vertex 0 1 0\n  endloop\n endfacet\nendsolid\n";
  auto r = parseBytes(two, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Count(), 2u);
  EXPECT_EQ(r->VertexCount(), 4u);

  r = parseBytes("solid q\nouter loop\nvertex 0 0 x\nvertex +2 0 0\nvertex 0 2 0\nvertex 2 2 3\r\n", 0);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->Count(), 2u);
  EXPECT_EQ(r->Boundaries->XMax, 2);
  EXPECT_EQ(r->Boundaries->ZMax, 3);
  EXPECT_EQ(r->Boundaries->ZMin, 0);
}

}  // namespace
}  // namespace tessivar
