/*
 * Runs uploads and 3D file imports against a real folder tree and checks the result flag, the
 * plate record, the log and the files left on disk. Plate folders are relative paths, so the
 * fixture makes a temporary folder the process's working folder and puts the old one back
 * afterwards. Archives are copied there before use, since uploading one deletes it. The log is
 * shared state, cleared before a test, so a log check sees messages from its own run.
 */
#include "records/plateimport/plateimport.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/mlog/mlog.hpp"
#include "core/tri/tris.hpp"

#include "../../common/temp_dir.hpp"

namespace tessivar {
namespace {

namespace fs = std::filesystem;
const fs::path kPlates = fs::path(TESSIVAR_TEST_DATA) / "plates";
const fs::path kModels = fs::path(TESSIVAR_TEST_DATA) / "models";

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool logged(const std::string& text) { return mlog::Display().find(text) != std::string::npos; }

// Each test in a fresh working folder (plate folders are relative to it), with plate 7.
class PlateImport : public testing::TempDirTest {
 protected:
  void SetUp() override {
    // The old folder is read before the base class sets up and before the change below, so
    // TearDown has somewhere to return to.
    old = fs::current_path();
    TempDirTest::SetUp();
    fs::current_path(dir);
    p.PlateID = 7;
    mlog::ResetForTest();
  }
  void TearDown() override {
    // The process leaves the temporary folder before the base class tears down.
    fs::current_path(old);
    TempDirTest::TearDown();
  }
  // A copy of a fixture under the given name (Upload deletes archives).
  std::string upload(const char* fixture, const std::string& as = "") {
    // Without a second name the copy keeps the fixture's name. Overwriting is allowed, so the same
    // name can be used twice in one test.
    const std::string name = as.empty() ? fixture : as;
    fs::copy_file(kPlates / fixture, dir / name, fs::copy_options::overwrite_existing);
    return (dir / name).string();
  }
  // Fixed to plate 7, the id set in SetUp; a test that uses another id has to spell out its folder
  // itself.
  fs::path folder() const { return dir / "public" / "plates" / "7"; }

