#include "records/obj/obj.hpp"

#include <gtest/gtest.h>

#include <string>

#include "records/threed/threed.hpp"

namespace tessivar {
namespace {

const std::string kModels = std::string(TESSIVAR_TEST_DATA) + "/models/";

Result<obj::OBJ> parseText(const std::string& text) {
  auto r = std::make_shared<reader::BufReader>(reader::BufReader::FromBytes(text));
  return obj::Parse(r, 0);
}

TEST(OBJ, ReadsTheCube) {
  // Plain, "a/b/c" and "a//c" references; the last face has no line feed after it.
  auto m = threed::LoadType(kModels + "cube.obj", "obj");
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ(m->Count(), 12u);
  EXPECT_EQ(m->VertexCount(), 8u);
  EXPECT_EQ(m->Boundaries->XMax, 10);
  EXPECT_EQ(m->Boundaries->ZMin, 0);
}

TEST(OBJ, Faces) {
  struct Case {
    const char* text;
    uint32_t tris;
  } cases[] = {
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", 1},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1/1/1 2/2/2 3/3/3\n", 1},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 3 4\n", 1},  // only the first three
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3", 1},               // no final line feed
      {"v 0 0 0\r\nv 1 0 0\r\n\r\nvn 0 0 1\r\nv 0 1 0\r\nf 1 2 3\r\n", 1},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\n", 0},
  };
  for (const auto& c : cases) {
    auto r = parseText(c.text);
    ASSERT_TRUE(r) << c.text << r.error().Message();
    EXPECT_EQ(r->Count(), c.tris) << c.text;
  }
  // The box covers every listed vertex, also unused ones; unreadable numbers count as 0.
  auto r = parseText("v 0 0 0\nv 1 0 0\nv 0 1 0\nv 7 x -3\nf 1 2 3\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Boundaries->XMax, 7);
  EXPECT_EQ(r->Boundaries->ZMin, -3);
  EXPECT_EQ(r->Boundaries->YMax, 1);
}

TEST(OBJ, DamagedFilesGetErrors) {
  auto m = threed::LoadType(kModels + "attack_index_past_end.obj", "obj");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().Message(), "error reading file: OBJ line 5: face references vertex 9 of 3");
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"v 0 0 0\nf 1 1 0\n", "OBJ line 2: face references vertex 0 of 1"},
      {"v 0 0 0\nf -1 1 1\n", "OBJ line 2: face references vertex -1 of 1"},
      {"f 1 2 3\nv 0 0 0\nv 1 0 0\nv 0 1 0\n", "OBJ line 1: face references vertex 1 of 0"},
      {"v 0 0 0\nf a 1 1\n", "OBJ line 2: vertex reference \"a\" is not a number"},
      {"v 0 0 0\nf 99999999999999999999 1 1\n",
       "OBJ line 2: vertex reference \"99999999999999999999\" is not a number"},
      {"v 0 0\n", "OBJ line 1: a vertex needs three coordinates"},
      {"v 0 0 0\nf 1 1\n", "OBJ line 2: a face needs three vertex references"},
      {"v 0 nan 0\n", "OBJ line 1: coordinate is not finite"},
      {"v 0 1e39 0\n", "OBJ line 1: coordinate is not finite"},
  };
  for (const auto& c : cases) {
    auto r = parseText(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().Message(), c.error);
  }
}

}  // namespace
}  // namespace tessivar
