#include "records/threed/threed.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "../../common/temp_dir.hpp"

namespace tessivar {
namespace {

const std::string kModels = std::string(TESSIVAR_TEST_DATA) + "/models/";

TEST(LoadType, TypeWordsAndFailures) {
  // The type word is compared exactly: any other word gives an empty mesh.
  for (const char* type : {"STL", "Obj", "ply", ""}) {
    auto m = threed::LoadType(kModels + "cube_binary.stl", type);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().Message(), std::string("empty ") + type + " mesh structure");
    EXPECT_EQ(m.error().Kind(), ErrorKind::kBadInput);
  }
  auto m = threed::LoadType(kModels + "missing.stl", "stl");
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().Message().starts_with("error reading file: error opening file for reader"))
      << m.error().Message();
  EXPECT_EQ(m.error().Kind(), ErrorKind::kNotFound);
  // A readable file without any vertex.
  const testing::TempFolder folder;
  const std::string empty = folder.file("empty.obj");
  std::ofstream(empty) << "# nothing\n";
  m = threed::LoadType(empty, "obj");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().Message(), "empty obj mesh structure");
}

}  // namespace
}  // namespace tessivar
