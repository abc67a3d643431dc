/*
 * Turns an uploaded file into the contents of a plate's folder and records the outcome on the
 * plate. Upload chooses by extension: AddObrelux unpacks an archive straight into the folder,
 * while AddZIP gathers renumbered images in a temporary folder, checks them and copies them over.
 * Both return a layer count and a status, from which Upload sets LayersCount and Corrupted before
 * it saves the record. The folder has to exist before the importers write to it, so Upload calls
 * Mkdir first.
 */
#include "records/plateimport/plateimport.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <random>

#include "core/base/ascii.hpp"
#include "core/base/file.hpp"
#include "core/os/os.hpp"
#include "core/compress/compress.hpp"
#include "core/mlog/mlog.hpp"
#include "core/reader/bufio.hpp"
#include "records/format/files.hpp"
#include "records/threed/threed.hpp"

namespace tessivar::plateimport {
namespace {

namespace fs = std::filesystem;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Stops as soon as the value passes INT32_MAX, so a digit run of any length cannot overflow v:
// "2147483647" is returned, "2147483648" gives -1.
int64_t toInt32(std::string_view digits) {
  int64_t v = 0;
  for (char c : digits) {
    v = v * 10 + (c - '0');
    if (v > INT32_MAX) return -1;
  }
  return v;
}

// Runs of digits in order: (start, end).
template <typename F>
int64_t firstRun(std::string_view s, F&& matchAfter) {
  // Each pass takes a whole digit run and shows matchAfter the text behind it; the first accepted
  // run decides. For "a12b7.png" and a ".png" matcher, 12 is refused because "b7.png" follows it,
  // and 7 is returned.
  size_t i = 0;
  while (i < s.size()) {
    if (!isDigit(s[i])) {
      ++i;
      continue;
    }
    const size_t b = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    if (matchAfter(s.substr(i))) return toInt32(s.substr(b, i - b));
  }
  return -1;
}

// A new folder "zuvo-<Unix time in ns><random digits>" in the temporary folder.
Result<std::string> makeTempFolder() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  // One generator per thread, so concurrent imports need no lock around it.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path p =
        base / ("zuvo-" + std::to_string(ns) + std::to_string(rng() % 1000000000u));
    // Mode 0700 closes the gathered files to other users of the system.
    const Status made = os::MakeFolder(p.string(), 0700);
    if (made) return p.string();
    // Only a name that is already taken is worth another try with new random digits; other errors
    // end the loop at once.
    if (made.error().Code() != EEXIST) return os::Named("mkdir " + p.string() + ": ", made.error());
  }
  return Error("cannot create a temporary folder in " + base.string());
}

// Any failure of Stat counts as absent, not just a missing file.
bool exists(const std::string& path) {
  return bool(os::Stat(path));
}

// A failed import's gathered files are of no further use.
void dropFolder(const std::string& path) {
  // With an error_code, remove_all reports a file system error instead of throwing, so the caller
  // can still return its own error.
  std::error_code ec;
  fs::remove_all(path, ec);
}

}  // namespace

std::string Extension(std::string_view name) {
  // Scanning backwards stops at the last slash, so a dot in a folder name is not taken: "a.b/c"
  // gives "" and "x/y.tar.gz" gives ".gz". Case is kept.
  for (size_t i = name.size(); i-- > 0;) {
    if (name[i] == '/') break;
    if (name[i] == '.') return std::string(name.substr(i));
  }
  return "";
}

bool PlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Both separators are refused on every platform, so the verdict does not depend on kSep.
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos)
    return false;
  // Windows resolves a name like "C:x" against a drive, not the folder. The cast keeps isalpha
  // defined for bytes above 127.
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
    return false;
  return true;
}

int64_t ZuvoNumberExtract(std::string_view name) {
  return firstRun(name, [](std::string_view rest) {
    if (rest.starts_with(".png")) return true;
    if (rest.empty() || rest[0] != '-') return false;
    // At least one digit must follow the hyphen: "12-3.png" gives 12, "12-.png" gives -1.
    size_t k = 1;
    while (k < rest.size() && isDigit(rest[k])) ++k;
    return k > 1 && rest.substr(k).starts_with(".png");
  });
}

// The digits must touch ".png", so "12-3.png" gives 3 here but 12 in ZuvoNumberExtract.
int64_t NumberExtract(std::string_view name) {
  return firstRun(name, [](std::string_view rest) { return rest.starts_with(".png"); });
}

int64_t LargestPNG(const std::vector<unzip::Member>& members) {
  // Starting at 0 absorbs the -1 of names without a number. The result is the highest number, not
  // how many images there are.
  int64_t best = 0;
  for (const auto& m : members)
    if (Extension(m.Name) == ".png") best = std::max(best, ZuvoNumberExtract(m.Name));
  return best;
}

