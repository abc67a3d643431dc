/*
 * Slices small cubes with several materials and checks the job folder that results: which files it
 * holds, how many layer images each material has, and what the reply and the layer description
 * say. Slice leaves the first material's files without a suffix and numbers the next from -1,
 * while SliceStatic numbers from -1 for the first and adds machine.json and description.txt. A
 * cube's side fixes its layer count, so the expected numbers follow from the models. The fixture
 * gives each test its own temporary folder, where the jobs land.
 */
#include "printers/multimat/multimat.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "../../common/models.hpp"
#include "../fixture.hpp"
#include "core/base/file.hpp"
#include "printers/agent/send.hpp"
#include "records/field/store.hpp"
#include "records/format/options_file.hpp"
#include "records/task/task.hpp"

namespace tessivar::multimat {
namespace {

namespace fs = std::filesystem;

// A cube centred on x and on y = 0 that stands on z = 0. At the Depth of 100 that Profile sets, a
// side of 4 gives 40 layers.
mesh::Mesh Cube(float side, float x = 0) {
  return testmodels::MakeMesh(
      testmodels::Voxels(1, 1, 1, side, {x - side / 2, -side / 2, 0}, [](int, int, int) { return true; }));
}

profile::Struct Profile(int64_t id, const std::string& title) {
  profile::Struct p;
  p.ProfileID = id;
  p.Title = title;
  p.Depth = 100;
  p.FillColor = "#ffffff";
  return p;
}

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> n;
  for (const auto& e : fs::directory_iterator(folder)) n.insert(e.path().filename().string());
  return n;
}

// Looks up exact names, so the empty suffix counts "1.png" but neither "1-1.png" nor "1-mid.png".
// Layers above 1000 are not counted.
int Count(const std::set<std::string>& names, const std::string& suffix) {
  int n = 0;
  for (int layer = 1; layer <= 1000; ++layer) n += names.count(std::to_string(layer) + suffix + ".png") ? 1 : 0;
  return n;
}

class MultiMaterial : public printertest::PrinterTest {
 protected:
  // The fake host lives only for this initializer: its server starts, the configuration is taken,
  // and the server stops before SetUp runs. Its 64 x 40 projector keeps the images small.
  machine::Configuration cfg = printertest::FakeHost().Config;
};

TEST(MergeMeshes, SameProfileMergesIntoTheFirst) {
  std::vector<mesh::Mesh> meshes = {Cube(2, -5), Cube(2, 0), Cube(2, 5)};
  // The first and last share id 5 but not the title, so the id decides what is merged and the
  // first title stays.
  std::vector<profile::Struct> profiles = {Profile(5, "a"), Profile(7, "b"), Profile(5, "c")};
  mergeMeshWDuplicateProfile(meshes, profiles);
  ASSERT_EQ(meshes.size(), 2u);
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles[0].Title, "a");
  EXPECT_EQ(profiles[1].Title, "b");
  // A cube has 12 triangles with 3 corners each, so 36 entries; the merged mesh holds two cubes.
  EXPECT_EQ(meshes[0].Tris->T.size(), 2 * 36u);
  // The cubes around -5 and 5 reach from -6 to -4 and from 4 to 6, so the bounds must have grown
  // to cover both.
  EXPECT_FLOAT_EQ(meshes[0].Boundaries->XMin, -6);
  EXPECT_FLOAT_EQ(meshes[0].Boundaries->XMax, 6);
  EXPECT_EQ(meshes[1].Tris->T.size(), 36u);
}

