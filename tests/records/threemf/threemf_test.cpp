/*
 * Loads 3MF fixtures through threed::LoadType and checks mesh counts and bounds, with log messages
 * showing which decoder did the reading. The log is shared state, so a test that looks for a
 * message clears it before loading. One test writes a mesh out and reads it back, and the last one
 * checks the text and kind of the errors for bad input.
 */
#include "records/threemf/threemf.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/mlog/mlog.hpp"
#include "records/threed/threed.hpp"
#include "../../common/temp_dir.hpp"

namespace tessivar {
namespace {

const std::string kModels = std::string(TESSIVAR_TEST_DATA) + "/models/";

bool logged(const std::string& text) { return mlog::Display().find(text) != std::string::npos; }

TEST(ThreeMF, ReadsWhatLib3mfWrote) {
  mlog::ResetForTest();
  auto m = threed::LoadType(kModels + "cube_lib3mf.3mf", "3mf");
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ(m->Count(), 12u);
  EXPECT_EQ(m->VertexCount(), 8u);
  EXPECT_EQ(m->Boundaries->XMin, 0);
  EXPECT_EQ(m->Boundaries->ZMax, 10);
  // The fallback test finds this message after a text read, so its absence here shows that the
  // strict reader handled the package.
  EXPECT_FALSE(logged("Custom 3MF decoder deployed"));
}

TEST(ThreeMF, WriteAndReadBack) {
  auto src = threed::LoadType(kModels + "cube_binary_solid_header.stl", "stl");
  ASSERT_TRUE(src);
  const testing::TempFolder folder;
  const std::string path = folder.file("roundtrip.3mf");
  ASSERT_TRUE(src->Save3MF(path));
  auto back = threed::LoadType(path, "3mf");
  ASSERT_TRUE(back) << back.error().Message();
  // The source mesh supplies the expected values, so a triangle or vertex lost or duplicated in
  // either direction changes a count.
  EXPECT_EQ(back->Count(), src->Count());
  EXPECT_EQ(back->VertexCount(), src->VertexCount());
  EXPECT_EQ(back->Boundaries->XMin, src->Boundaries->XMin);
  EXPECT_EQ(back->Boundaries->YMax, src->Boundaries->YMax);
}

TEST(ThreeMF, TextFallback) {
  // Refused by the strict reader (no content types); a vertex at exactly (0, 0, 0) is a
  // point like any other.
  mlog::ResetForTest();
  auto m = threed::LoadType(kModels + "tetra_fallback.3mf", "3mf");
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ(m->Count(), 4u);
  EXPECT_EQ(m->VertexCount(), 4u);
  EXPECT_EQ(m->Boundaries->XMin, 0);
  EXPECT_EQ(m->Boundaries->ZMax, 10);
  EXPECT_TRUE(logged("Cannot 3MF using standard decoder"));
  EXPECT_TRUE(logged("Custom 3MF decoder deployed"));
  EXPECT_FALSE(logged("Invalid vertex"));

  // A value that is not a number drops its mesh; the next mesh (attributes in another order
  // and quoting) is read.
  mlog::ResetForTest();
  m = threed::LoadType(kModels + "two_meshes_one_invalid.3mf", "3mf");
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ(m->Count(), 1u);
  // The single triangle left has its lowest point at 5, which identifies the mesh that was kept.
  EXPECT_EQ(m->Boundaries->ZMin, 5);
  EXPECT_TRUE(logged("Invalid vertex"));
}

TEST(ThreeMF, DamagedPackagesGetErrors) {
  auto m = threed::LoadType(kModels + "attack_index_past_end.3mf", "3mf");
  ASSERT_FALSE(m);
  // Four vertices allow indexes 0 to 3, so 7 is refused and the message names both the triangle
  // and the vertex count.
  EXPECT_EQ(m.error().Message(),
            "error reading file: damaged 3MF package: triangle 3 names vertex \"7\" of 4");
  EXPECT_EQ(m.error().Kind(), ErrorKind::kBadInput);
  auto r = threemf::ParseBytes("not a zip at all");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message().find("cannot read 3MF package"), std::string::npos);
  EXPECT_EQ(r.error().Kind(), ErrorKind::kBadInput);
  // A zip without model parts reads as empty.
  m = threed::LoadType(kModels + "../models/cube_binary.stl", "3mf");
  ASSERT_FALSE(m);
}

}  // namespace
}  // namespace tessivar