std::pair<int64_t, int64_t> ZipOffset(const std::vector<unzip::Member>& members) {
  // With no numbered image these starting values yield (-10000000, 0), so the caller has to test
  // for one itself, as AddZIP does.
  int64_t lo = 10000001, hi = 0;
  for (const auto& m : members) {
    if (Extension(m.Name) != ".png" || m.Name.find('/') != std::string::npos) continue;
    const int64_t n = NumberExtract(m.Name);
    if (n == -1) continue;
    lo = std::min(lo, n);
    hi = std::max(hi, n);
  }
  // Adding the first value to an image number moves the lowest image to 1: images 5 to 9 give (-4,
  // 9), images 0 to 99 give (1, 99).
  return {1 - lo, hi};
}

Status CopyZippedFile(const unzip::Archive& zip, const unzip::Member& m,
                      const std::string& destination) {
  // The mask keeps only the permission bits and drops setuid, setgid and the file type.
  const unsigned mode = m.Mode == 0 ? 0666 : unsigned(m.Mode & 0777);
  auto f = os::OpenFile(destination,
                        os::Open::kWrite | os::Open::kCreate | os::Open::kTruncate | os::Open::kNoFollow, mode);
  if (!f) return os::Named("open " + destination + ": ", f.error());
  const int fd = f->Fd();
  Status st = zip.Copy(
      m, [fd, &destination](const char* p, size_t n) { return WriteAll(fd, p, n, destination); }, 2048);
  // A write error may surface only on closing, so it is reported too, but it does not replace an
  // earlier copy error.
  if (auto c = f->Close(); !c && st) st = os::Named("close " + destination + ": ", c.error());
  return st;
}

Status CopyImage(const unzip::Archive& zip, const std::string& prefix, const unzip::Member& m,
                 int64_t layer) {
  auto st = CopyZippedFile(zip, m, prefix + std::to_string(layer) + ".png");
  if (!st) mlog::Add("Plate", mlog::kError, "Issue copying image file", st.error().Message());
  return st;
}

bool CheckFilesChain(const std::string& prefix, int64_t count) {
  // A gap shows up as a missing file: images 1, 2 and 4 give a count of 4 and fail at 3. A count
  // of 0 passes.
  for (int64_t i = 1; i <= count; ++i) {
    const std::string path = prefix + std::to_string(i) + ".png";
    auto st = os::Stat(path);
    if (!st) {
      const Error e = os::Named("stat " + path + ": ", st.error());
      mlog::Add("Upload", mlog::kError, "Problem interrupts image processing", prefix, i,
                e.Message());
      return false;
    }
    if (st->size == 0) {
      mlog::Add("Upload", mlog::kError, "Frame with zero size found");
      return false;
    }
  }
  return true;
}

std::pair<int64_t, Status> AddObrelux(plate::PlateStruct& p, const std::string& path) {
  auto zip = unzip::Archive::Open(path);
  if (!zip) return {0, zip.error()};
  // Taken from the member names before extraction, so a failed copy still returns the count.
  const int64_t count = LargestPNG(zip->Members());
  const std::string dir = p.Dir();
  for (const auto& m : zip->Members()) {
    // A member must land inside the plate folder under its own plain name.
    Status st = PlainName(m.Name)
                    ? CopyZippedFile(*zip, m, dir + plate::kSep + m.Name)
                    : Status(Error(ErrorKind::kBadInput, "archive member \"" + m.Name + "\" is not a plain file name"));
    if (!st) {
      mlog::Add("Upload", mlog::kError, "Problem copying file", st.error().Message());
      return {count, st};
    }
  }
  if (auto st = p.UpdateFromJSON(dir + plate::kSep + "plate.json"); !st)
    mlog::Add("Upload", mlog::kWarning, "Could not read meta data from obrelux file",
              st.error().Message());
  // Set after UpdateFromJSON, which replaces the record and could bring in other values for both
  // flags.
  p.Processed = true;
  p.Corrupted = false;
  return {count, Ok()};
}