TEST_F(MultiMaterial, TwoMaterialsInteractive) {
  auto r = Slice("mm-1", cfg, 2, {Cube(4), Cube(3)}, {Profile(5, "Red"), Profile(7, "Blue")});
  ASSERT_TRUE(r) << r.error().Message();
  // The count is that of the last material, not of the tallest, which has 40 layers.
  EXPECT_EQ(r->at("layerCount"), "30");
  const std::string folder = r->at("path");
  EXPECT_TRUE(agent::JobFolder(folder));
  const auto names = Names(folder);
  for (const char* f : {"profile.json", "options.json", "plate.json", "profile-1.json", "options-1.json", "plate-1.json"})
    EXPECT_TRUE(names.count(f)) << f;
  EXPECT_FALSE(names.count("description.txt"));
  EXPECT_FALSE(names.count("machine.json"));
  // Each material's options file reads back as the folder's record, with its own screen and folder.
  for (const char* f : {"options.json", "options-1.json"}) {
    format::OptionsFile o;
    ASSERT_TRUE(field::LoadFile(folder + "/" + f, o)) << f;
    EXPECT_EQ(o.PWidth, cfg.ProjectorWidth) << f;
    EXPECT_EQ(o.PHeight, cfg.ProjectorHeight) << f;
    EXPECT_EQ(o.OutputPath, folder) << f;
  }
  EXPECT_EQ(Count(names, ""), 40);
  EXPECT_EQ(Count(names, "-1"), 30);
}

TEST_F(MultiMaterial, MidExposureCopiesAndTheSecondMaterialBothStay) {
  profile::Struct first = Profile(5, "Red");
  // These two settings together give a second "-mid" image for each of the first 3 layers.
  first.ElephantMidExposure = 1;
  first.SupportLayerNumber = 3;
  auto r = Slice("mm-2", cfg, 2, {Cube(4), Cube(3)}, {first, Profile(7, "Blue")});
  ASSERT_TRUE(r) << r.error().Message();
  const auto names = Names(r->at("path"));
  EXPECT_EQ(Count(names, ""), 40);
  EXPECT_EQ(Count(names, "-mid"), 3);
  EXPECT_EQ(Count(names, "-1"), 30) << "layers 1 to 3 of the second material are not the copies";
}

TEST_F(MultiMaterial, ThreeMaterialsStaticWithDescription) {
  auto r = SliceStatic("mm-3", cfg, 3, {Cube(5), Cube(4), Cube(3)},
                       {Profile(1, "Red"), Profile(2, "Green"), Profile(3, "Blue")});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->at("layerCount"), "30") << "the last material's count";
  const std::string folder = r->at("path");
  const auto names = Names(folder);
  EXPECT_EQ(Count(names, "-1"), 50);
  EXPECT_EQ(Count(names, "-2"), 40);
  EXPECT_EQ(Count(names, "-3"), 30);
  for (const char* f : {"profile-1.json", "options-3.json", "plate-2.json", "machine.json"}) EXPECT_TRUE(names.count(f)) << f;
  machine::Configuration back;
  ASSERT_TRUE(field::LoadFile(folder + "/machine.json", back));
  EXPECT_EQ(back.Name, cfg.Name);

  const std::string text = Read(folder + "/description.txt");
  std::vector<std::string> lines;
  for (size_t start = 0;;) {
    const size_t crlf = text.find("\r\n", start);
    // The last line has no CR LF after it; one there would add an empty element and make 51 lines.
    lines.push_back(text.substr(start, crlf == std::string::npos ? std::string::npos : crlf - start));
    if (crlf == std::string::npos) break;
    start = crlf + 2;
  }
  ASSERT_EQ(lines.size(), 50u);
  EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1) << "lines end in CR LF";
  EXPECT_EQ(lines[0], "Layer 1 using following profiles: Red - Green - Blue - ");
  EXPECT_EQ(lines[29], "Layer 30 using following profiles: Red - Green - Blue - ");
  // The 3 high cube ends at layer 30 and the 4 high one at layer 40, so a name drops out at layer
  // 31 and again at 41.
  EXPECT_EQ(lines[30], "Layer 31 using following profiles: Red - Green - ");
  EXPECT_EQ(lines[40], "Layer 41 using following profiles: Red - ");
  EXPECT_EQ(lines[49], "Layer 50 using following profiles: Red - ");
}

