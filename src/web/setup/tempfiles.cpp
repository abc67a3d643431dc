#include "web/setup/tempfiles.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace tessivar::setup {

namespace fs = std::filesystem;

namespace {
Status walk(const fs::path& dir, std::string_view prefix) {
  std::error_code ec;
  std::vector<fs::path> names;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) names.push_back(it->path());
  if (ec) return Fail(Error("cannot list " + dir.string() + ": " + ec.message()));
  std::sort(names.begin(), names.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  for (const fs::path& p : names) {
    const fs::file_status st = fs::symlink_status(p, ec);
    if (ec) return Fail(Error("cannot examine " + p.string() + ": " + ec.message()));
    const std::string name = p.filename().string();
    if (name.compare(0, prefix.size(), prefix) == 0) {
      // remove_all takes a link itself, never what it points to, and does not follow links
      // inside the folder.
      fs::remove_all(p, ec);
      if (ec) return Fail(Error("cannot remove " + p.string() + ": " + ec.message()));
    } else if (fs::is_directory(st)) {
      TESSIVAR_TRY(walk(p, prefix));
    }
  }
  return Ok();
}
}  // namespace

Status RemoveTempFilesIn(const fs::path& root, std::string_view prefix) {
  if (prefix.empty()) prefix = "zuvo-";
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(root, ec)) && !fs::is_directory(fs::status(root, ec)))
    return Fail(Error("cannot examine " + root.string()));
  return walk(root, prefix);
}

void RemoveTempFiles(std::string_view prefix) { (void)RemoveTempFilesIn(TempDir(), prefix); }

}  // namespace tessivar::setup