std::pair<int64_t, Status> AddZIP(plate::PlateStruct& p, const std::string& path) {
  auto zip = unzip::Archive::Open(path);
  if (!zip) return {0, zip.error()};
  const auto [offset, hi] = ZipOffset(zip->Members());
  bool numbered = false;
  for (const auto& m : zip->Members())
    if (Extension(m.Name) == ".png" && m.Name.find('/') == std::string::npos &&
        NumberExtract(m.Name) != -1)
      numbered = true;
  // Highest minus lowest plus one: images 5 to 9 give 9 - 4 = 5. Without a numbered image the
  // count is 0, which passes the chain check and makes Upload mark the plate corrupted.
  const int64_t count = numbered ? hi + offset : 0;

  auto tmp = makeTempFolder();
  if (!tmp) return {0, tmp.error()};
  const std::string t = *tmp + "/";
  for (const auto& m : zip->Members()) {
    // Failed copies of JSON, G-code and preview members are ignored; only a failed layer image
    // ends the import. A ".gcode" member may sit in a subfolder because its destination name is
    // fixed.
    if (Extension(m.Name) == ".json" && PlainName(m.Name)) {
      (void)CopyZippedFile(*zip, m, t + m.Name);
    } else if (m.Name.find(".gcode") != std::string::npos) {
      (void)CopyZippedFile(*zip, m, t + "printing.gcode");
    } else if (m.Name == "3d.png" || m.Name == "preview.png") {
      (void)CopyZippedFile(*zip, m, t + "3d.png");
    } else if (Extension(m.Name) == ".png" && m.Name.find('/') == std::string::npos) {
      const int64_t n = NumberExtract(m.Name);
      // An image without a number, such as "cover.png", is no layer and is skipped.
      if (n == -1) continue;
      if (!CopyImage(*zip, t, m, n + offset)) {
        dropFolder(*tmp);
        return {0, Error("Plate content could not be copied")};
      }
    }
  }
  // This is the last point at which the import can fail; later copy errors do not change the
  // returned status.
  if (!CheckFilesChain(t, count)) {
    mlog::Add("Upload", mlog::kError, "Plate Integrity Problem");
    dropFolder(*tmp);
    return {0, Error(ErrorKind::kBadInput, "Plate Integrity Problem")};
  }
  const std::string dir = p.Dir() + "/";
  for (int64_t i = 1; i <= count; ++i) {
    const std::string name = std::to_string(i) + ".png";
    if (auto st = format::CopyFile(t + name, dir + name); !st)
      mlog::Add("Upload", mlog::kError, "Could not copy a layer file", i, st.error().Message());
  }
  for (const char* name : {"info.json", "plate.json", "override.json", "3d.png", "printing.gcode"})
    if (exists(t + name)) (void)format::CopyFile(t + name, dir + name);
  (void)p.UpdateFromJSON(t + "plate.json");
  // The flags must follow UpdateFromJSON, and the temporary folder has to last until that call has
  // read "plate.json" from it.
  p.Processed = true;
  p.Corrupted = false;
  // The import is complete: a folder left behind is only logged (the start-up clean-up of
  // "zuvo-" entries removes it later).
  std::error_code ec;
  fs::remove_all(*tmp, ec);
  if (ec) mlog::Add("Upload", mlog::kWarning, "Could not remove temporary folder", *tmp, ec.message());
  return {count, Ok()};
}

Status Add3DFile(plate::PlateStruct& p, const std::string& path, const std::string& kind) {
  // Loading comes first, so a source that cannot be read leaves an existing "plate.mesh"
  // untouched.
  auto m = threed::LoadType(path, kind);
  if (!m) return Error::Wrap("could not copy source file: ", m.error());
  if (auto st = m->WritePack(p.Dir() + plate::kSep + "plate.mesh"); !st)
    return Error::Wrap("could not write source file: ", st.error());
  return Ok();
}

void MaskSave(plate::PlateStruct& p, const MaskPart& mask) {
  // The error case is tested first, since only a successful part has a size. An empty mask leaves
  // an earlier "mask.png" in place.
  if (!mask || mask->size() < 1) return;
  const std::string dest = p.Dir() + plate::kSep + "mask.png";
  auto f = os::OpenFile(dest, os::Open::kWrite | os::Open::kCreate | os::Open::kTruncate | os::Open::kNoFollow,
                        0666);
  if (!f) return;
  (void)WriteAll(f->Fd(), mask->data(), mask->size(), dest);
}

Result<bool> Upload(plate::PlateStruct& p, const std::string& path, const MaskPart& mask) {
  // The destructor logs on every return from Upload, after a success and a failure alike.
  struct Last {
    ~Last() { mlog::Add("Upload", mlog::kNotice, "Plate file has been uploaded"); }
  } last;
  // Lower-casing lets "A.ZIP" and "a.zip" take the same branch.
  const std::string ext = LowerAscii(Extension(path));
  p.Mkdir();
  mlog::Add("Upload", mlog::kNotice, "Plate upload finished");
  bool result = false;
  Status err;
  if (ext == ".obrelux" || ext == ".cws" || ext == ".zip") {
    std::pair<int64_t, Status> r;
    if (ext == ".obrelux" || (ext == ".zip" && compress::ContainsFile(path, "3d.png.meta")))
      r = AddObrelux(p, path);
    else
      r = AddZIP(p, path);
    p.LayersCount = r.first;
    // An archive without numbered images can still return success, so the status alone would not
    // flag it.
    if (r.first == 0) p.Corrupted = true;
    // A failed import leaves no trustworthy job behind, whatever it counted.
    if (!r.second) p.Corrupted = true;
    (void)os::Remove(path);
    err = r.second;
  } else if (ext == ".stl" || ext == ".3mf" || ext == ".slc" || ext == ".svg" || ext == ".obj" ||
             ext == ".kettcut" || ext == ".mesh") {
    // Only the mask is stored here; converting the model is left to Add3DFile, which this function
    // does not call.
    MaskSave(p, mask);
    result = true;
  }
  if (!err) {
    mlog::Add("Upload", mlog::kError, "Plate upload failed", err.error().Message());
    p.Update();  // the record on disk says the plate is corrupted
    return Error::Wrap("upload failed: ", err.error());
  }
  // An extension that no branch matched also ends here, with result still false.
  p.Update();
  return result;
}

}  // namespace tessivar::plateimport