TEST_F(MultiMaterial, TwoMaterialsStatic) {
  // Here the last material is the taller one, so the description must run past the end of the
  // first.
  auto r = SliceStatic("mm-4", cfg, 2, {Cube(3), Cube(4)}, {Profile(1, "A"), Profile(2, "B")});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->at("layerCount"), "40");
  const std::string text = Read(r->at("path") + "/description.txt");
  EXPECT_EQ(text.substr(0, text.find("\r\n")), "Layer 1 using following profiles: A - B - ");
  EXPECT_EQ(text.substr(text.rfind("\r\n") + 2), "Layer 40 using following profiles: B - ");
}

TEST_F(MultiMaterial, RequestsThatSliceNothing) {
  // No models is not an error: the reply succeeds with an empty path and a count of 0.
  auto empty = Slice("mm-5", cfg, 0, {}, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (agent::SliceReply{{"path", ""}, {"layerCount", "0"}}));
  auto uneven = Slice("mm-5", cfg, 2, {Cube(2), Cube(2)}, {Profile(1, "a")});
  ASSERT_FALSE(uneven);
  EXPECT_NE(uneven.error().Message().find("2 models but 1 profiles"), std::string::npos);
  EXPECT_EQ(uneven.error().Kind(), ErrorKind::kBadInput);
  std::vector<mesh::Mesh> many(kMaxMaterials + 1, Cube(1));
  std::vector<profile::Struct> profiles;
  // Each profile has its own id, so merging could not bring the number under the limit, and there
  // are as many profiles as models, so the check for uneven lists does not answer first.
  for (size_t i = 0; i < many.size(); ++i) profiles.push_back(Profile(int64_t(i), "p"));
  // The count passed is 0, so the refusal has to come from the 65 models in the list.
  auto tooMany = SliceStatic("mm-5", cfg, 0, many, profiles);
  ASSERT_FALSE(tooMany);
  EXPECT_NE(tooMany.error().Message().find("at most 64"), std::string::npos);
  EXPECT_EQ(tooMany.error().Kind(), ErrorKind::kTooLarge);
  // The cancel comes before the job starts and must still stop it, matched by the job's id.
  task::Cancel("mm-6");
  auto canceled = Slice("mm-6", cfg, 1, {Cube(2)}, {Profile(1, "a")});
  ASSERT_FALSE(canceled);
  EXPECT_EQ(canceled.error().Message(), "operation canceled");
  EXPECT_EQ(canceled.error().Kind(), ErrorKind::kCancelled);
  // Nothing was sliced by any of them.
  for (const auto& job : fs::directory_iterator(tmp))
    for (const auto& e : fs::directory_iterator(job.path())) EXPECT_NE(e.path().extension(), ".png") << e.path();
}

TEST_F(MultiMaterial, DescriptionOfAFolderWithPatternCharacters) {
  // Read as a wildcard pattern, this name would not match itself, so the folder has to be taken
  // literally.
  const std::string folder = tmp + "/odd [x]*?";
  fs::create_directories(folder);
  // Layer 1 has its image, and layer 3 counts although its extension is another. Layer 2 must stay
  // empty: "12-2.png" belongs to layer 12, and "2-22.png" has the suffix "-22".
  for (const char* f : {"1-2.png", "3-2.bmp", "12-2.png", "2-22.png"}) ASSERT_TRUE(WriteFileAtomic(folder + "/" + f, "x"));
  std::vector<std::string> lines;
  // The list starts empty and comes back with one line per layer, also for a layer without an
  // image.
  layerText(lines, 3, "T", folder, "-2");
  EXPECT_EQ(lines, (std::vector<std::string>{"Layer 1 using following profiles: T - ",
                                             "Layer 2 using following profiles: ",
                                             "Layer 3 using following profiles: T - "}));
}

}  // namespace
}  // namespace tessivar::multimat
