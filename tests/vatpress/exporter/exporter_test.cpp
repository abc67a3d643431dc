#include "vatpress/exporter/exporter.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "../../common/temp_dir.hpp"
#include "../../slicing/cut/slice/models.hpp"
#include "core/base/file.hpp"
#include "core/base/task.hpp"
#include "records/glv/glv.hpp"
#include "slicing/output/files/files.hpp"
#include "slicing/job/slicer/slicer.hpp"
#include "vatpress/png.hpp"
#include "vatpress/zip.hpp"

namespace tessivar::exporter {
namespace {

namespace fs = std::filesystem;
using vatpress::uvj::UVJLayer;

std::string slurp(const fs::path& p) {
  std::stringstream ss;
  ss << std::ifstream(p, std::ios::binary).rdbuf();
  return ss.str();
}

// The file of suffix that p makes with a fixed clock and a fixed random sequence, into bytes.
void encodeFixed(const std::string& suffix, const vatpress::Printable& p, std::string& bytes) {
  auto f = vatpress::NewFormat("out" + suffix, {});
  ASSERT_TRUE(f) << suffix;
  f->Formatter().SetClock([] { return vatpress::WallClock::time_point(std::chrono::seconds(1700000000)); });
  uint32_t next = 7;
  f->Formatter().SetRandom([next]() mutable { return next = next * 1664525u + 1013904223u; });
  vatpress::StringOutput out;
  Status st = f->Formatter().Encode(out, p);
  ASSERT_TRUE(st) << suffix << ": " << st.error().Message();
  bytes = std::move(out.Bytes);
}

// A job folder of n grey layers (layer k is lit up to column k) and a preview, plus the
// records a conversion reads; the system's temporary folder points into the test's folder.
class ExporterTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    job = dir / "job";
    tmp = dir / "tmp";
    fs::create_directories(job);
    fs::create_directories(tmp);
    const char* old = getenv("TMPDIR");
    oldTmp = old ? old : "";
    hadTmp = old != nullptr;
    setenv("TMPDIR", tmp.c_str(), 1);
    plate.CustomDir = job.string();
    options = std::make_unique<format::OptionsFile>();
    options->PWidth = 8;
    options->PHeight = 4;
    options->XPixelSize = 0.05;
    options->YPixelSize = 0.05;
    profile.Depth = 50;
    profile.CureTime = 8;
    profile.WaitBeforePrint = 1;
    profile.WaitHeight = 5;
    profile.LiftSpeed = 300;
    profile.RetractSpeed = 200;
    profile.SupportWaitHeight = 7;
    profile.SlowSectionStepWait = 60;
    profile.SupportLayerNumber = 2;
    profile.SupportCureTime = 40;
  }
  void TearDown() override {
    if (hadTmp) setenv("TMPDIR", oldTmp.c_str(), 1);
    else unsetenv("TMPDIR");
    TempDirTest::TearDown();
  }
  void makeJob(int64_t layers) {
    plate.LayersCount = layers;
    for (int64_t n = 1; n <= layers; ++n) {
      image::Image img(image::Model::Gray, image::Rect(0, 0, 8, 4));
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) img.Pix()[size_t(y * 8 + x)] = x < n ? 255 : 0;
      ASSERT_TRUE(WriteFileAtomic((job / (std::to_string(n) + ".png")).string(), *vatpress::EncodePNG(img)));
    }
    image::Image preview(image::Model::RGBA, image::Rect(0, 0, 5, 3));
    preview.Pix()[0] = 255;
    ASSERT_TRUE(WriteFileAtomic((job / "3d.png").string(), *vatpress::EncodePNG(preview)));
  }
  std::vector<std::string> tmpEntries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tmp)) out.push_back(e.path().filename().string());
    return out;
  }

  fs::path job, tmp;
  std::string oldTmp;
  bool hadTmp = false;
  plate::PlateStruct plate;
  std::unique_ptr<format::OptionsFile> options;
  profile::Struct profile;
};

TEST_F(ExporterTest, RefusesUnknownFormatNamesBeforeWriting) {
  makeJob(1);
  for (const char* name : {"CTB", "png", "", ".ctb", "uvj "}) {
    auto r = ConvertTo(plate, *options, profile, name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "file type/format suffix is not valid");
  }
  EXPECT_TRUE(tmpEntries().empty());
}

