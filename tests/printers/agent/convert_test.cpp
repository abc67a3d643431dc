/*
 * Slices a small cube into a job folder and converts that folder into printer files, checking both
 * the results and the refusals. A conversion depends on the layer images and on the plate, profile
 * and options records in the folder, so the tests rewrite or remove those records one at a time
 * and look at the error. Each test slices its own job before changing it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "../../common/models.hpp"
#include "../fixture.hpp"
#include "printers/agent/remote.hpp"
#include "printers/agent/send.hpp"
#include "core/base/file.hpp"
#include "core/base/num.hpp"
#include "records/format/options_file.hpp"
#include "vatpress/format.hpp"

namespace tessivar::agent {
namespace {

namespace fs = std::filesystem;

// Supplies a fake printer and a helper that returns the path of a freshly sliced job folder.
class Converting : public printertest::PrinterTest {
 protected:
  // A job sliced for the fake printer: 20 layers of a 2 mm cube.
  std::string Job() {
    // Settings are changed on a copy, so the printer's stored profile keeps its values.
    profile::Struct p = printer.Profiles[0];
    p.IgnoreMask = 1;
    p.FillColor = "#ffffff";
    p.CureTime = 8;
    p.SupportLayerNumber = 2;
    const mesh::Mesh cube = testmodels::MakeMesh(
        testmodels::Voxels(1, 1, 1, 2.0f, {-1, -1, 0}, [](int, int, int) { return true; }));
    auto r = MeshSlicePreview("convert", "", printer.Config, cube, p);
    EXPECT_TRUE(r);
    // Slicing may go on after the call returns; without this wait a test could convert a folder
    // whose layers are still being written.
    WaitBackgroundSlices();
    // A helper that returns a string cannot use the fatal ASSERT macros, so failure is recorded
    // above and an empty path is returned.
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
    // Registered suffixes include the dot. Formats that this build does not register are skipped,
    // not failed.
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
  // Without this check the test would pass even if every name had been skipped.
  EXPECT_GT(converted, 0);
}

// Stored job folders keep converting: the options file as the job writes it today, and the same
// job's file in an older form (other key spellings, keys since dropped, keys it never had) give
// the same printer file; a file that is no record is refused by name.
TEST_F(Converting, StoredOptionsFilesOfEveryAge) {
  const std::string job = Job();
  const std::string options = job + "/options.json";
  const std::string today = ReadFile(options).value_or("");
  // Also catches a failed read, which value_or turned into an empty string.
  ASSERT_NE(today.find("\"PWidth\""), std::string::npos);
  auto first = SliceConvertDownload(job, "uvj");
  ASSERT_TRUE(first) << first.error().Message();
  const std::string want = ReadFile(*first).value_or("");
  // An empty reference would match any later output that could not be read.
  ASSERT_FALSE(want.empty());

  format::OptionsFile f;
  ASSERT_TRUE(field::FromJson(f, today));
  // The sizes are taken from the current record, so the output can be compared exactly.
  // FormatFloat64 is used for the pixel sizes because std::to_string would cut them to six
  // decimals.
  const std::string older = "{\"pwidth\": " + std::to_string(f.PWidth) + ", \"PHEIGHT\": " +
                            std::to_string(f.PHeight) + ", \"XPixelSize\": " + FormatFloat64(f.XPixelSize) +
                            ", \"ypixelsize\": " + FormatFloat64(f.YPixelSize) +
                            ", \"YRes\": 7, \"Running\": true, \"ElephantWall\": 2, \"Retired\": [1]}";
  struct Case {
    const char* what;
    std::string text;
    const char* error;  // prefix, or nullptr when the conversion succeeds with want
  } cases[] = {
      {"today's form", today, nullptr},
      {"older form", older, nullptr},
      {"not a record", "[1, 2]", "could not load options meta file: Decoding "},
      {"empty", "", "could not load options meta file: File "},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFileAtomic(options, c.text)) << c.what;
    auto out = SliceConvertDownload(job, "uvj");
    if (!c.error) {
      ASSERT_TRUE(out) << c.what << ": " << out.error().Message();
      EXPECT_EQ(ReadFile(*out).value_or(""), want) << c.what;
    } else {
      ASSERT_FALSE(out) << c.what;
      // rfind with position 0 tests for a prefix; the rest of the message may vary.
      EXPECT_EQ(out.error().Message().rfind(c.error, 0), 0u) << c.what << ": " << out.error().Message();
    }
  }
  fs::remove(options);
  auto missing = SliceConvertDownload(job, "uvj");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message().rfind("could not load options meta file: File ", 0), 0u)
      << missing.error().Message();
}

TEST_F(Converting, RefusalsAndMissingRecords) {
  const std::string job = Job();
  // Format names are matched by exact case, so CTB is refused although ctb is a known name.
  auto upper = SliceConvertDownload(job, "CTB");
  ASSERT_FALSE(upper);
  EXPECT_EQ(upper.error().Message(), "unsupported format");
  for (const char* bad : {"png", "", "../ctb"}) EXPECT_FALSE(SliceConvertDownload(job, bad)) << bad;
  // The folder exists, so the refusal concerns what it is and not a missing path.
  fs::create_directories(tmp + "/zuvo-slicer77");
  auto foreign = SliceConvertDownload(tmp + "/zuvo-slicer77", "uvj");
  ASSERT_FALSE(foreign);
  EXPECT_TRUE(foreign.error().Is(ErrNotJobFolder()));
  fs::remove(job + "/profile.json");
  auto noProfile = SliceConvertDownload(job, "uvj");
  ASSERT_FALSE(noProfile);
  EXPECT_EQ(noProfile.error().Message().rfind("could not load profile meta file: File ", 0), 0u)
      << noProfile.error().Message();
  // Both records are gone now and the plate is the one reported, which shows that it is loaded
  // before the profile.
  fs::remove(job + "/plate.json");
  auto noPlate = SliceConvertDownload(job, "uvj");
  ASSERT_FALSE(noPlate);
  EXPECT_EQ(noPlate.error().Message().rfind("could not load plate meta file: ", 0), 0u);
}

}  // namespace
}  // namespace tessivar::agent
