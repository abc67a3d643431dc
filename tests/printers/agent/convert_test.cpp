#include <gtest/gtest.h>

#include <filesystem>

#include "../../common/models.hpp"
#include "../fixture.hpp"
#include "printers/agent/remote.hpp"
#include "printers/agent/send.hpp"
#include "vatpress/format.hpp"

namespace tessivar::agent {
namespace {

namespace fs = std::filesystem;

class Converting : public printertest::PrinterTest {
 protected:
  // A job sliced for the fake printer: 20 layers of a 2 mm cube.
  std::string Job() {
    profile::Struct p = printer.Profiles[0];
    p.IgnoreMask = 1;
    p.FillColor = "#ffffff";
    p.CureTime = 8;
    p.SupportLayerNumber = 2;
    const mesh::Mesh cube = testmodels::MakeMesh(
        testmodels::Voxels(1, 1, 1, 2.0f, {-1, -1, 0}, [](int, int, int) { return true; }));
    auto r = MeshSlicePreview("convert", "", printer.Config, cube, p);
    EXPECT_TRUE(r);
    WaitBackgroundSlices();
    return r ? r->at("path") : std::string();
  }
  printertest::FakeHost printer;
};

TEST_F(Converting, EveryBuiltFormat) {
  const std::string job = Job();
  ASSERT_TRUE(fs::exists(job + "/20.png"));
  const auto suffixes = vatpress::RegisteredSuffixes();
  int converted = 0;
  for (const char* name : {"uvj", "cbddlp", "photon", "ctb", "cws", "zip", "fdg", "lgs", "lgs30", "phz", "pws",
                           "pw0", "sl1", "zcodex"}) {
    if (std::find(suffixes.begin(), suffixes.end(), std::string(".") + name) == suffixes.end()) continue;
    auto out = SliceConvertDownload(job, name);
    ASSERT_TRUE(out) << name << ": " << out.error().Message();
    EXPECT_TRUE(out->ends_with(std::string(".") + name)) << *out;
    EXPECT_GT(fs::file_size(*out), 0u) << name;
    // The file reads back with the job's layers.
    auto f = vatpress::NewFormat(*out, {});
    ASSERT_TRUE(f) << name;
    auto print = f->Printable();
    ASSERT_TRUE(print) << name << ": " << print.error().Message();
    EXPECT_EQ((*print)->Size().Layers, 20) << name;
    ++converted;
  }
  EXPECT_GT(converted, 0);
}

TEST_F(Converting, RefusalsAndMissingRecords) {
  const std::string job = Job();
  auto upper = SliceConvertDownload(job, "CTB");
  ASSERT_FALSE(upper);
  EXPECT_EQ(upper.error().Message(), "unsupported format");
  for (const char* bad : {"png", "", "../ctb"}) EXPECT_FALSE(SliceConvertDownload(job, bad)) << bad;
  fs::create_directories(tmp + "/zuvo-slicer77");
  auto foreign = SliceConvertDownload(tmp + "/zuvo-slicer77", "uvj");
  ASSERT_FALSE(foreign);
  EXPECT_TRUE(foreign.error().Is(ErrNotJobFolder()));
  fs::remove(job + "/profile.json");
  auto noProfile = SliceConvertDownload(job, "uvj");
  ASSERT_FALSE(noProfile);
  EXPECT_EQ(noProfile.error().Message().rfind("could not load profile meta file: File ", 0), 0u)
      << noProfile.error().Message();
  fs::remove(job + "/plate.json");
  auto noPlate = SliceConvertDownload(job, "uvj");
  ASSERT_FALSE(noPlate);
  EXPECT_EQ(noPlate.error().Message().rfind("could not load plate meta file: ", 0), 0u);
}

}  // namespace
}  // namespace tessivar::agent