TEST_F(ExporterTest, StagingFolderAndGoldenConfig) {
  makeJob(3);
  { std::ofstream(job / "info.json") << "[]"; }  // not part of the archive
  const fs::path staging = dir / "staging";
  fs::create_directories(staging);
  ASSERT_TRUE(populate(plate, *options, profile, staging.string()));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(slurp(staging / "slice" / ("0000000" + std::to_string(i) + ".png")),
              slurp(job / (std::to_string(i + 1) + ".png")));
  }
  EXPECT_EQ(slurp(staging / "preview" / "huge.png"), slurp(job / "3d.png"));
  EXPECT_EQ(slurp(staging / "preview" / "tiny.png"), slurp(job / "3d.png"));
  EXPECT_FALSE(fs::exists(staging / "info.json"));
  EXPECT_EQ(fs::status(staging / "config.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  const std::string want = R"({
  "Properties": {
    "Size": {
      "X": 8,
      "Y": 4,
      "Millimeter": {
        "X": 0.4,
        "Y": 0.2
      },
      "Layers": 3,
      "LayerHeight": 0.05
    },
    "Exposure": {
      "LightOnTime": 8,
      "LightOffTime": 1,
      "LiftHeight": 5,
      "LiftSpeed": 300,
      "RetractHeight": 5,
      "RetractSpeed": 200
    },
    "Bottom": {
      "LightOnTime": 40,
      "LightOffTime": 1,
      "LiftHeight": 7,
      "LiftSpeed": 60,
      "RetractHeight": 7,
      "RetractSpeed": 60,
      "Count": 2,
      "Transition": 1
    }
  },
  "Layers": [
    {
      "Z": 0.05,
      "Exposure": {
        "LightOnTime": 40,
        "LightOffTime": 1,
        "LiftHeight": 7,
        "LiftSpeed": 60,
        "RetractHeight": 7,
        "RetractSpeed": 60
      }
    },
    {
      "Z": 0.1,
      "Exposure": {
        "LightOnTime": 40,
        "LightOffTime": 1,
        "LiftHeight": 7,
        "LiftSpeed": 60,
        "RetractHeight": 7,
        "RetractSpeed": 60
      }
    },
    {
      "Z": 0.15,
      "Exposure": {
        "LightOnTime": 40,
        "LightOffTime": 1,
        "LiftHeight": 7,
        "LiftSpeed": 60,
        "RetractHeight": 7,
        "RetractSpeed": 60
      }
    }
  ]
})";
  EXPECT_EQ(slurp(staging / "config.json"), want);

  // The archive: config first, then the previews, then the layers in order.
  const std::string zipPath = (dir / "job.uvj").string();
  ASSERT_TRUE(zipWithDirStruct(staging.string(), zipPath));
  auto z = vatpress::ZipIn::FromBytes(slurp(zipPath));
  ASSERT_TRUE(z);
  EXPECT_EQ(z->Names(), (std::vector<std::string>{"config.json", "preview/huge.png", "preview/tiny.png",
                                                  "slice/00000000.png", "slice/00000001.png",
                                                  "slice/00000002.png"}));
  { std::ofstream(staging / "stray.txt") << "x"; }
  auto bad = zipWithDirStruct(staging.string(), zipPath);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "directory tree is not according to UVJ format");
}

TEST_F(ExporterTest, PropertiesAndLayers) {
  // Depth 50: 0.05 mm layers; without DynamicThickness layer 9 is at 0.5 mm.
  plate.LayersCount = 10;
  profile.SupportLayerNumber = 4;
  auto props = properties(plate, *options, profile);
  ASSERT_TRUE(props) << props.error().Message();
  EXPECT_EQ(props->Size.LayerHeight, 0.05f);
  EXPECT_EQ(props->Bottom.Count, 4);
  EXPECT_EQ(props->Bottom.Transition, 1);
  EXPECT_EQ(props->Bottom.LightOnTime, 40);
  auto layers = makeLayers(plate, *props);
  ASSERT_TRUE(layers);
  ASSERT_EQ(layers->size(), 10u);
  EXPECT_EQ((*layers)[9].Z, 0.5f);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ((*layers)[size_t(i)].Exposure.LiftHeight, i <= 4 ? 7 : 5) << "layer " << i;

  plate.DynamicThickness = {0.1f, 0.3f, 0.35f, 0.4f, 0.45f, 0.5f, 0.55f, 0.6f, 0.65f, 0.7f};
  layers = makeLayers(plate, *props);
  ASSERT_TRUE(layers);
  EXPECT_EQ((*layers)[1].Z, 0.3f);
  plate.DynamicThickness.pop_back();
  auto bad = makeLayers(plate, *props);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "DynamicThickness array length doesn't match layers count");

  // A printer's profile may claim any number of bottom layers: every layer is one of them.
  plate.DynamicThickness.clear();
  profile.SupportLayerNumber = INT64_MAX;
  props = properties(plate, *options, profile);
  ASSERT_TRUE(props) << props.error().Message();
  layers = makeLayers(plate, *props);
  ASSERT_TRUE(layers);
  for (int i = 0; i < 10; ++i) EXPECT_EQ((*layers)[size_t(i)].Exposure.LiftHeight, 7) << "layer " << i;
}