  fs::path old;
  plate::PlateStruct p;
};

TEST(PlateImportNames, Helpers) {
  using plateimport::NumberExtract;
  using plateimport::ZuvoNumberExtract;
  struct Case {
    const char* name;
    // The first number is the digit run directly before a lower-case ".png", so "a1b22.png" gives
    // 22 and "3d.png" gives -1. The second also steps back over one "-digits" suffix: "1-2-3.png"
    // drops "-3" and gives 2. Both stop at 2147483647 although the type is 64 bits wide; one more
    // gives -1.
    int64_t number, zuvo;
  } cases[] = {
      {"12.png", 12, 12},
      {"12-3.png", 3, 12},  // copy suffix: the copy for numbered images, the layer for plates
      {"slice00042.png", 42, 42},
      {"a1b22.png", 22, 22},
      {"3d.png", -1, -1},
      {"7.PNG", -1, -1},
      {"1-2-3.png", 3, 2},
      {"x-.png", -1, -1},
      {"2147483647.png", 2147483647, 2147483647},
      {"2147483648.png", -1, -1},
      {"", -1, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NumberExtract(c.name), c.number) << c.name;
    EXPECT_EQ(ZuvoNumberExtract(c.name), c.zuvo) << c.name;
  }
  // The dot here belongs to a folder name, so it does not start an extension. The next line shows
  // that just the last dot counts and that the case is kept.
  EXPECT_EQ(plateimport::Extension("a/b.c/d"), "");
  EXPECT_EQ(plateimport::Extension("job.tar.ZIP"), ".ZIP");
  EXPECT_EQ(plateimport::Extension("noext"), "");
  for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b", "/abs", "C:x", "c:\\x"})
    EXPECT_FALSE(plateimport::PlainName(bad)) << bad;
  // Two dots are refused as a whole name, not as part of one: "..x" and "a..b" pass.
  for (const char* good : {"1.png", "plate.json", "..x", "a..b", "3d.png.meta"})
    EXPECT_TRUE(plateimport::PlainName(good)) << good;
}

TEST_F(PlateImport, NumberedImages) {
  const std::string path = upload("numbered_0_9.cws");
  auto r = plateimport::Upload(p, path, Error("no mask"));
  ASSERT_TRUE(r) << r.error().Message();
  // The flag is false for an archive and true for a source model, as SourceModelsAndMasks shows.
  EXPECT_FALSE(*r);
  EXPECT_EQ(p.LayersCount, 10);
  EXPECT_FALSE(p.Corrupted);
  EXPECT_TRUE(p.Processed);
  EXPECT_EQ(p.MultiCure, "from-archive");  // the archive's plate record
  EXPECT_FALSE(fs::exists(path));
  // The last byte of a fixture image holds its number in the archive. Images 0 to 9 are stored as
  // 1 to 10, so 1.png must end in byte 0 and 10.png in byte 9.
  for (int i = 1; i <= 10; ++i)
    EXPECT_EQ(slurp(folder() / (std::to_string(i) + ".png")).back(), char(i - 1)) << i;
  EXPECT_FALSE(fs::exists(folder() / "11.png"));
  EXPECT_FALSE(fs::exists(folder() / "0.png"));
  EXPECT_EQ(slurp(folder() / "printing.gcode"), "G28");
  // This name has no number before ".png", so it is stored under its own name and not counted
  // among the ten layers.
  EXPECT_TRUE(fs::exists(folder() / "3d.png"));
  EXPECT_TRUE(fs::exists(folder() / "info.json"));
  EXPECT_TRUE(fs::exists(folder() / "plate.json"));
  EXPECT_TRUE(logged("Plate file has been uploaded"));

  plate::PlateStruct q;
  q.PlateID = 8;
  r = plateimport::Upload(q, upload("numbered_5_7.zip"), Error("no mask"));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(q.LayersCount, 3);
  // Numbering starts at 1 whatever the first image was called: 5, 6 and 7 become 1, 2 and 3, and
  // the last byte still tells the source.
  EXPECT_EQ(slurp(dir / "public/plates/8/1.png").back(), char(5));
  EXPECT_EQ(slurp(dir / "public/plates/8/3.png").back(), char(7));
}

TEST_F(PlateImport, BrokenNumberedImages) {
  struct Case {
    const char* fixture;
    const char* error;  // "" for none
    const char* log;
  } cases[] = {
      {"numbered_gap.zip", "upload failed: Plate Integrity Problem", "Problem interrupts image processing"},
      {"numbered_zero_size.cws", "upload failed: Plate Integrity Problem", "Frame with zero size found"},
      {"no_numbers.cws", "", "Plate file has been uploaded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    // Without this, a message logged by an earlier case could satisfy the log check of a later
    // one.
    mlog::ResetForTest();
    plate::PlateStruct q;
    q.PlateID = 7;
    auto r = plateimport::Upload(q, upload(c.fixture), Error("no mask"));
    // An archive without numbered images uploads without an error, yet its record is still marked
    // corrupted with zero layers.
    if (*c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), c.error);
      EXPECT_TRUE(logged("Plate upload failed"));
    } else {
      ASSERT_TRUE(r);
      EXPECT_FALSE(*r);
    }
    EXPECT_TRUE(logged(c.log));
    EXPECT_TRUE(q.Corrupted);
    EXPECT_EQ(q.LayersCount, 0);
    // Nothing of the archive reached the plate folder; the record says it is corrupted.
    EXPECT_FALSE(fs::exists(folder() / "1.png"));
    // The space after the colon matters: the search matches the indented form of the record, not a
    // compact one.
    EXPECT_NE(slurp(folder() / "plate.json").find("\"Corrupted\": true"), std::string::npos);
  }
}

TEST_F(PlateImport, PlateArchive) {
  // An older, longer file is replaced completely.
  fs::create_directories(folder());
  // If the new image were written over the start of these 1000 bytes, their tail would remain and
  // 2.png would differ from 1.png below.
  std::ofstream(folder() / "2.png") << std::string(1000, 'x');
  // A fixed umask makes the modes below independent of the environment: 0666 less 022 is 0644. The
  // previous mask is put back right after the upload, before an assertion can leave the test.
  const mode_t mask = ::umask(022);
  auto r = plateimport::Upload(p, upload("plate_archive.zip"), Error("no mask"));
  ::umask(mask);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(p.LayersCount, 12);  // the copy "12-1.png" counts as layer 12
  EXPECT_FALSE(p.Corrupted);
  EXPECT_EQ(p.MultiCure, "from-archive");
  EXPECT_EQ(slurp(folder() / "2.png"), slurp(folder() / "1.png"));
  EXPECT_TRUE(fs::exists(folder() / "12-1.png"));
  EXPECT_TRUE(fs::exists(folder() / "3d.png.meta"));
  struct stat st {};
  ASSERT_EQ(::stat((folder() / "1.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // no recorded bits: 0666 before the umask
  ASSERT_EQ(::stat((folder() / "3d.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(PlateImport, MembersOutsideThePlateFolderAreRefused) {
  struct Case {
    const char* fixture;
    const char* member;
  } cases[] = {
      {"attack_parent.obrelux", "../x"},
      {"attack_folder.obrelux", "sub/x.png"},
      {"attack_absolute.obrelux", "/tmp/tessivar_abs_x"},
      {"attack_backslash.obrelux", "..\\x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    plate::PlateStruct q;
    q.PlateID = 7;
    auto r = plateimport::Upload(q, upload(c.fixture), Error("no mask"));
    ASSERT_FALSE(r);
    // The member name is quoted unchanged, so the backslash case shows a single backslash in the
    // message.
    EXPECT_EQ(r.error().Message(), std::string("upload failed: archive member \"") + c.member +
                                       "\" is not a plain file name");
    EXPECT_TRUE(q.Corrupted);
    // Members are handled in order: 1.png was stored and counted before the refused name came up.
    EXPECT_EQ(q.LayersCount, 1);
    // This is where "../x" would land when joined to the folder of plate 7.
    EXPECT_FALSE(fs::exists(dir / "public" / "plates" / "x"));
    EXPECT_FALSE(fs::exists(folder() / "sub"));
    EXPECT_TRUE(fs::exists(folder() / "1.png"));  // extracted before the refusal
  }
  EXPECT_FALSE(fs::exists("/tmp/tessivar_abs_x"));
}

TEST_F(PlateImport, SourceModelsAndMasks) {
  // The extension is matched without regard to case, and five bytes that form no mesh are enough,
  // so the upload does not depend on parsing the model.
  std::ofstream(dir / "model.STL") << "solid";
  auto r = plateimport::Upload(p, (dir / "model.STL").string(), std::string_view("MASK"));
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_EQ(slurp(folder() / "mask.png"), "MASK");
  EXPECT_TRUE(fs::exists(dir / "model.STL"));  // the model stays where it is

  // The mask from the first upload has to go, or the checks for its absence below would find the
  // old file.
  fs::remove(folder() / "mask.png");
  r = plateimport::Upload(p, (dir / "model.STL").string(), std::string_view(""));
  ASSERT_TRUE(r);
  EXPECT_FALSE(fs::exists(folder() / "mask.png"));  // an empty part is not stored
  r = plateimport::Upload(p, (dir / "model.STL").string(), Error("broken part"));
  EXPECT_FALSE(fs::exists(folder() / "mask.png"));

  std::ofstream(dir / "notes.txt") << "x";
  // For a file that is neither archive nor model, the upload succeeds with a false flag and the
  // mask is ignored.
  r = plateimport::Upload(p, (dir / "notes.txt").string(), std::string_view("MASK"));
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_FALSE(fs::exists(folder() / "mask.png"));
}

TEST_F(PlateImport, Add3DFile) {
  // The plate folder must exist before plate.mesh can be written into it.
  p.Mkdir();
  ASSERT_TRUE(plateimport::Add3DFile(p, (kModels / "cube_binary.stl").string(), "stl"));
  auto t = tri::UnpackSorted(slurp(folder() / "plate.mesh"));
  ASSERT_TRUE(t) << t.error().Message();
  // A cube has six faces of two triangles each.
  EXPECT_EQ(t->Count(), 12u);
  // The last argument picks the parser, not the file name: the same STL bytes read as "ply" yield
  // no mesh.
  auto st = plateimport::Add3DFile(p, (kModels / "cube_binary.stl").string(), "ply");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "could not copy source file: empty ply mesh structure");
}

}  // namespace
}  // namespace tessivar
