/*
 * Tests slicing for a remote printer, from the options to the finished layer images. The options
 * step fetches the printer's mask, picks or makes the job folder and writes the two records; the
 * preview step answers early and leaves the layers to a background job. Tests therefore wait for
 * the background work before they look at images.
 */
#include "printers/agent/remote.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "../../common/models.hpp"
#include "../fixture.hpp"
#include "printers/agent/send.hpp"
#include "records/field/store.hpp"
#include "records/format/options_file.hpp"
#include "records/task/task.hpp"
#include "slicing/output/files/files.hpp"

namespace tessivar::agent {
namespace {

namespace fs = std::filesystem;
using printertest::FakeHost;

// One voxel of the given side length in mm, centred on the origin in x and y and standing on z0.
mesh::Mesh Cube(float side, float z0 = 0) {
  return testmodels::MakeMesh(
      testmodels::Voxels(1, 1, 1, side, {-side / 2, -side / 2, z0}, [](int, int, int) { return true; }));
}

class RemoteSlicing : public printertest::PrinterTest {
 protected:
  // Starts from the fake printer's own first profile; a non-zero ignoreMask makes slicing skip the
  // printer's mask.
  profile::Struct Profile(uint8_t ignoreMask = 0) {
    profile::Struct p = printer.Profiles[0];
    p.IgnoreMask = ignoreMask;
    p.FillColor = "#ffffff";
    return p;
  }
  FakeHost printer;
};

// A missing or unusable mask is never a failure: the options are made without one. The request
// count separates a mask that was not asked for from one that was fetched and dropped.
TEST_F(RemoteSlicing, PrinterMaskRules) {
  struct Case {
    const char* what;
    uint8_t ignoreMask;
    bool serve;
    std::string mask;  // empty: the printer's own 64 x 40 mask
    size_t want;       // mask bytes in the options
    int requests;
  };
  // The huge image keeps the first 16 bytes of a real PNG, which end just before the width and
  // height, and then claims 65536 by 65536 pixels. The explicit length 8 is needed because the
  // text contains zero bytes and would otherwise end at the first.
  const Case cases[] = {
      {"the printer's mask, unchanged", 0, true, "", 64 * 40, 1},
      {"the profile ignores masks", 1, true, "", 0, 0},
      {"the printer serves no mask", 0, false, "", 0, 1},
      {"a mask of another size", 0, true, printertest::GreyPNG(32, 40, 9), 0, 1},
      {"a mask that claims a huge image", 0, true, printertest::GreyPNG(64, 40, 9).substr(0, 16) +
                                                       std::string("\0\1\0\0\0\1\0\0", 8), 0, 1},
      {"no PNG at all", 0, true, "<html></html>", 0, 1},
  };
  for (const Case& c : cases) {
    FakeHost host;
    if (!c.mask.empty()) host.Mask = c.mask;
    FakeHost::Switches s;
    s.mask = c.serve;
    host.Set(s);
    auto o = SetRemoteOptions(host.Host(), host.Config, "", "", true, Profile(c.ignoreMask));
    ASSERT_TRUE(o) << c.what;
    const size_t got = o->mask.Empty() ? 0 : o->mask.bytes->size();
    EXPECT_EQ(got, c.want) << c.what;
    // 128 is the grey level of the fake printer's mask, so the pixel values arrive unscaled.
    if (c.want) { EXPECT_EQ(o->mask.bytes->front(), 128) << c.what; }
    EXPECT_EQ(host.Count("mask"), c.requests) << c.what;
    // Every case made a job folder of this process with the two records.
    const std::string out = o->output.folder;
    EXPECT_EQ(fs::path(out).parent_path(), fs::path(tmp)) << c.what;
    EXPECT_TRUE(JobFolder(out)) << c.what;
    EXPECT_TRUE(fs::exists(out + "/profile.json")) << c.what;
    EXPECT_TRUE(fs::exists(out + "/options.json")) << c.what;
  }
}

// A given folder is used instead of a new one, and the suffix goes before the extension, so "-2"
// gives profile-2.json beside any earlier records.
TEST_F(RemoteSlicing, GivenFolderSuffixAndCentring) {
  const std::string folder = tmp + "/zuvo-slicer-given";
  fs::create_directories(folder);
  auto o = SetRemoteOptions("", printer.Config, folder, "-2", false, Profile());
  ASSERT_TRUE(o);
  EXPECT_EQ(o->output.folder, folder);
  EXPECT_EQ(o->placement, boundary::Placement::kOriginAtCentre);
  EXPECT_TRUE(fs::exists(folder + "/profile-2.json"));
  EXPECT_TRUE(fs::exists(folder + "/options-2.json"));
  EXPECT_EQ(printer.Count("mask"), 0) << "no host, no mask request";
  // The options file reads back with the job's screen.
  format::OptionsFile back;
  ASSERT_TRUE(field::LoadFile(folder + "/options-2.json", back));
  EXPECT_EQ(back.PWidth, 64);
  EXPECT_EQ(back.PHeight, 40);
}

TEST_F(RemoteSlicing, ReplyAtOnceThenTheJobFillsTheFolder) {
  const mesh::Mesh cube = Cube(4);
  auto r = MeshSlicePreview("task-1", printer.Host(), printer.Config, cube, Profile());
  ASSERT_TRUE(r) << r.error().Message();
  const std::string out = r->at("path");
  // The layer count is known before any layer is drawn: 4 / 0.1 = 40.
  EXPECT_EQ(r->at("layerCount"), "40");  // 4 mm at 100 µm
  EXPECT_TRUE(JobFolder(out));
  EXPECT_TRUE(fs::exists(out + "/plate.stl"));
  WaitBackgroundSlices();
  // Layer images are numbered from 1, so 40 layers end at 40.png.
  for (int n : {1, 20, 40}) EXPECT_TRUE(fs::exists(out + "/" + std::to_string(n) + ".png")) << n;
  EXPECT_FALSE(fs::exists(out + "/41.png"));
  EXPECT_TRUE(fs::exists(out + "/plate.json"));
  // The printer's mask (128 everywhere) dims the lit centre of the layer.
  auto pix = files::ReadPix(out + "/20.png");
  ASSERT_TRUE(pix);
  const int w = pix->Bounds.Dx(), h = pix->Bounds.Dy();
  ASSERT_EQ(w, 64);
  // Derives the bytes per pixel from the buffer, so the test works for grey and colour images
  // alike; it assumes rows without padding.
  const size_t bpp = pix->Bytes.size() / size_t(w * h);
  // Skips h/2 whole rows, then w/2 = 32 pixels, to reach the centre, which the cube covers.
  EXPECT_EQ(pix->Bytes[size_t(h / 2) * size_t(pix->Stride) + size_t(w / 2) * bpp], 128);

  // Without a mask the centre is fully lit.
  auto r2 = MeshSlicePreview("task-2", printer.Host(), printer.Config, cube, Profile(1));
  ASSERT_TRUE(r2);
  WaitBackgroundSlices();
  auto pix2 = files::ReadPix(r2->at("path") + "/20.png");
  ASSERT_TRUE(pix2);
  // The size and pixel format of the first image are reused, since both jobs have the same screen.
  EXPECT_EQ(pix2->Bytes[size_t(h / 2) * size_t(pix2->Stride) + size_t(w / 2) * bpp], 255);
}

// The task is cancelled before the call. The options step still runs and leaves its two records,
// but neither the plate nor a layer is written.
TEST_F(RemoteSlicing, CancelledTaskSlicesNothing) {
  task::Cancel("task-x");
  auto r = MeshSlicePreview("task-x", printer.Host(), printer.Config, Cube(4), Profile());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrCanceled()));
  EXPECT_EQ(r.error().Kind(), ErrorKind::kCancelled);
  EXPECT_EQ(r.error().Message(), "operation canceled");
  WaitBackgroundSlices();
  std::vector<std::string> names;
  // Collects the files of all job folders, so a second folder would show up as extra names.
  // Directory order is unspecified, hence the sort.
  for (const auto& job : fs::directory_iterator(tmp))
    if (job.path().filename().string().rfind("zuvo-slicer", 0) == 0)
      for (const auto& e : fs::directory_iterator(job.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"options.json", "profile.json"}));
}

}  // namespace
}  // namespace tessivar::agent