TEST_F(ExporterTest, ImageSizeFromTheMachineOrRefused) {
  machine::Configuration& cfg = glv::Get().Config;
  const auto saved = std::pair{cfg.ProjectorWidth, cfg.ProjectorHeight};
  options->PWidth = 0;
  cfg.ProjectorWidth = 1920;
  cfg.ProjectorHeight = 1080;
  auto p = properties(plate, *options, profile);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Size.X, 1920);
  EXPECT_EQ(p->Size.Y, 4);
  EXPECT_FLOAT_EQ(p->Size.Millimeter.X, 96);  // the image area, 1920 x 0.05 mm
  cfg.ProjectorWidth = 0;
  auto none = properties(plate, *options, profile);
  cfg.ProjectorWidth = saved.first;
  cfg.ProjectorHeight = saved.second;
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "the job's layer image size is unknown (0 x 4 pixels)");
}

TEST_F(ExporterTest, ConvertsToUvjAndCleansUp) {
  makeJob(3);
  auto r = ConvertTo(plate, *options, profile, "uvj");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(tmpEntries(), std::vector<std::string>{fs::path(r->Path).filename().string()});
  EXPECT_EQ(fs::path(r->Path).extension(), ".uvj");
  // The returned file is open at its start.
  std::string head(4, '\0');
  ASSERT_EQ(::read(r->File.Fd(), head.data(), 4), 4);
  EXPECT_EQ(head, std::string("PK\x03\x04", 4));
  auto f = vatpress::NewFormat(r->Path, {});
  ASSERT_TRUE(f);
  auto p = f->Printable();
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ((*p)->Size().Layers, 3);
  auto img = (*p)->LayerImage(1);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->Pix()[1], 255);
  EXPECT_EQ(img->Pix()[2], 0);
  ASSERT_NE((*p)->Preview(vatpress::PreviewType::Tiny), nullptr);
}

TEST_F(ExporterTest, FailuresLeaveNothingBehind) {
  makeJob(3);
  fs::remove(job / "2.png");
  auto r = ConvertTo(plate, *options, profile, "uvj");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message().find("2.png"), std::string::npos) << r.error().Message();
  EXPECT_TRUE(tmpEntries().empty());

  // A layer in the slicer's packed layout (three pixels in one RGB pixel) is a third as wide.
  makeJob(3);
  image::Image packed(image::Model::RGBA, image::Rect(0, 0, 3, 4));
  for (size_t k = 3; k < packed.Pix().size(); k += 4) packed.Pix()[k] = 255;  // opaque: 8-bit RGB
  ASSERT_TRUE(WriteFileAtomic((job / "3.png").string(), *vatpress::EncodePNG(packed)));
  r = ConvertTo(plate, *options, profile, "uvj");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "Layer 2: image is 3 x 4 pixels, the print is 8 x 4");
  EXPECT_TRUE(tmpEntries().empty());
}

// What the page shows of the bottom layers is what every printer file says, wherever the
// format has a field for it: read back by the format's own reader.
TEST_F(ExporterTest, BottomSettingsReachEveryFormat) {
  makeJob(4);
  struct Profile {
    const char* name;
    double supportCureTime, supportWaitHeight;
    int64_t stepWait;
    float on, liftHeight, liftSpeed;  // the bottom the files must carry
  } profiles[] = {
      {"bottom settings", 40, 7, 60, 40, 7, 60},
      // No bottom speed of its own (the predefined profile's 0): the normal lift speed, not 0.
      {"no bottom speed", 30, 3, 0, 30, 3, 300},
      // No bottom cure time: the normal one, as before.
      {"no bottom settings", 0, 7, 60, 8, 7, 60},
  };
  // Where a format keeps the bottom lift: in its bottom record, in the first layer's record, or
  // nowhere (its reader then gives its own defaults).
  enum class Lift { kBottom, kSpeedOnly, kFirstLayer, kNone };
  const std::pair<const char*, Lift> formats[] = {
      {"uvj", Lift::kBottom},      {"cbddlp", Lift::kBottom},     {"photon", Lift::kNone},
      {"ctb", Lift::kBottom},      {"cws", Lift::kSpeedOnly},     {"zip", Lift::kBottom},
      {"fdg", Lift::kBottom},      {"lgs", Lift::kBottom},        {"lgs30", Lift::kBottom},
      {"phz", Lift::kBottom},      {"pws", Lift::kFirstLayer},    {"pw0", Lift::kFirstLayer},
      {"sl1", Lift::kNone},        {"zcodex", Lift::kNone},
  };
  for (const Profile& row : profiles) {
    profile.SupportCureTime = row.supportCureTime;
    profile.SupportWaitHeight = row.supportWaitHeight;
    profile.SlowSectionStepWait = row.stepWait;
    for (const auto& [name, lift] : formats) {
      SCOPED_TRACE(std::string(row.name) + ", " + name);
      auto r = ConvertTo(plate, *options, profile, name);
      ASSERT_TRUE(r) << r.error().Message();
      auto f = vatpress::NewFormat(r->Path, {});
      ASSERT_TRUE(f) << f.error().Message();
      auto p = f->Printable();
      ASSERT_TRUE(p) << p.error().Message();
      const vatpress::Bottom b = (*p)->Bottom();
      const vatpress::Exposure first = (*p)->LayerExposure(0), last = (*p)->LayerExposure(3);
      EXPECT_EQ(b.Count, 2);
      EXPECT_FLOAT_EQ(b.LightOnTime, row.on);
      EXPECT_FLOAT_EQ(first.LightOnTime, row.on);
      EXPECT_FLOAT_EQ(last.LightOnTime, 8);
      if (lift == Lift::kBottom) {
        EXPECT_FLOAT_EQ(b.LiftHeight, row.liftHeight);
      }
      if (lift == Lift::kBottom || lift == Lift::kSpeedOnly) {
        EXPECT_FLOAT_EQ(b.LiftSpeed, row.liftSpeed);
      }
      if (lift == Lift::kFirstLayer) {
        EXPECT_FLOAT_EQ(first.LiftHeight, row.liftHeight);
        EXPECT_FLOAT_EQ(first.LiftSpeed, row.liftSpeed);
      }
      fs::remove(r->Path);
    }
  }
}

// The print ConvertTo hands the target's writer, made from the job folder without the UVJ
// file, writes every format byte for byte as the print read back from that file does.
TEST_F(ExporterTest, JobPrintWritesTheFilesOfItsUvjFile) {
  makeJob(6);
  // A layer in 8-bit RGB (read as its grey), and heights of their own.
  image::Image rgb(image::Model::RGBA, image::Rect(0, 0, 8, 4));
  for (size_t k = 0; k < rgb.Pix().size(); k += 4) {
    rgb.Pix()[k] = uint8_t(k * 7);
    rgb.Pix()[k + 1] = uint8_t(k * 3);
    rgb.Pix()[k + 3] = 255;
  }
  ASSERT_TRUE(WriteFileAtomic((job / "4.png").string(), *vatpress::EncodePNG(rgb)));
  plate.DynamicThickness = {0.05f, 0.1f, 0.2f, 0.25f, 0.3f, 0.4f};
  auto uvjPath = mediateUVJ(plate, *options, profile);
  ASSERT_TRUE(uvjPath) << uvjPath.error().Message();
  auto uvjFile = vatpress::NewFormat(*uvjPath, {});
  ASSERT_TRUE(uvjFile);
  auto readBack = uvjFile->Printable();
  ASSERT_TRUE(readBack) << readBack.error().Message();
  fs::remove(*uvjPath);
  auto direct = jobPrint(plate, *options, profile);
  ASSERT_TRUE(direct) << direct.error().Message();
  EXPECT_TRUE(tmpEntries().empty());

  for (const std::string& suffix : vatpress::RegisteredSuffixes()) {
    std::string bytes[2];
    const vatpress::Printable* prints[2] = {readBack->get(), direct->get()};
    for (int k = 0; k < 2; ++k) ASSERT_NO_FATAL_FAILURE(encodeFixed(suffix, *prints[k], bytes[k]));
    EXPECT_FALSE(bytes[0].empty()) << suffix;
    EXPECT_TRUE(bytes[0] == bytes[1]) << suffix << ": " << bytes[0].size() << " and " << bytes[1].size() << " bytes";
  }
}

// Layers handed out row by row from their stored PNG (the road of a conversion) write every
// format byte for byte as the same layers handed out as images do. The layers are wide
// enough for the writers' word-at-a-time scans and tall enough for the PNG writer's staging of
// rows in several runs: discs with anti-aliased edges on a dark field sprinkled with grey 1
// and 2, an RGB layer, an empty one and a full one.
TEST_F(ExporterTest, LayerRowsWriteWhatLayerImagesWrite) {
  constexpr int kW = 203, kH = 1337;
  plate.LayersCount = 5;
  options->PWidth = kW;
  options->PHeight = kH;
  for (int n = 1; n <= 5; ++n) {
    image::Image img(n == 3 ? image::Model::RGBA : image::Model::Gray, image::Rect(0, 0, kW, kH));
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const double d = 9 + 2 * n - std::hypot(x - 40.0 * n, (y % 40) - 18.0);
        uint8_t g = d >= 1 ? 255 : d > 0 ? uint8_t(255 * d) : (x * 7 + y * 3) % 41 == 0 ? uint8_t(1 + (x + y) % 2) : 0;
        if (n == 4) g = 0;
        if (n == 5) g = 255;
        if (n == 3) {
          uint8_t* px = img.Pix().data() + size_t(y) * size_t(img.Stride()) + 4 * size_t(x);
          px[0] = g, px[1] = uint8_t(g / 2), px[2] = g, px[3] = 255;
        } else {
          img.Pix()[size_t(y) * kW + size_t(x)] = g;
        }
      }
    const auto png = *files::LayerString(img);  // as the slicer writes its layers
    ASSERT_TRUE(WriteFileAtomic((job / (std::to_string(n) + ".png")).string(),
                                std::string_view(reinterpret_cast<const char*>(png.data()), png.size())));
  }
  image::Image preview(image::Model::RGBA, image::Rect(0, 0, 5, 3));
  ASSERT_TRUE(WriteFileAtomic((job / "3d.png").string(), *vatpress::EncodePNG(preview)));
  auto rows = jobPrint(plate, *options, profile);
  ASSERT_TRUE(rows) << rows.error().Message();

  // The same print with its layers as images: LayerRows walks LayerImage's image.
  class Images final : public vatpress::Print {
   public:
    explicit Images(const vatpress::uvj::UVJ& p) : vatpress::Print(p.Properties), p_(p) {}
    Result<image::Image> LayerImage(int64_t i) const override { return p_.LayerImage(i); }
    float LayerZ(int64_t i) const override { return p_.LayerZ(i); }
    vatpress::Exposure LayerExposure(int64_t i) const override { return p_.LayerExposure(i); }

   private:
    const vatpress::uvj::UVJ& p_;
  } images(**rows);

  for (const std::string& suffix : vatpress::RegisteredSuffixes()) {
    std::string bytes[2];
    const vatpress::Printable* prints[2] = {rows->get(), &images};
    for (int k = 0; k < 2; ++k) ASSERT_NO_FATAL_FAILURE(encodeFixed(suffix, *prints[k], bytes[k]));
    EXPECT_TRUE(bytes[0] == bytes[1]) << suffix << ": " << bytes[0].size() << " and " << bytes[1].size() << " bytes";
  }
}

// Every failure of the folder is the one building the UVJ file meets.
TEST_F(ExporterTest, JobPrintFailsAsTheUvjFileDoes) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& folder, plate::PlateStruct& record)> spoil;
  };
  const Case cases[] = {
      {"no preview", [](const fs::path& folder, [[maybe_unused]] plate::PlateStruct& record) { fs::remove(folder / "3d.png"); }},
      {"a layer missing", [](const fs::path& folder, [[maybe_unused]] plate::PlateStruct& record) { fs::remove(folder / "2.png"); }},
      {"two layers missing", [](const fs::path& folder, [[maybe_unused]] plate::PlateStruct& record) { fs::remove(folder / "3.png"), fs::remove(folder / "2.png"); }},
      {"a layer that is a folder", [](const fs::path& folder, [[maybe_unused]] plate::PlateStruct& record) { fs::remove(folder / "3.png"), fs::create_directory(folder / "3.png"); }},
      {"heights of another count", []([[maybe_unused]] const fs::path& folder, [[maybe_unused]] plate::PlateStruct& record) { record.DynamicThickness = {0.1f}; }},
      {"a preview that is no image", [](const fs::path& folder, [[maybe_unused]] plate::PlateStruct& record) { ASSERT_TRUE(WriteFileAtomic((folder / "3d.png").string(), "not png")); }},
  };
  for (const Case& c : cases) {
    fs::remove_all(job);
    fs::create_directories(job);
    makeJob(3);
    plate.DynamicThickness.clear();
    c.spoil(job, plate);
    std::string viaFile;
    if (auto path = mediateUVJ(plate, *options, profile); !path) {
      viaFile = path.error().Message();
    } else {
      auto f = vatpress::NewFormat(*path, {});
      ASSERT_TRUE(f);
      auto p = f->Printable();
      fs::remove(*path);
      ASSERT_FALSE(p) << c.what;
      viaFile = p.error().Message();
    }
    auto direct = jobPrint(plate, *options, profile);
    ASSERT_FALSE(direct) << c.what;
    EXPECT_EQ(direct.error().Message(), viaFile) << c.what;
    EXPECT_TRUE(tmpEntries().empty()) << c.what;
  }
}

TEST(EvaluateTest, NeedsTwoNames) {
  EXPECT_EQ(evaluate({"a.uvj"}).error().Message(), "wrong number of arguments");
  EXPECT_EQ(evaluate({"a.png", "b.uvj"}).error().Message(), "a.png: File extension unknown");
}

// A job folder sliced by the slicing job converts to UVJ and reads back layer for layer.
class SlicedJobTest : public ExporterTest {};

TEST_F(SlicedJobTest, EveryLayerImageAndHeightSurvives) {
  machine::Configuration cfg;
  cfg.ProjectorWidth = 120;
  cfg.ProjectorHeight = 80;
  cfg.XYRes = 100;
  cfg.PreviewWidth = 40;
  cfg.PreviewHeight = 20;
  profile::Struct prof = profile;
  prof.Depth = 100;
  plate::PlateStruct jobPlate;
  description::JobSpec d = slicer::Describe(cfg, job.string(), 0, slicer::IdentityFilter, jobPlate, prof);
  d.planning.type = "stl";
  auto o = run::NewJob(std::move(d));
  const auto cube = slicetest::Box({-3, -2, 0}, {3, 2, 1.5f});
  auto sliced = std::make_shared<Result<plate::PlateStruct>>(Fail("not run"));
  WaitGroup done;
  done.Add();
  Go([&] {
    auto h = slicer::New();
    *sliced = slicer::RemoteSliceMesh(*h, cube, o);
    done.Done();
  });
  ASSERT_TRUE(done.WaitFor(std::chrono::seconds(120))) << "the slicing job did not end";
  ASSERT_TRUE(*sliced) << sliced->error().Message();
  plate::PlateStruct result = **sliced;
  result.CustomDir = job.string();
  ASSERT_EQ(result.LayersCount, 15);

  auto r = ConvertTo(result, slicer::OptionsFileOf(*o->Planned()), prof, "uvj");
  ASSERT_TRUE(r) << r.error().Message();
  auto f = vatpress::NewFormat(r->Path, {});
  ASSERT_TRUE(f);
  auto p = f->Printable();
  ASSERT_TRUE(p) << p.error().Message();
  ASSERT_EQ((*p)->Size().Layers, 15);
  EXPECT_EQ((*p)->Size().X, 120);
  EXPECT_FLOAT_EQ((*p)->Size().Millimeter.X, 12);
  for (int64_t i = 0; i < 15; ++i) {
    auto got = (*p)->LayerImage(i);
    ASSERT_TRUE(got) << got.error().Message();
    auto file = files::ReadImage((job / (std::to_string(i + 1) + ".png")).string());
    ASSERT_TRUE(file);
    EXPECT_EQ(got->Pix(), vatpress::AsGray(*file).Pix()) << "layer " << i;
    EXPECT_FLOAT_EQ((*p)->LayerZ(i), 0.1f * float(i + 1)) << "layer " << i;
    const auto e = (*p)->LayerExposure(i);
    // Two bottom layers and the one after.
    EXPECT_EQ(e.LightOnTime, i < 3 ? 40 : 8) << "layer " << i;
    EXPECT_EQ(e.LiftHeight, i < 3 ? 7 : 5) << "layer " << i;
    EXPECT_EQ(e.LightPWM, 255);
  }
  // Something was drawn: the cube's middle is lit.
  auto mid = (*p)->LayerImage(7);
  ASSERT_TRUE(mid);
  EXPECT_EQ(mid->Pix()[size_t(40 * 120 + 60)], 255);
}

}  // namespace
}  // namespace tessivar::exporter
